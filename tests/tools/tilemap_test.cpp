// tilemap end to end: the table it prints for lists of tiles made to
// measure and for real files, its warnings and verdict, its exit status,
// its command line, the map it draws, checked by tests/tools/check_map.py
// (XML, placement, labels, rendered pixels), the tile index it writes, read
// back by GDAL's ogrinfo, and its memory on 20,000 copies of one tile.
#include "geokey_writer.h"
#include "map_layout.h"
#include "tile_places.h"
#include "tile_report.h"
#include "tile_survey.h"
#include "test_support.h"
#include "traced_opens.h"

#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

using namespace testing_support;

namespace {

// A LAS 1.2 format-3 tile whose points are the corners and the middle of a
// box, on the grid of the given scale and offset, with Z from 100.00 to 100.04.
LasFile tile(double x0, double y0, double x1, double y1, double scale = 0.01, double ox = 0, double oy = 0) {
    LasRecipe r;
    r.points = 5;
    r.scale[0] = r.scale[1] = scale;
    r.offset[0] = ox, r.offset[1] = oy;
    LasFile f = make_las(r);
    const double xy[5][2] = {{x0, y0}, {x1, y1}, {x0, y1}, {x1, y0}, {(x0 + x1) / 2, (y0 + y1) / 2}};
    for (int p = 0; p < 5; ++p) {
        const std::int32_t raw[3] = {static_cast<std::int32_t>(std::llround((xy[p][0] - ox) / scale)),
                                     static_cast<std::int32_t>(std::llround((xy[p][1] - oy) / scale)), 10000 + p};
        std::memcpy(f.records.data() + 34 * p, raw, sizeof raw);
    }
    fit_header(f);
    return f;
}

// The tile with a coordinate system declared in GeoKeys before its points.
LasFile with_records(LasFile f, const std::vector<Bytes> &records) {
    const VlrArea area = vlr_area(records);
    f.gap = area.bytes;
    f.header.NumberOfVariableLengthRecords = area.count;
    f.header.OffsetToData = static_cast<std::uint32_t>(227 + f.gap.size());
    return f;
}

LasFile in_system(LasFile f, const GeoKeys &keys) { return with_records(std::move(f), keys.records()); }

RunResult tilemap(const ScratchDir &dir, const std::vector<std::string> &names, bool draw = true) {
    std::string list;
    for (const auto &n : names) list += n + "\n";
    write_text(dir / "list.txt", list);
    std::vector<std::string> argv = {TILEMAP_EXE, "list.txt"};
    if (draw) argv.insert(argv.end(), {"--svg", "map.svg"});
    return run(argv, dir.path().string());
}

// A box on X and Y: min x, min y, max x, max y.
using BoxXY = std::array<double, 4>;

// The map against the tiles: index, refused or not, and box, from the
// files' own headers (a name of the scratch folder, or a full path) or, for
// a tile moved into the map's system, as given in moved; gaps are points of
// the map that no tile covers; extra arguments as check_map.py takes them
// (far tiles, every tile labelled).
void expect_map(const ScratchDir &dir, const std::vector<std::pair<std::string, bool>> &drawn,
                const std::vector<std::array<double, 2>> &gaps = {}, const std::vector<std::string> &extra = {},
                const std::map<std::size_t, BoxXY> &moved = {}) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", std::string(ZANDREL_SOURCE_DIR) + "/tests/tools/check_map.py",
                                     dir / "map.svg", dir / "map.png"};
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i].first.empty()) continue;
        const std::string path = drawn[i].first[0] == '/' ? drawn[i].first : dir / drawn[i].first;
        const LAS12Header h = header_of(read_file(path));
        const auto m = moved.find(i);
        const BoxXY box = m != moved.end() ? m->second : BoxXY{field(h.MinX), field(h.MinY), field(h.MaxX), field(h.MaxY)};
        char tile_argument[256];
        std::snprintf(tile_argument, sizeof tile_argument, "%zu:%s:%s:%.17g:%.17g:%.17g:%.17g", i, drawn[i].second ? "refused" : "tile",
                      drawn[i].first.c_str(), box[0], box[1], box[2], box[3]);
        argv.push_back(tile_argument);
    }
    for (const auto &g : gaps) argv.push_back("gap:" + std::to_string(g[0]) + ":" + std::to_string(g[1]));
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult r = run(argv);
    if (r.status == 77) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

bool has_line(const std::string &out, const std::string &line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST(Tilemap, AdjoiningTilesMergeWithoutAWarning) {
    ScratchDir dir;
    // Four 100 m tiles of a UTM grid, touching along their edges.
    const double x = 500000, y = 4000000;
    write_file(dir / "sw.las", tile(x, y, x + 100, y + 100).bytes());
    write_file(dir / "se.las", tile(x + 100, y, x + 200, y + 100).bytes());
    write_file(dir / "nw.las", tile(x, y + 100, x + 100, y + 200).bytes());
    write_file(dir / "ne.las", tile(x + 100, y + 100, x + 200, y + 200).bytes());
    const RunResult r = tilemap(dir, {"sw.las", "se.las", "nw.las", "ne.las"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "#  file    version  format  points      min x      max x       min y       max y   min z   max z  overlaps  "
              "system  merge\n"
              "1  sw.las      1.2       3       5  500000.00  500100.00  4000000.00  4000100.00  100.00  100.04         0  "
              "none    taken\n"
              "2  se.las      1.2       3       5  500100.00  500200.00  4000000.00  4000100.00  100.00  100.04         0  "
              "none    taken\n"
              "3  nw.las      1.2       3       5  500000.00  500100.00  4000100.00  4000200.00  100.00  100.04         0  "
              "none    taken\n"
              "4  ne.las      1.2       3       5  500100.00  500200.00  4000100.00  4000200.00  100.00  100.04         0  "
              "none    taken\n"
              "4 files, 20 points in the files the merge takes; merged box x 500000.00 to 500200.00, y 4000000.00 to "
              "4000200.00, z 100.00 to 100.04\n"
              "no tiles overlap\n"
              "the merge would take every file\n");
    expect_map(dir, {{"sw.las", false}, {"se.las", false}, {"nw.las", false}, {"ne.las", false}});
}

TEST(Tilemap, TableOfLists) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, LasFile>> files;
        std::vector<std::string> list;
        int status;
        std::vector<std::string> lines;  // each must stand as a whole line of the output
        // For each listed name, the file whose box the map draws (none: no
        // box) and whether it is drawn refused.
        std::vector<std::pair<std::string, bool>> drawn;
        std::vector<std::array<double, 2>> gaps;
        // Real files of ../shared/testdata/las, linked into the folder under their own names.
        std::vector<std::string> real_files = {};
    };
    LasFile old_version = tile(20, 0, 30, 10);
    old_version.header.VersionMinor = 1;
    old_version.header.PointDataFormatID = 1;
    old_version.header.PointDataRecordLength = 28;
    LasFile other_scale = tile(30, 0, 40, 10, 0.001);
    LasFile empty = tile(0, 0, 10, 10);
    empty.records.clear();
    fit_header(empty);
    std::vector<Case> cases = {
        {"overlapping tiles",
         {{"a.las", tile(0, 0, 100, 100)}, {"b.las", tile(90, 20, 190, 120)}, {"c.las", tile(190, 20, 290, 120)}},
         {"a.las", "b.las", "c.las"},
         0,
         {"1  a.las      1.2       3       5    0.00  100.00   0.00  100.00  100.00  100.04         1  none    taken",
          "3  c.las      1.2       3       5  190.00  290.00  20.00  120.00  100.00  100.04         0  none    taken",
          "warning: a.las and b.las overlap over x 90.00 to 100.00, y 20.00 to 100.00: points there may be merged "
          "twice",
          "1 pair of tiles overlaps", "the merge would take every file"},
         {{"a.las", false}, {"b.las", false}, {"c.las", false}},
         {{150, 5}}},
        {"a tile listed twice",
         {{"a.las", tile(0, 0, 100, 100)}, {"b.las", tile(100, 0, 200, 100)}},
         {"a.las", "b.las", "./a.las"},
         0,
         {"warning: ./a.las is listed twice (entries 1 and 3): its points would be merged twice",
          "3 files, 15 points in the files the merge takes; merged box x 0.00 to 200.00, y 0.00 to 100.00, z 100.00 "
          "to 100.04",
          "no tiles overlap"},
         {{"a.las", false}, {"b.las", false}, {"a.las", false}},
         {}},
        {"refused files among good ones, every one reported",
         {{"a.las", tile(0, 0, 10, 10)}, {"old.las", old_version}, {"scale.las", other_scale},
          {"b.las", tile(10, 0, 20, 10)}},
         {"a.las", "old.las", "missing.las", "scale.las", "b.las"},
         1,
         // The columns are as wide as scale.las's three decimals make them.
         {"2  old.las          1.1       1       5   20.00   30.00   0.00   10.00  100.00  100.04         -  none    "
          "refused: LAS 1.1 format 1, unlike the first file's LAS 1.2 format 3; record length differs from the first "
          "file's",
          "3  missing.las        -       -       -       -       -      -       -       -       -         -  -       "
          "refused: cannot be opened: No such file or directory",
          "4  scale.las        1.2       3       5  30.000  40.000  0.000  10.000  100.00  100.04         -  none    "
          "refused: XScaleFactor, YScaleFactor differ from the first file's",
          "5  b.las            1.2       3       5   10.00   20.00   0.00   10.00  100.00  100.04         0  none    taken",
          "the merge would refuse the list: 3 of its files cannot be merged"},
         {{"a.las", false}, {"old.las", true}, {"", false}, {"scale.las", true}, {"b.las", false}},
         {}},
        {"files without points",
         {{"e.las", empty}, {"a.las", tile(0, 0, 10, 10)}},
         {"e.las", "a.las", "e.las"},
         0,
         {"1  e.las      1.2       3       0      -      -      -      -       -       -         -  none    taken, no "
          "points",
          "warning: e.las is listed twice (entries 1 and 3): its points would be merged twice",
          "3 files, 5 points in the files the merge takes; merged box x 0.00 to 10.00, y 0.00 to 10.00, z 100.00 to "
          "100.04"},
         {{"", false}, {"a.las", false}, {"", false}},
         {}},
        {"far coordinates, tiny tiles",
         {{"a.las", tile(5000000.000, 9000000.000, 5000000.010, 9000000.010, 0.001, 5000000, 9000000)},
          {"b.las", tile(5000000.010, 9000000.000, 5000000.020, 9000000.010, 0.001, 5000000, 9000000)},
          {"c.las", tile(5000000.030, 9000000.000, 5000000.040, 9000000.010, 0.001, 5000000, 9000000)}},
         {"a.las", "b.las", "c.las"},
         0,
         {"3 files, 15 points in the files the merge takes; merged box x 5000000.000 to 5000000.040, y 9000000.000 to "
          "9000000.010, z 100.00 to 100.04"},
         {{"a.las", false}, {"b.las", false}, {"c.las", false}},
         {{5000000.025, 9000000.005}}},
        {"one file",
         {{"a.las", tile(0, 0, 10, 10)}},
         {"a.las"},
         1,
         {"1 file, 5 points in the files the merge takes; merged box x 0.00 to 10.00, y 0.00 to 10.00, z 100.00 to "
          "100.04",
          "no tiles overlap", "the merge would refuse the list: it needs at least two files"},
         {{"a.las", false}},
         {}},
    };
    const std::string data = shared_testdata();
    if (!data.empty()) {
        // A LAZ file (point format 3 compressed: 131) between two tiles:
        // its header's values as lasinfo.py reads them.
        cases.push_back(
            {"a compressed LAZ file among LAS tiles",
             {{"a.las", tile(635000, 848000, 636000, 849000)}, {"b.las", tile(636000, 848000, 637000, 849000)}},
             {"a.las", "refuse_v12_f3.laz", "b.las"},
             1,
             {"2  refuse_v12_f3.laz      1.2     131     106  635616.31  638864.60  848977.79  853362.37  407.35  "
              "536.84         -  -       refused: the name does not end in .las; a compressed LAZ file, which the "
              "merge does not read",
              "the merge would refuse the list: 1 of its files cannot be merged"},
             {{"a.las", false}, {"refuse_v12_f3.laz", true}, {"b.las", false}},
             {},
             {"refuse_v12_f3.laz"}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto &[name, f] : c.files) write_file(dir / name, f.bytes());
        for (const std::string &name : c.real_files) fs::create_symlink(data + "/" + name, dir / name);
        const RunResult r = tilemap(dir, c.list);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string &line : c.lines) EXPECT_TRUE(has_line(r.out, line)) << line << "\nin\n" << r.out;
        // Every listed name has its row, whatever comes before it.
        for (std::size_t i = 0; i < c.list.size(); ++i)
            EXPECT_NE(r.out.find(std::string("\n").append(std::to_string(i + 1)).append("  ").append(c.list[i]).append(" ")),
                      std::string::npos)
                << c.list[i];
        expect_map(dir, c.drawn, c.gaps);
    }
}

// A list of 2,000 tiles draws every one of them, in place, each told apart
// by its number inside it, at 9 px or more.
TEST(Tilemap, ThousandsOfTiles) {
    ScratchDir dir;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, bool>> drawn;
    for (int row = 0; row < 40; ++row) {
        for (int col = 0; col < 50; ++col) {
            const std::string name = std::string("t").append(std::to_string(row)).append("_").append(std::to_string(col)).append(".las");
            const double x = 300000 + 1000.0 * col, y = 5000000 + 1000.0 * row;
            write_file(dir / name, tile(x, y, x + 1000, y + 1000).bytes());
            names.push_back(name);
            drawn.emplace_back(name, false);
        }
    }
    const RunResult r = tilemap(dir, names);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "2000 files, 10000 points in the files the merge takes; merged box x 300000.00 to "
                                "350000.00, y 5000000.00 to 5040000.00, z 100.00 to 100.04"));
    EXPECT_EQ(r.out.find("warning"), std::string::npos);
    expect_map(dir, drawn, {}, {"labels:all"});
}

// A tile that lies far from the rest, as the map draws it, is named in the
// warnings with its distance on the ground from the other tiles (between
// the boxes, in the units the files' systems give); tiles the merge refuses
// are left to the table.
TEST(Tilemap, AStrayTileIsNamedWithItsDistance) {
    const GeoKeys utm15 = projected(26915, 9001, "NAD83 / UTM zone 15N");
    const GeoKeys feet = projected(2994, 9002, "Oregon Lambert (ft)");
    const GeoKeys wgs84 = GeoKeys().code(1024, 2).code(1025, 1).code(2048, 4326).code(2054, 9102);
    struct Stray {
        const char *name;
        double x;  // its west edge, level with the grid's first row
        bool refused;
    };
    const struct {
        const char *what;
        std::optional<GeoKeys> keys;
        double x, y, side, scale;  // a 2 x 2 grid from (x, y)
        std::vector<Stray> strays;
        const char *warning;  // none: no tile is named as far
    } cases[] = {
        {"metres", utm15, 500000, 4000000, 1000, 0.01, {{"stray.las", 751000, false}},
         "warning: stray.las (entry 5) lies 249 km from the other tiles: the merged box would span the gap"},
        // 528,400 - 502,000 ft = 26,400 ft = 5 miles.
        {"feet", feet, 500000, 4000000, 1000, 0.01, {{"stray.las", 528400, false}},
         "warning: stray.las (entry 5) lies 5.0 mi from the other tiles: the merged box would span the gap"},
        {"no system", std::nullopt, 500000, 4000000, 1000, 0.01, {{"stray.las", 751000, false}},
         "warning: stray.las (entry 5) lies 249000 coordinate units from the other tiles: the merged box would span "
         "the gap"},
        // 2 degrees of longitude at the equator: 2 x pi / 180 x 6,371.0088 km.
        {"degrees", wgs84, 10.0, -0.1, 0.1, 0.0001, {{"stray.las", 12.2, false}},
         "warning: stray.las (entry 5) lies 222 km from the other tiles: the merged box would span the gap"},
        {"a far group with a refused tile", utm15, 500000, 4000000, 1000, 0.01,
         {{"far1.las", 751000, false}, {"far2.las", 752000, true}, {"far3.las", 753000, false}},
         "warning: far1.las (entry 5) and 1 more lie 249 km from the other tiles: the merged box would span the gap"},
        {"a refused stray", utm15, 500000, 4000000, 1000, 0.01, {{"stray.las", 751000, true}}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        auto make = [&](double x0, double y0, double side, bool refused) {
            // Refused: scale factors other than the first file's.
            LasFile f = tile(x0, y0, x0 + side, y0 + side, refused ? c.scale / 10 : c.scale);
            return c.keys ? in_system(f, *c.keys) : f;
        };
        std::vector<std::string> names;
        for (int k = 0; k < 4; ++k) {
            names.push_back(std::string("t").append(std::to_string(k)).append(".las"));
            write_file(dir / names.back(), make(c.x + c.side * (k % 2), c.y + c.side * (k / 2), c.side, false).bytes());
        }
        for (const Stray &st : c.strays) {
            names.push_back(st.name);
            write_file(dir / st.name, make(st.x, c.y, c.side, st.refused).bytes());
        }
        const RunResult r = tilemap(dir, names, false);
        if (c.warning)
            EXPECT_TRUE(has_line(r.out, c.warning)) << r.out;
        else
            EXPECT_EQ(r.out.find("from the other tiles"), std::string::npos) << r.out;
    }
}

// Coordinate systems: each file's in the table, the merge's list rule
// (refusals with the merge's reason, warnings), and the map's units.
TEST(TilemapSystems, ColumnRefusalsWarningsAndUnits) {
    const GeoKeys utm15 = projected(26915, 9001, "NAD83 / UTM zone 15N");
    {
        ScratchDir dir;
        write_file(dir / "a.las", in_system(tile(0, 0, 100, 100), utm15).bytes());
        write_file(dir / "b.las", in_system(tile(100, 0, 200, 100), projected(26915, 9001, "UTM 15")).bytes());
        write_file(dir / "c.las", in_system(tile(200, 0, 300, 100), projected(26916)).bytes());
        write_file(dir / "d.las", tile(0, 100, 100, 200).bytes());
        write_file(dir / "e.las", in_system(tile(100, 100, 200, 200), projected(26915, 9002)).bytes());
        const RunResult r = tilemap(dir, {"a.las", "b.las", "c.las", "d.las", "e.las"});
        EXPECT_EQ(r.status, 1);
        // Where the build resolves systems, named and measured from PROJ's
        // database, and refused as two systems; else by the keys alone.
        const std::vector<std::string> lines =
            kResolvesSystems
                ? std::vector<std::string>{
                      "1  a.las      1.2       3       5    0.00  100.00    0.00  100.00  100.00  100.04         0  "
                      "EPSG 26915 (NAD83 / UTM zone 15N), metres               taken",
                      "2  b.las      1.2       3       5  100.00  200.00    0.00  100.00  100.00  100.04         0  "
                      "EPSG 26915 (NAD83 / UTM zone 15N), metres (UTM 15)      taken",
                      "3  c.las      1.2       3       5  200.00  300.00    0.00  100.00  100.00  100.04         -  "
                      "EPSG 26916 (NAD83 / UTM zone 16N), metres (a citation)  refused: coordinate system EPSG 26916 "
                      "(NAD83 / UTM zone 16N) differs from that of a.las (EPSG 26915 (NAD83 / UTM zone 15N))",
                      "4  d.las      1.2       3       5    0.00  100.00  100.00  200.00  100.00  100.04         0  "
                      "none                                                    taken",
                      "5  e.las      1.2       3       5  100.00  200.00  100.00  200.00  100.00  100.04         -  "
                      "user-defined (NAD83 / UTM zone 15N, feet) (a citation)  refused: coordinate system user-defined "
                      "(NAD83 / UTM zone 15N, feet) differs from that of a.las (EPSG 26915 (NAD83 / UTM zone 15N))",
                      "warning: d.las declares no coordinate system; it would be merged as if in that of a.las (EPSG "
                      "26915 (NAD83 / UTM zone 15N))",
                      "the merge would refuse the list: 2 of its files cannot be merged"}
                : std::vector<std::string>{
                      "1  a.las      1.2       3       5    0.00  100.00    0.00  100.00  100.00  100.04         0  "
                      "EPSG 26915 (NAD83 / UTM zone 15N)  taken",
                      "2  b.las      1.2       3       5  100.00  200.00    0.00  100.00  100.00  100.04         0  "
                      "EPSG 26915 (UTM 15)                taken",
                      "3  c.las      1.2       3       5  200.00  300.00    0.00  100.00  100.00  100.04         -  "
                      "EPSG 26916 (a citation)            refused: coordinate system EPSG 26916 differs from that of "
                      "a.las (EPSG 26915) in GeoKey 3072",
                      "4  d.las      1.2       3       5    0.00  100.00  100.00  200.00  100.00  100.04         0  "
                      "none                               taken",
                      "5  e.las      1.2       3       5  100.00  200.00  100.00  200.00  100.00  100.04         -  "
                      "EPSG 26915 (a citation)            refused: coordinate system EPSG 26915 differs from that of "
                      "a.las (EPSG 26915) in GeoKey 3076",
                      "warning: d.las declares no coordinate system; it would be merged as if in that of a.las (EPSG "
                      "26915)",
                      "the merge would refuse the list: 2 of its files cannot be merged"};
        for (const std::string &line : lines)
            EXPECT_TRUE(has_line(r.out, line)) << line << "\nin\n" << r.out;
        // A build with PROJ draws c.las (UTM zone 16N) and e.las (zone 15N
        // in feet) in the first file's system: c.las where cs2cs puts it (-f
        // %.4f EPSG:26916 EPSG:26915, 100 points on each edge, the box
        // around them), 668 km east, behind an arrow; e.las at 0.3048 m a
        // foot. A build without PROJ draws them in their own coordinates.
        std::vector<std::string> extra = {"labels:all"};
        std::map<std::size_t, BoxXY> moved;
        if (ZANDREL_WITH_PROJ) {
            extra.push_back("far:2");
            moved = {{2, {668384.0548, 0.0000, 668483.7815, 99.7266}}, {4, {30.48, 30.48, 60.96, 60.96}}};
        }
        expect_map(dir, {{"a.las", false}, {"b.las", false}, {"c.las", true}, {"d.las", false}, {"e.las", true}}, {},
                   extra, moved);
    }
    {
        // A first file without a system: two later files in different
        // systems are still never merged together.
        ScratchDir dir;
        write_file(dir / "n.las", tile(0, 0, 100, 100).bytes());
        write_file(dir / "p.las", in_system(tile(100, 0, 200, 100), utm15).bytes());
        write_file(dir / "q.las", in_system(tile(200, 0, 300, 100), projected(26916)).bytes());
        const RunResult r = tilemap(dir, {"n.las", "p.las", "q.las"}, false);
        EXPECT_EQ(r.status, 1);
        const std::string utm15 = named("EPSG 26915", "NAD83 / UTM zone 15N");
        for (const std::string &line :
             {"warning: p.las declares a coordinate system (" + utm15 +
                  "), but the merged file would declare none: it carries the records of n.las",
              std::string("the merge would refuse the list: 1 of its files cannot be merged")})
            EXPECT_TRUE(has_line(r.out, line)) << line << "\nin\n" << r.out;
        const std::string refusal = kResolvesSystems ? "refused: coordinate system EPSG 26916 (NAD83 / UTM zone 16N) "
                                                       "differs from that of p.las (" + utm15 + ")\n"
                                                     : "refused: coordinate system EPSG 26916 differs from that of "
                                                       "p.las (EPSG 26915) in GeoKey 3072\n";
        EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    }
    {
        // A WKT text alone cannot be compared with GeoKeys: the merge warns.
        ScratchDir dir;
        write_file(dir / "k.las", in_system(tile(0, 0, 100, 100), utm15).bytes());
        write_file(dir / "w.las",
                   with_records(tile(100, 0, 200, 100), {vlr_record("LASF_Projection", 2112, text_bytes("GEOGCS[\"WGS 84\"]"))})
                       .bytes());
        const RunResult r = tilemap(dir, {"k.las", "w.las"}, false);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_line(r.out, "warning: the coordinate system of w.las (WKT) cannot be compared with that of k.las (" +
                                        named("EPSG 26915", "NAD83 / UTM zone 15N") +
                                        "): one is a WKT text, the other GeoTIFF keys"))
            << r.out;
        // PROJ cannot resolve a text that names a system and defines none of it.
        if (kResolvesSystems) {
            EXPECT_TRUE(has_line(r.out, "warning: the coordinate system of w.las cannot be resolved (its WKT text: "
                                        "Missing DATUM or ENSEMBLE node); w.las and k.las would be compared by their "
                                        "GeoTIFF keys and WKT texts as written"))
                << r.out;
        }
    }
    // The map's units: a projected system's from ProjLinearUnitsGeoKey; a
    // geographic system's (GTModelTypeGeoKey 2, or GeographicTypeGeoKey
    // without ProjectedCSTypeGeoKey) from GeogAngularUnitsGeoKey, degrees
    // where it says 9102 or nothing, and no scale bar, but a note that says
    // why, and at which latitude (the tiles' middle, 45) how much a degree
    // of longitude spans (cos 45 degrees).
    const GeoKeys wgs84 = GeoKeys().code(1024, 2).code(1025, 1).code(2048, 4326).code(2054, 9102);
    const struct {
        const char *what;
        GeoKeys keys;
        const char *axis, *bar;  // bar: the scale bar's unit; none on a map in longitude and latitude
        const char *note;        // on a map without a scale bar, the note that says why
    } units[] = {
        {"metres", projected(2994, 9001), "x (metres)", " m", nullptr},
        {"feet", projected(2994, 9002), "x (feet)", " ft", nullptr},
        {"US survey feet", projected(2994, 9003), "x (US survey feet)", " US survey ft", nullptr},
        {"another linear unit", projected(2994, 9005), "x (coordinate units)", " coordinate units", nullptr},
        {"a projected model on a geographic base", GeoKeys().code(1024, 1).code(2048, 4326).code(3076, 9001), "x (metres)",
         " m", nullptr},
        {"EPSG 4326", wgs84, "longitude (degrees)", nullptr,
         "no scale bar: longitude and latitude are drawn at one scale, but at latitude 45.00\u00b0 a degree of longitude "
         "spans about 0.71 of the ground a degree of latitude spans"},
        {"a geographic code alone", GeoKeys().code(2048, 4269), "longitude (degrees)", nullptr,
         "no scale bar: longitude and latitude are drawn at one scale, but at latitude 45.00\u00b0 a degree of longitude "
         "spans about 0.71 of the ground a degree of latitude spans"},
        {"grads", GeoKeys().code(1024, 2).code(2048, 32767).code(2054, 9105), "longitude (coordinate units)", nullptr,
         "no scale bar: longitude and latitude are drawn at one scale, but away from the equator a unit of longitude "
         "spans less ground than a unit of latitude"},
    };
    for (const auto &u : units) {
        SCOPED_TRACE(u.what);
        ScratchDir dir;
        // Two tiles of 100 by 100, or, in longitude and latitude, of 0.1
        // degrees about 45 degrees north.
        if (u.bar) {
            write_file(dir / "a.las", in_system(tile(0, 0, 100, 100), u.keys).bytes());
            write_file(dir / "b.las", in_system(tile(100, 0, 200, 100), u.keys).bytes());
        } else {
            write_file(dir / "a.las", in_system(tile(-93.2, 44.95, -93.1, 45.05, 0.0001), u.keys).bytes());
            write_file(dir / "b.las", in_system(tile(-93.1, 44.95, -93.0, 45.05, 0.0001), u.keys).bytes());
        }
        EXPECT_EQ(tilemap(dir, {"a.las", "b.las"}).status, 0);
        const Bytes svg = read_file(dir / "map.svg");
        const std::string text(svg.begin(), svg.end());
        EXPECT_NE(text.find(std::string(">") + u.axis + "</text>"), std::string::npos);
        EXPECT_EQ(text.find("<g class=\"scalebar\"") != std::string::npos, u.bar != nullptr);
        if (!u.bar) {
            EXPECT_NE(text.find(std::string(">") + u.note + "</text>"), std::string::npos) << u.note;
            continue;
        }
        // The scale bar's text: a whole number, then the unit.
        bool bar_found = false;
        const std::string tail = std::string(u.bar) + "</text>";
        for (std::size_t at = text.find(tail); at != std::string::npos && !bar_found; at = text.find(tail, at + 1)) {
            std::size_t digits = at;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
            bar_found = digits < at && digits > 0 && text[digits - 1] == '>';
        }
        EXPECT_TRUE(bar_found) << u.bar;
    }
}

// The lists on which maps used to be unreadable, each checked for labels
// apart and legible, tiles visible, overlaps seen and refused tiles hiding
// no tile the merge takes.
struct MapCase {
    const char *what;
    std::vector<std::pair<std::string, LasFile>> files;  // made in the scratch folder
    std::vector<std::string> list;                        // as listed
    std::vector<std::size_t> refused;                     // entries the merge refuses
    std::vector<std::size_t> far;                         // entries far from the rest
    std::string pairs_line;                               // the overlap count tilemap prints
    std::map<std::size_t, BoxXY> moved = {};              // entries moved into the map's system, and where
};

void expect_readable_map(const MapCase &c) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto &[name, f] : c.files) write_file(dir / name, f.bytes());
    const RunResult r = tilemap(dir, c.list);
    EXPECT_EQ(r.status, c.refused.empty() ? 0 : 1) << r.out;
    EXPECT_TRUE(has_line(r.out, c.pairs_line)) << r.out;
    std::vector<std::pair<std::string, bool>> drawn;
    for (std::size_t i = 0; i < c.list.size(); ++i)
        drawn.emplace_back(c.list[i], std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end());
    std::vector<std::string> extra = {"labels:all"};
    for (std::size_t i : c.far) extra.push_back("far:" + std::to_string(i));
    expect_map(dir, drawn, {}, extra, c.moved);
}

TEST(TilemapMap, ReadableAtEveryScale) {
    std::vector<MapCase> cases;
    const double x = 500000, y = 4000000;
    {
        // Each of four tiles overlaps the three others.
        MapCase c{"four overlapping tiles", {}, {}, {}, {}, "6 pairs of tiles overlap"};
        const double at[4][2] = {{0, 0}, {20, 10}, {10, 25}, {30, 30}};
        for (int k = 0; k < 4; ++k) {
            const std::string name = std::string("t") + static_cast<char>('a' + k) + ".las";
            c.files.emplace_back(name, tile(x + at[k][0], y + at[k][1], x + at[k][0] + 100, y + at[k][1] + 100));
            c.list.push_back(name);
        }
        cases.push_back(c);
    }
    for (const double buffer : {0.0, 5.0}) {
        // A grid of 20 by 10 tiles of 1 km with long names, then the same
        // with 5 m buffers: 19 x 10 + 20 x 9 pairs along the edges and
        // 2 x 19 x 9 at the corners.
        MapCase c{buffer > 0 ? "200 tiles with 5 m buffers" : "200 tiles", {}, {}, {}, {},
                  buffer > 0 ? "712 pairs of tiles overlap; the first 100 are listed above, and the table counts each "
                               "tile's"
                             : "no tiles overlap"};
        for (int row = 0; row < 10; ++row)
            for (int col = 0; col < 20; ++col) {
                const double x0 = x + 1000.0 * col, y0 = y + 1000.0 * row;
                const std::string name = "survey_2023_" + std::to_string(static_cast<long>(x0)) + "_" +
                                         std::to_string(static_cast<long>(y0)) + ".las";
                c.files.emplace_back(name, tile(x0 - buffer, y0 - buffer, x0 + 1000 + buffer, y0 + 1000 + buffer));
                c.list.push_back(name);
            }
        cases.push_back(c);
    }
    {
        // A file of other scale factors over both good tiles and the
        // first one's centre.
        MapCase c{"a refused file between two good ones", {}, {"left.las", "other_scale.las", "right.las"}, {1}, {},
                  "no tiles overlap"};
        c.files = {{"left.las", tile(x, y, x + 100, y + 100)},
                   {"other_scale.las", tile(x + 30, y + 20, x + 130, y + 80, 0.001, x, y)},
                   {"right.las", tile(x + 100, y, x + 200, y + 100)}};
        cases.push_back(c);
    }
    {
        // Four tiles of a 2 x 2 grid and, third in the list, one 2,000 km away.
        MapCase c{"one tile far from the rest", {}, {"sw.las", "se.las", "stray.las", "nw.las", "ne.las"}, {}, {2},
                  "no tiles overlap"};
        c.files = {{"sw.las", tile(x, y, x + 100, y + 100)},
                   {"se.las", tile(x + 100, y, x + 200, y + 100)},
                   {"stray.las", tile(2500000, 6000000, 2500100, 6000100)},
                   {"nw.las", tile(x, y + 100, x + 100, y + 200)},
                   {"ne.las", tile(x + 100, y + 100, x + 200, y + 200)}};
        cases.push_back(c);
    }
    {
        // 100 files of one box: one place, labelled once.
        MapCase c{"100 copies of one tile", {}, {}, {}, {},
                  "4950 pairs of tiles overlap; the first 100 are listed above, and the table counts each tile's"};
        for (int k = 1; k <= 100; ++k) {
            const std::string name = std::to_string(k) + ".las";
            c.files.emplace_back(name, tile(x, y, x + 1000, y + 1000));
            c.list.push_back(name);
        }
        cases.push_back(c);
    }
    {
        // Beside a large tile, boxes that several files share, too small
        // for their names: one listed apart (entries 2, 4, 5), one twice
        // (3, 6), one a run of the list (7 to 9); and two copies of a
        // tile of no width, drawn as a dot.
        MapCase c{"copies of small tiles", {}, {}, {}, {}, "7 pairs of tiles overlap"};
        const struct {
            const char *name;
            double x0, y0, x1, y1;
        } boxes[] = {{"large.las", 0, 0, 1000, 1000},          {"block_a_first_copy.las", 1000, 0, 1150, 60},
                     {"block_b_first_copy.las", 1000, 100, 1150, 160}, {"block_a_second_copy.las", 1000, 0, 1150, 60},
                     {"block_a_third_copy.las", 1000, 0, 1150, 60},    {"block_b_second_copy.las", 1000, 100, 1150, 160},
                     {"block_c_first_copy.las", 1000, 200, 1150, 260}, {"block_c_second_copy.las", 1000, 200, 1150, 260},
                     {"block_c_third_copy.las", 1000, 200, 1150, 260}, {"dot1.las", 1100, 600, 1100, 601},
                     {"dot2.las", 1100, 600, 1100, 601}};
        for (const auto &b : boxes) {
            c.files.emplace_back(b.name, tile(x + b.x0, y + b.y0, x + b.x1, y + b.y1));
            c.list.push_back(b.name);
        }
        cases.push_back(c);
    }
    {
        // The one tile the merge takes, 2,000 km from two tiles it refuses
        // (other scale factors): the map is drawn around what it would merge.
        MapCase c{"one taken tile far from two refused ones", {}, {"taken.las", "r1.las", "r2.las"}, {1, 2}, {1, 2},
                  "no tiles overlap"};
        c.files = {{"taken.las", tile(x, y, x + 100, y + 100)},
                   {"r1.las", tile(2500000, 6000000, 2500100, 6000100, 0.001, 2500000, 6000000)},
                   {"r2.las", tile(2500100, 6000000, 2500200, 6000100, 0.001, 2500000, 6000000)}};
        cases.push_back(c);
    }
    {
        // A grid of 10 by 4 numbered tiles and, last, a stray 400 km north:
        // its arrow on the top edge, its name beside it, over no tile.
        MapCase c{"a stray north of a grid", {}, {}, {}, {40}, "no tiles overlap"};
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 10; ++col) {
                const double x0 = x + 1000.0 * col, y0 = y + 1000.0 * row;
                const std::string name = "survey_2023_" + std::to_string(static_cast<long>(x0)) + "_" +
                                         std::to_string(static_cast<long>(y0)) + ".las";
                c.files.emplace_back(name, tile(x0, y0, x0 + 1000, y0 + 1000));
                c.list.push_back(name);
            }
        c.files.emplace_back("stray.las", tile(x + 5500, y + 400000, x + 6500, y + 401000));
        c.list.push_back("stray.las");
        cases.push_back(c);
    }
    {
        // A row of three tiles whose west end the merge refuses (other scale
        // factors), and a stray 400 km west: its arrow on the left edge, its
        // name beside it, clear of the refused tile's hatched band.
        MapCase c{"a stray west of a row with a refused end", {}, {"middle.las", "west.las", "east.las", "stray_to_the_west.las"},
                  {1}, {3}, "no tiles overlap"};
        c.files = {{"west.las", tile(x, y, x + 100, y + 100, 0.001, x, y)},
                   {"middle.las", tile(x + 100, y, x + 200, y + 100)},
                   {"east.las", tile(x + 200, y, x + 300, y + 100)},
                   {"stray_to_the_west.las", tile(x - 400000, y + 20, x - 399900, y + 120)}};
        cases.push_back(c);
    }
    {
        // A tile of 1 m among tiles of 1 km: well under a pixel.
        MapCase c{"a tiny tile among large ones", {}, {"w.las", "tiny.las", "e.las"}, {}, {}, "no tiles overlap"};
        c.files = {{"w.las", tile(x, y, x + 1000, y + 1000)},
                   {"tiny.las", tile(x + 1200, y + 500, x + 1201, y + 501)},
                   {"e.las", tile(x + 1400, y, x + 2400, y + 1000)}};
        cases.push_back(c);
    }
    for (const MapCase &c : cases) expect_readable_map(c);
}

TEST(TilemapMap, ReadableForRealFiles) {
    TESTDATA_OR_SKIP();
    auto real = [&](const char *name) { return data + "/" + name; };
    const std::vector<MapCase> cases = {
        // Three tiles that cover nearly the same area, in three systems
        // (EPSG 2029, 2031, 2150): the last two are refused, and a build
        // with PROJ draws them in the first one's system where cs2cs puts
        // them (-f %.4f EPSG:2031 or EPSG:2150 EPSG:2029, 100 points on each
        // edge, the box around them).
        {"v12_f3_tile1..3", {}, {real("v12_f3_tile1.las"), real("v12_f3_tile2.las"), real("v12_f3_tile3.las")}, {1, 2},
         {}, "no tiles overlap",
         ZANDREL_WITH_PROJ
             ? std::map<std::size_t, BoxXY>{{1, {3.0000, 1.0000, 29.0000, 28.0000}},
                                            {2, {-2.4791, 3.9997, 20.5212, 27.9982}}}
             : std::map<std::size_t, BoxXY>{}},
        // Two refused files (a LAZ file, a truncated one) over two thinned tiles.
        {"thin1, two refused files, thin2",
         {},
         {real("v12_f3_thin1.las"), real("refuse_v12_f3.laz"), real("v12_f3_simple_truncated.las"),
          real("v12_f3_thin2.las")},
         {1, 2},
         {},
         "1 pair of tiles overlaps"},
    };
    for (const MapCase &c : cases) expect_readable_map(c);
}

// autzen in Oregon Lambert feet (EPSG 2994) and in UTM metres (EPSG 26910,
// refused), 4,000 km apart as the numbers stand, cover the same ground. A
// build with PROJ draws the UTM tiles in the first file's system, where
// cs2cs puts their corners (the box around them; their edges bend by far
// less than a millimetre), hatched as refused; a build without PROJ draws
// them in their own coordinates, far away.
TEST(TilemapMap, RealTilesInTwoSystemsWhereTheyLie) {
    TESTDATA_OR_SKIP();
    auto real = [&](const char *name) { return data + "/" + name; };
    // cs2cs -f %.4f EPSG:26910 EPSG:2994 on the corners of the two UTM
    // tiles' headers.
    const BoxXY gap787_in_feet = {635591.6288, 848954.9957, 638909.5096, 853443.8017};
    const BoxXY autzen1065_in_feet = {635590.6858, 848884.5979, 639005.2694, 853534.8825};
    const std::vector<MapCase> cases = {
        {"the autzen pair", {}, {real("v12_f1_autzen106.las"), real("v12_f1_autzen106_gap787.las")}, {1},
         ZANDREL_WITH_PROJ ? std::vector<std::size_t>{} : std::vector<std::size_t>{1}, "no tiles overlap",
         ZANDREL_WITH_PROJ ? std::map<std::size_t, BoxXY>{{1, gap787_in_feet}} : std::map<std::size_t, BoxXY>{}},
        // The same with a third tile in UTM metres: the map is drawn in the
        // system of the one tile the merge takes, not of the two it refuses.
        {"the autzen three",
         {},
         {real("v12_f1_autzen106.las"), real("v12_f1_autzen106_gap787.las"), real("v12_f1_autzen1065.las")},
         {1, 2},
         ZANDREL_WITH_PROJ ? std::vector<std::size_t>{} : std::vector<std::size_t>{1, 2},
         "no tiles overlap",
         ZANDREL_WITH_PROJ ? std::map<std::size_t, BoxXY>{{1, gap787_in_feet}, {2, autzen1065_in_feet}}
                           : std::map<std::size_t, BoxXY>{}},
    };
    for (const MapCase &c : cases) expect_readable_map(c);
}

// The map as tilemap lays it out, made in this process from the files at
// the paths given: the survey, where each tile is placed, and the layout.
struct LaidOut {
    tilemap::Survey survey;
    tilemap::MapCoordinates map;
    tilemap::MapLayout layout;
};

LaidOut laid_out(const std::vector<std::string> &paths) {
    LaidOut l;
    l.survey = tilemap::survey(paths);
    l.map = tilemap::map_coordinates(l.survey);
    l.layout = tilemap::lay_out(l.survey, l.map, "list.txt");
    return l;
}

// Where the map draws each tile of the files at paths: those in far behind
// arrows, every other one to scale; those in moved at the box given (to
// tolerance, in map units), drawn refused; the rest at their headers' box.
// Each pair in overlapping is drawn overlapping on the page.
void expect_places(const std::vector<std::string> &paths, const std::vector<std::size_t> &far,
                   const std::map<std::size_t, BoxXY> &moved, double tolerance,
                   const std::vector<std::array<std::size_t, 2>> &overlapping) {
    const LaidOut l = laid_out(paths);
    const tilemap::MapLayout &m = l.layout;
    std::map<std::size_t, const tilemap::TileShape *> drawn;
    for (const tilemap::TileShape &t : m.tiles) drawn[t.index] = &t;
    std::vector<std::size_t> behind_arrows;
    for (const tilemap::Arrow &a : m.arrows) behind_arrows.insert(behind_arrows.end(), a.tiles.begin(), a.tiles.end());
    std::sort(behind_arrows.begin(), behind_arrows.end());
    EXPECT_EQ(behind_arrows, far);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const bool is_far = std::find(far.begin(), far.end(), i) != far.end();
        EXPECT_EQ(drawn.count(i), is_far ? 0u : 1u);
        const LAS12Header h = header_of(read_file(paths[i]));
        const auto to = moved.find(i);
        const BoxXY want = to != moved.end() ? to->second : BoxXY{field(h.MinX), field(h.MinY), field(h.MaxX), field(h.MaxY)};
        ASSERT_TRUE(l.map.outlines[i].has_value());
        const tilemap::Rect &got = *l.map.outlines[i];
        const double tol = to != moved.end() ? tolerance : 0;
        EXPECT_NEAR(got.min[0], want[0], tol);
        EXPECT_NEAR(got.min[1], want[1], tol);
        EXPECT_NEAR(got.max[0], want[2], tol);
        EXPECT_NEAR(got.max[1], want[3], tol);
        EXPECT_EQ(l.map.placing[i] == tilemap::MapCoordinates::Placing::Moved, to != moved.end());
        if (to != moved.end() && drawn.count(i)) {
            EXPECT_TRUE(drawn[i]->refused) << "a tile of another system is drawn hatched, as the merge refuses it";
            // Drawn where the box given lies on the page, to half a pixel.
            const tilemap::Area page = m.map.area({{want[0], want[1]}, {want[2], want[3]}});
            EXPECT_NEAR(drawn[i]->area.x0, page.x0, 0.5);
            EXPECT_NEAR(drawn[i]->area.y0, page.y0, 0.5);
            EXPECT_NEAR(drawn[i]->area.x1, page.x1, 0.5);
            EXPECT_NEAR(drawn[i]->area.y1, page.y1, 0.5);
        }
    }
    for (const auto &[a, b] : overlapping) {
        ASSERT_TRUE(drawn.count(a) && drawn.count(b)) << a << " and " << b;
        const tilemap::Area &p = drawn[a]->area, &q = drawn[b]->area;
        EXPECT_TRUE(p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1)
            << "tiles " << a << " and " << b << " drawn apart";
    }
    // A map with moved tiles names its system; one without does not.
    const bool says_system = std::any_of(m.notes.begin(), m.notes.end(), [](const tilemap::Note &n) {
        return n.kind == tilemap::Note::Kind::System;
    });
    EXPECT_EQ(says_system, !moved.empty());
}

// The real autzen tiles in two systems, as laid out: one place, no arrow,
// the UTM tile where cs2cs puts its corners in Oregon Lambert feet (cs2cs -f
// %.4f EPSG:26910 EPSG:2994), to a hundredth of a foot.
TEST(TilemapMap, RealTilesInTwoSystemsLaidOutAsOnePlace) {
    TESTDATA_OR_SKIP();
    const std::vector<std::string> paths = {data + "/v12_f1_autzen106.las", data + "/v12_f1_autzen106_gap787.las"};
    if (ZANDREL_WITH_PROJ)
        expect_places(paths, {}, {{1, {635591.6288, 848954.9957, 638909.5096, 853443.8017}}}, 0.01, {{0, 1}});
    else
        expect_places(paths, {1}, {}, 0, {});
}

// Tiles of other systems drawn where they lie, or in their own coordinates
// where their system is not known; the table's warning of a far tile the
// merge takes, with its distance in the map's units. The positions are
// cs2cs's: 100 points on each edge of the box moved, then the box around
// them (-f %.4f in metres, %.9f in degrees). A build without PROJ draws
// every tile in its own coordinates: the moved ones lie far.
TEST(TilemapMap, TilesOfOtherSystemsWhereTheyLie) {
    const GeoKeys utm = projected(32615, 9001, "WGS 84 / UTM zone 15N");
    const GeoKeys degrees = GeoKeys().code(1024, 2).code(1025, 1).code(2048, 4326).code(2054, 9102);
    ScratchDir dir;
    write_file(dir / "u.las", in_system(tile(500000, 4000000, 501000, 4001000), utm).bytes());
    write_file(dir / "u2.las", in_system(tile(501000, 4000000, 502000, 4001000), utm).bytes());
    // The ground of u.las in longitude and latitude, a little wider.
    write_file(dir / "g.las", in_system(tile(-93.0, 36.1447, -92.989, 36.1537, 1e-7), degrees).bytes());
    write_file(dir / "odd.las", in_system(tile(635000, 850000, 636000, 851000), projected(12345)).bytes());
    write_file(dir / "bare.las", tile(635000, 850000, 636000, 851000).bytes());
    write_file(dir / "stray.las", in_system(tile(752000, 4000000, 753000, 4001000), utm).bytes());
    // At the western edge of UTM zone 16N: 39 km east of u2.las on the ground.
    write_file(dir / "zone16.las",
               in_system(tile(200, 4000000, 300, 4001000), projected(32616, 9001, "WGS 84 / UTM zone 16N")).bytes());
    const struct {
        const char *what;
        std::vector<std::string> list;
        std::vector<std::size_t> far;
        std::map<std::size_t, BoxXY> moved;
        double tolerance;
        std::vector<std::array<std::size_t, 2>> overlapping;
        const char *note;     // a line under the map, where one is wanted
        const char *warning;  // a warning of the table on the last file, after its name, where one is wanted
    } cases[] = {
        {"degrees moved into UTM metres", {"u.las", "u2.las", "g.las"}, {},
         {{2, {500000.0000, 3999997.9925, 500989.5896, 4000996.3050}}}, 0.01, {{0, 2}}, nullptr, nullptr},
        // Into a geographic system whose EPSG axes are latitude first: the
        // map still has longitude across.
        {"UTM metres moved into degrees", {"g.las", "u.las"}, {},
         {{1, {-93.000000000, 36.144717583, -92.988883006, 36.153733818}}}, 1e-8, {{0, 1}}, nullptr, nullptr},
        {"a tile of another system far on the ground", {"u.las", "u2.las", "zone16.las"}, {2},
         {{2, {541035.1631, 3985851.9311, 541196.1426, 3986853.1316}}}, 0.01, {},
         "zone16.las (entry 3, EPSG 32616, moved into the map's system): x 541035.16 to 541196.14, y 3985851.93 to "
         "3986853.13",
         nullptr},
        {"a tile whose system is not known stays in its own coordinates", {"u.las", "u2.las", "odd.las"}, {2}, {}, 0, {},
         "odd.las (entry 3, EPSG 12345; in its own coordinates: ProjectedCSTypeGeoKey names EPSG 12345, which PROJ's "
         "database does not hold): x 635000.00 to 636000.00, y 850000.00 to 851000.00",
         nullptr},
        // 133 km east and 3,149 km south: hypot(133000, 3149000) m.
        {"a tile the merge takes that declares no system", {"u.las", "u2.las", "bare.las"}, {2}, {}, 0, {}, nullptr,
         ZANDREL_WITH_PROJ ? " (entry 3) lies 3152 km from the other tiles as its own coordinates stand (it declares "
                             "no coordinate system): the merged box would span the gap"
                           : " (entry 3) lies 3152 km from the other tiles: the merged box would span the gap"},
        // 752,000 - 502,000 m.
        {"a stray in the same system", {"u.las", "u2.las", "stray.las"}, {2}, {}, 0, {},
         "stray.las (entry 3, EPSG 32615): x 752000.00 to 753000.00, y 4000000.00 to 4001000.00",
         " (entry 3) lies 250 km from the other tiles: the merged box would span the gap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const std::string &name : c.list) paths.push_back(dir / name);
        if (ZANDREL_WITH_PROJ) {
            expect_places(paths, c.far, c.moved, c.tolerance, c.overlapping);
        } else {
            std::vector<std::size_t> far = c.far;
            for (const auto &[i, box] : c.moved) far.push_back(i);
            std::sort(far.begin(), far.end());
            far.erase(std::unique(far.begin(), far.end()), far.end());
            expect_places(paths, far, {}, 0, {});
        }
        const LaidOut l = laid_out(paths);
        if (c.note && ZANDREL_WITH_PROJ) {
            const bool found = std::any_of(l.layout.notes.begin(), l.layout.notes.end(),
                                           [&](const tilemap::Note &n) { return n.text.text == c.note; });
            EXPECT_TRUE(found) << c.note;
        }
        if (c.warning) {
            const std::string findings = tilemap::findings_text(l.survey, l.map);
            EXPECT_TRUE(has_line(findings, "warning: " + paths.back() + c.warning)) << findings;
        }
    }
}

// Where cs2cs, PROJ's own program, puts a point of a system (an EPSG code
// or a WKT text): longitude and latitude in WGS 84.
std::array<double, 2> cs2cs_lon_lat(const std::string &system, double x, double y) {
    ScratchDir dir;
    char point[80];
    std::snprintf(point, sizeof point, "%.17g %.17g\n", x, y);
    write_text(dir / "point.txt", point);
    const RunResult r = run({"/usr/bin/cs2cs", "-d", "10", system, "EPSG:4326", dir / "point.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream out(r.out);
    double lat = NAN, lon = NAN;
    out >> lat >> lon;
    return {lon, lat};
}

// A tile of the index as GDAL reads it back into WGS 84 (ogr2ogr -t_srs
// EPSG:4326): its file and the points of its polygon, none without one.
struct IndexedTile {
    std::string file;
    std::vector<std::array<double, 2>> ring;
};

std::vector<IndexedTile> read_back_in_wgs84(const std::string &index) {
    const RunResult r = run({"/usr/bin/ogr2ogr", "-f", "CSV", "/vsistdout/", "-lco", "GEOMETRY=AS_WKT", "-t_srs",
                             "EPSG:4326", index, "-select", "file"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<IndexedTile> tiles;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);  // WKT,file
    while (std::getline(lines, line)) {
        IndexedTile t;
        const std::size_t comma = line.rfind(',');
        t.file = line.substr(comma + 1);
        if (line.rfind("\"POLYGON ((", 0) == 0) {
            std::string numbers = line.substr(11, line.find("))") - 11);
            std::replace(numbers.begin(), numbers.end(), ',', ' ');
            std::istringstream in(numbers);
            for (std::array<double, 2> q; in >> q[0] >> q[1];) t.ring.push_back(q);
        }
        tiles.push_back(t);
    }
    return tiles;
}

// The tile index as GDAL reads it: one feature a listed file, its box
// placed in WGS 84 as the polygon, names escaped and bytes that are no
// UTF-8 shown as \xNN, the system, the native box and the verdict as
// properties.
TEST(TilemapIndex, ReadBackByGdal) {
    if (access("/usr/bin/ogrinfo", X_OK) != 0) GTEST_SKIP() << "ogrinfo missing (Debian package gdal-bin)";
    if (!ZANDREL_WITH_PROJ) GTEST_SKIP() << "built without PROJ: the index keeps the files' own coordinates";
    ScratchDir dir;
    const double x = 500000, y = 4000000;
    // Three files in EPSG 26915 (one refused for its scale factors).
    const GeoKeys utm15 = projected(26915, 9001, "NAD83 / UTM zone 15N");
    write_file(dir / "a.las", in_system(tile(x, y, x + 100, y + 100, 0.01, x, y), utm15).bytes());
    write_file(dir / "b.las", in_system(tile(x + 100.25, y + 0.5, x + 200.75, y + 99.5, 0.01, x, y), utm15).bytes());
    write_file(dir / "mm.las", in_system(tile(x + 50, y + 20, x + 150.125, y + 80, 0.001, x, y), utm15).bytes());
    // The third name holds a quote, a backslash and a byte that is no UTF-8.
    write_text(dir / "list.txt", "a.las\nmm.las\nwe\"ird\\\xff.las\nb.las\n");
    const RunResult r = run({TILEMAP_EXE, "list.txt", "--geojson", "tiles.geojson"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.out;
    // Every tile with a box is placed: no note.
    EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;

    const RunResult summary = run({"/usr/bin/ogrinfo", "-al", "-so", dir / "tiles.geojson"});
    EXPECT_EQ(summary.status, 0) << summary.out;
    EXPECT_NE(summary.out.find("Feature Count: 4\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("Geometry: Polygon\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("GEOGCRS[\"WGS 84\""), std::string::npos) << summary.out;

    const RunResult all = run({"/usr/bin/ogrinfo", "-al", "-q", dir / "tiles.geojson"});
    EXPECT_EQ(all.status, 0);
    // Each feature's file, position, verdict, system and polygon, as GDAL
    // gives them.
    struct Expected {
        std::string file;
        const char *position, *verdict;
        const char *box_file;  // whose header gives the polygon; none: no geometry
    };
    const Expected expected[] = {{"a.las", "1", "taken", "a.las"},
                                 {"mm.las", "2", "refused", "mm.las"},
                                 {"we\"ird\\\\xFF.las", "3", "refused", nullptr},
                                 {"b.las", "4", "taken", "b.las"}};
    std::vector<std::string> features;
    for (std::size_t at = all.out.find("OGRFeature("); at != std::string::npos;) {
        const std::size_t next = all.out.find("OGRFeature(", at + 1);
        features.push_back(all.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_EQ(features.size(), 4u) << all.out;
    for (std::size_t k = 0; k < 4; ++k) {
        const Expected &e = expected[k];
        SCOPED_TRACE(e.file);
        const std::string &f = features[k];
        EXPECT_NE(f.find("  file (String) = " + e.file + "\n"), std::string::npos) << f;
        EXPECT_NE(f.find(std::string("  position (Integer) = ") + e.position + "\n"), std::string::npos) << f;
        EXPECT_NE(f.find(std::string("  verdict (String) = ") + e.verdict + "\n"), std::string::npos) << f;
        EXPECT_NE(f.find(e.box_file ? "  epsg (Integer) = 26915\n" : "  epsg (Integer) = (null)\n"), std::string::npos)
            << f;
        const std::size_t polygon = f.find("POLYGON ((");
        if (!e.box_file) {
            EXPECT_EQ(polygon, std::string::npos) << f;
            continue;
        }
        EXPECT_NE(f.find("  system (String) = EPSG 26915 (NAD83 / UTM zone 15N)\n"), std::string::npos) << f;
        EXPECT_NE(f.find("  units (String) = metres\n"), std::string::npos) << f;
        ASSERT_NE(polygon, std::string::npos) << f;
        // The native box as the header gives it; the ring, counter-clockwise
        // from the lower left corner, where cs2cs puts the header's corners
        // (to the index's 7 decimals).
        const LAS12Header h = header_of(read_file(dir / e.box_file));
        char native[200];
        std::snprintf(native, sizeof native, "  native_box (RealList) = (4:%.17g,%.17g,%.17g,%.17g)\n", field(h.MinX),
                      field(h.MinY), field(h.MaxX), field(h.MaxY));
        EXPECT_NE(f.find(native), std::string::npos) << native << f;
        if (access("/usr/bin/cs2cs", X_OK) != 0) continue;
        const double corners[5][2] = {{h.MinX, h.MinY}, {h.MaxX, h.MinY}, {h.MaxX, h.MaxY}, {h.MinX, h.MaxY},
                                      {h.MinX, h.MinY}};
        std::string ring = f.substr(polygon + 10, f.find("))", polygon) - polygon - 10);
        std::replace(ring.begin(), ring.end(), ',', ' ');
        std::istringstream numbers(ring);
        for (const auto &c : corners) {
            const std::array<double, 2> want = cs2cs_lon_lat("EPSG:26915", c[0], c[1]);
            double lon = 0, lat = 0;
            ASSERT_TRUE(numbers >> lon >> lat) << ring;
            EXPECT_NEAR(lon, want[0], 6e-8) << ring;
            EXPECT_NEAR(lat, want[1], 6e-8) << ring;
        }
        double extra = 0;
        EXPECT_FALSE(numbers >> extra) << "a tile of 100 m needs its corners alone: " << ring;
    }
}

// Real tiles placed on Earth, read back by GDAL into WGS 84: autzen in
// Oregon Lambert feet (EPSG 2994) and in UTM zone 10N (EPSG 26910) cover
// the same ground at Eugene, Oregon; thin1 and thin2 land where their keys
// put them, as GIS software reads the keys: their writer gave the false
// easting of Oregon Lambert in metres (400,000) while declaring feet, so
// they lie some 278 km east of the autzen tiles that hold the same points.
// One corner of each file agrees to a metre with cs2cs, given the system by
// its EPSG code, or for thin1 by a WKT text written here from its keys.
TEST(TilemapIndex, RealTilesLandWhereGisSoftwarePutsThem) {
    TESTDATA_OR_SKIP();
    if (access("/usr/bin/ogr2ogr", X_OK) != 0) GTEST_SKIP() << "ogr2ogr missing (Debian package gdal-bin)";
    if (access("/usr/bin/cs2cs", X_OK) != 0) GTEST_SKIP() << "cs2cs missing (Debian package proj-bin)";
    if (!ZANDREL_WITH_PROJ) GTEST_SKIP() << "built without PROJ: the index keeps the files' own coordinates";
    struct Case {
        const char *file;
        std::string system;  // for cs2cs
        double west, east, south, north;  // where every point of its polygon lies
    };
    const Case cases[] = {
        {"v12_f1_autzen106.las", "EPSG:2994", -123.10, -123.04, 44.03, 44.08},
        {"v12_f1_autzen106_gap787.las", "EPSG:26910", -123.10, -123.04, 44.03, 44.08},
        {"v12_f1_autzen1065.las", "EPSG:26910", -123.10, -123.04, 44.03, 44.08},
        {"v12_f3_thin1.las", kThinWkt, -119.65, -119.55, 44.05, 44.11},
        {"v12_f3_thin2.las", kThinWkt, -119.65, -119.55, 44.05, 44.11},
    };
    ScratchDir dir;
    std::string list;
    for (const Case &c : cases) list += data + "/" + c.file + "\n";
    write_text(dir / "list.txt", list);
    const RunResult r = run({TILEMAP_EXE, "list.txt", "--geojson", "tiles.geojson"}, dir.path().string());
    EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;
    const std::vector<IndexedTile> tiles = read_back_in_wgs84(dir / "tiles.geojson");
    ASSERT_EQ(tiles.size(), std::size(cases));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.file);
        EXPECT_EQ(tiles[i].file, data + "/" + c.file);
        ASSERT_EQ(tiles[i].ring.size(), 5u);
        for (const auto &[lon, lat] : tiles[i].ring) {
            EXPECT_TRUE(lon >= c.west && lon <= c.east) << lon;
            EXPECT_TRUE(lat >= c.south && lat <= c.north) << lat;
        }
        // The lower left corner, to a metre.
        const LAS12Header h = header_of(read_file(data + "/" + c.file));
        const std::array<double, 2> want = cs2cs_lon_lat(c.system, h.MinX, h.MinY);
        const double metre = 1.0 / 111000;
        EXPECT_NEAR(tiles[i].ring[0][1], want[1], metre);
        EXPECT_NEAR(tiles[i].ring[0][0], want[0], metre / std::cos(want[1] * M_PI / 180));
    }
}

// A tile whose system is not known is never placed where it is not: where
// other tiles are placed it has no geometry, and where none is, every tile
// keeps its own coordinates and the index names no system; the terminal
// and the feature's properties say why, each time.
TEST(TilemapIndex, TilesThatCannotBePlaced) {
    if (!ZANDREL_WITH_PROJ) GTEST_SKIP() << "built without PROJ: the index keeps the files' own coordinates";
    const GeoKeys utm15 = projected(26915, 9001, "NAD83 / UTM zone 15N");
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, LasFile>> files;
        std::vector<std::string> notes;                   // lines on the terminal
        std::vector<std::string> in_index;                // texts of the index
        bool native;                                      // polygons in the files' own coordinates
    };
    const std::vector<Case> cases = {
        {"a tile without a declaration among placed ones",
         {{"a.las", in_system(tile(500000, 4000000, 500100, 4000100), utm15)},
          {"b.las", tile(500100, 4000000, 500200, 4000100)}},
         {"note: the tile index does not place b.las on Earth: it declares no coordinate system"},
         {"\"unplaced\": \"it declares no coordinate system\"}, \"geometry\": null}", "\"unplaced\": null}"},
         false},
        {"no tile can be placed",
         {{"a.las", in_system(tile(500000, 4000000, 500100, 4000100), projected(12345))},
          {"b.las", tile(500100, 4000000, 500200, 4000100)}},
         {"note: no tile can be placed on Earth: the tile index keeps the files' own coordinates, without a "
          "coordinate system",
          "note: the tile index does not place a.las on Earth: ProjectedCSTypeGeoKey names EPSG 12345, which PROJ's "
          "database does not hold",
          "note: the tile index does not place b.las on Earth: it declares no coordinate system"},
         {"[[[500000.00, 4000000.00], [500100.00, 4000000.00], [500100.00, 4000100.00], [500000.00, 4000100.00], "
          "[500000.00, 4000000.00]]]",
          "\"system\": \"EPSG 12345\", \"epsg\": 12345, \"units\": \"metres\"",
          "\"unplaced\": \"it declares no coordinate system\"}, \"geometry\": {"},
         true},
        {"a geographic tile whose numbers are no degrees",
         {{"a.las", in_system(tile(500000, 4000000, 500100, 4000100), GeoKeys().code(1024, 2).code(2048, 4326))},
          {"b.las", in_system(tile(500000, 4000000, 500100, 4000100), utm15)}},
         {"note: the tile index does not place a.las on Earth: its box lies outside the longitudes and latitudes of "
          "its geographic system"},
         {"\"system\": \"EPSG 4326 (WGS 84)\""},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string list;
        for (const auto &[name, file] : c.files) {
            write_file(dir / name, file.bytes());
            list += name + "\n";
        }
        write_text(dir / "list.txt", list);
        const RunResult r = run({TILEMAP_EXE, "list.txt", "--geojson", "tiles.geojson"}, dir.path().string());
        std::size_t notes = 0;
        for (std::size_t at = r.out.find("note: "); at != std::string::npos; at = r.out.find("note: ", at + 1)) ++notes;
        EXPECT_EQ(notes, c.notes.size()) << r.out;
        for (const std::string &line : c.notes) EXPECT_TRUE(has_line(r.out, line)) << line << "\nin\n" << r.out;
        const Bytes bytes = read_file(dir / "tiles.geojson");
        const std::string index(bytes.begin(), bytes.end());
        for (const std::string &text : c.in_index) EXPECT_NE(index.find(text), std::string::npos) << text << "\nin\n" << index;
        EXPECT_EQ(index.find("\"crs\""), std::string::npos) << index;
        // Placed polygons are in degrees, kept ones in the files' numbers.
        EXPECT_EQ(index.find("[500000.00, 4000000.00]") != std::string::npos, c.native) << index;
    }
}

// 20,000 copies of one tile: every pair counted (20,000 x 19,999 / 2), the
// first 100 listed, in memory that grows with the list, not with the pairs
// (the peak resident set of 2,000 and 20,000 copies compared).
TEST(TilemapScale, CopiesOfOneTile) {
    ScratchDir dir;
    const Bytes copy = tile(500000, 4000000, 501000, 4001000).bytes();
    std::string list;
    for (int k = 0; k < 20000; ++k) {
        const std::string name = "copy" + std::to_string(k) + ".las";
        write_file(dir / name, copy);
        list += name + "\n";
        if (k + 1 == 2000) write_text(dir / "small.txt", list);
    }
    write_text(dir / "list.txt", list);
    const RunResult of_small = run({TILEMAP_EXE, "small.txt"}, dir.path().string());
    const RunResult of_all = run({TILEMAP_EXE, "list.txt"}, dir.path().string());
    EXPECT_EQ(of_small.status, 0);
    EXPECT_EQ(of_all.status, 0);
    const long small = of_small.peak_kib, large = of_all.peak_kib;
    ASSERT_GT(small, 0) << "no peak resident set measured";
    const std::string &out = of_all.out;
    EXPECT_TRUE(has_line(out, "20000 files, 100000 points in the files the merge takes; merged box x 500000.00 to "
                              "501000.00, y 4000000.00 to 4001000.00, z 100.00 to 100.04"));
    EXPECT_TRUE(has_line(out, "199990000 pairs of tiles overlap; the first 100 are listed above, and the table "
                              "counts each tile's"));
    EXPECT_TRUE(has_line(out, "the merge would take every file"));
    std::size_t warnings = 0;
    for (std::size_t at = out.find("\nwarning: "); at != std::string::npos; at = out.find("\nwarning: ", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 100u);
    EXPECT_NE(out.find("\n20000  copy19999.las "), std::string::npos);
    EXPECT_NE(out.find("100.04     19999  none    taken\n"), std::string::npos);
    // 18,000 more tiles may cost a few KiB each (names, headers, the table's
    // text); 180 million more pairs would cost gigabytes.
    EXPECT_LT(large - small, 18000L * 4) << "peak " << small << " KiB for 2,000 copies, " << large << " KiB for 20,000";
}

TEST(TilemapCommandLine, HelpVersionAndUsageErrors) {
    ScratchDir dir;
    const RunResult help = run({TILEMAP_EXE, "--help"}, dir.path().string());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tilemap LIST [--svg FILE] [--geojson FILE]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  --geojson FILE"), std::string::npos) << help.out;
    // The table's coordinate-system column, why the merge refuses a file,
    // and the warnings, as the manual page and the README give them.
    std::string flowing = help.out;
    std::replace(flowing.begin(), flowing.end(), '\n', ' ');
    for (const char *words : {"the coordinate system it declares", "no LAS file", "another version or format",
                              "other scale factors, offsets or record length", "fewer records than its header counts",
                              "GeoKeys that differ from those of the first file that has them",
                              "files the merge would warn about for their coordinate system"})
        EXPECT_NE(flowing.find(words), std::string::npos) << words << "\nin\n" << help.out;
    const RunResult version = run({TILEMAP_EXE, "--version"}, dir.path().string());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tilemap (Zandrel) ") + ZANDREL_VERSION + "\n");

    write_file(dir / "a.las", tile(0, 0, 10, 10).bytes());
    write_text(dir / "list.txt", "a.las\n");
    const struct {
        std::string arguments, error;
    } errors[] = {
        {"", "tilemap: no list named"},
        {"list.txt --svg", "tilemap: --svg needs a file name"},
        {"list.txt --geojson=", "tilemap: --geojson needs a file name"},
        {"list.txt --map x.svg", "tilemap: unknown option --map"},
        {"list.txt other.txt", "tilemap: one list at a time: list.txt and other.txt"},
        {"list.txt --svg a.svg --geojson a.svg", "tilemap: the map and the tile index need two files"},
        {"list.txt --geojson list.txt", "tilemap: the tile index list.txt is the list list.txt: tilemap never writes "
                                        "over what it reads"},
        {"list.txt --svg ./list.txt", "tilemap: the map ./list.txt is the list list.txt: tilemap never writes over "
                                      "what it reads"},
    };
    const Bytes list_before = read_file(dir / "list.txt");
    for (const auto &e : errors) {
        SCOPED_TRACE(e.arguments);
        const RunResult r = run({"/bin/sh", "-c", std::string(TILEMAP_EXE) + " " + e.arguments + " 2>&1"},
                                dir.path().string());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, e.error + "\nTry 'tilemap --help' for more information.\n");
    }
    EXPECT_EQ(read_file(dir / "list.txt"), list_before);
    EXPECT_FALSE(fs::exists(dir / "a.svg"));
}

TEST(Tilemap, NeverWritesALasFile) {
    ScratchDir dir;
    write_file(dir / "a.las", tile(0, 0, 10, 10).bytes());
    write_text(dir / "list.txt", "a.las\na.las\n");
    const Bytes before = read_file(dir / "a.las");
    for (const char *target : {"a.las", "map.LAS"}) {
        const RunResult r = run({TILEMAP_EXE, "list.txt", "--svg", target}, dir.path().string());
        EXPECT_EQ(r.status, 2) << target;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(dir / "a.las"), before);
    EXPECT_FALSE(fs::exists(dir / "map.LAS"));

    // A map named otherwise that leads to a LAS file outside the list.
    write_file(dir / "merged.las", tile(0, 0, 20, 20).bytes());
    const Bytes merged = read_file(dir / "merged.las");
    fs::create_symlink("merged.las", dir / "map.svg");
    const RunResult r = run({TILEMAP_EXE, "list.txt", "--svg", "map.svg"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "merged.las"), merged);
}

// The list, the tiles, the map and the index never take the descriptor of
// a closed standard stream, where the table would land.
TEST(Tilemap, AClosedStandardStreamNeverTakesItsFiles) {
    if (!have_strace()) GTEST_SKIP() << "strace missing (Debian package strace)";
    for (const std::vector<int> &closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        ScratchDir dir;
        write_file(dir / "a.las", tile(0, 0, 10, 10).bytes());
        write_file(dir / "b.las", tile(10, 0, 20, 10).bytes());
        write_text(dir / "list.txt", "a.las\nb.las\n");
        const TracedRun t = run_with_streams_closed(
            {TILEMAP_EXE, "list.txt", "--svg", "map.svg", "--geojson", "tiles.geojson"}, dir.path().string(), closed);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.onto_standard_streams, std::vector<std::string>{}) << t.trace;
        const Bytes svg = read_file(dir / "map.svg");
        EXPECT_EQ(std::string(svg.begin(), svg.begin() + 5), "<?xml");
    }
}

// A map or index whose name leads through links to a name ending in .las,
// a file yet to be made or an empty one: tilemap writes no .las file there.
TEST(Tilemap, NeverWritesALasFileThroughALink) {
    const struct {
        const char *what;
        const char *option;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        bool target_exists;
        std::string error;
    } cases[] = {
        {"a map linked to a new .las name", "--svg", {{"m.svg", "fresh.las"}}, false,
         "tilemap: the map m.svg leads to fresh.las: tilemap never writes a .las file"},
        {"a map linked to an empty .las file", "--svg", {{"m.svg", "fresh.las"}}, true,
         "tilemap: the map m.svg leads to fresh.las: tilemap never writes a .las file"},
        {"an index through two links, to another folder", "--geojson",
         {{"t.geojson", "u.geojson"}, {"u.geojson", "sub/fresh.LAS"}}, false,
         "tilemap: the tile index t.geojson leads to sub/fresh.LAS: tilemap never writes a .las file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        write_file(dir / "a.las", tile(0, 0, 10, 10).bytes());
        write_text(dir / "list.txt", "a.las\na.las\n");
        for (const auto &[name, target] : c.links) fs::create_symlink(target, dir / name);
        const std::string target = dir / c.links.back().second;
        if (c.target_exists) write_text(target, "");
        const RunResult r = run({"/bin/sh", "-c", std::string(TILEMAP_EXE) + " list.txt " + c.option + " " +
                                                      c.links.front().first + " 2>&1"},
                                dir.path().string());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.error + "\nTry 'tilemap --help' for more information.\n");
        EXPECT_EQ(fs::exists(target), c.target_exists);
        if (c.target_exists) {
            EXPECT_EQ(fs::file_size(target), 0u);
        }
    }
}

// A FIFO as the list: the merge refuses it, as it reads the list four times.
TEST(Tilemap, AFifoListIsRefusedAsTheMergeRefusesIt) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
    const RunResult r = run({TILEMAP_EXE, "list.txt"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

// A file's reasons come in the merge's order: its type, its fields, then
// its layout, the first of them the one the merge would print.
TEST(TilemapJudge, AFilesReasonsInTheMergesOrder) {
    ScratchDir dir;
    LasFile old_short = tile(20, 0, 30, 10);
    old_short.header.VersionMinor = 1;
    old_short.header.PointDataFormatID = 1;
    old_short.header.PointDataRecordLength = 28;
    old_short.records.resize(100);  // 5 records of 28 bytes need 140
    write_file(dir / "a.las", tile(0, 0, 10, 10).bytes());
    write_file(dir / "b.las", old_short.bytes());
    const RunResult r = tilemap(dir, {"a.las", "b.las"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("refused: LAS 1.1 format 1, unlike the first file's LAS 1.2 format 3; record length differs "
                         "from the first file's; holds fewer point records than its header counts\n"),
              std::string::npos)
        << r.out;
}

// The merge's warnings about the list (an output past the 32-bit size)
// before those about its files, as the merge prints them; the totals and
// the box are those of the header the merge would write.
TEST(TilemapJudge, TheListsWarningsFirstAndTheMergedHeadersBox) {
    ScratchDir dir;
    // Two tiles of 31,580,639 records of 34 bytes (holes after the first
    // five) behind 227-byte headers: 227 + 63,161,278 x 34 = 2,147,483,679
    // bytes, 2147.484 MB.
    const std::pair<const char *, LasFile> tiles[] = {
        {"a.las", in_system(tile(0, 0, 10, 10), projected(26915))}, {"b.las", tile(10, 0, 20, 10)}};
    for (const auto &[name, f] : tiles) {
        LasFile large = f;
        large.header.NumberOfPointReturns = 31580639;
        write_file(dir / name, large.bytes());
        fs::resize_file(dir / name, large.header.OffsetToData + 31580639ull * 34);
    }
    const RunResult r = tilemap(dir, {"a.las", "b.las"}, false);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t size = r.out.find("\nwarning: the merged file would be 2147.484 MB, beyond the 32-bit limit "
                                        "(2,147 MB)\n");
    const std::size_t system = r.out.find("\nwarning: b.las declares no coordinate system; it would be merged as if "
                                          "in that of a.las (" + named("EPSG 26915", "NAD83 / UTM zone 15N") + ")\n");
    EXPECT_NE(size, std::string::npos) << r.out;
    EXPECT_NE(system, std::string::npos) << r.out;
    EXPECT_LT(size, system);
    EXPECT_TRUE(has_line(r.out, "2 files, 63161278 points in the files the merge takes; merged box x 0.00 to 20.00, "
                                "y 0.00 to 10.00, z 100.00 to 100.04"))
        << r.out;

    // A taken file with an extent that is no number: the merged header keeps
    // the other files' value there and takes the file's others.
    ScratchDir nan_dir;
    LasFile nan = tile(10, 0, 30, 10);
    nan.header.MinY = std::nan("");
    write_file(nan_dir / "a.las", tile(0, 0, 10, 10).bytes());
    write_file(nan_dir / "nan.las", nan.bytes());
    const RunResult n = tilemap(nan_dir, {"a.las", "nan.las"}, false);
    EXPECT_EQ(n.status, 0) << n.out;
    EXPECT_TRUE(has_line(n.out, "2 files, 10 points in the files the merge takes; merged box x 0.00 to 30.00, y 0.00 "
                                "to 10.00, z 100.00 to 100.04"))
        << n.out;
}

// Names reach the terminal as the map shows them: a control character of a
// name is written as \xNN, never as itself.
TEST(Tilemap, NamesReachTheTerminalEscaped) {
    ScratchDir dir;
    const std::string hostile = "ctl\x01\x1b[2Jname.las";
    write_file(dir / hostile, tile(0, 0, 10, 10).bytes());
    write_file(dir / "b.las", tile(5, 0, 15, 10).bytes());
    const RunResult r = tilemap(dir, {hostile, "b.las"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x01'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1  ctl\\x01\\x1B[2Jname.las"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: ctl\\x01\\x1B[2Jname.las and b.las overlap"), std::string::npos) << r.out;
}

// Wherever tilemap prints a name or a citation, ESC and the C1 controls
// (CSI, C2 9B, is ESC [ to a terminal) are shown as \xNN: the table, the
// citations of the system column, the errors about the list and the
// command line.
TEST(Tilemap, ControlCharactersOfNamesAndCitationsAreShownEscaped) {
    const std::string csi = "\xc2\x9b", esc = "\x1b";
    const struct {
        const char *what;
        std::vector<std::pair<std::string, LasFile>> files;
        std::string list;  // the list file's text; none: no list written
        std::vector<std::string> args;
        std::string shown;  // must stand in standard output or error
    } cases[] = {
        {"a listed name with CSI",
         {{"t" + csi + "2J.las", tile(0, 0, 10, 10)}, {"b.las", tile(10, 0, 20, 10)}},
         "t" + csi + "2J.las\nb.las\n",
         {"list.txt"},
         "1  t\\xC2\\x9B2J.las  "},
        {"a citation with CSI",
         {{"a.las", in_system(tile(0, 0, 10, 10), projected(26915, 9001, "UTM" + csi + "2J"))},
          {"b.las", in_system(tile(10, 0, 20, 10), projected(26915))}},
         "a.las\nb.las\n",
         {"list.txt"},
         "(UTM\\xC2\\x9B2J)  "},
        {"a list that cannot be opened, named with ESC and CSI",
         {},
         "",
         {"gone" + esc + "[2J" + csi + ".txt"},
         "tilemap: cannot open the list gone\\x1B[2J\\xC2\\x9B.txt\n"},
        {"a second list named with ESC",
         {},
         "",
         {"list.txt", "x" + esc + "[2J.txt"},
         "tilemap: one list at a time: list.txt and x\\x1B[2J.txt\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto &[name, f] : c.files) write_file(dir / name, f.bytes());
        if (!c.list.empty()) write_text(dir / "list.txt", c.list);
        std::string command = std::string(TILEMAP_EXE);
        for (const std::string &a : c.args) command += " '" + a + "'";
        const RunResult r = run({"/bin/sh", "-c", command + " 2>&1"}, dir.path().string());
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(esc), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(csi), std::string::npos) << r.out;
    }
}

}  // namespace
