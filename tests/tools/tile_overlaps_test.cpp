// The overlap count of tilemap against a plain loop over every pair, on
// random boxes whose bounds come from a few values (so that edges touch, boxes
// repeat and some have no width or height), with entries left out and files
// listed more than once.
#include "tile_overlaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using tilemap::Footprint;

// The rule as the test reads it: open intervals that meet on both axes, and
// boxes with some width and height.
bool share_area(const tilemap::Rect &a, const tilemap::Rect &b) {
    for (int k = 0; k < 2; ++k)
        if (!(a.min[k] < a.max[k] && b.min[k] < b.max[k] && a.min[k] < b.max[k] && b.min[k] < a.max[k])) return false;
    return true;
}

bool pair_counts(const std::vector<Footprint> &e, std::size_t i, std::size_t j) {
    return e[i].counted && e[j].counted && e[i].file != e[j].file && share_area(e[i].box, e[j].box);
}

std::vector<Footprint> random_entries(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const double values[] = {-3.0, -0.0, 0.0, 1.0, 2.0, 2.5, 4.0, 7.0, 1e6, 1e6 + 0.01};
    auto value = [&] { return values[rng() % std::size(values)]; };
    std::vector<Footprint> e(n);
    for (std::size_t i = 0; i < n; ++i) {
        e[i].counted = rng() % 10 != 0;
        e[i].file = i;
        for (int k = 0; k < 2; ++k) {
            double a = value(), b = value();
            if (rng() % 8 != 0 && b < a) std::swap(a, b);  // now and then a box upside down
            e[i].box.min[k] = a, e[i].box.max[k] = b;
        }
        // A file listed again: mostly the same box, now and then another.
        if (i > 0 && rng() % 6 == 0) {
            const std::size_t earlier = rng() % i;
            e[i].file = e[earlier].file;
            if (rng() % 3 != 0) e[i].box = e[earlier].box;
        }
    }
    return e;
}

TEST(TileOverlaps, CountsEqualThoseOfAPlainLoop) {
    for (std::size_t n : {0, 1, 2, 3, 10, 60, 400, 1500}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("n " + std::to_string(n) + ", seed " + std::to_string(seed));
            const std::vector<Footprint> e = random_entries(n, seed);
            std::vector<std::uint64_t> expected(n, 0);
            std::vector<std::pair<std::size_t, std::size_t>> pairs;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j)
                    if (pair_counts(e, i, j)) ++expected[i], ++expected[j], pairs.emplace_back(i, j);

            const tilemap::OverlapCounts counts = tilemap::count_overlaps(e);
            EXPECT_EQ(counts.of, expected);
            EXPECT_EQ(counts.pairs, pairs.size());
            for (std::size_t most : {0, 1, 7, 100, 100000}) {
                const auto first = tilemap::first_overlapping_pairs(e, counts, most);
                const std::vector<std::pair<std::size_t, std::size_t>> want(
                    pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(std::min(most, pairs.size())));
                EXPECT_EQ(first, want) << "most " << most;
            }
        }
    }
}

// The area covered twice against cells of the grid that every box's edges
// make: a cell is covered by two or more files' boxes (each file's first
// counted entry), counted by a plain loop, exactly where a rectangle found lies over
// it; the rectangles found do not overlap, and their edges are edges of the
// boxes.
TEST(TileOverlaps, AreaCoveredTwiceEqualsThatOfAPlainLoop) {
    for (std::size_t n : {0, 1, 2, 3, 10, 60, 300}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("n " + std::to_string(n) + ", seed " + std::to_string(seed));
            const std::vector<Footprint> e = random_entries(n, seed);
            const std::vector<tilemap::Rect> found = tilemap::covered_twice(e);
            std::vector<double> edges[2];
            for (const Footprint &f : e)
                for (int k = 0; k < 2; ++k) edges[k].push_back(f.box.min[k]), edges[k].push_back(f.box.max[k]);
            for (auto &v : edges) {
                std::sort(v.begin(), v.end());
                v.erase(std::unique(v.begin(), v.end()), v.end());
            }
            for (const tilemap::Rect &r : found)
                for (int k = 0; k < 2; ++k) {
                    EXPECT_LT(r.min[k], r.max[k]);
                    EXPECT_TRUE(std::binary_search(edges[k].begin(), edges[k].end(), r.min[k]));
                    EXPECT_TRUE(std::binary_search(edges[k].begin(), edges[k].end(), r.max[k]));
                }
            for (std::size_t a = 0; a < found.size(); ++a)
                for (std::size_t b = a + 1; b < found.size(); ++b)
                    EXPECT_FALSE(share_area(found[a], found[b])) << a << " and " << b;
            for (std::size_t i = 0; i + 1 < edges[0].size(); ++i)
                for (std::size_t j = 0; j + 1 < edges[1].size(); ++j) {
                    const double x = (edges[0][i] + edges[0][i + 1]) / 2, y = (edges[1][j] + edges[1][j + 1]) / 2;
                    auto inside = [&](const tilemap::Rect &r) {
                        return r.min[0] < x && x < r.max[0] && r.min[1] < y && y < r.max[1];
                    };
                    std::vector<std::size_t> seen, files;
                    for (const Footprint &f : e) {
                        if (!f.counted || !share_area(f.box, f.box)) continue;
                        if (std::find(seen.begin(), seen.end(), f.file) != seen.end()) continue;
                        seen.push_back(f.file);
                        if (inside(f.box)) files.push_back(f.file);
                    }
                    const bool twice = files.size() >= 2;
                    EXPECT_EQ(std::any_of(found.begin(), found.end(), inside), twice) << "at " << x << ", " << y;
                }
        }
    }
}

TEST(TileOverlaps, CopiesOfOneTile) {
    // 3,000 entries of one box: the first file listed three times, then
    // 2,997 copies, which make 2,997 × 2,996 / 2 pairs among themselves and
    // meet each of the three entries of the first file.
    std::vector<Footprint> e(3000);
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = {true, {{10, 20}, {30, 40}}, i};
    e[1].file = e[2].file = 0;
    const tilemap::OverlapCounts counts = tilemap::count_overlaps(e);
    EXPECT_EQ(counts.pairs, 2997u * 2996u / 2 + 3u * 2997u);
    EXPECT_EQ(counts.of[0], 2997u);
    EXPECT_EQ(counts.of[5], 2996u + 3u);
    const auto first = tilemap::first_overlapping_pairs(e, counts, 4);
    const std::vector<std::pair<std::size_t, std::size_t>> want = {{0, 3}, {0, 4}, {0, 5}, {0, 6}};
    EXPECT_EQ(first, want);
    // They all cover the one box.
    const std::vector<tilemap::Rect> area = tilemap::covered_twice(e);
    ASSERT_EQ(area.size(), 1u);
    EXPECT_EQ(std::vector<double>({area[0].min[0], area[0].min[1], area[0].max[0], area[0].max[1]}),
              std::vector<double>({10, 20, 30, 40}));
}

}  // namespace
