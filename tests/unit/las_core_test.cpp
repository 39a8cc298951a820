// The module's computing core: header decode and encode, and the record scan
// of a header rewrite.
#include "las_core.h"
#include "test_support.h"

#include <cmath>
#include <filesystem>
#include <random>

namespace {

using namespace testing_support;
using kelvane::kHeaderBytes;

// Decodes the first kHeaderBytes of bytes into the 1.2 record and encodes that record into a fresh
// buffer. The caller compares the result with the input, so equality means decode and encode
// together lose no bit.
Bytes round_trip(const Bytes &bytes) {
    const LAS12Header h = kelvane::decode_header(bytes.data());
    // The buffer starts as 0xA5 rather than zero, so any byte that encode_header leaves unwritten
    // shows up as a mismatch, unless the input held 0xA5 at that byte too.
    Bytes back(kHeaderBytes, 0xA5);
    kelvane::encode_header(h, back.data());
    return back;
}

TEST(HeaderCodec, RealFilesFirstBytesRoundTrip) {
    TESTDATA_OR_SKIP();
    int files = 0;
    // Files are chosen by extension alone. The bytes past the fixed header are cut off before the
    // round trip.
    for (const auto &entry : std::filesystem::directory_iterator(data)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".las" && ext != ".laz") continue;
        Bytes bytes = read_file(entry.path().string());
        ASSERT_GE(bytes.size(), kHeaderBytes) << entry.path();
        // Only the fixed header is compared, so round_trip sees exactly kHeaderBytes from each
        // file.
        bytes.resize(kHeaderBytes);
        EXPECT_EQ(round_trip(bytes), bytes) << entry.path();
        ++files;
    }
    // Without this, a data directory with no .las or .laz file would pass without checking
    // anything.
    EXPECT_GT(files, 0);
}

// Every bit pattern travels, NaN payloads and signalling NaNs included.
TEST(HeaderCodec, ArbitraryBytesRoundTrip) {
    // The fixed seed gives the same 64 random headers on every run, so a failing round k can be
    // reproduced.
    std::mt19937 rng(20261211);
    for (int k = 0; k < 64; ++k) {
        Bytes bytes(kHeaderBytes);
        for (auto &b : bytes) b = static_cast<unsigned char>(rng());
        EXPECT_EQ(round_trip(bytes), bytes) << "seed round " << k;
    }
    // All-0xFF bytes make every double a NaN with the sign bit and every payload bit set.
    EXPECT_EQ(round_trip(Bytes(kHeaderBytes, 0xFF)), Bytes(kHeaderBytes, 0xFF));
    // A signalling NaN (quiet bit clear) in every double.
    Bytes snan(kHeaderBytes, 0);
    // The doubles start at byte 131 and take 8 bytes each: 131, 139, and so on up to 219, twelve
    // in all, the last ending at 227.
    for (std::size_t at = 131; at + 8 <= kHeaderBytes; at += 8) {
        // These are the little-endian bytes of a double with every exponent bit set, a mantissa of
        // 1 and the quiet bit clear. It must come back with the quiet bit still clear.
        const unsigned char pattern[8] = {0x01, 0, 0, 0, 0, 0, 0xF0, 0x7F};
        std::memcpy(snan.data() + at, pattern, 8);
    }
    EXPECT_EQ(round_trip(snan), snan);
}

TEST(HeaderCodec, FieldsSitAtTheirByteOffsetsLittleEndian) {
    // Every byte not set below stays zero, which is why MaxZ must decode as 0.0.
    Bytes b(kHeaderBytes, 0);
    std::memcpy(b.data(), "LASF", 4);
    // 0xE3 is 227. Each field is written low byte first, so a decoder reading the other byte order
    // would get, for example, 0x04030201 for OffsetToData.
    b[94] = 0xE3; b[95] = 0x00;                                    // HeaderSize 227
    b[96] = 0x04; b[97] = 0x03; b[98] = 0x02; b[99] = 0x01;        // OffsetToData
    b[100] = 0x0D; b[101] = 0x0C; b[102] = 0x0B; b[103] = 0x0A;    // VLR count
    // Byte 104 is the point data format, here 3.
    b[104] = 0x03;
    // Offsets 105 and 107 are odd, so these two fields sit off any natural alignment.
    b[105] = 0x22; b[106] = 0x11;                                  // record length, unaligned
    b[107] = 0x78; b[108] = 0x56; b[109] = 0x34; b[110] = 0x12;    // point count, unaligned
    // Element k sits at 111 + 4k, so element 4 spans bytes 127 to 130. Its low byte 0x05 and high
    // byte 0x80 give 0x80000005, which shows the top bit is read as part of an unsigned count.
    b[111] = 0x01; b[127] = 0x05; b[130] = 0x80;                   // by-return [0] and [4]
    const double scale = 0.001, min_z = -12.5;
    // XScaleFactor is the first double, at 131, and MinZ the last, at 219. MaxZ lies between them
    // and is left zero.
    std::memcpy(b.data() + 131, &scale, 8);
    std::memcpy(b.data() + 219, &min_z, 8);

    const LAS12Header h = kelvane::decode_header(b.data());
    EXPECT_EQ(field(h.HeaderSize), 227u);
    EXPECT_EQ(field(h.OffsetToData), 0x01020304u);
    EXPECT_EQ(field(h.NumberOfVariableLengthRecords), 0x0A0B0C0Du);
    EXPECT_EQ(field(h.PointDataFormatID), 3u);
    EXPECT_EQ(field(h.PointDataRecordLength), 0x1122u);
    EXPECT_EQ(field(h.NumberOfPointReturns), 0x12345678u);
    EXPECT_EQ(field(h.NumberOfPointsByReturn[0]), 1u);
    EXPECT_EQ(field(h.NumberOfPointsByReturn[4]), 0x80000005u);
    EXPECT_EQ(field(h.XScaleFactor), scale);
    EXPECT_EQ(field(h.MinZ), min_z);
    EXPECT_EQ(field(h.MaxZ), 0.0);

    // The core's unaligned loads agree with the decoded record.
    EXPECT_EQ(kelvane::load_u16(b.data() + 105), field(h.PointDataRecordLength));
    EXPECT_EQ(kelvane::load_u32(b.data() + 107), field(h.NumberOfPointReturns));
}

// A LAS 1.0 header keeps one 32-bit reserved field in bytes 4-7; read into
// the 1.2 record it shows as FileSourceID and GlobalEncoding and is written
// back unchanged.
TEST(HeaderCodec, Las10ReservedBytesTravelUnchanged) {
    Bytes b(kHeaderBytes, 0);
    std::memcpy(b.data(), "LASF", 4);
    // Four distinct bytes show how the reserved field splits. Bytes 4 and 5 become FileSourceID
    // 0x0201, and bytes 6 and 7 become GlobalEncoding 0x0403, each low byte first.
    b[4] = 0x01; b[5] = 0x02; b[6] = 0x03; b[7] = 0x04;
    // Byte 24 is the major version byte. The minor byte after it stays 0.
    b[24] = 1;
    b[90] = 0x9A; b[91] = 0x00; b[92] = 0xD8; b[93] = 0x07;  // flight day 154 of 2008
    const LAS12Header h = kelvane::decode_header(b.data());
    EXPECT_EQ(field(h.FileSourceID), 0x0201u);
    EXPECT_EQ(field(h.GlobalEncoding), 0x0403u);
    EXPECT_EQ(field(h.FileCreationDay), 154u);
    EXPECT_EQ(field(h.FileCreationYear), 2008u);
    LAS10Header h10;
    // Copies the decoded 1.2 record over the 1.0 record byte for byte. This relies on the two
    // structs having the same size and layout, so the same four bytes read as the single Reserved
    // value 0x04030201.
    std::memcpy(&h10, &h, sizeof h10);
    EXPECT_EQ(field(h10.Reserved), 0x04030201u);
    EXPECT_EQ(field(h10.FlightDateJulian), 154u);
    EXPECT_EQ(field(h10.Year), 2008u);
    // The reserved bytes must come back as they were, even though they were decoded as two 1.2
    // fields.
    EXPECT_EQ(round_trip(b), b);
}

// ---------------------------------------------------------------- PointScan

// A record of the given length with raw X, Y, Z and the bitfield byte set,
// every other byte noise.
void put_record(Bytes &out, std::size_t length, std::int32_t x, std::int32_t y, std::int32_t z,
                unsigned char bitfield, std::mt19937 &rng) {
    // Noise in every byte fills the fields the scan should ignore. A scan that reads anything but
    // X, Y, Z and byte 14 gets random results.
    Bytes r(length);
    for (auto &b : r) b = static_cast<unsigned char>(rng());
    const std::int32_t xyz[3] = {x, y, z};
    // X, Y and Z are the record's first twelve bytes, copied in host byte order.
    std::memcpy(r.data(), xyz, 12);
    // Byte 14 follows the coordinates and the two intensity bytes. Its low three bits are the
    // return number.
    r[14] = bitfield;
    out.insert(out.end(), r.begin(), r.end());
}

TEST(PointScan, ReturnNumberIsTheLowThreeBits) {
    // Only the low three bits decide the slot. 0xF9 is binary 11111001, ending in 001, so it
    // counts as return 1. 0x8D ends in 101, return 5. 0x0E ends in 110, which is 6, and returns 0,
    // 6 and 7 go to no slot.
    const struct {
        unsigned char bitfield;
        int counted_as;  // 1-5, or 0 for none
    } cases[] = {
        {0x01, 1}, {0x81, 1}, {0x02, 2}, {0x03, 3}, {0x04, 4}, {0x05, 5},
        {0xF9, 1}, {0x8D, 5}, {0x0E, 0}, {0x06, 0}, {0x00, 0}, {0x07, 0}, {0x80, 0}, {0xFF, 0},
    };
    std::mt19937 rng(7);
    for (const auto &c : cases) {
        Bytes records;
        put_record(records, 20, 1, 2, 3, c.bitfield, rng);
        kelvane::PointScan scan;
        // add takes a pointer, a record count and a record length. A record counts in records even
        // when no slot takes it.
        scan.add(records.data(), 1, 20);
        EXPECT_EQ(scan.records, 1u);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(scan.by_return[k], c.counted_as == k + 1 ? 1u : 0u)
                << "bitfield 0x" << std::hex << int(c.bitfield) << " slot " << k;
    }
}

TEST(PointScan, ExtentsFromRawValuesThroughScalesAndOffsets) {
    // These are the lengths the RecordLength test gives for formats 0, 2, 1 and 3, so the stride
    // between records is tried with each.
    for (std::size_t length : {20u, 26u, 28u, 34u}) {
        std::mt19937 rng(static_cast<unsigned>(length));
        Bytes records;
        put_record(records, length, 100, -7, 5, 1, rng);
        put_record(records, length, -50, 2000000000, -3, 2, rng);
        put_record(records, length, 300, 0, 40, 1, rng);
        // Scanned in two pieces, as the blocks of a rewrite come.
        kelvane::PointScan scan;
        // The second call starts one record in and adds two, so extents and counts must carry over
        // between calls.
        scan.add(records.data(), 1, length);
        scan.add(records.data() + length, 2, length);
        // Value-initialised so that only the fields set below hold anything. apply must overwrite
        // the stale 77 and 9.
        LAS12Header h{};
        h.XScaleFactor = 0.5; h.YScaleFactor = 0.01; h.ZScaleFactor = 2.0;
        h.XOffset = 1000.0; h.YOffset = -5.0; h.ZOffset = 0.25;
        h.NumberOfPointReturns = 77;
        h.NumberOfPointsByReturn[4] = 9;
        // X worked through: raw 100, -50 and 300 give a maximum of 300 and a minimum of -50. With
        // scale 0.5 and offset 1000 these become 1000 + 150 = 1150 and 1000 - 25 = 975. For Z, raw
        // 40 and -3 with scale 2 and offset 0.25 give 80.25 and -5.75.
        scan.apply(h);
        // The scanned counts replace the header's values. Returns 1, 2 and 1 give {2, 1, 0, 0, 0},
        // and the stale 9 in slot 4 becomes 0.
        EXPECT_EQ(field(h.NumberOfPointReturns), 3u) << length;
        const std::uint32_t by_return[5] = {2, 1, 0, 0, 0};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), by_return[k]) << length;
        EXPECT_EQ(field(h.MaxX), 1150.0);
        EXPECT_EQ(field(h.MinX), 975.0);
        // Y is expected through the same expression the scan evaluates, so the rounding of 0.01
        // times two billion cancels out.
        EXPECT_EQ(field(h.MaxY), -5.0 + 0.01 * 2000000000.0);
        EXPECT_EQ(field(h.MinY), -5.0 + 0.01 * -7.0);
        EXPECT_EQ(field(h.MaxZ), 80.25);
        EXPECT_EQ(field(h.MinZ), -5.75);
    }
}

// A negative scale factor turns the box over; the extents are not reordered.
TEST(PointScan, NegativeScalesAreNotReordered) {
    std::mt19937 rng(3);
    Bytes records;
    put_record(records, 34, 10, 10, 10, 1, rng);
    put_record(records, 34, 30, 20, -10, 1, rng);
    kelvane::PointScan scan;
    scan.add(records.data(), 2, 34);
    LAS12Header h{};
    h.XScaleFactor = -0.5; h.YScaleFactor = 1.0; h.ZScaleFactor = -1.0;
    h.XOffset = 100.0;
    // The maximum is taken from the largest raw value and the minimum from the smallest, and each
    // is then scaled. For X, raw 30 gives 100 - 15 = 85 as MaxX, and raw 10 gives 95 as MinX. For
    // Z, raw 10 times -1 gives MaxZ -10.
    scan.apply(h);
    EXPECT_EQ(field(h.MaxX), 85.0);
    EXPECT_EQ(field(h.MinX), 95.0);
    EXPECT_LT(field(h.MaxX), field(h.MinX));
    EXPECT_EQ(field(h.MaxY), 20.0);
    EXPECT_EQ(field(h.MinY), 10.0);
    EXPECT_EQ(field(h.MaxZ), -10.0);
    EXPECT_EQ(field(h.MinZ), 10.0);
}

TEST(PointScan, RawExtremesOfThe32BitRange) {
    std::mt19937 rng(5);
    Bytes records;
    // The two records swap the extremes between X and Y, so each axis sees both ends of the int32
    // range. Both ends are exact as doubles, so the results can be compared exactly.
    put_record(records, 20, INT32_MIN, INT32_MAX, 0, 1, rng);
    put_record(records, 20, INT32_MAX, INT32_MIN, 0, 1, rng);
    kelvane::PointScan scan;
    scan.add(records.data(), 2, 20);
    LAS12Header h{};
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 1.0;
    scan.apply(h);
    EXPECT_EQ(field(h.MaxX), 2147483647.0);
    EXPECT_EQ(field(h.MinX), -2147483648.0);
    EXPECT_EQ(field(h.MaxY), 2147483647.0);
    EXPECT_EQ(field(h.MinY), -2147483648.0);
}

// With no record, the extents come from the starting values, and every
// minimum lies above its maximum for positive scales.
TEST(PointScan, EmptyScanWritesTheStartingValues) {
    kelvane::PointScan scan;
    LAS12Header h{};
    h.XScaleFactor = 0.01; h.YScaleFactor = 0.5; h.ZScaleFactor = 0.001;
    h.XOffset = 5.0; h.YOffset = -1.0; h.ZOffset = 100.0;
    h.NumberOfPointReturns = 12;
    for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = 3;
    // These stale extents must be overwritten even though no record was scanned.
    h.MaxX = h.MinX = 42.0;
    // The expected values show the scan's starting raw maximum and minimum: -2147483646 and
    // 2147483646 for X and Y, and -10000000 and 10000000 for Z. apply scales them like scanned
    // values, so with positive scales each minimum ends above its maximum.
    scan.apply(h);
    EXPECT_EQ(field(h.NumberOfPointReturns), 0u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), 0u);
    EXPECT_EQ(field(h.MaxX), 5.0 + 0.01 * -2147483646.0);
    EXPECT_EQ(field(h.MinX), 5.0 + 0.01 * 2147483646.0);
    EXPECT_EQ(field(h.MaxY), -1.0 + 0.5 * -2147483646.0);
    EXPECT_EQ(field(h.MinY), -1.0 + 0.5 * 2147483646.0);
    EXPECT_EQ(field(h.MaxZ), 100.0 + 0.001 * -10000000.0);
    EXPECT_EQ(field(h.MinZ), 100.0 + 0.001 * 10000000.0);
    EXPECT_GT(field(h.MinX), field(h.MaxX));
    EXPECT_GT(field(h.MinZ), field(h.MaxZ));
}

}  // namespace

// ---------------------------------------------------------------- record lengths and VLRs

TEST(RecordLength, OfEachTypeCode) {
    // Indexed by type code. Codes 0 and 9 have no record length, and code -1, tried by the loop,
    // also gives 0.
    const std::uint16_t lengths[] = {0, 20, 28, 20, 28, 20, 28, 26, 34, 0};  // codes 0 to 9
    // LAS 1.minor and the point format of codes 1 to 8.
    const unsigned minors[] = {0, 0, 1, 1, 2, 2, 2, 2}, formats[] = {0, 1, 0, 1, 0, 1, 2, 3};
    for (int code = -1; code <= 9; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(kelvane::record_length_of_type(static_cast<LASType>(code)), code < 0 ? 0 : lengths[code]);
        // No code maps to 99, so a call that reports success but leaves its outputs unset fails
        // the checks below.
        unsigned minor = 99, format = 99;
        const bool known = kelvane::version_and_format_of_type(static_cast<LASType>(code), minor, format);
        // Only codes 1 to 8 are known.
        EXPECT_EQ(known, code >= 1 && code <= 8);
        if (!known) continue;
        EXPECT_EQ(minor, minors[code - 1]);
        EXPECT_EQ(format, formats[code - 1]);
    }
}

// ---------------------------------------------------------------- a file's header and signature

TEST(ReadHeader, OutcomeSizeAndBytesReadFromAFileJustOpened) {
    ScratchDir dir;
    Bytes header(kHeaderBytes);
    // k * 7 + 1 makes neighbouring bytes differ, so bytes read from the wrong offset do not match.
    for (std::size_t k = 0; k < header.size(); ++k) header[k] = static_cast<unsigned char>(k * 7 + 1);
    Bytes longer = header;
    // The 73 bytes of 0xEE past the header must not be read, so got stays 227 while size is 300.
    longer.resize(300, 0xEE);
    write_file(dir / "empty.las", {});
    write_file(dir / "short.las", Bytes(header.begin(), header.begin() + 107));
    write_file(dir / "exact.las", header);
    write_file(dir / "long.las", longer);
    // A directory with a .las name. Its open is asserted to succeed below, so it is read_header
    // that must report it as NotRegular.
    std::filesystem::create_directory(dir / "folder.las");
    using O = kelvane::HeaderRead::Outcome;
    const struct {
        const char *name;
        O outcome;
        std::int64_t size, got;
    } cases[] = {
        {"empty.las", O::TooShort, 0, 0},
        {"short.las", O::TooShort, 107, 107},
        {"exact.las", O::Read, 227, 227},
        {"long.las", O::Read, 300, 227},
        {"folder.las", O::NotRegular, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kelvane::io::File f;
        ASSERT_EQ(f.open(dir / c.name, kelvane::io::File::Mode::Read), 0);
        const kelvane::HeaderRead r = kelvane::read_header(f);
        EXPECT_EQ(r.outcome, c.outcome);
        // For NotRegular neither size nor bytes are checked.
        if (c.outcome == O::NotRegular) continue;
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.got, c.got);
        // The bytes read must equal the first got bytes of the pattern. This holds for the short
        // file too, whose 107 bytes come back although the outcome is TooShort.
        EXPECT_EQ(Bytes(r.bytes, r.bytes + r.got), Bytes(header.begin(), header.begin() + c.got));
    }
}

TEST(LasSignature, TheFourUpperCaseLettersAtTheStart) {
    const struct {
        std::string bytes;
        bool las;
    } cases[] = {
        {"LASF", true}, {std::string("LASF\0\x01", 6), true}, {"LAS", false}, {"", false},
        {"lasf", false}, {"LAS ", false}, {"XLASF", false},
    };
    // Only the exact four letters LASF at the start pass. Lower case, a blank in place of F, a
    // leading extra byte or fewer than four bytes all fail, while bytes after the fourth, NULs
    // included, do not matter.
    for (const auto &c : cases)
        EXPECT_EQ(kelvane::has_las_signature(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()),
                  c.las)
            << c.bytes;
}

TEST(VlrBytes, FieldsAtTheirOffsets) {
    // A 3-byte payload gives 54 + 3 = 57 bytes: 2 reserved, 16 of user id, 2 of record id, 2 of
    // payload length and 32 of description.
    const std::string v = kelvane::vlr_bytes("LASF_Projection", 34735, "GeoKeyDirectoryTag", std::string("\x01\x02\x03", 3));
    ASSERT_EQ(v.size(), 57u);
    EXPECT_EQ(v.substr(0, 2), std::string(2, '\0'));                         // reserved
    EXPECT_EQ(v.substr(2, 16), std::string("LASF_Projection\0", 16));       // user id
    EXPECT_EQ(static_cast<unsigned char>(v[18]), 0xAF);                     // 34735 = 0x87AF
    EXPECT_EQ(static_cast<unsigned char>(v[19]), 0x87);
    EXPECT_EQ(static_cast<unsigned char>(v[20]), 3);                        // payload length
    EXPECT_EQ(static_cast<unsigned char>(v[21]), 0);
    // The 18-character description is padded with 14 NULs to its 32 bytes.
    EXPECT_EQ(v.substr(22, 32), std::string("GeoKeyDirectoryTag") + std::string(14, '\0'));
    EXPECT_EQ(v.substr(54), std::string("\x01\x02\x03", 3));
}
