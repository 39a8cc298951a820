// lasgen: its help, its refusals, and tiles placed in their box so that the
// tiles of a grid adjoin without overlapping.
#include "test_support.h"
#include "traced_opens.h"

#include <cmath>
#include <fcntl.h>

using namespace testing_support;

namespace {

// Puts the lasgen executable in front of the arguments and runs it in the scratch folder, so
// relative names such as v.las land inside that folder.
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
    // For each version, the minor number written into the header is the digit after the dot: for
    // "1.2", version[2] - '0' gives 2.
    for (const char *version : {"1.0", "1.1", "1.2"}) {
        ASSERT_EQ(lasgen(dir, {"--out", "v.las", "--version", version, "--format", "1", "--points", "3"}).status, 0);
        const LAS12Header h = header_of(read_file(dir / "v.las"));
        EXPECT_EQ(int(h.VersionMajor), 1);
        EXPECT_EQ(int(h.VersionMinor), version[2] - '0');
    }
}

// Each refusal must end with status 2, leave standard output empty, print exactly one named
// problem plus the help hint, and create no x.las.
TEST(Lasgen, WrongOptionsAreNamedAndNothingIsWritten) {
    ScratchDir dir;
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--tile-origin", "0,0"}, "--tile-origin and --tile-size go together"},
        {{"--tile-size", "10"}, "--tile-origin and --tile-size go together"},
        {{"--tile-origin", "0", "--tile-size", "10"}, "--tile-origin takes X,Y, not '0'"},
        {{"--tile-origin", "0,0", "--tile-size", "1,2"}, "--tile-size takes a number, not '1,2'"},
        {{"--tile-origin", "0,0", "--tile-size", "0"}, "--tile-size must be more than 0"},
        {{"--tile-origin", "0.002,0", "--tile-size", "0.005"}, "the tile holds no step of the X scale factor"},
        {{"--tile-origin", "3e7,0", "--tile-size", "1000"},
         "the tile's X lies beyond the 32-bit raw coordinates of this scale and offset"},
        {{"--version", "1.3"}, "--version names the LAS version: 1.0, 1.1 or 1.2, not '1.3'"},
        {{"--version"}, "--version needs a value"},
        {{"--format", "4"}, "--format takes a whole number from 0 to 3, not '4'"},
        {{"--points", "-1"}, "--points takes a whole number from 0 to 4294967295, not '-1'"},
        {{"--scale", "0.01,0,0.01"}, "scale factors must be more than 0"},
        {{"--offset", "1,2"}, "--offset takes X,Y,Z, not '1,2'"},
        {{"--epsg", "32767"}, "--epsg takes an EPSG code from 1024 to 32766, not '32767'"},
        {{"--epsg", "1023"}, "--epsg takes an EPSG code from 1024 to 32766, not '1023'"},
        {{"--epsg", "utm"}, "--epsg takes an EPSG code from 1024 to 32766, not 'utm'"},
        {{"--epsg", "4326"}, "--epsg takes a projected coordinate system, not the geographic EPSG 4326"},
        {{"--frob"}, "unknown option '--frob'"},
    };
    const std::string err_path = dir / ".stderr";
    // Handed to run, which calls it before lasgen starts; a failed open or dup2 ends with 97, so
    // that status points at the redirection and not at lasgen.
    auto stderr_to_file = [&] {
        const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(97);
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {lasgen_exe(), "--out", "x.las"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args, dir.path().string(), stderr_to_file);
        EXPECT_EQ(r.status, 2) << c.problem;
        EXPECT_EQ(r.out, "");
        // O_TRUNC empties the file on each run, so this read holds only the current case's
        // message.
        const Bytes err = read_file(err_path);
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  "lasgen: " + c.problem + "\nTry 'lasgen --help' for more information.\n");
        EXPECT_FALSE(fs::exists(dir / "x.las")) << c.problem;
    }
    // Tried on its own because every case above adds --out x.las.
    const RunResult no_out = run({lasgen_exe(), "--points", "3"}, dir.path().string(), stderr_to_file);
    EXPECT_EQ(no_out.status, 2);
    const Bytes err = read_file(err_path);
    EXPECT_EQ(std::string(err.begin(), err.end()), "lasgen: --out is required\nTry 'lasgen --help' for more information.\n");
}

// --epsg declares the system in a GeoTIFF key directory: the record and its
// keys, as the GeoTIFF format lays them out, read back byte by byte.
TEST(Lasgen, EpsgDeclaresAProjectedSystemInMetres) {
    ScratchDir dir;
    ASSERT_EQ(lasgen(dir, {"--out", "e.las", "--points", "2", "--epsg", "32611", "--vlr-bytes", "5"}).status, 0);
    const Bytes file = read_file(dir / "e.las");
    const LAS12Header h = header_of(file);
    EXPECT_EQ(field(h.NumberOfVariableLengthRecords), 2u);
    // One 54-byte record header, 20 two-byte values of the key directory (40 bytes), a second
    // 54-byte record header and 5 bytes of payload follow the 227-byte header.
    EXPECT_EQ(field(h.OffsetToData), 227u + 54 + 40 + 54 + 5);
    // Reads a little-endian 16-bit value at a byte offset; at() throws rather than reading past a
    // short file.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(file.at(at) | file.at(at + 1) << 8); };
    // The first record header begins at 227; its two reserved bytes put the 16-byte user ID at
    // 229, the record ID at 245 and the payload length at 247.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[229]), 16), std::string("LASF_Projection\0", 16));
    EXPECT_EQ(u16(245), 34735u);
    EXPECT_EQ(u16(247), 40u);
    // Four directory header values, the last giving 4 keys, then four keys of four values each:
    // key ID, location 0 (value held inline), count 1, value.
    const unsigned directory[20] = {1, 1, 0, 4, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32611, 3076, 0, 1, 9001};
    for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(u16(281 + 2 * k), directory[k]) << k;
    // The second record starts at 281 + 40 = 321, and its ID lies 18 bytes in.
    EXPECT_EQ(u16(321 + 18), 34737u);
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
        // %.17g gives each double back exactly, so lasgen and the decoding below use the same
        // scale and offset.
        std::snprintf(text[0], sizeof text[0], "%.17g,%.17g,%.17g", c.scale, c.scale, c.scale);
        std::snprintf(text[1], sizeof text[1], "%.17g,%.17g,0", c.offset[0], c.offset[1]);
        std::snprintf(text[2], sizeof text[2], "%.17g,%.17g", c.origin[0], c.origin[1]);
        ASSERT_EQ(lasgen(dir, {"--out", "t.las", "--points", "5000", "--format", "0", "--scale", text[0], "--offset",
                               text[1], "--tile-origin", text[2], "--tile-size", std::to_string(c.size)})
                      .status,
                  0);
        const Bytes file = read_file(dir / "t.las");
        // Format 0 records are 20 bytes, and with no variable-length records the data starts right
        // at 227.
        ASSERT_EQ(file.size(), 227u + 5000 * 20);
        double low[2] = {1e300, 1e300}, high[2] = {-1e300, -1e300};
        for (std::size_t at = 227; at < file.size(); at += 20)
            for (int a = 0; a < 2; ++a) {
                std::int32_t raw;
                // X and Y are the first two 32-bit fields of a record; memcpy reads them whatever
                // their alignment.
                std::memcpy(&raw, file.data() + at + 4 * a, 4);
                // In the first case a raw X of 100000 gives 500000 + 0.01 * 100000 = 501000,
                // exactly the tile's origin.
                const double real = c.offset[a] + c.scale * raw;
                low[a] = std::min(low[a], real);
                high[a] = std::max(high[a], real);
            }
        // The slack grows with the size of the coordinates: in the first case it is 1e-9 * (501000
        // + 4001000), about 0.0045.
        const double step = c.scale, rounding = 1e-9 * std::max(1.0, std::fabs(c.origin[0]) + std::fabs(c.origin[1]));
        for (int a = 0; a < 2; ++a) {
            EXPECT_GE(low[a], c.origin[a] - rounding) << a;
            // The upper edge is open, so a point exactly at X+S would belong to the next tile.
            EXPECT_LT(high[a], c.origin[a] + c.size - rounding) << a;
            // Either three steps or a hundredth of the tile: 10 for the first case, 1e-4 for the
            // third (size 0.01, scale 1e-7).
            const double reach = std::max(3 * step, c.size / 100);
            EXPECT_LT(low[a], c.origin[a] + reach) << a;
            // The highest point that fits in the box lies one step below X+S, so the reach is
            // measured from there.
            EXPECT_GT(high[a], c.origin[a] + c.size - step - reach) << a;
        }
    }
}

// The file written never takes the descriptor of a closed standard stream.
TEST(Lasgen, AClosedStandardStreamNeverTakesTheFileWritten) {
    // The trace needs strace at /usr/bin/strace, and the test is skipped where it is missing.
    if (!have_strace()) GTEST_SKIP() << "strace missing (Debian package strace)";
    // Standard output closed alone, then all three streams closed.
    for (const std::vector<int> &closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        ScratchDir dir;
        const TracedRun t = run_with_streams_closed({lasgen_exe(), "--out", "x.las", "--points", "10"},
                                                    dir.path().string(), closed);
        EXPECT_EQ(t.status, 0);
        // An empty list means no file in the folder was opened onto descriptor 0, 1 or 2; the full
        // trace is shown on failure.
        EXPECT_EQ(t.onto_standard_streams, std::vector<std::string>{}) << t.trace;
        // With no variable-length records, the file is the 227-byte header plus ten records of 34
        // bytes each.
        EXPECT_EQ(read_file(dir / "x.las").size(), 227u + 10 * 34);
    }
}

}  // namespace
