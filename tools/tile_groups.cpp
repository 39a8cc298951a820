#include "tile_groups.h"

#include <algorithm>
#include <tuple>

namespace tilemap {

namespace {

// The tiles in groups that lie far apart: a group splits where an empty
// band across it is more than twice as wide as the sum of its two sides'
// extents (each side's larger side), so that drawing both at one scale would
// shrink the larger side at least threefold. Sides that are points only
// never split.
std::vector<std::vector<std::size_t>> groups_apart(const std::vector<Rect> &boxes, std::vector<std::size_t> all) {
    std::vector<std::vector<std::size_t>> groups, pending;
    pending.push_back(std::move(all));
    while (!pending.empty()) {
        std::vector<std::size_t> group = std::move(pending.back());
        pending.pop_back();
        double best_ratio = 0;
        int best_axis = -1;
        double best_cut = 0;
        for (int a = 0; a < 2 && group.size() > 1; ++a) {
            std::sort(group.begin(), group.end(),
                      [&](std::size_t p, std::size_t q) { return boxes[p].min[a] < boxes[q].min[a]; });
            // The extent of the first k tiles and of the rest, for every k.
            const std::size_t n = group.size();
            std::vector<double> before(n + 1, 0), after(n + 1, 0);
            Rect run = boxes[group[0]];
            auto extent = [](const Rect &r) { return std::max(r.max[0] - r.min[0], r.max[1] - r.min[1]); };
            auto widen = [](Rect &r, const Rect &b) {
                for (int k = 0; k < 2; ++k) r.min[k] = std::min(r.min[k], b.min[k]), r.max[k] = std::max(r.max[k], b.max[k]);
            };
            for (std::size_t k = 1; k <= n; ++k) {
                widen(run, boxes[group[k - 1]]);
                before[k] = extent(run);
            }
            run = boxes[group[n - 1]];
            for (std::size_t k = n; k-- > 0;) {
                widen(run, boxes[group[k]]);
                after[k] = extent(run);
            }
            double reach = boxes[group[0]].max[a];
            for (std::size_t k = 1; k < n; ++k) {
                const double gap = boxes[group[k]].min[a] - reach;
                const double sides = before[k] + after[k];
                if (gap > 0 && sides > 0 && gap > 2 * sides && gap / sides > best_ratio) {
                    best_ratio = gap / sides;
                    best_axis = a;
                    best_cut = boxes[group[k]].min[a];
                }
                reach = std::max(reach, boxes[group[k]].max[a]);
            }
        }
        if (best_axis < 0) {
            std::sort(group.begin(), group.end());
            groups.push_back(std::move(group));
            continue;
        }
        std::vector<std::size_t> low, high;
        for (std::size_t i : group) (boxes[i].min[best_axis] < best_cut ? low : high).push_back(i);
        pending.push_back(std::move(low));
        pending.push_back(std::move(high));
    }
    return groups;
}

}  // namespace

std::vector<std::optional<Rect>> map_outlines(const Survey &s) {
    std::vector<std::optional<Rect>> outlines(s.tiles.size());
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        if (!s.tiles[i].has_box()) continue;
        const Box b = s.tiles[i].box();
        Rect r;
        for (int a = 0; a < 2; ++a) r.min[a] = b.min[a], r.max[a] = b.max[a];
        outlines[i] = r;
    }
    return outlines;
}

TileGroups group_tiles(const Survey &s, const std::vector<std::optional<Rect>> &outlines) {
    TileGroups found;
    std::vector<Rect> boxes(outlines.size());
    std::vector<std::size_t> drawable;
    for (std::size_t i = 0; i < outlines.size(); ++i) {
        if (!outlines[i]) continue;
        boxes[i] = *outlines[i];
        drawable.push_back(i);
    }
    if (drawable.empty()) return found;
    std::vector<std::vector<std::size_t>> groups = groups_apart(boxes, drawable);
    std::vector<std::tuple<std::size_t, std::size_t, std::ptrdiff_t>> rank;  // larger is better
    for (const std::vector<std::size_t> &group : groups) {
        const auto taken = std::count_if(group.begin(), group.end(), [&](std::size_t i) { return !s.tiles[i].refused(); });
        rank.emplace_back(taken, group.size(), -static_cast<std::ptrdiff_t>(group.front()));
    }
    const std::size_t main = static_cast<std::size_t>(std::max_element(rank.begin(), rank.end()) - rank.begin());
    found.main = groups[main];
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (g != main) found.far.push_back(groups[g]);
    std::sort(found.far.begin(), found.far.end());
    return found;
}

}  // namespace tilemap
