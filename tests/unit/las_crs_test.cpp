// The coordinate system a LAS file declares: the VLR walk and its bounds,
// the GeoKey directory and what it refers to, the comparison of two files,
// and the rule of a merge list. Files are written by the tests' own VLR
// writer; the real files of other projects are read where present.
#include "file_io.h"
#include "geokey_writer.h"
#include "las_crs.h"

#include <cmath>
#include <limits>

namespace {

using namespace testing_support;
using kelvane::CrsComparison;
using kelvane::CrsDeclaration;
using kelvane::CrsListRule;
using kelvane::LinearUnits;
using State = CrsDeclaration::State;
using Kind = CrsListRule::Verdict::Kind;

// The declaration of a file's bytes, read both ways: from memory, and from
// the file written to disk through read_crs. The two must agree.
CrsDeclaration declaration_of(const Bytes &file) {
    // Parsing from memory comes first. The file reading below uses the same bytes, written to a
    // scratch file.
    const CrsDeclaration from_bytes = kelvane::parse_crs(file.data(), file.size());
    ScratchDir dir;
    write_file(dir / "f.las", file);
    kelvane::io::File f;
    // read_crs is given the open file, the decoded header and the file size rather than the bytes,
    // so it walks the VLRs through reads from disk.
    EXPECT_EQ(f.open(dir / "f.las", kelvane::io::File::Mode::Read), 0);
    CrsDeclaration from_file;
    // read_crs needs a whole header. For shorter inputs from_file keeps its default, and the
    // checks below then require parse_crs to give that same default state.
    if (file.size() >= sizeof(LAS12Header)) {
        EXPECT_EQ(kelvane::read_crs(f, header_of(file), static_cast<std::int64_t>(file.size()), from_file), 0);
    }
    // Only the state, the key count, the WKT text and the label are compared, not each key's
    // value.
    EXPECT_EQ(from_file.state, from_bytes.state);
    EXPECT_EQ(from_file.keys.size(), from_bytes.keys.size());
    EXPECT_EQ(from_file.wkt, from_bytes.wkt);
    EXPECT_EQ(kelvane::system_label(from_file), kelvane::system_label(from_bytes));
    // The memory result is returned. A disagreement with the disk result is reported through the
    // EXPECTs but does not stop the caller.
    return from_bytes;
}

// Both overloads end in the bytes overload: the keys become their VLR records, the records a VLR
// area, and the area a whole LAS file.
CrsDeclaration declaration_of(const VlrArea &area) { return declaration_of(las_with_vlrs(area).bytes()); }
CrsDeclaration declaration_of(const GeoKeys &keys) { return declaration_of(vlr_area(keys.records())); }

CrsDeclaration wkt_only(const std::string &text) {
    // The text goes as record 2112 under LASF_Projection, alone in the VLR area.
    return declaration_of(vlr_area({vlr_record("LASF_Projection", 2112, text_bytes(text))}));
}

// ---------------------------------------------------------------- reading

TEST(CrsRead, KeysWithTheirValuesInIdOrder) {
    // code stores a value in the key itself, reals in the doubles record and text in the ASCII
    // record. raw sets id, location, count and offset as given.
    GeoKeys keys;
    // Out of order, with a key repeated and the padding of id 0 that some
    // writers leave behind the keys.
    keys.code(3076, 9002).reals(3086, {400000.0, -0.5}).code(1024, 1).text(1026, "Lambert (ft)")
        .code(3072, 32767).code(1024, 2).raw(0, 0, 0, 0);
    // The six entries become five: sorted by id, with the padding of id 0 dropped and the repeated
    // 1024 kept once.
    const CrsDeclaration d = declaration_of(keys);
    ASSERT_EQ(d.state, State::Declared);
    ASSERT_EQ(d.keys.size(), 5u);
    const std::uint16_t ids[] = {1024, 1026, 3072, 3076, 3086};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(d.keys[k].id, ids[k]);
    EXPECT_EQ(d.key(1024)->code, 1);  // the first of the two
    // A key's text keeps the trailing pipe from the ASCII record. citation() strips it, as the
    // next test shows.
    EXPECT_EQ(d.key(1026)->text, "Lambert (ft)|");
    // location names the record the value was read from, here the doubles record.
    EXPECT_EQ(d.key(3086)->location, 34736);
    EXPECT_EQ(d.key(3086)->doubles, (std::vector<double>{400000.0, -0.5}));
    EXPECT_EQ(d.key(2048), nullptr);
    EXPECT_FALSE(d.has_wkt());
}

TEST(CrsRead, WhatTheApiSaysOfADeclaration) {
    struct Case {
        const char *what;
        CrsDeclaration d;
        std::string label;
        std::optional<std::uint16_t> epsg;
        std::string citation;
        LinearUnits units;
    };
    // Unit codes 9001, 9002 and 9003 map to metre, foot and US survey foot, and any other code to
    // Other. Units stored as doubles also give Other, and no unit key gives Unstated. Codes 32767
    // and 0 give no EPSG code and the label user-defined. Citations are taken from 1026, then
    // 3073, then 2049, skipping empty ones and trimming pipes and blanks at the ends.
    const std::vector<Case> cases = {
        {"projected, metres", declaration_of(projected(26915, 9001, "NAD83 / UTM zone 15N")), "EPSG 26915", 26915,
         "NAD83 / UTM zone 15N", LinearUnits::Metre},
        {"projected, feet", declaration_of(projected(2994, 9002)), "EPSG 2994", 2994, "a citation", LinearUnits::Foot},
        {"projected, US survey feet", declaration_of(projected(2286, 9003)), "EPSG 2286", 2286, "a citation",
         LinearUnits::UsSurveyFoot},
        {"other units", declaration_of(projected(2286, 9005)), "EPSG 2286", 2286, "a citation", LinearUnits::Other},
        {"units among the doubles", declaration_of(GeoKeys().code(3072, 26915).reals(3076, {9001})), "EPSG 26915",
         26915, "", LinearUnits::Other},
        {"user-defined projection on a known datum", declaration_of(GeoKeys().code(2048, 4326).code(3072, 32767)),
         "user-defined", std::nullopt, "", LinearUnits::Unstated},
        {"geographic", declaration_of(GeoKeys().code(1024, 2).code(2048, 4326).text(2049, "WGS 84")), "EPSG 4326",
         4326, "WGS 84", LinearUnits::Unstated},
        {"code 0 is no EPSG code", declaration_of(GeoKeys().code(3072, 0)), "user-defined", std::nullopt, "",
         LinearUnits::Unstated},
        {"neither code", declaration_of(GeoKeys().code(1024, 1).code(3076, 9001)), "user-defined", std::nullopt, "",
         LinearUnits::Metre},
        {"citations: 1026 first", declaration_of(GeoKeys().text(2049, "geog").text(3073, "pcs").text(1026, "gt")),
         "user-defined", std::nullopt, "gt", LinearUnits::Unstated},
        {"citations: 3073 before 2049, without pipes and blanks at the ends",
         declaration_of(GeoKeys().text(2049, "geog").text(3073, " pcs|| ")), "user-defined", std::nullopt, "pcs",
         LinearUnits::Unstated},
        {"an empty citation gives way", declaration_of(GeoKeys().text(1026, "").text(2049, "NAD83")), "user-defined",
         std::nullopt, "NAD83", LinearUnits::Unstated},
        {"WKT only", wkt_only("PROJCS[\"x\"]"), "WKT", std::nullopt, "", LinearUnits::Unstated},
        {"nothing", declaration_of(VlrArea{}), "none", std::nullopt, "", LinearUnits::Unstated},
        {"unreadable", declaration_of(GeoKeys().raw(3072, 34736, 1, 0)), "unreadable", std::nullopt, "",
         LinearUnits::Unstated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case checks four views of one declaration: label, EPSG code, citation and units.
        EXPECT_EQ(kelvane::system_label(c.d), c.label);
        EXPECT_EQ(c.d.epsg(), c.epsg);
        EXPECT_EQ(c.d.citation(), c.citation);
        EXPECT_EQ(c.d.linear_units(), c.units);
    }
}

TEST(CrsRead, WktTextWithoutItsBlanksAndNuls) {
    // The 23 bytes are three whitespace characters, the 16-character text, CR LF and two NULs.
    // Only the 16 characters remain.
    EXPECT_EQ(wkt_only(std::string(" \t\nGEOGCS[\"WGS 84\"]\r\n\0\0", 23)).wkt, "GEOGCS[\"WGS 84\"]");
    // Older writers filed the text under their own name.
    EXPECT_EQ(declaration_of(vlr_area({vlr_record("liblas", 2112, text_bytes("W"))})).wkt, "W");
    // Blanks alone are no text.
    EXPECT_EQ(wkt_only(std::string("  \0", 3)).state, State::None);
}

// Which records count: the projection records under their own user id, the
// first of each kind, only as many as the header counts, and only before the
// point data.
TEST(CrsRead, WhichRecordsCount) {
    // a and b differ only in their EPSG code, so the label shows which directory the walk used.
    const GeoKeys a = projected(26915), b = projected(26910);
    const Bytes a_dir = vlr_record("LASF_Projection", 34735, a.directory());
    const Bytes b_dir = vlr_record("LASF_Projection", 34735, b.directory());
    const Bytes ascii = vlr_record("LASF_Projection", 34737, text_bytes(a.ascii));
    // A 100-byte record that is not a projection record, placed first in some cases so the walk
    // must step over it.
    const Bytes other = vlr_record("vendor", 7, Bytes(100, 0x5A));
    struct Case {
        const char *what;
        LasFile file;
        std::string label;
    };
    // A count of -1 keeps the VLR count vlr_area worked out. Any other value overwrites the
    // header's count.
    auto file = [](const std::vector<Bytes> &records, long count = -1) {
        VlrArea area = vlr_area(records);
        if (count >= 0) area.count = static_cast<std::uint32_t>(count);
        return las_with_vlrs(area);
    };
    // The fourth argument to vlr_record declares a record length beyond the bytes actually stored.
    // The 53-byte record is one byte short of the 54-byte VLR header seen in VlrBytes. With a
    // count of 3 the walk reaches it and stops there without spoiling the two records before it.
    std::vector<Case> cases = {
        {"the first directory counts", file({other, a_dir, b_dir, ascii}), "EPSG 26915"},
        {"records beyond the VLR count are not read", file({other, a_dir, ascii}, 1), "none"},
        {"a VLR count of a billion ends with the bytes", file({a_dir, ascii}, 1000000000), "EPSG 26915"},
        {"a directory under another user id", file({vlr_record("vendor", 34735, a.directory()), ascii}), "none"},
        {"WKT under another user id", file({vlr_record("vendor", 2112, text_bytes("W"))}), "none"},
        {"records cut short by the points: another record ends the chain",
         file({a_dir, ascii, vlr_record("vendor", 7, Bytes(10, 1), 5000)}), "EPSG 26915"},
        {"fewer than a VLR header's bytes left", file({a_dir, ascii, Bytes(53, 0)}, 3), "EPSG 26915"},
    };
    // A header extension: the records start at HeaderSize.
    LasFile extended = file({Bytes(13, 0x6B), a_dir, ascii});
    // 227 + 13 = 240. The 13 extension bytes sit before the records, so a walk starting at 227
    // would read 0x6B bytes as a VLR header.
    extended.header.HeaderSize = 240;
    cases.push_back({"records after a header extension", extended, "EPSG 26915"});
    // Records in the point data, behind OffsetToData, are not read.
    LasFile behind = file({}, 2);
    // The two records go at the front of the point data, after OffsetToData, while the VLR count
    // says 2 and the VLR area is empty.
    behind.records.insert(behind.records.begin(), ascii.begin(), ascii.end());
    behind.records.insert(behind.records.begin(), a_dir.begin(), a_dir.end());
    cases.push_back({"records behind OffsetToData", behind, "none"});
    // A file that ends before its OffsetToData: its records are read as far as it goes.
    LasFile cut_file = file({a_dir, ascii});
    // OffsetToData now lies 1000 bytes past the end, and with the points removed the file ends
    // right after the records.
    cut_file.header.OffsetToData += 1000;
    cut_file.records.clear();
    cases.push_back({"a file ending before its OffsetToData", cut_file, "EPSG 26915"});
    LasFile no_room = file({a_dir, ascii});
    // 200 is below the 227-byte header, so there is no room for any record.
    no_room.header.OffsetToData = 200;
    cases.push_back({"OffsetToData inside the header", no_room, "none"});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kelvane::system_label(declaration_of(c.file.bytes())), c.label);
    }
}

// Malformed records: read to their bounds and no further, and nothing is
// taken from them.
TEST(CrsRead, MalformedRecordsDeclareNothingReadable) {
    // A user-defined projection with two doubles and a citation, so all three projection records
    // are needed.
    const GeoKeys good = GeoKeys().code(3072, 32767).reals(3086, {1.0, 2.0}).text(1026, "cit");
    const Bytes dir = vlr_record("LASF_Projection", 34735, good.directory());
    const Bytes dbl = vlr_record("LASF_Projection", 34736, good.double_payload());
    const Bytes asc = vlr_record("LASF_Projection", 34737, text_bytes(good.ascii));
    struct Case {
        const char *what;
        std::vector<Bytes> records;
        State state;
    };
    // directory(n) writes n as the key count, so directory(4) claims four keys where good holds
    // three. raw(3086, 34736, 1, 2) asks for the double at index 2 while dbl holds indices 0 and
    // 1. raw(3086, 34736, 3, 0) asks for three doubles.
    const std::vector<Case> cases = {
        {"the well-formed set", {dir, dbl, asc}, State::Declared},
        {"a key count that runs past the directory",
         {vlr_record("LASF_Projection", 34735, good.directory(4)), dbl, asc}, State::Unreadable},
        {"a key count of 65535", {vlr_record("LASF_Projection", 34735, good.directory(65535)), dbl, asc},
         State::Unreadable},
        {"a directory shorter than its header", {vlr_record("LASF_Projection", 34735, Bytes{1, 0, 1, 0, 0}), dbl, asc},
         State::Unreadable},
        {"a double offset past the doubles",
         {vlr_record("LASF_Projection", 34735, GeoKeys().raw(3086, 34736, 1, 2).directory()), dbl}, State::Unreadable},
        {"doubles that run past their record",
         {vlr_record("LASF_Projection", 34735, GeoKeys().raw(3086, 34736, 3, 0).directory()), dbl}, State::Unreadable},
        {"doubles referred to, none stored",
         {vlr_record("LASF_Projection", 34735, GeoKeys().raw(3086, 34736, 1, 0).directory())}, State::Unreadable},
        {"text past the ASCII record",
         {vlr_record("LASF_Projection", 34735, GeoKeys().raw(1026, 34737, 5, 2).directory()), asc}, State::Unreadable},
        {"two keys that share their doubles",
         {vlr_record("LASF_Projection", 34735, GeoKeys().raw(3086, 34736, 2, 0).raw(3087, 34736, 2, 0).directory()), dbl},
         State::Declared},
        {"keys that share all the doubles, 8000 times over", {[] {
             // Each of the 8000 keys asks for all 8000 doubles from offset 0. The 64000-byte
             // doubles record holds exactly 8000 of them, so every single reference is in bounds,
             // yet together they come to 64 million values, and the case expects Unreadable.
             GeoKeys k;
             k.doubles.assign(8000, 1.0);
             // Ids start at 1 because id 0 is dropped as padding.
             for (std::uint16_t id = 1; id <= 8000; ++id) k.raw(id, 34736, 8000, 0);
             return vlr_record("LASF_Projection", 34735, k.directory());
         }(), vlr_record("LASF_Projection", 34736, Bytes(64000, 0))},
         State::Unreadable},
        {"a value in a record that is neither",
         {vlr_record("LASF_Projection", 34735, GeoKeys().raw(3072, 34735, 1, 0).directory())}, State::Unreadable},
        {"a directory whose length runs past OffsetToData", {vlr_record("LASF_Projection", 34735, good.directory(), 400)},
         State::Unreadable},
        {"doubles whose length runs past OffsetToData", {dir, asc, vlr_record("LASF_Projection", 34736, Bytes(), 60000)},
         State::Unreadable},
        {"a WKT text whose length runs past OffsetToData", {vlr_record("liblas", 2112, text_bytes("W"), 9000)},
         State::Unreadable},
        {"a cut WKT spoils good keys", {dir, dbl, asc, vlr_record("LASF_Projection", 2112, text_bytes("W"), 9000)},
         State::Unreadable},
        {"a bad directory spoils a good WKT",
         {vlr_record("LASF_Projection", 2112, text_bytes("W")), vlr_record("LASF_Projection", 34735, good.directory(9))},
         State::Unreadable},
    };
    // For any state but Declared nothing partial may be left: no keys, no WKT, and declares()
    // false. The last two cases show that one bad record spoils the whole declaration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CrsDeclaration d = declaration_of(vlr_area(c.records));
        EXPECT_EQ(d.state, c.state);
        if (c.state != State::Declared) {
            EXPECT_TRUE(d.keys.empty());
            EXPECT_TRUE(d.wkt.empty());
            EXPECT_FALSE(d.declares());
        }
    }
}

// Bytes the walk has not got: a file shorter than a header, a header with
// every VLR field at its largest.
TEST(CrsRead, HostileHeaders) {
    // No bytes at all, and a 100-byte file shorter than a header, give None rather than
    // Unreadable.
    EXPECT_EQ(kelvane::parse_crs(nullptr, 0).state, State::None);
    const Bytes short_file(100, 0xFF);
    EXPECT_EQ(kelvane::parse_crs(short_file.data(), short_file.size()).state, State::None);
    LasFile f = las_with_vlrs(vlr_area({Bytes(300, 0xFF)}));
    f.header.OffsetToData = 0xFFFFFFFFu;
    f.header.NumberOfVariableLengthRecords = 0xFFFFFFFFu;
    // A HeaderSize of 65535 puts the first record past the end of the file, so no record is read.
    f.header.HeaderSize = 0xFFFF;
    EXPECT_EQ(declaration_of(f.bytes()).state, State::None);
    // With HeaderSize back at 227, the walk reaches the 0xFF bytes.
    f.header.HeaderSize = 227;
    // 0xFF bytes read as a record of user id 0xFF... and length 65535: past the file.
    EXPECT_EQ(declaration_of(f.bytes()).state, State::None);
}

// A projection record far into a long chain: the walk goes through a window
// refilled many times, and skips the payloads it does not keep.
TEST(CrsRead, RecordsFarIntoALongChain) {
    std::vector<Bytes> records;
    // 40 records of 60000 bytes give 2,400,000 bytes of payload to skip.
    for (int k = 0; k < 40; ++k) records.push_back(vlr_record("vendor", 9, Bytes(60000, static_cast<unsigned char>(k))));
    // Then come 3000 empty records with empty user id and id 0, 162000 bytes of VLR headers,
    // before the projection records.
    for (int k = 0; k < 3000; ++k) records.push_back(vlr_record("", 0, Bytes()));
    const GeoKeys keys = projected(32617);
    for (const Bytes &r : keys.records()) records.push_back(r);
    const CrsDeclaration d = declaration_of(vlr_area(records));
    EXPECT_EQ(kelvane::system_label(d), "EPSG 32617");
    EXPECT_EQ(d.citation(), "a citation");
}

// ---------------------------------------------------------------- comparing

TEST(CrsCompare, WhatDiffersAndWhatDoesNot) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const GeoKeys lambert = GeoKeys()
                                .code(1024, 1).code(1025, 1).text(1026, "Lambert").code(3072, 32767).code(3075, 8)
                                .code(3076, 9002).reals(3078, {43.0}).reals(3086, {400000.0}).reals(3087, {0.0});
    // with takes the keys by value, so each case edits its own copy and lambert itself stays as it
    // is.
    auto with = [](GeoKeys k, std::uint16_t id, auto change) {
        for (auto &e : k.entries)
            if (e.id == id) change(k, e);
        return k;
    };
    // set_code returns an edit that replaces the stored value of the key it is applied to.
    const auto set_code = [](std::uint16_t v) { return [v](GeoKeys &, GeoKeys::Entry &e) { e.value = v; }; };
    struct Case {
        const char *what;
        GeoKeys other;
        CrsComparison::Outcome outcome;
        std::uint16_t key;
    };
    using O = CrsComparison::Outcome;
    // The citation 1026 and the raster type 1025 are not compared. -0.0 equals 0.0. When several
    // keys differ, the lowest id is named: 3075 before 3086.
    const std::vector<Case> cases = {
        {"the same keys", lambert, O::Agree, 0},
        {"another citation", with(lambert, 1026, [](GeoKeys &k, GeoKeys::Entry &e) {
             // The entry's count follows the new text's length so the directory stays consistent.
             k.ascii = "Lambert Conformal Conic, feet|";
             e.count = static_cast<std::uint16_t>(k.ascii.size());
         }), O::Agree, 0},
        {"another raster type", with(lambert, 1025, set_code(2)), O::Agree, 0},
        {"a key only one holds", GeoKeys(lambert).code(4096, 5703), O::Agree, 0},
        {"another unit", with(lambert, 3076, set_code(9001)), O::KeysDiffer, 3076},
        {"another false easting", with(lambert, 3086, [](GeoKeys &k, GeoKeys::Entry &e) { k.doubles[e.value] = 400001.0; }),
         O::KeysDiffer, 3086},
        {"false northing -0.0", with(lambert, 3087, [](GeoKeys &k, GeoKeys::Entry &e) { k.doubles[e.value] = -0.0; }),
         O::Agree, 0},
        {"the lowest key that differs is named",
         with(with(lambert, 3086, [](GeoKeys &k, GeoKeys::Entry &e) { k.doubles[e.value] = 1.0; }), 3075, set_code(9)),
         O::KeysDiffer, 3075},
        {"a value held elsewhere", with(lambert, 3075, [](GeoKeys &k, GeoKeys::Entry &e) {
             // The key keeps its id but now refers to a double 8.0 appended to the doubles, so
             // value 8 held in the key and 8.0 held as a double differ.
             e.location = 34736;
             e.value = static_cast<std::uint16_t>(k.doubles.size());
             k.doubles.push_back(8.0);
         }), O::KeysDiffer, 3075},
        {"more doubles", with(lambert, 3078, [](GeoKeys &k, GeoKeys::Entry &e) {
             // Count 2 at a new offset reads 43.0 and 0.0. The first double still matches, but the
             // counts differ.
             e.value = static_cast<std::uint16_t>(k.doubles.size());
             e.count = 2;
             k.doubles.push_back(43.0);
             k.doubles.push_back(0.0);
         }), O::KeysDiffer, 3078},
    };
    const CrsDeclaration ref = declaration_of(lambert);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CrsDeclaration other = declaration_of(c.other);
        // Each pair is compared both ways, so the outcome and the key named must not depend on
        // argument order.
        for (const auto &[a, b] : {std::pair{&ref, &other}, std::pair{&other, &ref}}) {
            const CrsComparison got = kelvane::compare_crs(*a, *b);
            EXPECT_EQ(got.outcome, c.outcome);
            EXPECT_EQ(got.key, c.key);
        }
    }
    // Text keys that are not citations are compared as they are stored.
    EXPECT_EQ(kelvane::compare_crs(declaration_of(GeoKeys().text(3074, "a")), declaration_of(GeoKeys().text(3074, "b"))).key,
              3074);
    // The same NaN is the same value.
    const CrsDeclaration nan = declaration_of(GeoKeys().reals(3086, {kNaN}));
    // In floating point a NaN is unequal to itself, yet the same NaN compared with itself must
    // agree.
    EXPECT_EQ(kelvane::compare_crs(nan, nan).outcome, O::Agree);
}

// Keys that only one file holds are no difference, but two EPSG codes are
// two systems: a projected code in one file, a geographic code alone in the
// other, with or without the keys that would also tell them apart.
TEST(CrsCompare, TwoEpsgCodesDifferWhateverKeysTheyShare) {
    struct Case {
        const char *what;
        GeoKeys a, b;
        CrsComparison::Outcome outcome;
        std::uint16_t key;
    };
    using O = CrsComparison::Outcome;
    // Two EPSG codes are named by the projected key 3072, even when only one file holds it. A
    // lower key that differs, such as 1024, is named first. A code against 32767 or no code at all
    // agrees.
    const std::vector<Case> cases = {
        {"a projected code, a geographic code alone", GeoKeys().code(3072, 26910), GeoKeys().code(2048, 4326),
         O::KeysDiffer, 3072},
        {"the geographic code both hold, a projected code in one",
         GeoKeys().code(2048, 4326), GeoKeys().code(2048, 4326).code(3072, 32610), O::KeysDiffer, 3072},
        {"a model type that differs is named first", GeoKeys().code(1024, 2).code(2048, 4326),
         GeoKeys().code(1024, 1).code(3072, 26910), O::KeysDiffer, 1024},
        {"the same projected code, a geographic code in one", GeoKeys().code(2048, 4269).code(3072, 26910),
         GeoKeys().code(3072, 26910), O::Agree, 0},
        {"a user-defined projection and a geographic code", GeoKeys().code(3072, 32767), GeoKeys().code(2048, 4326),
         O::Agree, 0},
        {"a code and no code", GeoKeys().code(3072, 26910), GeoKeys().code(3076, 9001), O::Agree, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CrsDeclaration a = declaration_of(c.a), b = declaration_of(c.b);
        for (const auto &[x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            const CrsComparison got = kelvane::compare_crs(*x, *y);
            EXPECT_EQ(got.outcome, c.outcome);
            EXPECT_EQ(got.key, c.key);
        }
    }
}

TEST(CrsCompare, WktTextsOnlyWhereNeitherHasKeys) {
    using O = CrsComparison::Outcome;
    // x_blanks is the same text with leading and trailing blanks and a NUL, 15 bytes in all.
    const CrsDeclaration x = wkt_only("PROJCS[\"x\"]"), y = wkt_only("PROJCS[\"y\"]");
    const CrsDeclaration x_blanks = wkt_only(std::string("\n PROJCS[\"x\"] \0", 15));
    const CrsDeclaration keys = declaration_of(projected(26915));
    const CrsDeclaration keys_and_y = declaration_of(vlr_area({
        vlr_record("LASF_Projection", 34735, projected(26915).directory()),
        vlr_record("LASF_Projection", 34737, text_bytes(projected(26915).ascii)),
        vlr_record("LASF_Projection", 2112, text_bytes("PROJCS[\"y\"]")),
    }));
    const CrsDeclaration none = declaration_of(VlrArea{});
    // WKT texts are compared only between two declarations without keys. Once either side holds
    // keys, the WKT is not compared, and a declaration against none agrees.
    EXPECT_EQ(kelvane::compare_crs(x, y).outcome, O::WktDiffers);
    EXPECT_EQ(kelvane::compare_crs(y, x).outcome, O::WktDiffers);
    EXPECT_EQ(kelvane::compare_crs(x, x_blanks).outcome, O::Agree);
    EXPECT_EQ(kelvane::compare_crs(x, keys).outcome, O::Agree);
    EXPECT_EQ(kelvane::compare_crs(x, keys_and_y).outcome, O::Agree);
    EXPECT_EQ(kelvane::compare_crs(keys, keys_and_y).outcome, O::Agree);
    EXPECT_EQ(kelvane::compare_crs(x, none).outcome, O::Agree);
    EXPECT_EQ(kelvane::compare_crs(none, none).outcome, O::Agree);
}

// ---------------------------------------------------------------- the list rule

TEST(CrsListRule, VerdictsInListOrder) {
    // Same EPSG code under another citation, which the rule must not count as a difference.
    const CrsDeclaration utm15 = declaration_of(projected(26915, 9001, "NAD83 / UTM zone 15N"));
    const CrsDeclaration utm15_named_otherwise = declaration_of(projected(26915, 9001, "UTM Zone 15, Northern Hemisphere"));
    const CrsDeclaration utm10 = declaration_of(projected(26910));
    const CrsDeclaration none = declaration_of(VlrArea{});
    // A projected-code key that points at doubles never stored.
    const CrsDeclaration unreadable = declaration_of(GeoKeys().raw(3072, 34736, 1, 0));
    const CrsDeclaration wkt_x = wkt_only("X"), wkt_y = wkt_only("Y");
    struct Step {
        const CrsDeclaration *file;
        Kind kind;
        // reference is the list index of the file a verdict names, and key the GeoKey that
        // differs, or 0.
        std::size_t reference;
        std::uint16_t key;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    // The first file always agrees. After a first file without keys, files that declare are
    // DeclaredAlone, and later ones are compared with the first of them. A file that Differs never
    // becomes a reference. Once a GeoKey reference exists, WKT files are Incomparable and named
    // against it.
    const std::vector<Case> cases = {
        {"one system, named two ways",
         {{&utm15, Kind::Agrees, 0, 0}, {&utm15_named_otherwise, Kind::Agrees, 0, 0}, {&utm15, Kind::Agrees, 0, 0}}},
        {"another system after the first", {{&utm15, Kind::Agrees, 0, 0}, {&utm10, Kind::Differs, 0, 3072}}},
        {"files without a declaration after one with",
         {{&utm15, Kind::Agrees, 0, 0}, {&none, Kind::Undeclared, 0, 0}, {&unreadable, Kind::Undeclared, 0, 0}}},
        {"a first file without: later files compared with the first that declares one",
         {{&none, Kind::Agrees, 0, 0},
          {&none, Kind::Agrees, 0, 0},
          {&utm10, Kind::DeclaredAlone, 0, 0},
          {&utm10, Kind::DeclaredAlone, 0, 0},
          {&utm15, Kind::Differs, 2, 3072}}},
        {"an unreadable first file", {{&unreadable, Kind::Agrees, 0, 0}, {&utm15, Kind::DeclaredAlone, 0, 0}}},
        {"a refused file is no reference",
         {{&utm15, Kind::Agrees, 0, 0}, {&utm10, Kind::Differs, 0, 3072}, {&utm15, Kind::Agrees, 0, 0}}},
        {"WKT texts compared with the first WKT-only file",
         {{&wkt_x, Kind::Agrees, 0, 0}, {&wkt_x, Kind::Agrees, 0, 0}, {&wkt_y, Kind::WktDiffers, 0, 0}}},
        {"WKT texts after GeoKeys cannot be compared with them",
         {{&utm15, Kind::Agrees, 0, 0}, {&wkt_x, Kind::Incomparable, 0, 0}, {&wkt_y, Kind::Incomparable, 0, 0},
          {&utm15, Kind::Agrees, 0, 0}}},
        {"a WKT first file and GeoKeys after it: the first with GeoKeys is named, the rest compared with it",
         {{&wkt_x, Kind::Agrees, 0, 0}, {&utm10, Kind::Incomparable, 0, 0}, {&utm15, Kind::Differs, 1, 3072},
          {&utm10, Kind::Agrees, 0, 0}, {&wkt_y, Kind::Incomparable, 1, 0}}},
        {"a missing declaration before a WKT difference",
         {{&none, Kind::Agrees, 0, 0}, {&wkt_x, Kind::DeclaredAlone, 0, 0}, {&wkt_y, Kind::DeclaredAlone, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rule for each case, since references and the file count build up across add
        // calls.
        CrsListRule rule;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("file " + std::to_string(i));
            const CrsListRule::Verdict v = rule.add(*c.steps[i].file);
            EXPECT_EQ(v.kind, c.steps[i].kind);
            EXPECT_EQ(v.reference, c.steps[i].reference);
            EXPECT_EQ(v.key, c.steps[i].key);
        }
        // files() counts every added file, refused ones included.
        EXPECT_EQ(rule.files(), c.steps.size());
    }
}

TEST(CrsListRule, References) {
    const CrsDeclaration utm15 = declaration_of(projected(26915)), none = declaration_of(VlrArea{});
    const CrsDeclaration wkt = wkt_only("X");
    CrsListRule rule;
    EXPECT_EQ(rule.geokey_reference(), nullptr);
    // Neither of these two files has keys, so there is still no GeoKey reference. The WKT file at
    // index 1 becomes the WKT reference.
    rule.add(none);
    rule.add(wkt);
    EXPECT_EQ(rule.geokey_reference(), nullptr);
    EXPECT_EQ(rule.wkt_reference_index(), std::optional<std::size_t>(1));
    EXPECT_EQ(rule.wkt_reference()->wkt, "X");
    rule.add(utm15);
    EXPECT_EQ(rule.geokey_reference_index(), std::optional<std::size_t>(2));
    EXPECT_EQ(kelvane::system_label(*rule.geokey_reference()), "EPSG 26915");
    // first() stays the first file added, even though it declares nothing.
    EXPECT_EQ(rule.first().state, State::None);
}

// ---------------------------------------------------------------- real files

TEST(CrsRealFiles, DeclarationsOfFilesFromOtherWriters) {
    TESTDATA_OR_SKIP();
    struct Case {
        const char *file, *label, *citation;
        LinearUnits units;
    };
    const std::vector<Case> cases = {
        {"v12_f1_autzen106", "EPSG 2994", "NAD83(HARN) / Oregon Lambert (ft)", LinearUnits::Foot},
        {"v12_f1_autzen106_gap787", "EPSG 26910", "NAD83 / UTM zone 10N", LinearUnits::Metre},
        {"v12_f3_offgrid_extent", "EPSG 26915", "UTM Zone 15, Northern Hemisphere", LinearUnits::Metre},
        {"v12_f3_thin1", "user-defined", "NAD_1983_HARN_Lambert_Conformal_Conic", LinearUnits::Foot},
        {"v11_f1_390vlrs", "user-defined", "", LinearUnits::UsSurveyFoot},
        {"v12_f0_epsg4326", "EPSG 4326", "WGS 84", LinearUnits::Unstated},
        {"v10_f1_terrascan", "EPSG 32617", "", LinearUnits::Metre},
        {"v12_f3_novlr", "none", "", LinearUnits::Unstated},
        {"v12_f0_garbage_vlrcount", "none", "", LinearUnits::Unstated},
        {"refuse_v14_f6", "WKT", "", LinearUnits::Unstated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Going through declaration_of also checks that each named file reads the same from disk
        // as from memory.
        const CrsDeclaration d = declaration_of(read_file(data + "/" + c.file + ".las"));
        EXPECT_EQ(kelvane::system_label(d), c.label);
        EXPECT_EQ(d.citation(), c.citation);
        EXPECT_EQ(d.linear_units(), c.units);
    }
    // Every file reads the same from disk as from memory.
    for (const auto &e : fs::directory_iterator(data)) {
        SCOPED_TRACE(e.path().string());
        if (e.path().extension() == ".las") declaration_of(read_file(e.path().string()));
    }
}

}  // namespace
