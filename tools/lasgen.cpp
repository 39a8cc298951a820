// lasgen: writes a synthetic LAS 1.0, 1.1 or 1.2 file of point format 0 to 3
// with pseudo-random points from a seed, and a header that tells the truth
// about them (counts by return, extents). Used by the demo, the tests and the
// benchmarks.
//
//   lasgen --out FILE [--version 1.0|1.1|1.2] [--format 0-3] [--points N]
//          [--scale X,Y,Z] [--offset X,Y,Z] [--tile-origin X,Y --tile-size S]
//          [--epsg CODE] [--vlr-bytes N] [--signature] [--seed S] [--sparse]
//   lasgen --help
//
// --version names the LAS version of the file written (scripts rely on it).
// Without a tile, raw X and Y lie anywhere from 0 to 9,999,999; with
// --tile-origin and --tile-size the points lie in the square [X, X+S) by
// [Y, Y+S) of real coordinates, so that the tiles of a grid adjoin without
// overlapping. --epsg CODE declares a projected coordinate system in metres
// by its EPSG code, in a GeoTIFF key directory record (34735). --vlr-bytes N
// adds one variable-length record (34737) with N payload bytes of text;
// --signature adds the LAS 1.0 point data start signature CC DD behind the
// VLRs; --sparse writes only the last record, leaving the others as a hole of
// zero bytes (for inputs of many gigabytes).
#include "Kelvane_LiDAR.h"
#include "file_io.h"
#include "las_core.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string out;
    int minor = 2;
    int format = 3;
    std::uint64_t points = 1000;
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0.0, 0.0, 0.0};
    bool tile = false;
    double tile_origin[2] = {0.0, 0.0};
    double tile_size = 0.0;
    unsigned epsg = 0;  // 0: none declared
    unsigned vlr_bytes = 0;
    bool signature = false;
    std::uint64_t seed = 1;
    bool sparse = false;
};

// The raw X and Y the points take: lowest value and how many values.
struct RawRange {
    std::int64_t low = 0;
    std::uint64_t count = 10000000;
};

void print_help() {
    std::printf(
        "Usage: lasgen --out FILE [OPTION]...\n"
        "Write a synthetic LAS file of pseudo-random points, with a header that tells\n"
        "the truth about them (counts by return, extents).\n"
        "\n"
        "  --out FILE                the file to write\n"
        "  --version 1.0|1.1|1.2     LAS version of the file (default 1.2)\n"
        "  --format 0-3              point data format (default 3)\n"
        "  --points N                number of points (default 1000)\n"
        "  --scale X,Y,Z             scale factors (default 0.01,0.01,0.01)\n"
        "  --offset X,Y,Z            offsets (default 0,0,0)\n"
        "  --tile-origin X,Y         with --tile-size: the points lie in [X, X+S) by\n"
        "  --tile-size S               [Y, Y+S), so that the tiles of a grid adjoin\n"
        "                            without overlapping (default: raw X and Y\n"
        "                            anywhere from 0 to 9999999)\n"
        "  --epsg CODE               declare the projected coordinate system of this\n"
        "                            EPSG code, in metres (GeoTIFF keys)\n"
        "  --vlr-bytes N             one variable-length record of N payload bytes\n"
        "  --signature               the LAS 1.0 point data start signature CC DD\n"
        "  --seed S                  seed of the points (default 1)\n"
        "  --sparse                  write only the last record; the others are a hole\n"
        "  --help                    display this help and exit\n"
        "\n"
        "lasgen has no --version option of its own: --version names the LAS version.\n");
}

[[noreturn]] void usage_error(const std::string &why) {
    std::cerr << "lasgen: " << why << "\nTry 'lasgen --help' for more information.\n";
    std::exit(2);
}

// Numbers separated by commas, count of them, nothing else.
void parse_numbers(const std::string &option, const char *text, double *out, int count) {
    const char *at = text;
    for (int k = 0; k < count; ++k) {
        char *end = nullptr;
        out[k] = std::strtod(at, &end);
        const char want = k + 1 < count ? ',' : '\0';
        if (end == at || *end != want || !std::isfinite(out[k]))
            usage_error(option + " takes " + (count == 1 ? "a number" : count == 2 ? "X,Y" : "X,Y,Z") + ", not '" +
                        text + "'");
        at = end + 1;
    }
}

std::uint64_t parse_count(const std::string &option, const char *text, std::uint64_t most) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || errno == ERANGE || n > most)
        usage_error(option + " takes a whole number from 0 to " + std::to_string(most) + ", not '" + text + "'");
    return n;
}

Options parse(int argc, char **argv) {
    Options o;
    bool has_origin = false, has_size = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") {
            print_help();
            std::exit(0);
        } else if (a == "--out") o.out = value();
        else if (a == "--version") {
            std::string v = value();
            if (v == "1.0") o.minor = 0;
            else if (v == "1.1") o.minor = 1;
            else if (v == "1.2") o.minor = 2;
            else usage_error("--version names the LAS version: 1.0, 1.1 or 1.2, not '" + v + "'");
        } else if (a == "--format") o.format = static_cast<int>(parse_count(a, value(), 3));
        else if (a == "--points") o.points = parse_count(a, value(), 0xFFFFFFFFull);
        else if (a == "--scale") parse_numbers(a, value(), o.scale, 3);
        else if (a == "--offset") parse_numbers(a, value(), o.offset, 3);
        else if (a == "--tile-origin") {
            parse_numbers(a, value(), o.tile_origin, 2);
            has_origin = true;
        } else if (a == "--tile-size") {
            parse_numbers(a, value(), &o.tile_size, 1);
            if (!(o.tile_size > 0)) usage_error("--tile-size must be more than 0");
            has_size = true;
        } else if (a == "--epsg") {
            const char *code = value();
            char *end = nullptr;
            const unsigned long n = std::strtoul(code, &end, 10);
            if (end == code || *end != '\0' || n < 1024 || n > 32766)
                usage_error("--epsg takes an EPSG code from 1024 to 32766, not '" + std::string(code) + "'");
            // The codes of geographic systems: their coordinates are angles,
            // which a projected system's keys in metres would misdeclare.
            if (n >= 4000 && n <= 4999)
                usage_error("--epsg takes a projected coordinate system, not the geographic EPSG " + std::string(code));
            o.epsg = static_cast<unsigned>(n);
        } else if (a == "--vlr-bytes") o.vlr_bytes = static_cast<unsigned>(parse_count(a, value(), 65535));
        else if (a == "--signature") o.signature = true;
        else if (a == "--seed") o.seed = parse_count(a, value(), ~0ull);
        else if (a == "--sparse") o.sparse = true;
        else usage_error("unknown option '" + a + "'");
    }
    if (o.out.empty()) usage_error("--out is required");
    if (has_origin != has_size) usage_error("--tile-origin and --tile-size go together");
    o.tile = has_origin;
    for (double scale : o.scale)
        if (!(scale > 0)) usage_error("scale factors must be more than 0");
    return o;
}

// The first whole raw value whose real coordinate is at least real, where
// a quotient within rounding of a whole number counts as that number.
std::int64_t first_raw_at_least(double real, double offset, double scale) {
    const double raw = (real - offset) / scale;
    const double near = std::round(raw);
    return static_cast<std::int64_t>(std::fabs(raw - near) <= 1e-6 ? near : std::ceil(raw));
}

// The raw values of one axis whose real coordinates lie in [origin, origin + size).
RawRange tile_range(double origin, double size, double offset, double scale, const char *axis) {
    const double most = 2147483647.0;
    const double from = (origin - offset) / scale, to = (origin + size - offset) / scale;
    if (!(from >= -most - 1 && to <= most + 1))
        usage_error(std::string("the tile's ") + axis + " lies beyond the 32-bit raw coordinates of this scale and offset");
    const std::int64_t low = first_raw_at_least(origin, offset, scale);
    const std::int64_t end = first_raw_at_least(origin + size, offset, scale);
    if (end <= low) usage_error(std::string("the tile holds no step of the ") + axis + " scale factor");
    return {low, static_cast<std::uint64_t>(end - low)};
}

// splitmix64: small, fast and the same on every platform.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

using kelvane::store_f64;
using kelvane::store_u16;
using kelvane::store_u32;

// One record: raw X and Y within their ranges, Z within 0 to 500,000,
// return number 1 to 5 of a pulse of up to 5 returns.
void make_record(Random &rnd, int format, const RawRange xy[2], std::uint64_t index, unsigned char *r) {
    std::memset(r, 0, kelvane::record_length_of_format(static_cast<unsigned>(format)));
    for (int a = 0; a < 2; ++a) {
        const std::int64_t raw = xy[a].low + static_cast<std::int64_t>(rnd.next() % xy[a].count);
        store_u32(r + 4 * a, static_cast<std::uint32_t>(static_cast<std::int32_t>(raw)));
    }
    store_u32(r + 8, rnd.below(500000));
    store_u16(r + 12, static_cast<std::uint16_t>(rnd.below(65536)));
    unsigned returns = 1 + rnd.below(5);
    unsigned number = 1 + rnd.below(returns);
    r[14] = static_cast<unsigned char>(number | (returns << 3) | (rnd.below(4) << 6));
    r[15] = static_cast<unsigned char>(rnd.below(32));
    r[16] = static_cast<unsigned char>(rnd.below(181) - 90);
    r[17] = static_cast<unsigned char>(rnd.below(256));
    store_u16(r + 18, static_cast<std::uint16_t>(rnd.below(65536)));
    std::size_t colour = 20;
    if (format == 1 || format == 3) {
        store_f64(r + 20, 1000.0 + static_cast<double>(index) * 1e-5);
        colour = 28;
    }
    if (format == 2 || format == 3)
        for (int c = 0; c < 3; ++c) store_u16(r + colour + 2 * c, static_cast<std::uint16_t>(rnd.below(65536)));
}

}  // namespace

int main(int argc, char **argv) {
    // Before anything is opened, so that the file written never becomes a
    // standard stream and takes a message.
    if (kelvane::io::open_missing_standard_streams() != 0) return 1;
    const Options o = parse(argc, argv);
    const std::size_t record_length = kelvane::record_length_of_format(static_cast<unsigned>(o.format));
    RawRange xy[2];
    if (o.tile)
        for (int a = 0; a < 2; ++a)
            xy[a] = tile_range(o.tile_origin[a], o.tile_size, o.offset[a], o.scale[a], a == 0 ? "X" : "Y");

    std::string vlr;
    std::uint16_t vlr_count = 0;
    if (o.epsg > 0) {
        // GeoTIFF key directory: version 1.1.0 and four keys, each held in
        // the directory itself: a projected model, pixels as areas, the
        // system's EPSG code, metres.
        const std::uint16_t keys[][2] = {{1024, 1}, {1025, 1}, {3072, static_cast<std::uint16_t>(o.epsg)}, {3076, 9001}};
        std::string directory(8 * (1 + std::size(keys)), '\0');
        unsigned char *d = reinterpret_cast<unsigned char *>(directory.data());
        const std::uint16_t head[4] = {1, 1, 0, static_cast<std::uint16_t>(std::size(keys))};
        for (int k = 0; k < 4; ++k) store_u16(d + 2 * k, head[k]);
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            const std::uint16_t entry[4] = {keys[k][0], 0, 1, keys[k][1]};
            for (int w = 0; w < 4; ++w) store_u16(d + 8 * (k + 1) + 2 * w, entry[w]);
        }
        vlr += kelvane::vlr_bytes("LASF_Projection", 34735, "GeoKeyDirectoryTag", directory);
        ++vlr_count;
    }
    if (o.vlr_bytes > 0) {
        Random fill{o.seed ^ 0x5EEDull};
        std::string payload(o.vlr_bytes, ' ');
        for (char &c : payload) c = static_cast<char>(' ' + fill.below(95));
        // GeoTIFF ASCII parameters
        vlr += kelvane::vlr_bytes("LASF_Projection", 34737, "lasgen test record", payload);
        ++vlr_count;
    }
    const std::uint32_t offset_to_data =
        static_cast<std::uint32_t>(kelvane::kHeaderBytes + vlr.size() + (o.signature ? 2 : 0));

    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "lasgen: cannot create " << o.out << "\n";
        return 1;
    }
    out.seekp(offset_to_data);

    kelvane::PointScan scan;
    Random rnd{o.seed};
    std::vector<unsigned char> block;
    const std::uint64_t block_records = (1u << 20) / record_length;
    if (o.sparse && o.points > 0) {
        // Records of zero bytes in a hole, then one real last record.
        std::vector<unsigned char> zero(record_length, 0);
        scan.add(zero.data(), 1, record_length);
        scan.records = o.points - 1;
        block.resize(record_length);
        make_record(rnd, o.format, xy, o.points - 1, block.data());
        scan.add(block.data(), 1, record_length);
        out.seekp(static_cast<std::streamoff>(offset_to_data + (o.points - 1) * record_length));
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(record_length));
    } else {
        for (std::uint64_t done = 0; done < o.points;) {
            const std::uint64_t n = std::min(block_records, o.points - done);
            block.resize(n * record_length);
            for (std::uint64_t k = 0; k < n; ++k) make_record(rnd, o.format, xy, done + k, block.data() + k * record_length);
            scan.add(block.data(), n, record_length);
            out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size()));
            done += n;
        }
    }

    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    initialize_header12(&h);
    h.VersionMinor = static_cast<std::uint8_t>(o.minor);
    std::memcpy(h.SystemIdentifier, "lasgen", 7);
    h.FileCreationDay = 1;
    h.FileCreationYear = 2026;
    h.OffsetToData = offset_to_data;
    h.NumberOfVariableLengthRecords = vlr_count;
    h.PointDataFormatID = static_cast<std::uint8_t>(o.format);
    h.PointDataRecordLength = static_cast<std::uint16_t>(record_length);
    h.XScaleFactor = o.scale[0];
    h.YScaleFactor = o.scale[1];
    h.ZScaleFactor = o.scale[2];
    h.XOffset = o.offset[0];
    h.YOffset = o.offset[1];
    h.ZOffset = o.offset[2];
    scan.apply(h);
    if (o.points == 0) h.MaxX = h.MinX = h.MaxY = h.MinY = h.MaxZ = h.MinZ = 0.0;  // as real writers leave them

    unsigned char head[kelvane::kHeaderBytes];
    kelvane::encode_header(h, head);
    out.seekp(0);
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    out.write(vlr.data(), static_cast<std::streamsize>(vlr.size()));
    if (o.signature) out.write("\xCC\xDD", 2);
    out.close();
    if (!out) {
        std::cerr << "lasgen: failed to write " << o.out << "\n";
        return 1;
    }
    return 0;
}
