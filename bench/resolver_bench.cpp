// What the resolver of coordinate systems costs a merge list: 10,000 tiles
// whose declarations are the same bytes as the first file's (judged
// without PROJ), the same tiles under ten citations (ten resolutions, one
// description), and the first resolution of a run, which opens PROJ's
// database. Declarations are built here as the module's reader gives them.
#include "crs_resolver.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kTiles = 10000;

// EPSG 26915 (NAD83 / UTM zone 15N) in metres under a citation, as writers
// store it.
kelvane::CrsDeclaration utm15(const std::string &citation) {
    kelvane::CrsDeclaration d;
    d.state = kelvane::CrsDeclaration::State::Declared;
    auto code = [&d](std::uint16_t id, std::uint16_t value) {
        kelvane::GeoKey k;
        k.id = id;
        k.code = value;
        d.keys.push_back(k);
    };
    code(1024, 1);
    code(1025, 1);
    kelvane::GeoKey text;
    text.id = 1026;
    text.location = kelvane::kGeoAsciiParamsRecord;
    text.text = citation + "|";
    d.keys.push_back(text);
    code(2054, 9102);
    code(3072, 26915);
    code(3076, 9001);
    return d;
}

// Every tile compared with the first, as the merge's check compares them.
void compare_all(benchmark::State &state, const std::vector<kelvane::CrsDeclaration> &tiles) {
    for (auto _ : state) {
        geo::Resolver resolver;
        int same = 0;
        for (const kelvane::CrsDeclaration &d : tiles)
            same += resolver.compare(tiles.front(), d).outcome == geo::Comparison::Outcome::Same;
        if (same != static_cast<int>(tiles.size())) state.SkipWithError("a tile was not the same system");
        benchmark::DoNotOptimize(same);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tiles.size()));
}

void BM_tiles_with_the_same_bytes(benchmark::State &state) {
    compare_all(state, std::vector<kelvane::CrsDeclaration>(kTiles, utm15("NAD83 / UTM zone 15N")));
}

void BM_tiles_under_ten_citations(benchmark::State &state) {
    std::vector<kelvane::CrsDeclaration> tiles;
    for (std::size_t k = 0; k < kTiles; ++k) tiles.push_back(utm15("UTM 15N, writer " + std::to_string(k % 10)));
    compare_all(state, tiles);
}

void BM_first_resolution(benchmark::State &state) {
    const kelvane::CrsDeclaration d = utm15("NAD83 / UTM zone 15N");
    for (auto _ : state) {
        geo::Resolver resolver;
        benchmark::DoNotOptimize(resolver.resolve(d).system);
    }
}

}  // namespace

BENCHMARK(BM_tiles_with_the_same_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tiles_under_ten_citations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_first_resolution)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
