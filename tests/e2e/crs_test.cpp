// End-to-end runs of the built Zandrel on files whose variable-length records
// declare coordinate systems, written by the tests' own VLR writer: which
// lists are merged (byte for byte as any list), which are refused, the
// warnings, and where these messages fall among the others.
#include "geokey_writer.h"

#include <algorithm>
#include <optional>

using namespace testing_support;

namespace {

// A file to write into the scratch directory under name and to list by that name.
struct Listed {
    std::string name;
    LasFile file;
};

// The names in the order the list gives them, which is the order the merge reads the files.
std::vector<std::string> names_of(const std::vector<Listed> &files) {
    std::vector<std::string> names;
    for (const Listed &f : files) names.push_back(f.name);
    return names;
}

// Every file is written before the list is merged, so the merge finds all of them.
RunResult merge_files(const ScratchDir &dir, const std::vector<Listed> &files) {
    for (const Listed &f : files) write_file(dir / f.name, f.file.bytes());
    return merge_list(dir, names_of(files));
}

// The sum of the header point counts, which the merge prints before a refusal as well as on
// success: three tiles of 4 points give 12.
std::uint64_t total_points(const std::vector<Listed> &files) {
    std::uint64_t total = 0;
    for (const Listed &f : files) total += f.file.header.NumberOfPointReturns;
    return total;
}

// What a merge of the files into out.las prints, with its warnings.
std::string merged_out(const std::vector<Listed> &files, const std::string &warnings) {
    // The success text for these names and total, written to out.las, with the given warnings in
    // it.
    return success_out(total_points(files), names_of(files), "out.las", warnings);
}

// The merged file, by the tests' own reckoning.
Bytes merged_bytes(const std::vector<Listed> &files) {
    std::vector<LasFile> las;
    for (const Listed &f : files) las.push_back(f.file);
    return merged_las(las).bytes();
}

// Merges the files and checks the outcome: merged byte for byte with the
// warnings given, or refused with the message given and no output made.
void expect_merged_or_refused(const std::vector<Listed> &files, bool merged, const std::string &messages) {
    // A fresh directory for each call keeps one case's files and output from reaching the next.
    ScratchDir dir;
    const RunResult r = merge_files(dir, files);
    if (merged) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, merged_out(files, messages));
        // The output must equal, byte for byte, what merged_las builds from the same files.
        EXPECT_TRUE(read_file(dir / "out.las") == merged_bytes(files));
    } else {
        EXPECT_EQ(r.status, kFailed);
        // A refusal still prints the banner and the point total before its message.
        EXPECT_EQ(r.out, banner() + std::to_string(total_points(files)) + " points in all input .las files\n" + messages);
        // A refused merge must leave no output file behind.
        EXPECT_FALSE(fs::exists(dir / "out.las"));
    }
}

// Both overloads build a 4-point file around the given variable-length records; the keys form
// takes the records those keys make.
LasFile tile(const GeoKeys &keys, unsigned seed) { return las_with_vlrs(vlr_area(keys.records()), 4, seed); }
LasFile tile(const std::vector<Bytes> &records, unsigned seed) { return las_with_vlrs(vlr_area(records), 4, seed); }

// A user-defined Lambert projection in feet: its parameters are doubles.
GeoKeys lambert(double false_easting) {
    GeoKeys k;
    // The false easting is the first of the two doubles at key 3086, the key the key rule names
    // when two such projections differ only in it.
    k.code(1024, 1).code(1025, 1).text(1026, "Lambert").code(2048, 32767).code(3072, 32767).code(3075, 8)
        .code(3076, 9002).reals(3078, {43.0, 45.5}).reals(3086, {false_easting, 0.0});
    return k;
}

// UTM zone 15N on NAD83 as the EPSG database names it, and as the merge
// names it where the build resolves systems.
const std::string kUtm15Name = "NAD83 / UTM zone 15N";
// A system found by code, as the resolving build names it: the code, then the database name in
// parentheses.
const std::string kUtm15 = "EPSG 26915 (NAD83 / UTM zone 15N)";

// The warning where PROJ cannot resolve the test's WKT texts, which name a
// system and define nothing of it.
std::string unresolved_warning(const std::string &unresolved, const std::string &file, const std::string &reference) {
    // unresolved is the file whose text PROJ could not resolve; file and reference are the pair
    // being compared, and the first two can differ, as when the first file's text fails at its
    // comparison with a later file.
    return "\nWARNING: The coordinate system of " + unresolved +
           " cannot be resolved (its WKT text: missing CONVERSION node); " + file + " and " + reference +
           " are compared by their GeoTIFF keys and WKT texts as written\n";
}

TEST(MergeCoordinateSystems, ListsMergedOrRefused) {
    const GeoKeys utm = projected(26915, 9001, "NAD83 / UTM zone 15N");
    const Bytes wkt_x = vlr_record("LASF_Projection", 2112, text_bytes("PROJCS[\"x\"]"));
    // The explicit length of 12 keeps the trailing NUL, which a string built from the literal
    // alone would drop.
    const Bytes wkt_y = vlr_record("liblas", 2112, text_bytes(std::string("PROJCS[\"y\"]\0", 12)));
    // The keys' directory and ASCII parts as separate records, so a case can list them with a WKT
    // text in either order.
    const Bytes utm_dir = vlr_record("LASF_Projection", 34735, utm.directory());
    const Bytes utm_ascii = vlr_record("LASF_Projection", 34737, text_bytes(utm.ascii));
    // Warnings of a merged list, or the refusal.
    struct Outcome {
        std::string messages;
        bool merged;
    };
    struct Case {
        const char *what;
        std::vector<Listed> files;
        Outcome by_keys;                   // the GeoTIFF key rule's verdict
        // Left empty where the resolving build agrees with the key rule.
        std::optional<Outcome> resolved{};  // where the build resolves systems and PROJ's verdict is another
    };
    // Keys that differ in a citation, the raster type or one extra key still merge under the key
    // rule; another unit, false easting or code is refused. Files without a declaration after one
    // with it merge with a warning naming the reference system, and declarations after a file
    // without one draw a warning that the output declares none. Unreadable key data merges with a
    // warning, and WKT texts are compared only where no keys are.
    const std::vector<Case> cases = {
        {"keys that differ in a citation only",
         {{"a.las", tile(utm, 1)}, {"b.las", tile(projected(26915, 9001, "UTM Zone 15, Northern Hemisphere"), 2)}},
         {"", true}},
        {"keys that differ in the raster type only",
         {{"a.las", tile(utm, 1)}, {"b.las", tile(GeoKeys(utm).code(1025, 2), 2)}, {"c.las", tile(utm, 3)}},
         {"", true}},
        {"a key that only one file holds",
         {{"a.las", tile(utm, 1)}, {"b.las", tile(GeoKeys(utm).reals(2062, {0.0, 0.0, 0.0}), 2)}},
         {"", true}},
        {"the same user-defined projection", {{"a.las", tile(lambert(400000.0), 1)}, {"b.las", tile(lambert(400000.0), 2)}},
         {"", true}},
        {"another linear unit",
         {{"a.las", tile(utm, 1)}, {"b.las", tile(projected(26915, 9002, "NAD83 / UTM zone 15N"), 2)}},
         {refusal("b.las", "EPSG 26915", "a.las", "EPSG 26915", 3076), false},
         Outcome{refusal("b.las", "user-defined (NAD83 / UTM zone 15N, feet)", "a.las", kUtm15), false}},
        {"another false easting of a user-defined projection",
         {{"a.las", tile(lambert(400000.0), 1)}, {"b.las", tile(lambert(400000.0), 2)},
          {"c.las", tile(lambert(1312333.3333), 3)}},
         {refusal("c.las", "user-defined", "a.las", "user-defined", 3086), false}},
        {"another EPSG code", {{"a.las", tile(utm, 1)}, {"b.las", tile(projected(26910), 2)}},
         {refusal("b.las", "EPSG 26910", "a.las", "EPSG 26915", 3072), false},
         Outcome{refusal("b.las", "EPSG 26910 (NAD83 / UTM zone 10N)", "a.las", kUtm15), false}},
        {"a projected EPSG code, then a geographic one in keys that the first does not hold",
         {{"a.las", tile(GeoKeys().code(3072, 26915), 1)}, {"b.las", tile(GeoKeys().code(2048, 4326), 2)}},
         {refusal("b.las", "EPSG 4326", "a.las", "EPSG 26915", 3072), false},
         Outcome{refusal("b.las", "EPSG 4326 (WGS 84)", "a.las", kUtm15), false}},
        {"a first file without a declaration, then two files in different systems",
         {{"a.las", tile(std::vector<Bytes>{}, 1)}, {"b.las", tile(projected(26910), 2)}, {"c.las", tile(utm, 3)}},
         {refusal("c.las", "EPSG 26915", "b.las", "EPSG 26910", 3072), false},
         Outcome{refusal("c.las", kUtm15, "b.las", "EPSG 26910 (NAD83 / UTM zone 10N)"), false}},
        {"warnings are printed only for a list that is merged",
         {{"a.las", tile(utm, 1)}, {"b.las", tile(std::vector<Bytes>{}, 2)}, {"c.las", tile(projected(26910), 3)}},
         {refusal("c.las", "EPSG 26910", "a.las", "EPSG 26915", 3072), false},
         Outcome{refusal("c.las", "EPSG 26910 (NAD83 / UTM zone 10N)", "a.las", kUtm15), false}},
        {"files without a declaration after one with",
         {{"a.las", tile(utm, 1)}, {"b.las", tile(std::vector<Bytes>{}, 2)}, {"c.las", tile(utm, 3)},
          {"d.las", tile(std::vector<Bytes>{vlr_record("vendor", 1, Bytes(30, 7))}, 4)}},
         {none_warning("b.las", "a.las", named("EPSG 26915", kUtm15Name)) +
              none_warning("d.las", "a.las", named("EPSG 26915", kUtm15Name)),
          true}},
        {"files with a declaration after one without",
         {{"a.las", tile(std::vector<Bytes>{}, 1)}, {"b.las", tile(utm, 2)}, {"c.las", tile(std::vector<Bytes>{}, 3)},
          {"d.las", tile(std::vector<Bytes>{wkt_x}, 4)}},
         {alone_warning("b.las", "EPSG 26915", "a.las") + alone_warning("d.las", "WKT", "a.las"), true},
         Outcome{alone_warning("b.las", kUtm15, "a.las") + alone_warning("d.las", "WKT", "a.las") +
                     unresolved_warning("d.las", "d.las", "b.las"),
                 true}},
        {"a directory whose key count runs past its record",
         {{"a.las", tile(utm, 1)},
          {"b.las", tile(std::vector<Bytes>{vlr_record("LASF_Projection", 34735, projected(26910).directory(7)),
                                            utm_ascii},
                         2)}},
         {unreadable_warning("b.las", "a.las", named("EPSG 26915", kUtm15Name)), true}},
        {"a double offset past the doubles record",
         {{"a.las", tile(lambert(400000.0), 1)},
          {"b.las", tile(std::vector<Bytes>{vlr_record("LASF_Projection", 34735,
                                                       GeoKeys().code(3072, 32767).raw(3086, 34736, 1, 1).directory()),
                                            vlr_record("LASF_Projection", 34736, Bytes(8, 0))},
                         2)}},
         {unreadable_warning("b.las", "a.las", "user-defined"), true}},
        {"a record length past OffsetToData",
         {{"a.las", tile(utm, 1)},
          {"b.las",
           tile(std::vector<Bytes>{vlr_record("LASF_Projection", 34735, projected(26910).directory(), 30000)}, 2)}},
         {unreadable_warning("b.las", "a.las", named("EPSG 26915", kUtm15Name)), true}},
        {"WKT texts that differ, no GeoKeys",
         {{"a.las", tile(std::vector<Bytes>{wkt_x}, 1)}, {"b.las", tile(std::vector<Bytes>{wkt_y}, 2)}},
         {"\nWARNING: The WKT coordinate system of b.las differs from that of a.las\n", true},
         Outcome{"\nWARNING: The WKT coordinate system of b.las differs from that of a.las\n" +
                     unresolved_warning("b.las", "b.las", "a.las"),
                 true}},
        {"a WKT text alone after GeoKeys, and GeoKeys after a WKT text alone",
         {{"a.las", tile(std::vector<Bytes>{wkt_x}, 1)}, {"b.las", tile(utm, 2)}, {"c.las", tile(utm, 3)},
          {"d.las", tile(std::vector<Bytes>{wkt_y}, 4)}},
         {"\nWARNING: The coordinate system of b.las (EPSG 26915) cannot be compared with that of a.las (WKT): one is "
          "a WKT text, the other GeoTIFF keys\n"
          "\nWARNING: The coordinate system of d.las (WKT) cannot be compared with that of b.las (EPSG 26915): one is "
          "a WKT text, the other GeoTIFF keys\n",
          true},
         // The first file's text cannot be resolved: said once, at the first file it is compared with.
         Outcome{"\nWARNING: The coordinate system of b.las (" + kUtm15 +
                     ") cannot be compared with that of a.las (WKT): one is a WKT text, the other GeoTIFF keys\n" +
                     unresolved_warning("a.las", "b.las", "a.las") +
                     "\nWARNING: The coordinate system of d.las (WKT) cannot be compared with that of b.las (" + kUtm15 +
                     "): one is a WKT text, the other GeoTIFF keys\n" + unresolved_warning("d.las", "d.las", "a.las"),
                 true}},
        {"WKT texts beside equal GeoKeys are not compared",
         {{"a.las", tile(std::vector<Bytes>{utm_dir, utm_ascii, wkt_x}, 1)},
          {"b.las", tile(std::vector<Bytes>{wkt_y, utm_ascii, utm_dir}, 2)}},
         {"", true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The resolving build's verdict is used only where the case gives one; otherwise both
        // builds must agree.
        const Outcome &expected = kResolvesSystems && c.resolved ? *c.resolved : c.by_keys;
        // Each case gets its own directory and list through the helper.
        expect_merged_or_refused(c.files, expected.merged, expected.messages);
    }
}

// The refusal joins the checks added after the third pass: after the point
// total, the point limit and the output's identity, in list order with the
// layout checks, and for one file after them.
TEST(MergeCoordinateSystems, WhereTheRefusalFallsAmongTheOthers) {
    // The first tile's system, given by code alone.
    const GeoKeys utm = projected(26915);
    LasFile short_file = tile(utm, 2);
    // One element fewer than the header declares: the expected message has the file hold one byte
    // less than the OffsetToData plus 4 records of 34 bytes that it needs.
    short_file.records.resize(short_file.records.size() - 1);
    const std::string short_message = "\nb.las is shorter than its header says: 4 point records of 34 bytes from "
                                      "byte " + std::to_string(short_file.header.OffsetToData) + " need " +
                                      std::to_string(short_file.header.OffsetToData + 4 * 34) +
                                      " bytes, the file holds " +
                                      std::to_string(short_file.header.OffsetToData + 4 * 34 - 1) + "\n";
    LasFile too_many = tile(projected(26910), 3);
    // This count alone reaches the point limit, so its refusal comes before every system or layout
    // check, whatever the list order, and the expected output has no points line.
    too_many.header.NumberOfPointReturns = 2147483647u;
    struct Case {
        const char *what;
        std::vector<Listed> files;
        std::string out;  // after the banner
        std::string output = "out.las";
        std::string list = "list.txt";
    };
    // The second and third cases list the same files in two orders: the refusal printed is the one
    // for whichever file comes first. The list and output names are set per case, so the output
    // can be the list or one of the inputs.
    const std::vector<Case> cases = {
        {"the point limit first", {{"a.las", tile(utm, 1)}, {"b.las", tile(projected(26910), 2)}, {"c.las", too_many}},
         kLimitRefusal},
        {"a shorter file before a file in another system",
         {{"a.las", tile(utm, 1)}, {"b.las", short_file}, {"c.las", tile(projected(26910), 3)}},
         "12 points in all input .las files\n" + short_message},
        {"a file in another system before a shorter file",
         {{"a.las", tile(utm, 1)}, {"c.las", tile(projected(26910), 3)}, {"b.las", short_file}},
         "12 points in all input .las files\n" +
             (kResolvesSystems ? refusal("c.las", "EPSG 26910 (NAD83 / UTM zone 10N)", "a.las", kUtm15)
                               : refusal("c.las", "EPSG 26910", "a.las", "EPSG 26915", 3072))},
        {"the output is the list", {{"a.las", tile(utm, 1)}, {"b.las", tile(projected(26910), 2)}},
         "8 points in all input .las files\n\nOutput file list.las is the list file list.las; it would be "
         "overwritten\n",
         "list.las", "list.las"},
        {"the output is an input in another system", {{"a.las", tile(utm, 1)}, {"b.las", tile(projected(26910), 2)}},
         "8 points in all input .las files\n\nOutput file b.las is the input file b.las; an input is never "
         "overwritten\n",
         "b.las"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string list;
        // The list is written by hand, one name per line, so a case can choose its name.
        for (const Listed &f : c.files) {
            write_file(dir / f.name, f.file.bytes());
            list += f.name + "\n";
        }
        write_text(dir / c.list, list);
        // Run in the scratch directory, so the bare names in the list and on the command line
        // refer to its files.
        const RunResult r = run({zandrel_exe(), c.list, c.output}, dir.path().string());
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, banner() + c.out);
    }
}

}  // namespace

// Pairs of files as PROJ judges them where the build resolves systems:
// merged when PROJ finds one system whatever the keys say, refused with both
// systems named when it finds two, whatever the keys say.
TEST(MergeCoordinateSystems, PairsJudgedAsPROJResolvesThem) {
    // Every case depends on PROJ's verdict, so a build without it skips the test.
    if (!kResolvesSystems) GTEST_SKIP() << "built without PROJ: systems are judged by their GeoTIFF keys alone";
    const GeoKeys utm11 = projected(32611, 9001, "WGS 84 / UTM zone 11N");
    const std::string utm11_name = "EPSG 32611 (WGS 84 / UTM zone 11N)";
    // A file declaring its system by a single WKT record.
    const auto wkt_tile = [](const std::string &text, unsigned seed) {
        return tile(std::vector<Bytes>{vlr_record("LASF_Projection", 2112, text_bytes(text))}, seed);
    };
    struct Case {
        const char *what;
        std::vector<Listed> files;
        std::string messages;  // the refusal, or the warnings of a list that is merged
        bool merged = false;
    };
    // Some pairs are refused though their keys look alike to the key rule, or merged though their
    // keys differ; refusals name both systems as PROJ labels them. Names and reasons taken from
    // the file must show control bytes as \xNN escapes, never as the bytes themselves.
    const std::vector<Case> cases = {
        {"UTM zone 12N by ProjectionGeoKey 16012, with no code in 3072, after EPSG 32611",
         {{"a.las", tile(utm11, 1)},
          {"b.las", tile(GeoKeys().code(kModel, 1).code(kGeographic, 4326).code(kProjection, 16012)
                             .code(kLinearUnits, 9001), 2)}},
         refusal("b.las", "EPSG 32612 (WGS 84 / UTM zone 12N)", "a.las", utm11_name)},
        {"a user-defined Transverse Mercator on meridian -99 after EPSG 32611",
         {{"a.las", tile(utm11, 1)}, {"b.las", tile(tm_by_parameters(-99, "my own"), 2)}},
         refusal("b.las", "user-defined (my own, metres)", "a.las", utm11_name)},
        // Two systems of one name are written out, so that the refusal shows what differs.
        {"user-defined Transverse Mercators of one citation on meridians -99.5 and -100",
         {{"a.las", tile(tm_by_parameters(-99.5, "my own"), 1)}, {"b.las", tile(tm_by_parameters(-100, "my own"), 2)}},
         refusal("b.las",
                 "user-defined (my own, metres), +proj=tmerc +lat_0=0 +lon_0=-100 +k=0.9996 +x_0=500000 +y_0=0 "
                 "+datum=WGS84 +units=m +no_defs +type=crs",
                 "a.las",
                 "user-defined (my own, metres), +proj=tmerc +lat_0=0 +lon_0=-99.5 +k=0.9996 +x_0=500000 +y_0=0 "
                 "+datum=WGS84 +units=m +no_defs +type=crs")},
        {"EPSG 32611 in feet (ProjLinearUnitsGeoKey 9002) after EPSG 32611",
         {{"a.las", tile(utm11, 1)}, {"b.las", tile(projected(32611, 9002, "WGS 84 / UTM zone 11N"), 2)}},
         refusal("b.las", "user-defined (WGS 84 / UTM zone 11N, feet)", "a.las", utm11_name)},
        {"WKT texts for UTM zones 11N and 12N",
         {{"a.las", wkt_tile(utm_wkt(11), 1)}, {"b.las", wkt_tile(utm_wkt(12), 2)}},
         refusal("b.las", "EPSG 32612 (WGS 84 / UTM zone 12N)", "a.las", utm11_name)},
        {"GeoKeys for EPSG 32611, then a WKT text for 32612",
         {{"a.las", tile(utm11, 1)}, {"b.las", wkt_tile(utm_wkt(12), 2)}},
         refusal("b.las", "EPSG 32612 (WGS 84 / UTM zone 12N)", "a.las", utm11_name)},
        {"EPSG 32611, then the same UTM zone 11N by its parameters (ProjectedCSTypeGeoKey 32767)",
         {{"a.las", tile(utm11, 1)}, {"b.las", tile(utm_by_parameters(11, "UTM 11 by hand"), 2)}},
         "", true},
        // The key rule finds nothing against the first file's lone key, but
        // the files after it resolve to two systems, which one header
        // cannot hold.
        {"keys that name no system first, then EPSG 32611 and 32612: the two resolved systems are still compared",
         {{"a.las", tile(GeoKeys().code(kModel, 1), 1)}, {"b.las", tile(utm11, 2)},
          {"c.las", tile(projected(32612, 9001, "WGS 84 / UTM zone 12N"), 3)}},
         refusal("c.las", "EPSG 32612 (WGS 84 / UTM zone 12N)", "b.las", utm11_name)},
        {"keys that name no system first, then one system in two spellings: merged, the first file's keys warned of",
         {{"a.las", tile(GeoKeys().code(kModel, 1), 1)}, {"b.las", tile(utm11, 2)},
          {"c.las", tile(utm_by_parameters(11, "UTM 11 by hand"), 3)}},
         "\nWARNING: The coordinate system of a.las cannot be resolved (the keys name a projected system without its "
         "projection); b.las and a.las are compared by their GeoTIFF keys and WKT texts as written\n",
         true},
        // A system's name and PROJ's reasons come from the file: control
        // characters in them reach the terminal as \xNN, never as a
        // sequence (the file names stay as listed).
        {"a WKT text whose name holds ESC, BEL and CSI",
         {{"a.las", tile(utm11, 1)},
          {"b.las", wkt_tile(wgs84_wkt("UTM 12\x1b]0;t\x07\xc2\x9b", "Transverse_Mercator",
                                       {{"central_meridian", -111}, {"scale_factor", 0.9996}, {"false_easting", 500000}}),
                             2)}},
         refusal("b.las", "user-defined (UTM 12\\x1B]0;t\\x07\\xC2\\x9B, metres)", "a.las", utm11_name)},
        {"a WKT text whose parameter PROJ cannot read holds ESC",
         {{"a.las", tile(utm11, 1)},
          {"b.las", wkt_tile(wgs84_wkt("x", "Transverse_Mercator", {}, ",PARAMETER[\"central_meridian\",x\x1bx]"), 2)}},
         "\nWARNING: The coordinate system of b.las (WKT) cannot be compared with that of a.las (" + utm11_name +
             "): one is a WKT text, the other GeoTIFF keys\n"
             "\nWARNING: The coordinate system of b.las cannot be resolved (its WKT text: unhandled parameter value type "
             ": x\\x1Bx); b.las and a.las are compared by their GeoTIFF keys and WKT texts as written\n",
         true},
        {"keys that name no system, their citation aside: merged by the keys, with the reason",
         {{"a.las", tile(utm11, 1)}, {"b.las", tile(GeoKeys().text(1026, "a citation alone"), 2)}},
         "\nWARNING: The coordinate system of b.las cannot be resolved (the keys name no projected or geographic "
         "system); b.las and a.las are compared by their GeoTIFF keys and WKT texts as written\n",
         true},
    };
    // Each case gets its own directory through the helper, which checks status, text and output
    // file.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_merged_or_refused(c.files, c.merged, c.messages);
    }
}

// Two systems of one name are written out in the refusal from a little
// before where they part: as PROJ strings, or where those are one text, as
// WKT, which names the datums. A long text from the file is cut there,
// never shown whole.
TEST(MergeCoordinateSystems, TwoSystemsOfOneNameAreShownWhereTheyDiffer) {
    // Depends on PROJ's definitions, so a build without it skips the test.
    if (!kResolvesSystems) GTEST_SKIP() << "built without PROJ: systems are judged by their GeoTIFF keys alone";
    const auto wkt_tile = [](const std::string &text, unsigned seed) {
        return tile(std::vector<Bytes>{vlr_record("LASF_Projection", 2112, text_bytes(text))}, seed);
    };
    // 5000 characters, far past the 240 a refusal shows, so the differing value must be shown with
    // the text before it cut away.
    const std::string long_name(5000, 'P');
    struct Case {
        const char *what;
        LasFile a, b;
        std::string label;       // of both
        std::string in_a, in_b;  // what each definition shows
        bool cut_before, cut_after;  // where each definition is cut, marked "..."
    };
    const std::vector<Case> cases = {
        {"one projection on NAD83(HARN) and on NAD83(2011): one PROJ string, the WKT names the datums",
         tile(tm_by_parameters(-100, "my own", kTransverseMercator, 500000, 4152), 1),
         tile(tm_by_parameters(-100, "my own", kTransverseMercator, 500000, 6318), 2), "user-defined (my own, metres)",
         "PROJCRS[\"my own\",BASEGEOGCRS[\"NAD83(HARN)\"", "PROJCRS[\"my own\",BASEGEOGCRS[\"NAD83(2011)\"", false,
         true},
        {"a method of no PROJ string, whose 5,000-character parameter differs in its value",
         wkt_tile(wgs84_wkt("x", "My_Own_Method", {{long_name, 1}}), 1),
         wkt_tile(wgs84_wkt("x", "My_Own_Method", {{long_name, 2}}), 2), "user-defined (x, metres)",
         long_name.substr(0, 20) + "\",1]", long_name.substr(0, 20) + "\",2]", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const RunResult r = merge_files(dir, {{"a.las", c.a}, {"b.las", c.b}});
        EXPECT_EQ(r.status, kFailed);
        // The refusal reads head, b's definition, middle, a's definition, then ")\n"; both
        // definitions are cut out between these markers.
        const std::string head = "\nCoordinate system of b.las (" + c.label + ", ";
        const std::string middle = ") differs from that of a.las (" + c.label + ", ";
        const std::size_t at = r.out.find(head), between = r.out.find(middle);
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_NE(between, std::string::npos) << r.out;
        ASSERT_TRUE(r.out.ends_with(")\n")) << r.out;
        const std::string shown_b = r.out.substr(at + head.size(), between - at - head.size());
        // The 2 drops the closing ")\n".
        const std::string shown_a = r.out.substr(between + middle.size(), r.out.size() - 2 - between - middle.size());
        // Each shown definition must hold the part where the two differ, stay within 300 bytes (at
        // most 240 of text with "..." at either end), and start or end with "..." exactly where
        // the case expects a cut.
        for (const auto &[shown, wanted] : {std::pair{shown_a, c.in_a}, std::pair{shown_b, c.in_b}}) {
            EXPECT_NE(shown.find(wanted), std::string::npos) << shown;
            EXPECT_LE(shown.size(), 300u) << shown;
            EXPECT_EQ(shown.starts_with("..."), c.cut_before) << shown;
            EXPECT_EQ(shown.ends_with("..."), c.cut_after) << shown;
        }
    }
}

// The real files' pairs, as PROJ judges them: autzen in Oregon Lambert
// (EPSG 2994, feet) and in UTM 10N are two systems; v12_f3 and
// v12_f3_offgrid_extent cite UTM 15N in other words; thin1 and thin2 define
// one Lambert projection by its parameters.
TEST(MergeCoordinateSystems, RealPairsJudgedAsPROJResolvesThem) {
    // Skipped without PROJ or without the real test data.
    if (!kResolvesSystems) GTEST_SKIP() << "built without PROJ: systems are judged by their GeoTIFF keys alone";
    TESTDATA_OR_SKIP();
    struct Case {
        std::string first, second;
        // An empty refusal means the pair must merge with no warning.
        std::string refusal;  // none: merged
    };
    const std::vector<Case> cases = {
        {"v12_f1_autzen106", "v12_f1_autzen1065",
         refusal(data + "/v12_f1_autzen1065.las", "EPSG 26910 (NAD83 / UTM zone 10N)", data + "/v12_f1_autzen106.las",
                 "EPSG 2994 (NAD83(HARN) / Oregon GIC Lambert (ft))")},
        {"v12_f3", "v12_f3_offgrid_extent", ""},
        {"v12_f3_thin1", "v12_f3_thin2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first + " + " + c.second);
        // Listed by full path under the test data directory, which the refusal repeats.
        const std::vector<std::string> paths = {data + "/" + c.first + ".las", data + "/" + c.second + ".las"};
        ScratchDir dir;
        const RunResult r = merge_list(dir, paths);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            // Any warning fails a pair that PROJ should find to be one system.
            EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
            EXPECT_TRUE(fs::exists(dir / "out.las"));
        } else {
            EXPECT_EQ(r.status, kFailed);
            // The refusal must close the output; the banner and totals before it are not checked
            // here.
            EXPECT_TRUE(r.out.ends_with(c.refusal)) << r.out;
            EXPECT_FALSE(fs::exists(dir / "out.las"));
        }
    }
}
