// tilemap end to end: the table it prints for lists of tiles made to
// measure, its warnings and verdict, its exit status, and the map it draws,
// checked by tests/tools/check_map.py (XML, placement, rendered pixels).
#include "test_support.h"

#include <array>
#include <cmath>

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

RunResult tilemap(const ScratchDir &dir, const std::vector<std::string> &names, bool draw = true) {
    std::string list;
    for (const auto &n : names) list += n + "\n";
    write_text(dir / "list.txt", list);
    std::vector<std::string> argv = {TILEMAP_EXE, "list.txt"};
    if (draw) argv.insert(argv.end(), {"--svg", "map.svg"});
    return run(argv, dir.path().string());
}

// The map against the tiles: index, refused or not, and box, from the
// files' own headers; gaps are points of the map that no tile covers.
void expect_map(const ScratchDir &dir, const std::vector<std::pair<std::string, bool>> &drawn,
                const std::vector<std::array<double, 2>> &gaps = {}) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", std::string(ZANDREL_SOURCE_DIR) + "/tests/tools/check_map.py",
                                     dir / "map.svg", dir / "map.png"};
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i].first.empty()) continue;
        const LAS12Header h = header_of(read_file(dir / drawn[i].first));
        char tile_argument[256];
        std::snprintf(tile_argument, sizeof tile_argument, "%zu:%s:%s:%.17g:%.17g:%.17g:%.17g", i, drawn[i].second ? "refused" : "tile",
                      drawn[i].first.c_str(), field(h.MinX), field(h.MinY), field(h.MaxX), field(h.MaxY));
        argv.push_back(tile_argument);
    }
    for (const auto &g : gaps) argv.push_back("gap:" + std::to_string(g[0]) + ":" + std::to_string(g[1]));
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
              "#  file    version  format  points      min x      max x       min y       max y   min z   max z  merge\n"
              "1  sw.las      1.2       3       5  500000.00  500100.00  4000000.00  4000100.00  100.00  100.04  taken\n"
              "2  se.las      1.2       3       5  500100.00  500200.00  4000000.00  4000100.00  100.00  100.04  taken\n"
              "3  nw.las      1.2       3       5  500000.00  500100.00  4000100.00  4000200.00  100.00  100.04  taken\n"
              "4  ne.las      1.2       3       5  500100.00  500200.00  4000100.00  4000200.00  100.00  100.04  taken\n"
              "4 files, 20 points in the files the merge takes; merged box x 500000.00 to 500200.00, y 4000000.00 to "
              "4000200.00, z 100.00 to 100.04\n"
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
    };
    LasFile old_version = tile(20, 0, 30, 10);
    old_version.header.VersionMinor = 1;
    old_version.header.PointDataFormatID = 1;
    old_version.header.PointDataRecordLength = 28;
    LasFile other_scale = tile(30, 0, 40, 10, 0.001);
    LasFile empty = tile(0, 0, 10, 10);
    empty.records.clear();
    fit_header(empty);
    const std::vector<Case> cases = {
        {"overlapping tiles",
         {{"a.las", tile(0, 0, 100, 100)}, {"b.las", tile(90, 20, 190, 120)}, {"c.las", tile(190, 20, 290, 120)}},
         {"a.las", "b.las", "c.las"},
         0,
         {"warning: a.las and b.las overlap over x 90.00 to 100.00, y 20.00 to 100.00: points there may be merged "
          "twice",
          "the merge would take every file"},
         {{"a.las", false}, {"b.las", false}, {"c.las", false}},
         {{150, 5}}},
        {"a tile listed twice",
         {{"a.las", tile(0, 0, 100, 100)}, {"b.las", tile(100, 0, 200, 100)}},
         {"a.las", "b.las", "./a.las"},
         0,
         {"warning: ./a.las is listed twice (entries 1 and 3): its points would be merged twice",
          "3 files, 15 points in the files the merge takes; merged box x 0.00 to 200.00, y 0.00 to 100.00, z 100.00 "
          "to 100.04"},
         {{"a.las", false}, {"b.las", false}, {"a.las", false}},
         {}},
        {"refused files among good ones, every one reported",
         {{"a.las", tile(0, 0, 10, 10)}, {"old.las", old_version}, {"scale.las", other_scale},
          {"b.las", tile(10, 0, 20, 10)}},
         {"a.las", "old.las", "missing.las", "scale.las", "b.las"},
         1,
         // The columns are as wide as scale.las's three decimals make them.
         {"2  old.las          1.1       1       5   20.00   30.00   0.00   10.00  100.00  100.04  refused: LAS 1.1 "
          "format 1, unlike the first file's LAS 1.2 format 3; record length differs from the first file's",
          "3  missing.las        -       -       -       -       -      -       -       -       -  refused: cannot be "
          "opened: No such file or directory",
          "4  scale.las        1.2       3       5  30.000  40.000  0.000  10.000  100.00  100.04  refused: "
          "XScaleFactor, YScaleFactor differ from the first file's",
          "5  b.las            1.2       3       5   10.00   20.00   0.00   10.00  100.00  100.04  taken",
          "the merge would refuse the list: 3 of its files cannot be merged"},
         {{"a.las", false}, {"old.las", true}, {"", false}, {"scale.las", true}, {"b.las", false}},
         {}},
        {"files without points",
         {{"e.las", empty}, {"a.las", tile(0, 0, 10, 10)}},
         {"e.las", "a.las", "e.las"},
         0,
         {"1  e.las      1.2       3       0      -      -      -      -       -       -  taken, no points",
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto &[name, f] : c.files) write_file(dir / name, f.bytes());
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

// A list of 2,000 tiles draws every one of them, in place.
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
    expect_map(dir, drawn);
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
}

}  // namespace
