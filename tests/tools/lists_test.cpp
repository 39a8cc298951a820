// Lists as users make them, read by tilemap: the demo's grid of tiles, which
// adjoin without overlapping in one declared coordinate system, and a list
// saved by Notepad, which starts with a byte-order mark.
#include "test_support.h"

using namespace testing_support;

namespace {

RunResult tilemap(const ScratchDir &dir, const std::string &list) {
    return run({TILEMAP_EXE, list}, dir.path().string());
}

// The demo's own command line (scripts/demo_tiles.sh) makes the tiles.
TEST(DemoList, TheGridsTilesAdjoinWithoutOverlapping) {
    ScratchDir dir;
    const RunResult made =
        run({"/bin/bash", std::string(ZANDREL_SOURCE_DIR) + "/scripts/demo_tiles.sh", lasgen_exe(), "sample"},
            dir.path().string());
    ASSERT_EQ(made.status, 0);

    const RunResult r =
        run({TILEMAP_EXE, "sample/tiles.txt", "--geojson", "sample/tiles.geojson"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    // The tiles declare one system, so their index can be laid over other
    // layers: in WGS 84 where the build places tiles on Earth (EPSG 32611's
    // easting 500,000 is its meridian, -117), else in the tiles' own system.
    const Bytes bytes = read_file(dir / "sample/tiles.geojson");
    const std::string index(bytes.begin(), bytes.end());
    EXPECT_NE(index.find("\"epsg\": 32611"), std::string::npos) << index;
    if (ZANDREL_WITH_PROJ)
        EXPECT_NE(index.find("\"coordinates\": [[[-116.99999"), std::string::npos) << index;
    else
        EXPECT_NE(index.find("\"urn:ogc:def:crs:EPSG::32611\""), std::string::npos) << index;

    // Each tile fills its own cell of the 2 x 2 grid of 1 km, by its header.
    const double cell[4][2] = {{500000, 4000000}, {501000, 4000000}, {500000, 4001000}, {501000, 4001000}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const LAS12Header h = header_of(read_file(dir / ("sample/tile" + std::to_string(i + 1) + ".las")));
        const double low[2] = {h.MinX, h.MinY}, high[2] = {h.MaxX, h.MaxY};
        for (int a = 0; a < 2; ++a) {
            EXPECT_GE(low[a], cell[i][a]);
            EXPECT_LT(low[a], cell[i][a] + 1);
            EXPECT_LT(high[a], cell[i][a] + 1000);
            EXPECT_GT(high[a], cell[i][a] + 999);
        }
    }
}

TEST(NotepadList, TilemapSkipsTheByteOrderMark) {
    ScratchDir dir;
    for (const char *name : {"a.las", "b.las"}) {
        LasRecipe r;
        r.seed = name[0];
        write_file(dir / name, make_las(r).bytes());
    }
    write_text(dir / "list.txt", "\xEF\xBB\xBF" "a.las\r\nb.las\r\n");
    const RunResult r = tilemap(dir, "list.txt");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n1  a.las "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xEF\xBB\xBF"), std::string::npos) << r.out;
}

}  // namespace
