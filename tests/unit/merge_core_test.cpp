// The merge's computing core: the list reader, the consistency rule, the
// merged header and its size estimate, and the layout rules of the copy.
#include "las_core.h"
#include "merge_core.h"
#include "test_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using zandrel::HeaderMerge;
using zandrel::LayoutProblem;
using zandrel::Mismatch;
using zandrel::NameReader;

// Quiet NaN, used to check that NaN fields are refused by first_mismatch and are never swapped in
// or out by HeaderMerge.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- NameReader

struct ReadOut {
    // Each name returned with Status::Name, in order.
    std::vector<std::string> names;
    // The status that ended the loop: End after a clean read, NulByte when a zero byte stopped it.
    NameReader::Status last = NameReader::Status::Name;
};

// Writes text to a fresh scratch file, then drains a NameReader over it until next() returns
// anything but Name.
ReadOut read_names(const std::string &text) {
    ScratchDir dir;
    const std::string path = dir / "list.txt";
    write_text(path, text);
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) throw std::runtime_error("cannot open list");
    NameReader reader(f);
    ReadOut r;
    std::string name;
    while ((r.last = reader.next(name)) == NameReader::Status::Name) r.names.push_back(name);
    std::fclose(f);
    return r;
}

TEST(NameReader, WhitespaceOfAnyMixSeparatesNames) {
    // A name of 324 characters, which must come back whole.
    const std::string long_name = std::string(300, 'n') + std::string(20, 'm') + ".las";
    const struct {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"a.las\nb.las\n", {"a.las", "b.las"}},
        {"a.las b.las\tc.las\n", {"a.las", "b.las", "c.las"}},
        {"  \t\n a.las \t \n\n\tb.las  \t\n   \n", {"a.las", "b.las"}},
        {"a.las\r\nb.las\r\n", {"a.las", "b.las"}},
        {"a.las\vb.las\fc.las", {"a.las", "b.las", "c.las"}},
        {"last.las", {"last.las"}},
        {"one.las\ntwo.las", {"one.las", "two.las"}},
        {"dir/x y.las\n", {"dir/x", "y.las"}},
        {long_name + "\n" + long_name, {long_name, long_name}},
        {"a.las a.las", {"a.las", "a.las"}},
    };
    // The cases show that any whitespace ends a name, CR included. There is no quoting, so "dir/x
    // y.las" splits in two, and duplicates are kept.
    for (const auto &c : cases) {
        const ReadOut r = read_names(c.text);
        EXPECT_EQ(r.names, c.names) << c.text.substr(0, 40);
        EXPECT_EQ(r.last, NameReader::Status::End);
    }
}

TEST(NameReader, EmptyListEndsAtOnce) {
    // Whitespace alone gives no names and ends at once with End, not with a name of zero length.
    for (const std::string text : {"", "\n", "   \t\n\n  "}) {
        const ReadOut r = read_names(text);
        EXPECT_TRUE(r.names.empty());
        EXPECT_EQ(r.last, NameReader::Status::End);
    }
}

TEST(NameReader, NulByteStopsTheReading) {
    const struct {
        std::string text;
        std::vector<std::string> names_before;
    } cases[] = {
        {std::string("a.las\nb\0c.las\n", 14), {"a.las"}},
        {std::string("\0a.las\n", 7), {}},
        {std::string("a.las\0", 6), {}},
        {std::string("a.las \0", 7), {"a.las"}},
    };
    // A name counts only once whitespace has closed it. So "b" before the zero byte and "a.las"
    // directly before it are dropped, while "a.las " is kept.
    for (const auto &c : cases) {
        const ReadOut r = read_names(c.text);
        EXPECT_EQ(r.names, c.names_before);
        EXPECT_EQ(r.last, NameReader::Status::NulByte);
    }
}

// Notepad starts a UTF-8 list with EF BB BF: skipped at the very start only,
// and a part of the name anywhere else or where it is incomplete.
TEST(NameReader, AByteOrderMarkAtTheStartIsSkipped) {
    // The three-byte mark is skipped only as the very first bytes of the file. A second mark, a
    // mark after a space or one on a later line stays part of the name.
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {mark + "a.las\r\nb.las\r\n", {"a.las", "b.las"}},
        {mark + "a.las", {"a.las"}},
        {mark + "\n  a.las", {"a.las"}},
        {mark, {}},
        {mark + "\n", {}},
        {mark + mark + "a.las", {mark + "a.las"}},
        {" " + mark + "a.las", {mark + "a.las"}},
        {"a.las\n" + mark + "b.las", {"a.las", mark + "b.las"}},
        {"\xEF\xBB" "a.las", {"\xEF\xBB" "a.las"}},
        {"\xEF" "a.las", {"\xEF" "a.las"}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"\xEF\xBB b.las", {"\xEF\xBB", "b.las"}},
        {"\xEF\xBF\xBE" "a.las", {"\xEF\xBF\xBE" "a.las"}},
    };
    // Incomplete prefixes of the mark, and other three-byte starts, are kept in the name as raw
    // bytes.
    for (const auto &c : cases) {
        const ReadOut r = read_names(c.text);
        EXPECT_EQ(r.names, c.names) << c.text;
        EXPECT_EQ(r.last, NameReader::Status::End) << c.text;
    }
    // After a skipped mark, a zero byte still stops the reading before any name.
    const ReadOut nul = read_names(mark + std::string("\0a.las", 6));
    EXPECT_TRUE(nul.names.empty());
    EXPECT_EQ(nul.last, NameReader::Status::NulByte);
}

TEST(NameReader, EndRepeatsAfterTheLastName) {
    ScratchDir dir;
    write_text(dir / "list.txt", "x.las");
    std::FILE *f = std::fopen((dir / "list.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    NameReader reader(f);
    // Preset so the test can show that End clears the output string.
    std::string name = "stale";
    EXPECT_EQ(reader.next(name), NameReader::Status::Name);
    EXPECT_EQ(name, "x.las");
    EXPECT_EQ(reader.next(name), NameReader::Status::End);
    // End leaves the name empty rather than holding the last name read.
    EXPECT_EQ(name, "");
    // A further call after End returns End again.
    EXPECT_EQ(reader.next(name), NameReader::Status::End);
    std::fclose(f);
}

// ---------------------------------------------------------------- first_mismatch

LAS12Header reference_header() {
    LasRecipe s;
    s.scale[0] = 0.01; s.scale[1] = 0.001; s.scale[2] = 0.1;
    s.offset[0] = 1000.0; s.offset[1] = -2000.0; s.offset[2] = 0.0;
    return make_las(s).header;
}

// The byte offset of the double field that a mismatch names.
std::size_t offset_of(Mismatch m) {
    // Byte offsets of the six doubles in the encoded header, 8 bytes apart. Any other value falls
    // to the ZOffset offset.
    switch (m) {
    case Mismatch::XScale: return 131;
    case Mismatch::YScale: return 139;
    case Mismatch::ZScale: return 147;
    case Mismatch::XOffset: return 155;
    case Mismatch::YOffset: return 163;
    default: return 171;
    }
}

// The six doubles, in the order in which first_mismatch checks them.
const Mismatch kDoubleFields[] = {Mismatch::XScale,  Mismatch::YScale,  Mismatch::ZScale,
                                  Mismatch::XOffset, Mismatch::YOffset, Mismatch::ZOffset};

TEST(FirstMismatch, EachFieldIsNamedWhenItAloneDiffers) {
    const LAS12Header ref = reference_header();
    // A header compared with itself has no mismatch.
    EXPECT_EQ(zandrel::first_mismatch(ref, ref), Mismatch::None);
    // std::nextafter toward 1e300 moves the field up by one representable step, so even that
    // smallest change must be reported.
    for (Mismatch m : kDoubleFields) {
        LAS12Header h = ref;
        // One bit apart: no tolerance.
        set_double_at(h, offset_of(m), std::nextafter(double_at(h, offset_of(m)), 1e300));
        EXPECT_EQ(zandrel::first_mismatch(ref, h), m) << int(m);
    }
    // Record length is checked as well, apart from the six doubles.
    LAS12Header h = ref;
    h.PointDataRecordLength = static_cast<std::uint16_t>(h.PointDataRecordLength + 1);
    EXPECT_EQ(zandrel::first_mismatch(ref, h), Mismatch::RecordLength);
}

// Only the first differing field is reported, in the order XScale, YScale, ZScale, XOffset,
// YOffset, ZOffset, then record length, whatever order the fields were changed in.
TEST(FirstMismatch, TheEarliestFieldInOrderWins) {
    const LAS12Header ref = reference_header();
    LAS12Header h = ref;
    h.YScaleFactor = 0.5;
    h.PointDataRecordLength = 20;
    EXPECT_EQ(zandrel::first_mismatch(ref, h), Mismatch::YScale);
    h = ref;
    h.ZOffset = 9.0;
    h.XScaleFactor = 9.0;
    EXPECT_EQ(zandrel::first_mismatch(ref, h), Mismatch::XScale);
    h = ref;
    h.ZOffset = 9.0;
    h.XOffset = 9.0;
    EXPECT_EQ(zandrel::first_mismatch(ref, h), Mismatch::XOffset);
}

// +0.0 and -0.0 compare equal, in either order. A NaN differs even from an identical NaN, so the
// comparison behaves like != and not like a comparison of bytes.
TEST(FirstMismatch, SignedZerosAgreeAndNaNAgreesWithNothing) {
    LAS12Header ref = reference_header();
    for (Mismatch m : kDoubleFields) set_double_at(ref, offset_of(m), 0.0);
    LAS12Header h = ref;
    for (Mismatch m : kDoubleFields) set_double_at(h, offset_of(m), -0.0);
    EXPECT_EQ(zandrel::first_mismatch(ref, h), Mismatch::None);
    EXPECT_EQ(zandrel::first_mismatch(h, ref), Mismatch::None);

    for (Mismatch m : kDoubleFields) {
        // NaN in the first file: refused whatever the later file holds there.
        LAS12Header nan_ref = reference_header();
        set_double_at(nan_ref, offset_of(m), kNaN);
        LAS12Header later = nan_ref;
        EXPECT_EQ(zandrel::first_mismatch(nan_ref, later), m) << "NaN in both, field " << int(m);
        // NaN in the later file only.
        later = reference_header();
        LAS12Header plain = later;
        set_double_at(later, offset_of(m), kNaN);
        EXPECT_EQ(zandrel::first_mismatch(plain, later), m) << "NaN in later, field " << int(m);
    }
}

// Version, format, data offset, header size, counts, extents and text fields may all differ
// without a mismatch.
TEST(FirstMismatch, OtherFieldsAreNotCompared) {
    const LAS12Header ref = reference_header();
    LAS12Header h = ref;
    h.VersionMinor = 0;
    h.PointDataFormatID = 0;
    h.OffsetToData = 5000;
    h.HeaderSize = 235;
    h.NumberOfVariableLengthRecords = 7;
    h.NumberOfPointReturns = 1;
    h.MaxX = kNaN;
    h.MinZ = -1e300;
    std::memcpy(h.SystemIdentifier, "other", 5);
    EXPECT_EQ(zandrel::first_mismatch(ref, h), Mismatch::None);
}

// ---------------------------------------------------------------- HeaderMerge

LAS12Header counted(std::uint32_t points, double min_x = 0.0, double max_x = 1.0) {
    // Gives one header with a total of points, all of them in the first return, and the same
    // min/max pair on the X, Y and Z axes.
    LAS12Header h = reference_header();
    h.NumberOfPointReturns = points;
    for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = 0;
    h.NumberOfPointsByReturn[0] = points;
    h.MinX = min_x; h.MaxX = max_x;
    h.MinY = min_x; h.MaxY = max_x;
    h.MinZ = min_x; h.MaxZ = max_x;
    return h;
}

// add accepts headers whose scales, offsets, format and record length differ. The consistency
// check is first_mismatch, called separately.
TEST(HeaderMerge, FirstFilesBytesKeptOutsideCountsAndExtents) {
    LAS12Header first = counted(10, 5.0, 6.0);
    first.FileSourceID = 0x1111; first.GlobalEncoding = 0x2222;
    first.GUIDData1 = 0x33333333; first.GUIDData4[7] = 0x44;
    std::memcpy(first.SystemIdentifier, "FIRST-SYSTEM", 12);
    std::memcpy(first.GeneratingSoftware, "FIRST-SOFTWARE", 14);
    first.FileCreationDay = 100; first.FileCreationYear = 2001;
    first.OffsetToData = 1005; first.NumberOfVariableLengthRecords = 3;
    first.NumberOfPointsByReturn[1] = 4;

    LAS12Header second = counted(20, 1.0, 9.0);
    second.FileSourceID = 0x9999; second.GlobalEncoding = 1;
    second.GUIDData1 = 1; second.GUIDData4[7] = 0;
    std::memcpy(second.SystemIdentifier, "SECOND", 6);
    std::memcpy(second.GeneratingSoftware, "SECOND", 6);
    second.FileCreationDay = 1; second.FileCreationYear = 2020;
    second.OffsetToData = 227; second.NumberOfVariableLengthRecords = 0;
    second.VersionMinor = 1; second.PointDataFormatID = 0; second.PointDataRecordLength = 20;
    second.HeaderSize = 235;
    second.XScaleFactor = 7.0; second.ZOffset = 7.0;
    second.NumberOfPointsByReturn[1] = 6;

    HeaderMerge merge;
    ASSERT_TRUE(merge.add(first));
    ASSERT_TRUE(merge.add(second));
    EXPECT_EQ(merge.files(), 2u);
    EXPECT_EQ(merge.total_points(), 30u);

    // Only the unchecked byte ranges may change, and those are the counts and the extents.
    const Bytes a = encoded(first), m = encoded(merge.merged());
    // Bytes 0-106: signature to record length; 131-178: scales and offsets.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 107, m.begin()));
    EXPECT_TRUE(std::equal(a.begin() + 131, a.begin() + 179, m.begin() + 131));

    const LAS12Header &h = merge.merged();
    EXPECT_EQ(field(h.NumberOfPointReturns), 30u);
    EXPECT_EQ(field(h.NumberOfPointsByReturn[0]), 30u);
    // Per-return counts are summed field by field: 4 from the first file plus 6 from the second.
    EXPECT_EQ(field(h.NumberOfPointsByReturn[1]), 10u);
    EXPECT_EQ(field(h.MinX), 1.0); EXPECT_EQ(field(h.MaxX), 9.0);
    EXPECT_EQ(field(h.MinY), 1.0); EXPECT_EQ(field(h.MaxY), 9.0);
    EXPECT_EQ(field(h.MinZ), 1.0); EXPECT_EQ(field(h.MaxZ), 9.0);
}

// Each of the six extents widens on its own, from whichever file holds its extreme.
TEST(HeaderMerge, BoxWidensPerFieldWhereverTheExtremeIs) {
    HeaderMerge merge;
    LAS12Header a = counted(1, 0.0, 10.0), b = counted(1, 2.0, 8.0), c = counted(1, 3.0, 4.0);
    b.MinY = -5.0;   // only Y widens below
    c.MaxZ = 500.0;  // the highest Z, last in the list
    ASSERT_TRUE(merge.add(a));
    ASSERT_TRUE(merge.add(b));
    ASSERT_TRUE(merge.add(c));
    const LAS12Header &h = merge.merged();
    EXPECT_EQ(field(h.MinX), 0.0); EXPECT_EQ(field(h.MaxX), 10.0);
    EXPECT_EQ(field(h.MinY), -5.0); EXPECT_EQ(field(h.MaxY), 10.0);
    EXPECT_EQ(field(h.MinZ), 0.0); EXPECT_EQ(field(h.MaxZ), 500.0);
}

// Comparisons are strict: an equal value (here -0.0 against +0.0) leaves
// the first file's bytes in place.
TEST(HeaderMerge, EqualValuesKeepTheFirstFiles) {
    // The box is seeded with signed zeros, and b mirrors them.
    LAS12Header a = counted(1);
    a.MinX = 0.0; a.MaxX = -0.0; a.MinY = -0.0; a.MaxY = 0.0;
    a.MinZ = 10.0; a.MaxZ = 10.0;
    LAS12Header b = counted(1);
    b.MinX = -0.0; b.MaxX = 0.0; b.MinY = 0.0; b.MaxY = -0.0;
    b.MinZ = 10.0; b.MaxZ = 10.0;
    HeaderMerge merge;
    ASSERT_TRUE(merge.add(a));
    ASSERT_TRUE(merge.add(b));
    // Compared as encoded bytes, because a comparison of doubles would treat -0.0 and 0.0 as equal
    // and could not see which one was kept.
    EXPECT_EQ(encoded(merge.merged()), [&] {
        LAS12Header expect = a;
        expect.NumberOfPointReturns = 2;
        expect.NumberOfPointsByReturn[0] = 2;
        return encoded(expect);
    }());
}

// A NaN already in the merged header fails every strict comparison, so it stays. A NaN from a
// later file is never smaller or larger, so it is ignored.
TEST(HeaderMerge, NaNNeverReplacesAndIsNeverReplaced) {
    LAS12Header a = counted(1, 0.0, 10.0);
    a.MinX = kNaN; a.MaxY = kNaN;
    LAS12Header b = counted(1, -100.0, 100.0);
    b.MaxX = kNaN; b.MinZ = kNaN;
    HeaderMerge merge;
    ASSERT_TRUE(merge.add(a));
    ASSERT_TRUE(merge.add(b));
    const LAS12Header &h = merge.merged();
    EXPECT_TRUE(std::isnan(h.MinX));   // from the first file, kept
    EXPECT_TRUE(std::isnan(h.MaxY));
    EXPECT_EQ(field(h.MaxX), 10.0);           // a later NaN changes nothing
    EXPECT_EQ(field(h.MinZ), 0.0);
    EXPECT_EQ(field(h.MinY), -100.0);
    EXPECT_EQ(field(h.MaxZ), 100.0);
}

TEST(HeaderMerge, PerReturnCountsWrapModulo2To32) {
    LAS12Header a = counted(1), b = counted(1);
    a.NumberOfPointsByReturn[0] = 4294967295u; b.NumberOfPointsByReturn[0] = 1;
    a.NumberOfPointsByReturn[2] = 3000000000u; b.NumberOfPointsByReturn[2] = 2000000000u;
    a.NumberOfPointsByReturn[4] = 7; b.NumberOfPointsByReturn[4] = 8;
    HeaderMerge merge;
    ASSERT_TRUE(merge.add(a));
    ASSERT_TRUE(merge.add(b));
    // 4294967295 + 1 wraps to 0.
    EXPECT_EQ(field(merge.merged().NumberOfPointsByReturn[0]), 0u);
    // 3000000000 + 2000000000 = 5000000000, minus 2^32 (4294967296), gives 705032704.
    EXPECT_EQ(field(merge.merged().NumberOfPointsByReturn[2]), 705032704u);
    EXPECT_EQ(field(merge.merged().NumberOfPointsByReturn[4]), 15u);
}

// add refuses the file whose count brings the running total to 2147483647 or more. For example,
// 2147483000 + 646 passes and + 647 is refused.
TEST(HeaderMerge, PointLimitRefusesTotalsFrom2147483647Up) {
    const struct {
        std::vector<std::uint32_t> counts;
        int refused_at;  // index of the refused file, -1 for none
    } cases[] = {
        {{2147483646u}, -1},
        {{2147483000u, 646u}, -1},
        {{2147483000u, 647u}, 1},
        {{2147483646u, 0u, 1u}, 2},
        {{2147483647u}, 0},
        {{4294967295u}, 0},
        {{0u, 2147483647u}, 1},
        {{1000000000u, 1000000000u, 1000000000u}, 2},
        {{2147483647u, 2147483647u}, 0},
    };
    for (const auto &c : cases) {
        HeaderMerge merge;
        int refused = -1;
        std::uint64_t accepted_total = 0;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            // The loop stops at the first refusal. Totals are checked only when every file was
            // accepted.
            if (!merge.add(counted(c.counts[i]))) {
                refused = static_cast<int>(i);
                break;
            }
            accepted_total += c.counts[i];
        }
        // Three files of 1e9: the running total 2e9 passes at the second file, and 3e9 is refused
        // at the third.
        EXPECT_EQ(refused, c.refused_at) << c.counts.front();
        if (refused < 0) {
            EXPECT_EQ(merge.total_points(), accepted_total);
            EXPECT_EQ(field(merge.merged().NumberOfPointReturns), accepted_total);
        }
    }
}

// The estimate is total points × the last header's record length + the last header's size.
TEST(HeaderMerge, SizeEstimateFromTheLastHeader) {
    const struct {
        std::uint32_t points;
        double size;
        bool warns;
    } cases[] = {
        {107374170u, 2147483627.0, false},
        {107374171u, 2147483647.0, true},
        {0u, 227.0, false},
    };
    // 107374170 × 20 + 227 = 2147483627 stays below kSizeWarning. 107374171 × 20 + 227 =
    // 2147483647 reaches it, so the threshold lies in that span.
    for (const auto &c : cases) {
        LAS12Header h = counted(c.points);
        h.PointDataRecordLength = 20;
        h.HeaderSize = 227;
        HeaderMerge merge;
        ASSERT_TRUE(merge.add(h));
        EXPECT_EQ(merge.estimated_size(), c.size) << c.points;
        EXPECT_EQ(merge.estimated_size() >= zandrel::kSizeWarning, c.warns) << c.points;
    }
    // Split over two files, with the last one's header size and record length.
    LAS12Header a = counted(100000000u), b = counted(7374171u);
    a.PointDataRecordLength = 34; a.HeaderSize = 227;
    b.PointDataRecordLength = 20; b.HeaderSize = 235;
    HeaderMerge merge;
    ASSERT_TRUE(merge.add(a));
    ASSERT_TRUE(merge.add(b));
    // 2147483420 + 235 = 2147483655.
    EXPECT_EQ(merge.estimated_size(), 107374171.0 * 20 + 235);
}

// A file without points carries no box (its extents are zeros or rubbish),
// so it neither widens nor seeds the merged box.
TEST(HeaderMerge, EmptyFilesDoNotMoveTheBox) {
    {
        // A box from an empty file added later is ignored.
        HeaderMerge merge;
        ASSERT_TRUE(merge.add(counted(5, 10.0, 20.0)));
        ASSERT_TRUE(merge.add(counted(0, -1e9, 1e9)));
        EXPECT_EQ(field(merge.merged().MinX), 10.0);
        EXPECT_EQ(field(merge.merged().MaxZ), 20.0);
    }
    {
        // The empty leading files' boxes are replaced by the first file with points (100..200),
        // and the next file with points widens it to 300.
        HeaderMerge merge;
        ASSERT_TRUE(merge.add(counted(0, 0.0, 0.0)));
        ASSERT_TRUE(merge.add(counted(0, -5.0, 5.0)));
        ASSERT_TRUE(merge.add(counted(3, 100.0, 200.0)));
        ASSERT_TRUE(merge.add(counted(0, -7.0, 7.0)));
        ASSERT_TRUE(merge.add(counted(3, 150.0, 300.0)));
        const LAS12Header &h = merge.merged();
        EXPECT_EQ(field(h.MinX), 100.0); EXPECT_EQ(field(h.MaxX), 300.0);
        EXPECT_EQ(field(h.MinY), 100.0); EXPECT_EQ(field(h.MaxY), 300.0);
        EXPECT_EQ(field(h.MinZ), 100.0); EXPECT_EQ(field(h.MaxZ), 300.0);
        EXPECT_EQ(field(h.NumberOfPointReturns), 6u);
    }
    {
        // When no file has points, the first file's box stays.
        HeaderMerge merge;
        ASSERT_TRUE(merge.add(counted(0, 3.0, 4.0)));
        ASSERT_TRUE(merge.add(counted(0, -5.0, 50.0)));
        EXPECT_EQ(field(merge.merged().MinX), 3.0);
        EXPECT_EQ(field(merge.merged().MaxX), 4.0);
        EXPECT_EQ(field(merge.merged().NumberOfPointReturns), 0u);
    }
}

// Real halves of one file must reproduce the whole file's counts and most of its extents.
TEST(HeaderMerge, RealThinHalvesGiveTheWholeFilesCounts) {
    TESTDATA_OR_SKIP();
    const LAS12Header thin1 = header_of(read_file(data + "/v12_f3_thin1.las"));
    const LAS12Header thin2 = header_of(read_file(data + "/v12_f3_thin2.las"));
    const LAS12Header all = header_of(read_file(data + "/v12_f3_thin_all.las"));
    HeaderMerge merge;
    ASSERT_TRUE(merge.add(thin1));
    ASSERT_TRUE(merge.add(thin2));
    const LAS12Header &h = merge.merged();
    EXPECT_EQ(field(h.NumberOfPointReturns), field(all.NumberOfPointReturns));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), field(all.NumberOfPointsByReturn[k]));
    EXPECT_EQ(field(h.MaxX), field(all.MaxX)); EXPECT_EQ(field(h.MinX), field(all.MinX));
    EXPECT_EQ(field(h.MaxY), field(all.MaxY)); EXPECT_EQ(field(h.MinY), field(all.MinY));
    EXPECT_EQ(field(h.MaxZ), field(all.MaxZ));
    // MinZ is taken from thin1, whose value is one bit off the whole file's.
    EXPECT_EQ(field(h.MinZ), field(thin1.MinZ));  // thin1's value, one bit off thin_all's
    // Expected offset to point data in the merged header.
    EXPECT_EQ(field(h.OffsetToData), 752u);
}

// ---------------------------------------------------------------- check_layout

TEST(CheckLayout, TableOfLayouts) {
    using K = LayoutProblem::Kind;
    // needed is the byte count the layout requires, offset + count × length. For example, 1000 + 1
    // × 20 = 1020, and 229 + 1065 × 34 = 36439.
    const struct {
        std::uint32_t offset;
        std::uint32_t count;
        std::uint16_t length;
        std::int64_t size;
        bool first;
        K kind;
        std::int64_t needed;
    } cases[] = {
        // Data inside the header: refused for the first file, and for any
        // file with points; a later file without points has nothing to copy.
        {226, 0, 20, 10000, true, K::DataInsideHeader, 227},
        {0, 1, 20, 10000, false, K::DataInsideHeader, 227},
        {0, 0, 20, 10000, false, K::None, 0},
        // Without points, an OffsetToData past the end is no fault.
        {1000, 0, 20, 999, true, K::None, 0},
        {1000, 0, 20, 999, false, K::None, 0},
        {4294967295u, 0, 20, 4294967294LL, true, K::None, 0},
        {1000, 0, 20, 1000, true, K::None, 0},
        {1000, 1, 20, 1000, true, K::ShorterThanRecords, 1020},
        {227, 10, 20, 426, false, K::ShorterThanRecords, 427},
        {227, 10, 20, 426, true, K::ShorterThanRecords, 427},
        {227, 10, 20, 427, false, K::None, 0},
        {227, 10, 20, 500, true, K::None, 0},
        {229, 1065, 34, 36439, true, K::None, 0},
        {229, 1065, 34, 36405, false, K::ShorterThanRecords, 36439},
        // Sizes beyond 32 bits: 4e9 records of 34 bytes.
        {227, 4000000000u, 34, 136000000227, false, K::None, 0},
        {227, 4000000000u, 34, 136000000226, false, K::ShorterThanRecords, 136000000227},
        {4294967295u, 4294967295u, 65535, 4294967295LL + 4294967295LL * 65535, true, K::None, 0},
    };
    // The last rows need products beyond 32 bits, such as 227 + 4000000000 × 34 = 136000000227, so
    // those values must be computed in 64 bits.
    for (const auto &c : cases) {
        LAS12Header h = reference_header();
        h.OffsetToData = c.offset;
        h.NumberOfPointReturns = c.count;
        h.PointDataRecordLength = c.length;
        // The result depends only on offset, count, length, file size and whether this is the
        // first file. The other fields come from reference_header.
        const LayoutProblem p = zandrel::check_layout(h, c.size, c.first);
        EXPECT_EQ(p.kind, c.kind) << c.offset << " " << c.count << " " << c.size << " " << c.first;
        if (c.kind != K::None) {
            EXPECT_EQ(p.needed, c.needed) << c.offset << " " << c.count << " " << c.size;
        }
    }
}

// ---------------------------------------------------------------- carried_bytes

TEST(CarriedBytes, EveryByteFrom227ToTheDataThatTheFileHolds) {
    // carried equals the smaller of offset and file size, minus 227, floored at zero. For example,
    // 853 - 227 = 626, 600 - 227 = 373, and 4294967295 - 227 = 4294967068.
    const struct {
        std::uint32_t offset;
        std::int64_t size;
        std::int64_t carried;
    } cases[] = {
        {227, 1000, 0},                 // points right behind the header
        {853, 108453, 626},             // VLRs and a writer's leftovers alike
        {1000, 600, 373},               // a file without points ending early
        {1000, 227, 0},                 // a bare header
        {4294967295u, 5000000000LL, 4294967068LL},
        {100, 1000, 0},                 // data inside the header: nothing
    };
    for (const auto &c : cases) {
        LAS12Header h = reference_header();
        h.OffsetToData = c.offset;
        EXPECT_EQ(zandrel::carried_bytes(h, c.size), c.carried) << c.offset << " " << c.size;
    }
}

}  // namespace
