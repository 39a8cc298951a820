// lashdr: headers printed with plain numbers; --update repairs them from the
// files' own records through the module's update_header and marks what
// changed, and refusals leave a file as it was; the command line as GNU
// programs have it.
#include "geokey_writer.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>

using namespace testing_support;

namespace {

// Standard output and standard error of a run, apart.
struct Outputs {
    int status = -1;
    std::string out, err;
};

Outputs run_lashdr(const ScratchDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), LASHDR_EXE);
    const std::string err_path = dir / ".stderr";
    const RunResult r = run(args, dir.path().string(), [&] {
        const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(97);
    });
    const Bytes err = read_file(err_path);
    return {r.status, r.out, std::string(err.begin(), err.end())};
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

// ---------------------------------------------------------------- printing

// Two headers as writers leave them: doubles one step off their decimal
// value, negative zeros, a geographic scale. Each value is printed as a
// person reads it: coordinates to the decimals of their axis's scale,
// scales and offsets in their shortest exact form, no -0.
TEST(LashdrPrint, NumbersArePlain) {
    ScratchDir dir;
    LasRecipe utm;
    utm.points = 10;
    utm.offset[0] = 500000.91999999998, utm.offset[1] = 4000000;
    LasFile a = make_las(utm);
    a.header.MinX = 500000.91999999998, a.header.MinY = 4000000, a.header.MinZ = 2.7200000000000002;
    a.header.MaxX = 500999.99999999994, a.header.MaxY = 4000999.9999999995, a.header.MaxZ = 42.5;
    const std::uint32_t by_return[5] = {4, 3, 2, 1, 0};
    for (int k = 0; k < 5; ++k) a.header.NumberOfPointsByReturn[k] = by_return[k];
    write_file(dir / "utm.las", a.bytes());

    LasRecipe geo;
    geo.minor = 0, geo.format = 1, geo.points = 1;
    geo.scale[0] = 9.9999999999999995e-08, geo.scale[1] = 1e-07, geo.scale[2] = 0.001;
    geo.offset[0] = -0.0, geo.offset[2] = -0.0;
    geo.gap = Bytes(60, 7);
    LasFile b = make_las(geo);
    b.header.NumberOfVariableLengthRecords = 1;
    b.header.NumberOfPointReturns = 3;
    for (int k = 0; k < 5; ++k) b.header.NumberOfPointsByReturn[k] = 0;
    b.header.MinX = -123.07564750000001, b.header.MinY = 44.062497200000003, b.header.MinZ = -0.0004;
    b.header.MaxX = -0.0, b.header.MaxY = 44.062497199999996, b.header.MaxZ = -2.5;
    write_file(dir / "geo.las", b.bytes());

    const Outputs r = run_lashdr(dir, {"utm.las", "geo.las"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "utm.las (567 bytes)\n"
              "  version               1.2\n"
              "  point format          3, 34 bytes a record\n"
              "  offset to data        227, 0 variable-length records\n"
              "  point records         10 in the header, 10 in the file\n"
              "  points by return      4 3 2 1 0\n"
              "  scale x y z           0.01 0.01 0.01\n"
              "  offset x y z          500000.92 4000000 0\n"
              "  min x y z             500000.92 4000000.00 2.72\n"
              "  max x y z             501000.00 4001000.00 42.50\n"
              "  coordinate system     none\n"
              "\n"
              "geo.las (315 bytes)\n"
              "  version               1.0\n"
              "  point format          1, 28 bytes a record\n"
              "  offset to data        287, 1 variable-length record\n"
              "  point records         3 in the header, 1 in the file\n"
              "  points by return      0 0 0 0 0\n"
              "  scale x y z           1e-07 1e-07 0.001\n"
              "  offset x y z          0 0 0\n"
              "  min x y z             -123.0756475 44.0624972 0.000\n"
              "  max x y z             0.0000000 44.0624972 -2.500\n"
              "  coordinate system     none\n");
}

// The coordinate system each file declares, named as PROJ's database names
// it: its EPSG code and name and the unit of its coordinates, or for a
// system of the file's own its name and unit; where PROJ cannot resolve it,
// what the keys alone say (the EPSG code or "user-defined", the citation,
// the unit) and why; "unreadable" where the records cannot be read whole.
TEST(LashdrPrint, TheDeclaredCoordinateSystem) {
    if (!ZANDREL_WITH_PROJ) GTEST_SKIP() << "built without PROJ: lashdr names systems by their keys alone";
    ScratchDir dir;
    std::vector<std::pair<std::string, std::vector<Bytes>>> files = {
        {"utm.las", projected(26915, 9001, "NAD83 / UTM zone 15N").records()},
        {"lambert-ft.las", projected(2994, 9002, "Oregon Lambert").records()},
        {"survey.las", projected(2994, 9003, "Oregon Lambert").records()},
        {"lambert.las", GeoKeys().code(1024, 1).code(3072, 32767).code(3076, 9002).reals(3078, {43.0}).records()},
        {"geographic.las", GeoKeys().code(1024, 2).code(2048, 4326).records()},
        {"wkt.las", {vlr_record("LASF_Projection", 2112, text_bytes("PROJCS[\"x\"]"))}},
        {"cut.las", {vlr_record("LASF_Projection", 34735, projected(26915).directory(), 400)}},
        {"none.las", {}},
        // A geographic system of its own in a unit the database does not
        // hold: libgeotiff looks it up through a PROJ context of its own,
        // which must not print either.
        {"angle.las", GeoKeys().code(1024, 2).code(2048, 32767).code(2050, 32767).code(2054, 9999)
                          .reals(2057, {6378137.0}).reals(2058, {6356752.314}).records()},
    };
    // The lines, and for the unresolved ones how they begin (the rest is
    // PROJ's own wording).
    std::vector<std::pair<std::string, bool>> want = {
        {"EPSG 26915 (NAD83 / UTM zone 15N), metres", true},
        {"EPSG 2994 (NAD83(HARN) / Oregon GIC Lambert (ft)), feet", true},
        // A code in another unit than its own is a system of its own.
        {"user-defined (NAD83(HARN) / Oregon GIC Lambert (ft), US survey feet)", true},
        {"user-defined, feet (not resolved: the keys name a projected system without its projection)", true},
        {"EPSG 4326 (WGS 84), degrees", true},
        {"WKT (not resolved: its WKT text: ", false},
        {"unreadable", true},
        {"none", true},
        {"user-defined (not resolved: GeogAngularUnitsGeoKey names EPSG 9999, which is no angular unit in PROJ's "
         "database)",
         true},
    };
    // The 1815 tile: a projected code with a vertical one.
    if (const std::string data = shared_testdata(); !data.empty()) {
        files.push_back({data + "/v12_f1_1815.las", {}});
        want.push_back({"EPSG 6580+5703 (NAD83(2011) / Texas Centric Lambert Conformal + NAVD88 height), metres", true});
    }
    std::vector<std::string> args;
    for (const auto &[name, records] : files) {
        if (name.front() != '/') write_file(dir / name, las_with_vlrs(vlr_area(records)).bytes());
        args.push_back(name);
    }
    const Outputs r = run_lashdr(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // PROJ's and libgeotiff's complaints are the reasons shown, never lines
    // of their own.
    EXPECT_EQ(r.err, "");
    std::vector<std::string> shown;
    for (const std::string &line : lines_of(r.out))
        if (line.rfind("  coordinate system     ", 0) == 0) shown.push_back(line.substr(24));
    ASSERT_EQ(shown.size(), want.size()) << r.out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        if (want[i].second)
            EXPECT_EQ(shown[i], want[i].first);
        else
            EXPECT_EQ(shown[i].rfind(want[i].first, 0), 0u) << shown[i];
    }
}

// A file without a header is named on standard error with the reason; the
// others are printed, and the run ends with status 1.
TEST(LashdrPrint, FilesWithoutAHeaderAreNamedWithTheReason) {
    ScratchDir dir;
    const Bytes good = make_las(LasRecipe{}).bytes();
    write_file(dir / "good.las", good);
    write_file(dir / "short.las", Bytes(good.begin(), good.begin() + 100));
    write_file(dir / "one.las", Bytes(1, 'L'));
    write_text(dir / "text.las", std::string(300, 'x'));
    fs::create_directory(dir / "folder.las");
    const Outputs r = run_lashdr(dir, {"gone.las", "short.las", "good.las", "one.las", "text.las", "folder.las"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "lashdr: cannot open gone.las: No such file or directory\n"
              "lashdr: short.las holds 100 bytes, too few for a LAS header (227)\n"
              "lashdr: one.las holds 1 byte, too few for a LAS header (227)\n"
              "lashdr: text.las is not a LAS file: it does not start with LASF\n"
              "lashdr: folder.las is not a regular file\n");
    // Only the good file's header, without a blank line for the others.
    ASSERT_EQ(r.out.rfind("good.las (567 bytes)\n", 0), 0u) << r.out;
    EXPECT_EQ(lines_of(r.out).size(), 11u) << r.out;
}

// A LAZ file (its point format's high bit set) is named as compressed, and
// its records are not counted as if they were LAS records.
TEST(LashdrPrint, ALazFileIsNamedAsCompressed) {
    ScratchDir dir;
    LasFile f = make_las(LasRecipe{});
    f.header.PointDataFormatID = 131;
    write_file(dir / "made.laz", f.bytes());
    std::vector<std::string> names = {"made.laz"};
    const std::string data = shared_testdata();
    if (!data.empty()) names.push_back(data + "/refuse_v12_f3.laz");
    const Outputs r = run_lashdr(dir, names);
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t named = 0, uncounted = 0;
    for (const std::string &line : lines_of(r.out)) {
        named += line == "  point format          131, 34 bytes a record: format 3 compressed as LAZ, which the tools of "
                         "Zandrel do not read";
        uncounted += line.rfind("  point records         ", 0) == 0 &&
                     line.size() > 24 && line.substr(line.find(',')) == ", compressed in the file";
    }
    EXPECT_EQ(named, names.size()) << r.out;
    EXPECT_EQ(uncounted, names.size()) << r.out;
    if (data.empty()) GTEST_SKIP() << "no ../shared/testdata/las: only the LAZ file made here was tried";
}

// A name's control characters reach the terminal as \xNN, never as
// themselves, on standard output and standard error alike.
TEST(LashdrPrint, NamesReachTheTerminalEscaped) {
    ScratchDir dir;
    const std::string good = "ok\x1b[2J.las", bad = "no\x07.las";
    write_file(dir / good, make_las(LasRecipe{}).bytes());
    write_text(dir / bad, std::string(300, 'x'));
    const Outputs r = run_lashdr(dir, {good, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("ok\\x1B[2J.las (567 bytes)\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "lashdr: no\\x07.las is not a LAS file: it does not start with LASF\n");
}

// ---------------------------------------------------------------- command line

TEST(LashdrCommandLine, HelpAndVersionGoToStandardOutput) {
    ScratchDir dir;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"gone.las", "--help"}, {"--help", "--frob"}, {"--update", "--help"}}) {
        const Outputs r = run_lashdr(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: lashdr [--update] FILE.las...\n", 0), 0u) << r.out;
        for (const char *option : {"\n  --update ", "\n  --help ", "\n  --version "})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    const Outputs v = run_lashdr(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(v.out, "lashdr (Zandrel) " ZANDREL_VERSION "\n");
}

TEST(LashdrCommandLine, UsageErrorsNameTheProblemAndPointToHelp) {
    ScratchDir dir;
    write_file(dir / "a.las", make_las(LasRecipe{}).bytes());
    const std::string hint = "Try 'lashdr --help' for more information.\n";
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{}, "no file named"},
        {{"--update"}, "--update needs at least one file"},
        {{"a.las", "--frob"}, "unknown option '--frob'"},
        {{"-u", "a.las"}, "unknown option '-u'"},
        {{"--update=yes", "a.las"}, "unknown option '--update=yes'"},
    };
    const Bytes before = read_file(dir / "a.las");
    for (const auto &c : cases) {
        const Outputs r = run_lashdr(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.problem;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "lashdr: " + c.problem + "\n" + hint);
    }
    EXPECT_EQ(read_file(dir / "a.las"), before);
    // After --, a name that starts with a dash is a file.
    write_file(dir / "--update", before);
    const Outputs r = run_lashdr(dir, {"--", "--update"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("--update (567 bytes)\n", 0), 0u) << r.out;
    EXPECT_EQ(read_file(dir / "--update"), before);
}

// ---------------------------------------------------------------- --update

// A tile whose writer left the counts by return unset and a box too large.
LasFile stale_tile(unsigned seed) {
    LasRecipe r;
    r.points = 40;
    r.seed = seed;
    r.offset[0] = 500000, r.offset[1] = 4000000;
    LasFile f = make_las(r);
    for (int k = 0; k < 5; ++k) f.header.NumberOfPointsByReturn[k] = 0;
    f.header.MinX -= 1000, f.header.MaxX += 1000;
    f.header.MinY -= 1000, f.header.MaxZ += 50;
    return f;
}

TEST(LashdrUpdate, CountsAndBoxComeBackFromTheRecords) {
    ScratchDir dir;
    const LasFile a = stale_tile(1), b = stale_tile(2);
    write_file(dir / "a.las", a.bytes());
    write_file(dir / "b.las", b.bytes());
    const RunResult r = run({LASHDR_EXE, "--update", "a.las", "b.las"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto &[name, f] : {std::pair{"a.las", a}, std::pair{"b.las", b}}) {
        SCOPED_TRACE(name);
        const Bytes after = read_file(dir / name);
        const LAS12Header h = header_of(after);
        // What the records hold, by the test's own reading of them.
        const RecordSummary sum = summarize_records(f.records.data(), f.records.size(), 34);
        EXPECT_EQ(field(h.NumberOfPointReturns), 40u);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), sum.by_return[k]) << k;
        EXPECT_EQ(field(h.MinX), 500000 + 0.01 * sum.lo[0]);
        EXPECT_EQ(field(h.MaxX), 500000 + 0.01 * sum.hi[0]);
        EXPECT_EQ(field(h.MinY), 4000000 + 0.01 * sum.lo[1]);
        EXPECT_EQ(field(h.MaxY), 4000000 + 0.01 * sum.hi[1]);
        EXPECT_EQ(field(h.MinZ), 0.01 * sum.lo[2]);
        EXPECT_EQ(field(h.MaxZ), 0.01 * sum.hi[2]);
        // The records and every header byte but the counts and extents are kept.
        const Bytes before = f.bytes();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 107), Bytes(before.begin(), before.begin() + 107));
        EXPECT_EQ(Bytes(after.begin() + 131, after.begin() + 179), Bytes(before.begin() + 131, before.begin() + 179));
        EXPECT_EQ(Bytes(after.begin() + 227, after.end()), Bytes(before.begin() + 227, before.end()));
        // The header is shown before and after the repair.
        const std::size_t before_at = r.out.find("Before:\n" + std::string(name) + " (");
        const std::size_t done_at = r.out.find("\rHeader of file " + std::string(name) + " has been updated    \nAfter:\n" +
                                               std::string(name) + " (");
        EXPECT_NE(before_at, std::string::npos);
        EXPECT_NE(done_at, std::string::npos);
        EXPECT_LT(before_at, done_at);
    }
    EXPECT_NE(r.out.find("  points by return      0 0 0 0 0\n"), std::string::npos);
}

// The lines of the After block whose fields changed start with *, and a
// line names those fields; a value that moved by less than its scale
// resolves (one step of the double) prints the same, and its line says so.
TEST(LashdrUpdate, WhatChangedIsMarked) {
    ScratchDir dir;
    LasFile f = stale_tile(5);
    f.header.NumberOfPointReturns = 39;
    f.header.MaxY = std::nextafter(f.header.MaxY, 1e300);
    write_file(dir / "a.las", f.bytes());
    const Outputs r = run_lashdr(dir, {"--update", "a.las"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t after_at = r.out.find("\nAfter:\n");
    ASSERT_NE(after_at, std::string::npos) << r.out;
    const std::vector<std::string> before = lines_of(r.out.substr(0, after_at));
    const std::vector<std::string> after = lines_of(r.out.substr(after_at + 8));
    for (const std::string &line : before) EXPECT_NE(line.rfind("* ", 0), 0u) << line;
    std::vector<std::string> marked;
    for (const std::string &line : after)
        if (line.rfind("* ", 0) == 0) marked.push_back(line.substr(2, 16));
    EXPECT_EQ(marked, (std::vector<std::string>{"point records   ", "points by return", "min x y z       ",
                                                 "max x y z       "}));
    EXPECT_EQ(after.back(),
              "Changed (*): point records in the header, points by return, min x, min y, max x, max y, max z");
    // The file's own max y is one step of the double away from the value its
    // records give: the bytes change, the printed value does not.
    EXPECT_NE(field(header_of(read_file(dir / "a.las")).MaxY), field(f.header.MaxY));
    const auto max_line = std::find_if(after.begin(), after.end(), [](const std::string &l) { return l.rfind("* max", 0) == 0; });
    ASSERT_NE(max_line, after.end());
    EXPECT_NE(max_line->find("  (max y changed below its printed precision)"), std::string::npos) << *max_line;

    // A second repair finds nothing to change.
    const Outputs again = run_lashdr(dir, {"--update", "a.las"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("\n* "), std::string::npos) << again.out;
    EXPECT_EQ(lines_of(again.out).back(), "Nothing changed: the header already matched the records");
}

// Where each printed line's values lie in a LAS 1.2 header, and the names
// the list of changes gives them, in the order they are printed.
struct HeaderField {
    const char *line, *name;
    std::size_t at, size;
    int axis;  // of a line of three values, x y z; -1 for the others
};
const HeaderField kHeaderFields[] = {
    {"version", "version", 24, 2, -1},
    {"point format", "point format", 104, 1, -1},
    {"point format", "record length", 105, 2, -1},
    {"offset to data", "offset to data", 96, 4, -1},
    {"offset to data", "variable-length records", 100, 4, -1},
    {"point records", "point records in the header", 107, 4, -1},
    {"points by return", "points by return", 111, 20, -1},
    {"scale x y z", "scale x", 131, 8, 0},
    {"scale x y z", "scale y", 139, 8, 1},
    {"scale x y z", "scale z", 147, 8, 2},
    {"offset x y z", "offset x", 155, 8, 0},
    {"offset x y z", "offset y", 163, 8, 1},
    {"offset x y z", "offset z", 171, 8, 2},
    {"min x y z", "min x", 187, 8, 0},
    {"min x y z", "min y", 203, 8, 1},
    {"min x y z", "min z", 219, 8, 2},
    {"max x y z", "max x", 179, 8, 0},
    {"max x y z", "max y", 195, 8, 1},
    {"max x y z", "max z", 211, 8, 2},
};

// A line's label and its text without the note, from a printed header's line.
std::pair<std::string, std::string> label_and_text(const std::string &line) {
    std::string label = line.substr(2, 21), text = line.size() > 24 ? line.substr(24) : "";
    label.erase(label.find_last_not_of(' ') + 1);
    if (const std::size_t note = text.find("  ("); note != std::string::npos) text.erase(note);
    return {label, text};
}

// --update on files whose headers disagree with their records in various
// ways: each header byte that changed lies in a printed field, the lines
// that hold one are exactly those marked, the list of changes names
// exactly those fields, and a field printed the same before and after is
// named in its line's note of a change below the printed precision.
TEST(LashdrUpdate, EveryChangedByteIsMarked) {
    ScratchDir dir;
    const std::string data = shared_testdata();
    LasFile ulp = make_las(LasRecipe{});
    ulp.header.MaxY = std::nextafter(ulp.header.MaxY, 1e300);
    ulp.header.MinZ = std::nextafter(ulp.header.MinZ, -1e300);
    LasFile counted = make_las(LasRecipe{});
    counted.header.NumberOfPointReturns += 5;
    const struct {
        const char *name;
        Bytes bytes;  // none: the shared file of that name
    } files[] = {
        {"stale.las", stale_tile(6).bytes()},
        {"one_step.las", ulp.bytes()},
        {"counted.las", counted.bytes()},
        {"right.las", make_las(LasRecipe{}).bytes()},
        {"v12_f3_offgrid_extent.las", {}},
        {"v12_f3_utm17_10pts.las", {}},
        {"v12_f3_bad_extent.las", {}},
        {"v12_f3_count1065_norecords.las", {}},
        {"v12_f1_autzen106.las", {}},
    };
    bool skipped = false;
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const bool shared = f.bytes.empty();
        if (shared && data.empty()) {
            skipped = true;
            continue;
        }
        const Bytes before = shared ? read_file(data + "/" + f.name) : f.bytes;
        write_file(dir / f.name, before);
        const Outputs r = run_lashdr(dir, {"--update", f.name});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes after = read_file(dir / f.name);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(std::equal(after.begin() + 227, after.end(), before.begin() + 227)) << "a byte past the header changed";

        // The fields whose bytes changed, by the test's own reading.
        std::vector<const HeaderField *> changed;
        std::vector<bool> covered(227, false);
        for (const HeaderField &h : kHeaderFields) {
            for (std::size_t b = h.at; b < h.at + h.size; ++b) covered[b] = true;
            if (!std::equal(before.begin() + static_cast<std::ptrdiff_t>(h.at),
                            before.begin() + static_cast<std::ptrdiff_t>(h.at + h.size),
                            after.begin() + static_cast<std::ptrdiff_t>(h.at)))
                changed.push_back(&h);
        }
        for (std::size_t b = 0; b < 227; ++b)
            EXPECT_TRUE(covered[b] || after[b] == before[b]) << "byte " << b << " changed in no printed field";

        const std::size_t after_at = r.out.find("\nAfter:\n");
        ASSERT_NE(after_at, std::string::npos) << r.out;
        std::map<std::string, std::string> text_before, text_after, note;
        std::set<std::string> marked;
        for (const std::string &line : lines_of(r.out.substr(0, after_at)))
            if (line.size() > 24 && line.rfind("  ", 0) == 0) text_before.insert(label_and_text(line));
        const std::vector<std::string> after_lines = lines_of(r.out.substr(after_at + 8));
        for (const std::string &line : after_lines) {
            if (line.size() <= 24 || (line.rfind("  ", 0) != 0 && line.rfind("* ", 0) != 0)) continue;
            const auto [label, text] = label_and_text(line);
            text_after[label] = text;
            if (line[0] == '*') marked.insert(label);
            if (const std::size_t at = line.find("  (", 24); at != std::string::npos) note[label] = line.substr(at);
        }
        std::set<std::string> want_marked;
        std::string want_list;
        std::map<std::string, std::vector<std::string>> unseen;  // line: fields printed the same
        for (const HeaderField *h : changed) {
            want_marked.insert(h->line);
            want_list += (want_list.empty() ? "" : ", ") + std::string(h->name);
            if (h->axis < 0) continue;
            std::istringstream was(text_before[h->line]), now(text_after[h->line]);
            std::string a, b;
            for (int k = 0; k <= h->axis; ++k) was >> a, now >> b;
            if (a == b) unseen[h->line].push_back(h->name);
        }
        EXPECT_EQ(marked, want_marked);
        EXPECT_EQ(after_lines.back(), want_list.empty() ? "Nothing changed: the header already matched the records"
                                                        : "Changed (*): " + want_list);
        for (const auto &[line, text] : note) {
            const auto names = unseen.find(line);
            ASSERT_NE(names, unseen.end()) << line << ": " << text;
            for (const std::string &name : names->second) EXPECT_NE(text.find(name), std::string::npos) << text;
            EXPECT_NE(text.find("changed below"), std::string::npos) << text;
        }
        for (const auto &[line, names] : unseen) EXPECT_TRUE(note.count(line)) << line << " has no note";
    }
    if (skipped) GTEST_SKIP() << "no ../shared/testdata/las: only the files made here were tried";
}

// Run as an ordinary user, to whom the file is read-only: update_header's
// own refusal, and the file as it was.
TEST(LashdrUpdate, AReadOnlyFileIsRefusedAndLeftAlone) {
    ScratchDir dir;
    open_to_ordinary_user(dir.path());
    const Bytes before = stale_tile(3).bytes();
    write_file(dir / "ro.las", before);
    fs::permissions(dir / "ro.las", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const RunResult r = run(as_ordinary_user({LASHDR_EXE, "--update", "ro.las"}), dir.path().string());
    EXPECT_EQ(r.status, 255);
    const std::string refusal = "\nCannot open binary file ro.las for header update\n\n";
    ASSERT_GE(r.out.size(), refusal.size());
    EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal);
    EXPECT_EQ(read_file(dir / "ro.las"), before);
}

// With standard output closed (and standard error), the file being
// repaired must not become standard output: the refusal of a file too
// short for a header would be written into it.
TEST(LashdrUpdate, AClosedStandardOutputNeverTakesTheFileRepaired) {
    ScratchDir dir;
    // The first 150 bytes of a LAS file: check_las reads 107 of them and
    // accepts it, update_header finds no whole header.
    const Bytes whole = stale_tile(6).bytes();
    const Bytes cut(whole.begin(), whole.begin() + 150);
    const struct {
        const char *what;
        std::vector<int> closed;
    } cases[] = {{"standard output", {1}}, {"standard output and standard error", {1, 2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "short.las", cut);
        const RunResult r = run({LASHDR_EXE, "--update", "short.las"}, dir.path().string(), [&] {
            for (int fd : c.closed) ::close(fd);
        });
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(read_file(dir / "short.las"), cut);
    }
}

TEST(LashdrUpdate, WhatTheModuleRefusesEndsTheRun) {
    ScratchDir dir;
    const Bytes good = stale_tile(4).bytes();
    write_file(dir / "good.las", good);
    write_text(dir / "notes.txt", "not a LAS file");
    const RunResult r = run({LASHDR_EXE, "--update", "notes.txt", "good.las"}, dir.path().string());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nFile extension of notes.txt is not .las\n"), std::string::npos) << r.out;
    // The run ended there: the file after it is untouched.
    EXPECT_EQ(read_file(dir / "good.las"), good);
}

// Wherever lashdr prints a name or a citation, ESC and the C1 controls
// (U+0080 to U+009F: CSI, C2 9B, is ESC [ to a terminal) are shown as \xNN:
// the header's first line, update_header's messages, citations, the
// command line's errors.
TEST(LashdrPrint, ControlCharactersOfNamesAndCitationsAreShownEscaped) {
    const std::string csi = "\xc2\x9b", esc = "\x1b";
    const struct {
        const char *what;
        std::vector<std::pair<std::string, Bytes>> files;
        std::vector<std::string> args;
        std::string shown;  // must stand in standard output or error
    } cases[] = {
        {"a name with CSI in the header's first line",
         {{"csi" + csi + "2J.las", make_las(LasRecipe{}).bytes()}},
         {"csi" + csi + "2J.las"},
         "csi\\xC2\\x9B2J.las (567 bytes)\n"},
        // A citation is shown where it names the system: a code PROJ's
        // database does not hold, and a system of the file's own, which
        // PROJ names by it (the rest of the line differs where the build
        // has no PROJ).
        {"a citation with CSI beside an unknown code",
         {{"c.las", las_with_vlrs(vlr_area(projected(12345, 9001, "UTM" + csi + "2J").records())).bytes()}},
         {"c.las"},
         "  coordinate system     EPSG 12345 (UTM\\xC2\\x9B2J), metres"},
        {"a citation with CSI naming a system of the file's own",
         {{"c.las", las_with_vlrs(vlr_area(GeoKeys()
                                               .code(1024, 1)
                                               .text(1026, "UTM" + csi + "2J")
                                               .code(2048, 4326)
                                               .code(3072, 32767)
                                               .code(3075, 1)
                                               .code(3076, 9001)
                                               .reals(3080, {-117.0})
                                               .reals(3092, {0.9996})
                                               .reals(3082, {500000.0})
                                               .records()))
                         .bytes()}},
         {"c.las"},
         "  coordinate system     user-defined (UTM\\xC2\\x9B2J"},
        {"update_header's line for a name with ESC",
         {{"e" + esc + "[2J.las", stale_tile(7).bytes()}},
         {"--update", "e" + esc + "[2J.las"},
         "\rHeader of file e\\x1B[2J.las has been updated    \nAfter:\n"},
        {"update_header's refusal of a name with CSI",
         {{"notes" + csi + ".txt", make_las(LasRecipe{}).bytes()}},
         {"--update", "notes" + csi + ".txt"},
         "\nFile extension of notes\\xC2\\x9B.txt is not .las\n"},
        {"an unknown option with ESC", {}, {"--x" + esc + "[2J"}, "lashdr: unknown option '--x\\x1B[2J'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto &[name, bytes] : c.files) write_file(dir / name, bytes);
        const Outputs r = run_lashdr(dir, c.args);
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
        EXPECT_EQ(all.find(esc), std::string::npos) << all;
        EXPECT_EQ(all.find(csi), std::string::npos) << all;
    }
}

}  // namespace
