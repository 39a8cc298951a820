// End-to-end merges of real LAS files written by other software (the shared
// test data beside the project; every test skips when it is absent). The
// lists name the files by absolute path, so nothing is copied.
#include "test_support.h"

#include <algorithm>
#include <map>

using namespace testing_support;

namespace {

std::string at(const std::string &data, const std::string &name) { return data + "/" + name + ".las"; }

// Copies the half-open range [from, to) of b into a new vector, with no bounds check, so callers
// keep to <= b.size() and from <= to; slice(b, 0, 107) yields the first 107 bytes.
Bytes slice(const Bytes &b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Returns exactly the point records the header counts: NumberOfPointReturns records of
// PointDataRecordLength bytes from OffsetToData, so any bytes after them are left out.
Bytes records_of(const Bytes &file) {
    const LAS12Header h = header_of(file);
    // The count is widened to std::size_t before the multiply so the product is not taken in a
    // narrower type; for 1065 records of 34 bytes at offset 229 the range is 229 to 36439.
    return slice(file, h.OffsetToData, h.OffsetToData + std::size_t{h.NumberOfPointReturns} * h.PointDataRecordLength);
}

// The systems of the real files, as the merge names them where the build
// resolves systems: the EPSG database's names, and for thin1 and thin2,
// which define their Lambert projection by its parameters, the name their
// keys give it and its unit.
std::string as_named(const std::string &label) {
    // Lookup of every EPSG label that kGroups and the refusal cases use; at() throws
    // std::out_of_range for any label not listed here, which fails the test rather than inventing
    // a name.
    static const std::map<std::string, std::string> database = {
        {"EPSG 26915", "NAD83 / UTM zone 15N"},
        {"EPSG 32617", "WGS 84 / UTM zone 17N"},
        {"EPSG 26910", "NAD83 / UTM zone 10N"},
        {"EPSG 2994", "NAD83(HARN) / Oregon GIC Lambert (ft)"},
        {"EPSG 2029", "NAD27(76) / UTM zone 17N"},
        {"EPSG 2031", "NAD27(CGQ77) / UTM zone 17N"},
        {"EPSG 2150", "NAD83(CSRS98) / UTM zone 17N"},
    };
    // The Lambert files carry no EPSG code, so their expected text is fixed; builds that do not
    // resolve systems print the label itself.
    if (label == "user-defined") return kResolvesSystems ? "user-defined (NAD_1983_HARN_Lambert_Conformal_Conic, feet)" : label;
    // An empty label means no declared system and stays empty; any other label is passed with its
    // database name to named, which gives the form the merge prints.
    return label.empty() ? label : named(label, database.at(label));
}

// A real file and the coordinate system it declares, as its keys name it
// ("" for none).
struct Member {
    // name is the file's stem as passed to at(), and system is a kGroups label or "" for a file
    // with no declaration.
    std::string name, system;
};

// Files of one version, format, scales, offsets and record length, each
// group in one coordinate system or none.
const std::map<std::string, std::vector<Member>> kGroups = {
    {"A", {{"v10_f0", "EPSG 26915"}, {"v10_f0_novlr", ""}}},
    {"B", {{"v10_f1", "EPSG 26915"}, {"v10_f1_novlr", ""}}},
    {"B terrascan", {{"v10_f1_terrascan", "EPSG 32617"}, {"v10_f1_novlr", ""}}},
    {"C", {{"v11_f0", "EPSG 26915"}, {"v11_f0_novlr", ""}}},
    {"D", {{"v11_f1", "EPSG 26915"}, {"v11_f1_novlr", ""}, {"v11_f1_simple", ""}}},
    {"E", {{"v12_f0", "EPSG 26915"}, {"v12_f0_novlr", ""}}},
    {"E autzen", {{"v12_f0_autzen1065", "EPSG 26910"}, {"v12_f0_novlr", ""}}},
    {"F", {{"v12_f1", "EPSG 26915"}, {"v12_f1_novlr", ""}}},
    {"F autzen UTM",
     {{"v12_f1_autzen1065", "EPSG 26910"}, {"v12_f1_autzen106_gap787", "EPSG 26910"}, {"v12_f1_novlr", ""}}},
    {"F autzen Lambert", {{"v12_f1_autzen106", "EPSG 2994"}, {"v12_f1_novlr", ""}}},
    {"G", {{"v12_f2", "EPSG 26915"}, {"v12_f2_novlr", ""}}},
    {"G autzen", {{"v12_f2_autzen1065", "EPSG 26910"}, {"v12_f2_novlr", ""}}},
    // Less the two files that hold fewer records than they count.
    {"H",
     {{"v12_f3", "EPSG 26915"},
      {"v12_f3_novlr", ""},
      {"v12_f3_100pts", ""},
      {"v12_f3_offgrid_extent", "EPSG 26915"},
      {"v12_f3_simple", ""},
      {"v12_f3_simple_pad2", ""},
      {"v12_f3_thin_all", ""}}},
    {"H thin", {{"v12_f3_thin1", "user-defined"}, {"v12_f3_thin2", "user-defined"}, {"v12_f3_novlr", ""}}},
    {"H UTM 17", {{"v12_f3_utm17_10pts", "EPSG 32617"}, {"v12_f3_100pts", ""}}},
    {"H tile 1", {{"v12_f3_tile1", "EPSG 2029"}, {"v12_f3_simple", ""}}},
    {"H tile 2", {{"v12_f3_tile2", "EPSG 2031"}, {"v12_f3_simple_pad2", ""}}},
    {"H tile 3", {{"v12_f3_tile3", "EPSG 2150"}, {"v12_f3_thin_all", ""}}},
    {"H autzen", {{"v12_f3_autzen1065", "EPSG 26910"}, {"v12_f3_novlr", ""}}},
};

// The warning for a file that declares a system where the first file
// declares none, or the reverse.
std::string declaration_warning(const std::string &path, const std::string &system, const std::string &first_path,
                                const std::string &first_system) {
    // Picks the wording by which side is missing: an empty system means this file lacks what the
    // first file declares; otherwise this file declares a system the first file lacks.
    return system.empty() ? none_warning(path, first_path, first_system) : alone_warning(path, system, first_path);
}

// Each group is merged once per member, with that member rotated to the front, so every file
// serves once as the one whose header and VLRs the output keeps.
TEST(MergeRealData, EveryGroupMergesWithEachMemberFirst) {
    TESTDATA_OR_SKIP();
    for (const auto &[group, members] : kGroups) {
        for (std::size_t first = 0; first < members.size(); ++first) {
            SCOPED_TRACE("group " + group + ", first " + members[first].name);
            std::vector<std::string> paths;
            std::vector<Bytes> files;
            std::string warnings;
            for (std::size_t k = 0; k < members.size(); ++k) {
                // Rotates the list: with three members and first = 2, k = 0, 1, 2 take members 2,
                // 0, 1, so paths[0] is always members[first].
                const Member &m = members[(first + k) % members.size()];
                paths.push_back(at(data, m.name));
                files.push_back(read_file(paths.back()));
                // A warning is expected only when exactly one of the two declares a system; k = 0
                // compares the first file with itself and never warns, and two declaring files in
                // one group share a system, so they never warn either.
                if (m.system.empty() != members[first].system.empty())
                    warnings += declaration_warning(paths.back(), as_named(m.system), paths[0],
                                                    as_named(members[first].system));
            }
            // The expected header is built from the inputs: counts and per-return counts are
            // summed, and box starts as the first file's header and is only widened, so every
            // field not recomputed keeps the first file's value.
            std::uint64_t total = 0;
            std::uint32_t by_return[5] = {0, 0, 0, 0, 0};
            LAS12Header box = header_of(files[0]);
            Bytes records;
            for (const Bytes &f : files) {
                const LAS12Header h = header_of(f);
                total += h.NumberOfPointReturns;
                for (int r = 0; r < 5; ++r) by_return[r] += h.NumberOfPointsByReturn[r];
                box.MinX = std::min(field(box.MinX), field(h.MinX)), box.MaxX = std::max(field(box.MaxX), field(h.MaxX));
                box.MinY = std::min(field(box.MinY), field(h.MinY)), box.MaxY = std::max(field(box.MaxY), field(h.MaxY));
                box.MinZ = std::min(field(box.MinZ), field(h.MinZ)), box.MaxZ = std::max(field(box.MaxZ), field(h.MaxZ));
                // Concatenates each file's records in list order, which is the order the merged
                // points must appear in.
                const Bytes r = records_of(f);
                records.insert(records.end(), r.begin(), r.end());
            }
            ScratchDir dir;
            RunResult r = merge_list(dir, paths);
            ASSERT_EQ(r.status, 0) << r.out;
            // The expected output lists the total, the paths in merge order and the warnings
            // gathered above, in the same order.
            EXPECT_EQ(r.out, success_out(total, paths, "out.las", warnings));
            const Bytes out = read_file(dir / "out.las");
            const LAS12Header first_h = header_of(files[0]), h = header_of(out);
            // Bytes the merge does not touch are the first file's.
            EXPECT_EQ(slice(out, 0, 107), slice(files[0], 0, 107));
            EXPECT_EQ(slice(out, 131, 179), slice(files[0], 131, 179));
            EXPECT_EQ(field(h.NumberOfPointReturns), total);
            for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), by_return[k]) << "return " << k + 1;
            EXPECT_EQ(field(h.MinX), field(box.MinX));
            EXPECT_EQ(field(h.MaxX), field(box.MaxX));
            EXPECT_EQ(field(h.MinY), field(box.MinY));
            EXPECT_EQ(field(h.MaxY), field(box.MaxY));
            EXPECT_EQ(field(h.MinZ), field(box.MinZ));
            EXPECT_EQ(field(h.MaxZ), field(box.MaxZ));
            // The first file's bytes before its points are carried as they stand.
            ASSERT_EQ(out.size(), first_h.OffsetToData + records.size());
            // Covers the VLRs and any bytes between them and the points, taken from the first file
            // only.
            EXPECT_EQ(slice(out, 227, first_h.OffsetToData), slice(files[0], 227, first_h.OffsetToData));
            EXPECT_TRUE(slice(out, first_h.OffsetToData, out.size()) == records);
        }
    }
}

// thin1 and thin2 together hold exactly thin_all's points, so merging the halves must rebuild the
// whole file's records.
TEST(MergeRealData, ThinHalvesMergeIntoTheWholeThinFile) {
    TESTDATA_OR_SKIP();
    ScratchDir dir;
    const Bytes thin1 = read_file(at(data, "v12_f3_thin1")), thin2 = read_file(at(data, "v12_f3_thin2"));
    const Bytes all = read_file(at(data, "v12_f3_thin_all"));
    RunResult r = merge_list(dir, {at(data, "v12_f3_thin1"), at(data, "v12_f3_thin2")});
    ASSERT_EQ(r.status, 0);
    const Bytes out = read_file(dir / "out.las");
    const LAS12Header h = header_of(out), whole = header_of(all), h1 = header_of(thin1);
    // The total is the sum of the per-return counts checked next: 9079 + 1244 + 288 + 42 = 10653.
    EXPECT_EQ(field(h.NumberOfPointReturns), 10653u);
    const std::uint32_t by_return[5] = {9079, 1244, 288, 42, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), by_return[k]);
    // Offset 752 and three VLRs are thin1's, because the first file's preamble is the one kept.
    EXPECT_EQ(field(h.OffsetToData), 752u);
    EXPECT_EQ(field(h.NumberOfVariableLengthRecords), 3u);
    EXPECT_EQ(slice(out, 227, 752), slice(thin1, 227, 752));
    // thin_all's points begin at byte 335; the merged records must match them byte for byte from
    // there, so thin1's points followed by thin2's are the whole file's points in the same order.
    EXPECT_TRUE(slice(out, 752, out.size()) == slice(all, 335, all.size()));
    EXPECT_EQ(field(h.MinX), field(whole.MinX));
    EXPECT_EQ(field(h.MaxX), field(whole.MaxX));
    EXPECT_EQ(field(h.MinY), field(whole.MinY));
    EXPECT_EQ(field(h.MaxY), field(whole.MaxY));
    EXPECT_EQ(field(h.MaxZ), field(whole.MaxZ));
    // MinZ is the minimum over the inputs, which is thin1's, so it is compared with thin1 rather
    // than with thin_all's header.
    EXPECT_EQ(field(h.MinZ), field(h1.MinZ));  // 406.59000000000003, one bit off thin_all's
}

// Files whose GeoKeys place their points in different systems: refused
// before any output is made, naming both files and both systems, whatever
// their places in the list and whether the first file declares a system.
TEST(MergeRealData, FilesInDifferentCoordinateSystemsAreRefused) {
    TESTDATA_OR_SKIP();
    // total is the count printed over every listed file before the refusal; refused is the first
    // file whose system differs from reference, the first file that declares one.
    struct Case {
        std::vector<std::string> list;
        const char *total;
        std::string refused, refused_system, reference, reference_system;
    };
    const std::vector<Case> cases = {
        // Oregon Lambert in international feet, and UTM 10N in metres.
        {{"v12_f1_autzen106", "v12_f1_autzen106_gap787"}, "212", "v12_f1_autzen106_gap787", "EPSG 26910",
         "v12_f1_autzen106", "EPSG 2994"},
        {{"v12_f1_autzen106_gap787", "v12_f1_autzen106"}, "212", "v12_f1_autzen106", "EPSG 2994",
         "v12_f1_autzen106_gap787", "EPSG 26910"},
        {{"v12_f1_autzen106", "v12_f1_autzen1065"}, "1171", "v12_f1_autzen1065", "EPSG 26910", "v12_f1_autzen106",
         "EPSG 2994"},
        // Three datums of UTM zone 17N.
        {{"v12_f3_tile1", "v12_f3_tile2", "v12_f3_tile3"}, "27", "v12_f3_tile2", "EPSG 2031", "v12_f3_tile1",
         "EPSG 2029"},
        {{"v12_f3_tile3", "v12_f3_tile1"}, "18", "v12_f3_tile1", "EPSG 2029", "v12_f3_tile3", "EPSG 2150"},
        // A first file without a declaration, then two files in different systems.
        {{"v12_f3_novlr", "v12_f3_tile1", "v12_f3_tile2"}, "19", "v12_f3_tile2", "EPSG 2031", "v12_f3_tile1",
         "EPSG 2029"},
        {{"v10_f1", "v10_f1_terrascan"}, "11", "v10_f1_terrascan", "EPSG 32617", "v10_f1", "EPSG 26915"},
        {{"v12_f0_autzen1065", "v12_f0"}, "1066", "v12_f0", "EPSG 26915", "v12_f0_autzen1065", "EPSG 26910"},
        {{"v12_f3", "v12_f3_utm17_10pts"}, "11", "v12_f3_utm17_10pts", "EPSG 32617", "v12_f3", "EPSG 26915"},
    };
    // In the three-tile case the total of 27 covers all three files although tile2 is refused, so
    // counting finishes before systems are compared; when the first file declares none, tile1
    // becomes the reference.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list[0] + " + " + c.list[1]);
        std::vector<std::string> paths;
        for (const std::string &name : c.list) paths.push_back(at(data, name));
        ScratchDir dir;
        RunResult r = merge_list(dir, paths);
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, banner() + c.total + " points in all input .las files\n" +
                             refusal(at(data, c.refused), as_named(c.refused_system), at(data, c.reference),
                                     as_named(c.reference_system), kResolvesSystems ? 0 : 3072));
        // A refusal must leave no partial output behind.
        EXPECT_FALSE(fs::exists(dir / "out.las"));
    }
}

// Bytes after the VLRs are the first file's, and the output carries them:
// epsg4326 holds 377 bytes of its writer's memory behind its VLR chain
// (476 to 853); the 390 VLRs fill everything up to the points.
TEST(MergeRealData, BytesAfterTheVlrsAreCarriedAsTheyStand) {
    TESTDATA_OR_SKIP();
    // epsg4326 has stray bytes between its VLRs and points, and 390vlrs has VLRs filling that
    // whole span; each is merged with itself.
    for (const char *name : {"v12_f0_epsg4326", "v11_f1_390vlrs"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const Bytes in = read_file(at(data, name));
        const LAS12Header h = header_of(in);
        RunResult r = merge_list(dir, {at(data, name), at(data, name)});
        ASSERT_EQ(r.status, 0);
        const Bytes out = read_file(dir / "out.las");
        EXPECT_EQ(slice(out, 0, 107), slice(in, 0, 107));
        EXPECT_EQ(slice(out, 227, h.OffsetToData), slice(in, 227, h.OffsetToData));
        const Bytes rec = records_of(in);
        Bytes twice = rec;
        twice.insert(twice.end(), rec.begin(), rec.end());
        // Merging a file with itself must yield its records twice, in the same order.
        EXPECT_TRUE(slice(out, h.OffsetToData, out.size()) == twice);
        // The VLR count stays the first file's; a second copy of the same VLRs is not added.
        EXPECT_EQ(field(header_of(out).NumberOfVariableLengthRecords), field(h.NumberOfVariableLengthRecords));
    }
    const Bytes epsg = read_file(at(data, "v12_f0_epsg4326"));
    const std::string leftover = "N6liblas7WriterIE";
    // std::search returns the range end when the text is absent, so not-equal means the leftover
    // text does lie inside bytes 476 to 853, which is what makes the first loop's preamble check
    // meaningful.
    EXPECT_NE(std::search(epsg.begin() + 476, epsg.begin() + 853, leftover.begin(), leftover.end()),
              epsg.begin() + 853);
}

TEST(MergeRealData, FilesHoldingFewerRecordsThanTheyCountAreRefused) {
    TESTDATA_OR_SKIP();
    struct Case {
        const char *first, *second, *broken;
        std::string detail;
        const char *total;
    };
    // Each detail works out as count × length + offset: 1065 × 34 + 229 = 36439 and 719 × 20 + 227
    // = 14607. The total is both files' counted points, 1065 × 2 = 2130 and 719 × 2 = 1438.
    const std::vector<Case> cases = {
        {"v12_f3_simple", "v12_f3_simple_truncated", "v12_f3_simple_truncated",
         " is shorter than its header says: 1065 point records of 34 bytes from byte 229 need 36439 bytes, the "
         "file holds 36405\n",
         "2130"},
        {"v12_f3_count1065_norecords", "v12_f3_simple", "v12_f3_count1065_norecords",
         " is shorter than its header says: 1065 point records of 34 bytes from byte 229 need 36439 bytes, the "
         "file holds 229\n",
         "2130"},
        {"v12_f0_garbage_vlrcount", "v12_f0_garbage_vlrcount", "v12_f0_garbage_vlrcount",
         " is shorter than its header says: 719 point records of 20 bytes from byte 227 need 14607 bytes, the "
         "file holds 14601\n",
         "1438"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.broken);
        ScratchDir dir;
        RunResult r = merge_list(dir, {at(data, c.first), at(data, c.second)});
        EXPECT_EQ(r.status, kFailed);
        // The total line is printed before the shortfall is reported, and a blank line separates
        // it from the file's path and detail.
        EXPECT_EQ(r.out, banner() + c.total + " points in all input .las files\n\n" + at(data, c.broken) + c.detail);
        EXPECT_FALSE(fs::exists(dir / "out.las"));
    }
}

TEST(MergeRealData, FilesOfDifferentKindsAreRefused) {
    TESTDATA_OR_SKIP();
    struct Case {
        const char *first, *second;
        std::string message;  // after "\n", before " in <second>"
    };
    const std::vector<Case> cases = {
        {"v10_f0", "v11_f0", "type"},
        {"v11_f0", "v12_f0", "type"},
        {"v12_f0", "v10_f0_novlr", "type"},
        {"v12_f3_zero_points", "v12_f3_bad_extent", "XOffset"},
        {"v12_f1", "v12_f1_1815", "XScaleFactor"},
        {"v12_f1_1815", "v12_f1_autzen1065", "XScaleFactor"},
        {"v10_f0", "v10_f0_nosig_scale1", "XScaleFactor"},
        {"v11_f0_novlr", "v11_f0_scale1", "XScaleFactor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " + " + c.second);
        ScratchDir dir;
        RunResult r = merge_list(dir, {at(data, c.first), at(data, c.second)});
        EXPECT_EQ(r.status, kFailed);
        const std::string second = at(data, c.second);
        // "type" selects the version or format message; any other value is the header field name
        // that differs. Unlike the refusals above, no point-total line is expected before either
        // message.
        const std::string message =
            c.message == "type" ? "\nType of file " + second + " differs from that of previous files in list.txt\n"
                                : "\n" + c.message + " in " + second +
                                      " differs from that in previous .las files included in list.txt\n";
        EXPECT_EQ(r.out, banner() + message);
    }
}

TEST(MergeRealData, RefusedFilesDrawTheirReasons) {
    TESTDATA_OR_SKIP();
    struct Case {
        std::string file, reason;  // reason: %s for the name
    };
    const std::vector<Case> cases = {
        {"refuse_v12_f1_reclen34.las", "\nData format of %s (1) is incompatible with Length of Data Record (34)\n"},
        {"refuse_v12_f3_reclen61.las", "\nData format of %s (3) is incompatible with Length of Data Record (61)\n"},
        {"refuse_v13_f0_empty.las", "\nCannot handle las files of version 1.3\n"},
        {"refuse_v13_f1.las", "\nCannot handle las files of version 1.3\n"},
        {"refuse_v14_f6.las", "\nCannot handle las files of version 1.4\n"},
        {"refuse_v12_f3.laz", "\nFile extension of %s is not .las\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const std::string path = data + "/" + c.file;
        // The refused file is listed first, with a valid v12_f3 second, so the failure comes from
        // the refused file alone.
        RunResult r = merge_list(dir, {path, at(data, "v12_f3")});
        EXPECT_EQ(r.status, kFailed);
        std::string reason = c.reason;
        // Only the first "%s" is replaced; reasons without one are used unchanged.
        if (auto p = reason.find("%s"); p != std::string::npos) reason.replace(p, 2, path);
        // Every reason is followed by the same line naming the path as listed and calling it not a
        // valid LAS file.
        EXPECT_EQ(r.out, banner() + reason + path + " (listed in list.txt) is not a valid LAS file\n");
    }
    // Under a .las name the LAZ file fails on its format byte, 131, shown as
    // the character of code 179.
    ScratchDir dir;
    // The symlink gives the LAZ file a .las name, so it passes the extension check and is refused
    // on its point-format byte instead.
    fs::create_symlink(data + "/refuse_v12_f3.laz", dir / "laz.las");
    RunResult r = merge_list(dir, {"laz.las", at(data, "v12_f3")});
    EXPECT_EQ(r.status, kFailed);
    // "\xB3" writes the raw byte of code 179 into the expected string, which is how the message
    // shows the unaccepted format value.
    EXPECT_EQ(r.out, banner() + "\nPointDataFormatID in laz.las is \xB3. Only 0, 1, 2, or 3 is accepted\n"
                                "laz.las (listed in list.txt) is not a valid LAS file\n");
}

}  // namespace
