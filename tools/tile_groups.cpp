/*
 * Sorts a survey's drawable tiles into groups that lie far apart, picks the main group, and says
 * how far each other group lies. own_coordinates takes each tile's own box as its outline.
 * group_tiles splits those outlines with groups_apart and ranks the groups. units_of finds the
 * unit the main group is measured in, and distance_apart writes the gap between the main group and
 * a far group in that unit.
 */
#include "tile_groups.h"

#include "number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <tuple>

namespace tilemap {

namespace {

// The tiles in groups that lie far apart: a group splits where an empty
// band across it is more than twice as wide as the sum of its two sides'
// extents (each side's larger side), so that drawing both at one scale would
// shrink the larger side at least threefold. Sides that are points only
// never split.
std::vector<std::vector<std::size_t>> groups_apart(const std::vector<Rect> &boxes, std::vector<std::size_t> all) {
    // pending is a stack of groups still to test. A group that no cut splits moves to groups, so
    // each tile ends in exactly one group.
    std::vector<std::vector<std::size_t>> groups, pending;
    pending.push_back(std::move(all));
    while (!pending.empty()) {
        std::vector<std::size_t> group = std::move(pending.back());
        pending.pop_back();
        // Only the cut with the largest gap-to-sides ratio over both axes is taken in a round. Its
        // two halves go back on the stack, so they can split again.
        double best_ratio = 0;
        int best_axis = -1;
        double best_cut = 0;
        for (int a = 0; a < 2 && group.size() > 1; ++a) {
            std::sort(group.begin(), group.end(),
                      [&](std::size_t p, std::size_t q) { return boxes[p].min[a] < boxes[q].min[a]; });
            // The extent of the first k tiles and of the rest, for every k.
            const std::size_t n = group.size();
            // before[k] is the extent of the first k tiles in sort order, and after[k] the extent
            // of tiles k to n-1. At cut k, their sum is the two sides' extents.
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
            // reach is the furthest max among the tiles before k. A long early tile that overlaps
            // later ones therefore closes the band, and gap is only the truly empty space.
            double reach = boxes[group[0]].max[a];
            for (std::size_t k = 1; k < n; ++k) {
                const double gap = boxes[group[k]].min[a] - reach;
                const double sides = before[k] + after[k];
                // Example: unit squares at x 0..1 and 10..11 give gap 9 and sides 1 + 1 = 2; 9 >
                // 4, so the cut falls at 10. With the second square at 4..5, gap 3 is not above 4,
                // and there is no split.
                if (gap > 0 && sides > 0 && gap > 2 * sides && gap / sides > best_ratio) {
                    best_ratio = gap / sides;
                    best_axis = a;
                    best_cut = boxes[group[k]].min[a];
                }
                reach = std::max(reach, boxes[group[k]].max[a]);
            }
        }
        if (best_axis < 0) {
            // Sorting by index makes the result independent of the axis sorts, so group_tiles can
            // take front() as the group's lowest index.
            std::sort(group.begin(), group.end());
            groups.push_back(std::move(group));
            continue;
        }
        std::vector<std::size_t> low, high;
        // Tile k goes to high. Group[0] ends at or before reach, which is below the cut, so it
        // goes to low. Both halves are therefore non-empty and the loop ends.
        for (std::size_t i : group) (boxes[i].min[best_axis] < best_cut ? low : high).push_back(i);
        pending.push_back(std::move(low));
        pending.push_back(std::move(high));
    }
    return groups;
}

}  // namespace

bool MapCoordinates::moved_any() const {
    return std::find(placing.begin(), placing.end(), Placing::Moved) != placing.end();
}

MapCoordinates own_coordinates(const Survey &s) {
    MapCoordinates m;
    m.outlines.resize(s.tiles.size());
    m.placing.assign(s.tiles.size(), MapCoordinates::Placing::Own);
    m.why_own.resize(s.tiles.size());
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        // A tile without a box keeps an empty outline and is neither grouped nor drawn.
        if (!s.tiles[i].has_box()) continue;
        const Box b = s.tiles[i].box();
        Rect r;
        for (int a = 0; a < 2; ++a) r.min[a] = b.min[a], r.max[a] = b.max[a];
        m.outlines[i] = r;
    }
    return m;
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
    // Tuples compare in order: most tiles the merge takes (not refused), then most tiles, then
    // lowest first index. Groups are disjoint, so first indices differ and the choice is unique.
    const std::size_t main = static_cast<std::size_t>(std::max_element(rank.begin(), rank.end()) - rank.begin());
    found.main = groups[main];
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (g != main) found.far.push_back(groups[g]);
    // Vectors compare by their first element first. Because the groups are disjoint, the far
    // groups end up ordered by their lowest tile index.
    std::sort(found.far.begin(), found.far.end());
    return found;
}

namespace {

Units units_named(Units::Unit unit) {
    using Unit = Units::Unit;
    const std::string coordinate_units = "coordinate units";
    switch (unit) {
    case Unit::Metre: return {Unit::Metre, "metres", "m"};
    case Unit::Foot: return {Unit::Foot, "feet", "ft"};
    case Unit::UsSurveyFoot: return {Unit::UsSurveyFoot, "US survey feet", "US survey ft"};
    case Unit::Degree:
        return {Unit::Degree, "degrees", coordinate_units, "longitude", "latitude", true, true};
    case Unit::OtherAngle:
        return {Unit::OtherAngle, coordinate_units, coordinate_units, "longitude", "latitude", true, false};
    case Unit::Unknown: break;
    }
    return Units{};
}

}  // namespace

Units units_of(const Survey &s, const MapCoordinates &map, const std::vector<std::size_t> &main) {
    using Unit = Units::Unit;
    // If any main tile is not placed in its own system, its outline is in the map's system, so the
    // map's unit names the axes.
    if (map.unit && std::any_of(main.begin(), main.end(), [&](std::size_t i) {
            return map.placing[i] != MapCoordinates::Placing::Own;
        }))
        return units_named(*map.unit);
    // Unknown here: a linear unit the map does not name.
    std::optional<Unit> unit;
    for (std::size_t i : main) {
        const Tile &t = s.tiles[i];
        if (t.refused()) continue;
        std::optional<Unit> stated;
        if (t.system.geographic) {
            stated = t.system.degrees ? Unit::Degree : Unit::OtherAngle;
        } else {
            switch (t.system.units) {
            case kelvane::LinearUnits::Unstated: break;
            case kelvane::LinearUnits::Metre: stated = Unit::Metre; break;
            case kelvane::LinearUnits::Foot: stated = Unit::Foot; break;
            case kelvane::LinearUnits::UsSurveyFoot: stated = Unit::UsSurveyFoot; break;
            case kelvane::LinearUnits::Other: stated = Unit::Unknown; break;
            }
        }
        if (!stated) continue;
        // Two non-refused tiles stating different units give the default Units. Tiles with an
        // unstated linear unit are skipped and never conflict.
        if (unit && *unit != *stated) return Units{};
        unit = stated;
    }
    // If no tile states a unit, the result is units_named(Unknown), which returns the default
    // Units.
    return units_named(unit.value_or(Unit::Unknown));
}

Rect box_around(const std::vector<std::optional<Rect>> &outlines, const std::vector<std::size_t> &tiles) {
    // Needs a non-empty tiles list in which every outline is present. Including tiles[0] again in
    // the loop changes nothing.
    Rect r = *outlines[tiles[0]];
    for (std::size_t i : tiles)
        for (int a = 0; a < 2; ++a)
            r.min[a] = std::min(r.min[a], outlines[i]->min[a]), r.max[a] = std::max(r.max[a], outlines[i]->max[a]);
    return r;
}

namespace {

// A length to a tenth below 10 of its unit, whole above.
std::string length(double value, const char *unit) {
    char text[64];
    // Example: 2.345 gives "2.3 km" and 12.6 gives "13 km".
    std::snprintf(text, sizeof text, "%.*f %s", value < 10 ? 1 : 0, value, unit);
    return text;
}

// A length on the ground: metres up to a kilometre, then kilometres.
std::string metric(double metres) { return metres >= 1000 ? length(metres / 1000, "km") : length(metres, "m"); }

// Feet up to a mile, then miles.
std::string imperial(double feet) { return feet >= 5280 ? length(feet / 5280, "mi") : length(feet, "ft"); }

}  // namespace

std::string distance_apart(const std::vector<std::optional<Rect>> &outlines, const TileGroups &groups, std::size_t far,
                           const Units &units) {
    const Rect a = box_around(outlines, groups.main), b = box_around(outlines, groups.far[far]);
    double gap[2];
    // Each axis's gap is the empty space between the two boxes on it, or 0 where they overlap. The
    // distance is the diagonal between the nearest corners.
    for (int k = 0; k < 2; ++k) gap[k] = std::max({0.0, b.min[k] - a.max[k], a.min[k] - b.max[k]});
    switch (units.unit) {
    case Units::Unit::Metre: return metric(std::hypot(gap[0], gap[1]));
    case Units::Unit::Foot:
    case Units::Unit::UsSurveyFoot: return imperial(std::hypot(gap[0], gap[1]));
    case Units::Unit::Degree: {
        // On a sphere of the Earth's mean radius, the degrees of longitude
        // narrowed at the main group's middle latitude.
        constexpr double kMetresPerDegree = 6371008.8 * std::numbers::pi / 180;
        const double latitude = std::clamp(a.min[1] / 2 + a.max[1] / 2, -90.0, 90.0);
        // Example: at latitude 60, cos is 0.5, so a gap of 2 degrees of longitude and none of
        // latitude counts as 1 degree. That is about 111195 m, written as "111 km".
        return metric(kMetresPerDegree * std::hypot(gap[0] * std::cos(latitude * std::numbers::pi / 180), gap[1]));
    }
    case Units::Unit::OtherAngle:
    case Units::Unit::Unknown: break;
    }
    // For other angles or an unknown unit, the raw diagonal is rounded to a whole number of
    // coordinate units.
    return number_text::shortest(std::round(std::hypot(gap[0], gap[1]))) + " coordinate units";
}

}  // namespace tilemap
