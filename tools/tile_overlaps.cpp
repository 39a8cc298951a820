#include "tile_overlaps.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace tilemap {

namespace {

bool has_area(const Rect &r) { return r.min[0] < r.max[0] && r.min[1] < r.max[1]; }

using Point = std::array<double, 2>;

// For each query q, how many points p lie at or below it on both
// coordinates (p[0] <= q[0] and p[1] <= q[1]): a sweep over the first
// coordinate that adds the points to a Fenwick tree over the ranks of the
// second.
std::vector<std::uint64_t> dominated(std::vector<Point> points, const std::vector<Point> &queries) {
    std::sort(points.begin(), points.end());
    std::vector<double> seconds(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) seconds[k] = points[k][1];
    std::sort(seconds.begin(), seconds.end());
    seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
    std::vector<std::uint64_t> tree(seconds.size() + 1, 0);

    std::vector<std::size_t> order(queries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return queries[a][0] < queries[b][0]; });
    std::vector<std::uint64_t> counts(queries.size(), 0);
    std::size_t added = 0;
    for (std::size_t q : order) {
        for (; added < points.size() && points[added][0] <= queries[q][0]; ++added) {
            const std::size_t rank = static_cast<std::size_t>(
                std::lower_bound(seconds.begin(), seconds.end(), points[added][1]) - seconds.begin());
            for (std::size_t k = rank + 1; k < tree.size(); k += k & (~k + 1)) ++tree[k];
        }
        // Points whose second coordinate is at most the query's: the ranks
        // below the first value above it.
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(seconds.begin(), seconds.end(), queries[q][1]) - seconds.begin());
        for (; k > 0; k -= k & (~k + 1)) counts[q] += tree[k];
    }
    return counts;
}

// How many of the other boxes overlap each box; every box has some area.
// A box j misses box i when it lies wholly left of i (j.max x <= i.min x),
// wholly right, below or above. Left and right exclude each other, as do
// below and above, so the boxes that miss i are those left, right, below or
// above, less those left and below, left and above, right and below, right
// and above, which are counted twice: four counts on sorted bounds and four
// dominance counts.
std::vector<std::uint64_t> count_among(const std::vector<Rect> &boxes) {
    const std::size_t n = boxes.size();
    std::vector<std::uint64_t> misses(n, 0);
    for (int a = 0; a < 2; ++a) {
        std::vector<double> mins(n), maxs(n);
        for (std::size_t k = 0; k < n; ++k) mins[k] = boxes[k].min[a], maxs[k] = boxes[k].max[a];
        std::sort(mins.begin(), mins.end());
        std::sort(maxs.begin(), maxs.end());
        for (std::size_t k = 0; k < n; ++k) {
            // Before: max <= this min; after: min >= this max.
            misses[k] += static_cast<std::uint64_t>(std::upper_bound(maxs.begin(), maxs.end(), boxes[k].min[a]) - maxs.begin());
            misses[k] += static_cast<std::uint64_t>(mins.end() - std::lower_bound(mins.begin(), mins.end(), boxes[k].max[a]));
        }
    }
    // Each corner as a dominance count: "after" on an axis is "before" on
    // the negated axis (negation is exact).
    for (const bool after_x : {false, true}) {
        for (const bool after_y : {false, true}) {
            std::vector<Point> points(n), queries(n);
            for (std::size_t k = 0; k < n; ++k) {
                const Rect &b = boxes[k];
                points[k] = {after_x ? -b.min[0] : b.max[0], after_y ? -b.min[1] : b.max[1]};
                queries[k] = {after_x ? -b.max[0] : b.min[0], after_y ? -b.max[1] : b.min[1]};
            }
            const std::vector<std::uint64_t> twice = dominated(std::move(points), queries);
            for (std::size_t k = 0; k < n; ++k) misses[k] -= twice[k];
        }
    }
    std::vector<std::uint64_t> counts(n);
    for (std::size_t k = 0; k < n; ++k) counts[k] = n - 1 - misses[k];
    return counts;
}

// How many boxes cover each of n stretches of y, with a range added to
// at once: each node keeps what was added to its whole range and the least
// and the most count within it.
class DepthTree {
public:
    explicit DepthTree(std::size_t n) : n_(n), added_(4 * n, 0), least_(4 * n, 0), most_(4 * n, 0) {}
    // Adds by to the stretches [from, to).
    void add(std::size_t from, std::size_t to, int by) { add(1, 0, n_, from, to, by); }
    // The runs of stretches covered at least `depth` times, as spans of y
    // (ys[k] to ys[k + 1] is stretch k), adjoining runs joined.
    void runs(int depth, const std::vector<double> &ys, std::vector<std::pair<double, double>> &out) const {
        runs(1, 0, n_, 0, depth, ys, out);
    }

private:
    void add(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to, int by) {
        if (to <= lo || hi <= from) return;
        if (from <= lo && hi <= to) {
            added_[node] += by, least_[node] += by, most_[node] += by;
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        add(2 * node, lo, mid, from, to, by);
        add(2 * node + 1, mid, hi, from, to, by);
        least_[node] = added_[node] + std::min(least_[2 * node], least_[2 * node + 1]);
        most_[node] = added_[node] + std::max(most_[2 * node], most_[2 * node + 1]);
    }
    void runs(std::size_t node, std::size_t lo, std::size_t hi, int above, int depth, const std::vector<double> &ys,
              std::vector<std::pair<double, double>> &out) const {
        if (most_[node] + above < depth) return;
        if (least_[node] + above >= depth) {
            if (!out.empty() && out.back().second == ys[lo])
                out.back().second = ys[hi];
            else
                out.emplace_back(ys[lo], ys[hi]);
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        runs(2 * node, lo, mid, above + added_[node], depth, ys, out);
        runs(2 * node + 1, mid, hi, above + added_[node], depth, ys, out);
    }
    std::size_t n_;
    std::vector<int> added_, least_, most_;
};

}  // namespace

bool overlap(const Rect &a, const Rect &b) {
    for (int k = 0; k < 2; ++k)
        if (!(std::max(a.min[k], b.min[k]) < std::min(a.max[k], b.max[k]))) return false;
    return true;
}

OverlapCounts count_overlaps(const std::vector<Footprint> &entries) {
    OverlapCounts result;
    result.of.assign(entries.size(), 0);
    std::vector<std::size_t> taking;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].counted && has_area(entries[k].box)) taking.push_back(k);
    std::vector<Rect> boxes(taking.size());
    for (std::size_t k = 0; k < taking.size(); ++k) boxes[k] = entries[taking[k]].box;
    const std::vector<std::uint64_t> all = count_among(boxes);
    for (std::size_t k = 0; k < taking.size(); ++k) result.of[taking[k]] = all[k];

    // Entries of one file do not overlap each other: count them among
    // themselves and take them off.
    std::vector<std::size_t> by_file = taking;
    std::stable_sort(by_file.begin(), by_file.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].file < entries[b].file; });
    for (std::size_t start = 0, end; start < by_file.size(); start = end) {
        for (end = start + 1; end < by_file.size() && entries[by_file[end]].file == entries[by_file[start]].file;) ++end;
        if (end - start < 2) continue;
        std::vector<Rect> own;
        for (std::size_t k = start; k < end; ++k) own.push_back(entries[by_file[k]].box);
        const std::vector<std::uint64_t> among = count_among(own);
        for (std::size_t k = start; k < end; ++k) result.of[by_file[k]] -= among[k - start];
    }
    for (std::uint64_t c : result.of) result.pairs += c;
    result.pairs /= 2;
    return result;
}

std::vector<std::pair<std::size_t, std::size_t>> first_overlapping_pairs(const std::vector<Footprint> &entries,
                                                                         const OverlapCounts &counts,
                                                                         std::size_t most) {
    // An entry that overlaps something but yields no pair of its own has all
    // its partners before it, each of which has already yielded the pair
    // with it; so fewer than `most` scans yield nothing before `most` pairs
    // are found.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < entries.size() && pairs.size() < most; ++i) {
        if (counts.of[i] == 0) continue;
        for (std::size_t j = i + 1; j < entries.size() && pairs.size() < most; ++j)
            if (entries[j].counted && entries[j].file != entries[i].file && overlap(entries[i].box, entries[j].box))
                pairs.emplace_back(i, j);
    }
    return pairs;
}

std::vector<Rect> covered_twice(const std::vector<Footprint> &entries) {
    // One box a file: the entries of a file listed again cover it once.
    std::vector<Rect> boxes;
    std::vector<std::size_t> files;
    for (const Footprint &e : entries)
        if (e.counted && has_area(e.box)) files.push_back(e.file);
    std::sort(files.begin(), files.end());
    std::vector<bool> seen(files.size(), false);
    for (const Footprint &e : entries) {
        if (!e.counted || !has_area(e.box)) continue;
        const std::size_t k = static_cast<std::size_t>(std::lower_bound(files.begin(), files.end(), e.file) - files.begin());
        if (seen[k]) continue;
        seen[k] = true;
        boxes.push_back(e.box);
    }
    if (boxes.size() < 2) return {};

    std::vector<double> ys;
    for (const Rect &b : boxes) ys.push_back(b.min[1]), ys.push_back(b.max[1]);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    struct Edge {
        double x;
        int by;  // +1 where a box starts, -1 where it ends
        std::size_t from, to;
    };
    std::vector<Edge> edges;
    for (const Rect &b : boxes) {
        const auto rank = [&](double y) {
            return static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin());
        };
        edges.push_back({b.min[0], 1, rank(b.min[1]), rank(b.max[1])});
        edges.push_back({b.max[0], -1, rank(b.min[1]), rank(b.max[1])});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.x < b.x; });

    // The runs covered twice stay open while they stay the same; a change
    // closes them at the edge's x and opens the new ones there.
    DepthTree depths(ys.size() - 1);
    std::vector<Rect> found;
    std::vector<std::pair<double, double>> open, now;
    double open_from = 0;
    for (std::size_t k = 0; k < edges.size();) {
        const double x = edges[k].x;
        for (; k < edges.size() && edges[k].x == x; ++k) depths.add(edges[k].from, edges[k].to, edges[k].by);
        now.clear();
        depths.runs(2, ys, now);
        if (now == open) continue;
        for (const auto &[y0, y1] : open) found.push_back({{open_from, y0}, {x, y1}});
        open.swap(now);
        open_from = x;
    }
    return found;
}

}  // namespace tilemap
