// lasgen: its help, its refusals, and tiles placed in their box so that the
// tiles of a grid adjoin without overlapping.
#include "test_support.h"

#include <cmath>

using namespace testing_support;

namespace {

RunResult lasgen(const ScratchDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), lasgen_exe());
    return run(args, dir.path().string());
}

TEST(Lasgen, HelpGoesToStandardOutputAndVersionStillNamesTheLasVersion) {
    ScratchDir dir;
    const RunResult help = lasgen(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: lasgen --out FILE [OPTION]...\n", 0), 0u) << help.out;
    for (const char *option : {"--tile-origin X,Y", "--tile-size S", "--version 1.0|1.1|1.2", "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    for (const char *version : {"1.0", "1.1", "1.2"}) {
        ASSERT_EQ(lasgen(dir, {"--out", "v.las", "--version", version, "--format", "1", "--points", "3"}).status, 0);
        const LAS12Header h = header_of(read_file(dir / "v.las"));
        EXPECT_EQ(int(h.VersionMajor), 1);
        EXPECT_EQ(int(h.VersionMinor), version[2] - '0');
    }
}

TEST(Lasgen, WrongOptionsAreNamedAndNothingIsWritten) {
    ScratchDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--out", "x.las", "--tile-origin", "0,0"},
        {"--out", "x.las", "--tile-size", "10"},
        {"--out", "x.las", "--tile-origin", "0", "--tile-size", "10"},
        {"--out", "x.las", "--tile-origin", "0,0", "--tile-size", "0"},
        {"--out", "x.las", "--tile-origin", "0.002,0", "--tile-size", "0.005"},
        {"--out", "x.las", "--tile-origin", "3e7,0", "--tile-size", "1000"},
        {"--out", "x.las", "--version", "1.3"},
        {"--out", "x.las", "--version"},
        {"--out", "x.las", "--format", "4"},
        {"--out", "x.las", "--points", "-1"},
        {"--out", "x.las", "--scale", "0.01,0,0.01"},
        {"--out", "x.las", "--frob"},
        {"--points", "3"},
    };
    for (const auto &args : cases) {
        const RunResult r = lasgen(dir, args);
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "x.las")) << args.back();
    }
}

// --epsg declares the system in a GeoTIFF key directory: the record and its
// keys, as the GeoTIFF format lays them out, read back byte by byte.
TEST(Lasgen, EpsgDeclaresAProjectedSystemInMetres) {
    ScratchDir dir;
    ASSERT_EQ(lasgen(dir, {"--out", "e.las", "--points", "2", "--epsg", "32611", "--vlr-bytes", "5"}).status, 0);
    const Bytes file = read_file(dir / "e.las");
    const LAS12Header h = header_of(file);
    EXPECT_EQ(field(h.NumberOfVariableLengthRecords), 2u);
    EXPECT_EQ(field(h.OffsetToData), 227u + 54 + 40 + 54 + 5);
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(file.at(at) | file.at(at + 1) << 8); };
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[229]), 16), std::string("LASF_Projection\0", 16));
    EXPECT_EQ(u16(245), 34735u);
    EXPECT_EQ(u16(247), 40u);
    const unsigned directory[20] = {1, 1, 0, 4, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32611, 3076, 0, 1, 9001};
    for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(u16(281 + 2 * k), directory[k]) << k;
    EXPECT_EQ(u16(321 + 18), 34737u);
    for (const char *code : {"0", "1023", "32767", "x"})
        EXPECT_EQ(lasgen(dir, {"--out", "f.las", "--epsg", code}).status, 2) << code;
}

// Every point of a tile lies in [X, X+S) by [Y, Y+S) of real coordinates,
// by the test's own reading of the records; the tile reaches each edge to
// within a few steps, so that tiles side by side leave no gap.
TEST(Lasgen, TilesPlaceTheirPointsInTheirBox) {
    const struct {
        double scale, offset[2], origin[2], size;
    } cases[] = {
        {0.01, {500000, 4000000}, {501000, 4001000}, 1000},
        {0.001, {0, 0}, {-50, -20}, 2.5},
        {1e-07, {-123, 44}, {-123.1, 44.05}, 0.01},
        {0.5, {0, 0}, {0.25, 10}, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.origin[0]);
        ScratchDir dir;
        char text[3][100];
        std::snprintf(text[0], sizeof text[0], "%.17g,%.17g,%.17g", c.scale, c.scale, c.scale);
        std::snprintf(text[1], sizeof text[1], "%.17g,%.17g,0", c.offset[0], c.offset[1]);
        std::snprintf(text[2], sizeof text[2], "%.17g,%.17g", c.origin[0], c.origin[1]);
        ASSERT_EQ(lasgen(dir, {"--out", "t.las", "--points", "5000", "--format", "0", "--scale", text[0], "--offset",
                               text[1], "--tile-origin", text[2], "--tile-size", std::to_string(c.size)})
                      .status,
                  0);
        const Bytes file = read_file(dir / "t.las");
        ASSERT_EQ(file.size(), 227u + 5000 * 20);
        double low[2] = {1e300, 1e300}, high[2] = {-1e300, -1e300};
        for (std::size_t at = 227; at < file.size(); at += 20)
            for (int a = 0; a < 2; ++a) {
                std::int32_t raw;
                std::memcpy(&raw, file.data() + at + 4 * a, 4);
                const double real = c.offset[a] + c.scale * raw;
                low[a] = std::min(low[a], real);
                high[a] = std::max(high[a], real);
            }
        const double step = c.scale, rounding = 1e-9 * std::max(1.0, std::fabs(c.origin[0]) + std::fabs(c.origin[1]));
        for (int a = 0; a < 2; ++a) {
            EXPECT_GE(low[a], c.origin[a] - rounding) << a;
            EXPECT_LT(high[a], c.origin[a] + c.size - rounding) << a;
            const double reach = std::max(3 * step, c.size / 100);
            EXPECT_LT(low[a], c.origin[a] + reach) << a;
            EXPECT_GT(high[a], c.origin[a] + c.size - step - reach) << a;
        }
    }
}

}  // namespace
