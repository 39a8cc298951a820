#include "map_layout.h"

#include "number_text.h"
#include "output_text.h"
#include "tile_groups.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <tuple>

namespace tilemap {

using output_text::base_name;
using output_text::count_of;
using output_text::shown;

// Halves first, so that no difference of two finite coordinates overflows.
double Projection::x(double v) const { return left + (v / 2 - lo_x / 2) * 2 * scale; }
double Projection::y(double v) const { return top + (hi_y / 2 - v / 2) * 2 * scale; }
Area Projection::area(const Rect &r) const { return {x(r.min[0]), y(r.max[1]), x(r.max[0]), y(r.min[1])}; }

namespace {

// Sizes in px, on a map whose main group of tiles is drawn kSide wide or
// high, or up to kMostGrowth times as large where that lets each tile hold
// its number.
constexpr double kSide = 1000, kMostGrowth = 4;
constexpr double kLeastFrame = 160;  // the frame's least width and height inside its padding
constexpr double kPad = 14;          // between the outermost tiles and the frame
constexpr double kFarPad = 32;       // the same, with room for arrows to far tiles
// An arrow to far tiles: a head and a shaft, twice as long as wide, so that
// its direction reads at a glance.
constexpr double kArrowLength = 24, kArrowHead = 10, kArrowHalfHead = 5.5, kArrowHalfShaft = 2;
constexpr double kMargin = 20;  // around the page
constexpr double kFrameTop = 64;
constexpr double kMarkerBelow = 3;  // a tile narrower or lower than this is drawn as a marker
constexpr double kMarkerRadius = 3.5;
constexpr double kLeastOverlap = 2;   // overlaps are drawn at least this wide and high
constexpr double kTracedOverlap = 8;  // tile outlines are traced again over overlaps this large
constexpr double kSmallText = 11, kLegendText = 12, kTitleText = 16;
constexpr double kKeyRow = 15;
constexpr std::size_t kKeyColumns = 8;  // a longer key is left out
constexpr std::size_t kFarLines = 8;  // far groups named one a line under the map

// A round step of 1, 2 or 5 times a power of ten, kept as its two parts so
// that tick values are computed without drift.
struct Step {
    int mantissa = 1, exponent = 0;
    double size() const { return mantissa * std::pow(10.0, exponent); }
    double value(double k) const {
        return exponent >= 0 ? k * mantissa * std::pow(10.0, exponent) : k * mantissa / std::pow(10.0, -exponent);
    }
    void grow() {
        if (mantissa == 1)
            mantissa = 2;
        else if (mantissa == 2)
            mantissa = 5;
        else
            mantissa = 1, ++exponent;
    }
};

Step step_at_most(double most) {
    Step s;
    s.exponent = static_cast<int>(std::floor(std::log10(most)));
    for (int m : {5, 2, 1})
        if (m * std::pow(10.0, s.exponent) <= most) {
            s.mantissa = m;
            return s;
        }
    s.mantissa = 1;
    return s;
}

struct TickValue {
    double value;
    std::string text;
};

// Ticks over [from, to] on a step that leaves each label room: step px
// wide at least `room(widest label)`.
std::vector<TickValue> ticks(double from, double to, double scale, const std::function<double(double)> &room) {
    std::vector<TickValue> found;
    if (!(to > from) || !std::isfinite(to - from) || !(scale > 0)) return found;
    Step step = step_at_most((to - from) / 40);
    for (int tries = 0; tries < 40; ++tries, step.grow()) {
        found.clear();
        double widest = 0;
        const double first = std::ceil(from / step.size()), last = std::floor(to / step.size());
        if (!std::isfinite(first) || !std::isfinite(last)) break;
        if (last - first > 200) continue;
        for (double k = first; k <= last; ++k) {
            const double v = step.value(k);
            found.push_back({v, number_text::coordinate(v, step.size())});
            widest = std::max(widest, text_width(found.back().text, kSmallText));
        }
        if (step.size() * scale >= room(widest)) return found;
    }
    found.clear();
    return found;
}

// Names listed after a heading, as many as fit a line of the legend.
std::string name_list(const std::vector<std::string> &names) {
    std::string text;
    std::size_t shown_names = 0;
    for (const std::string &n : names) {
        const std::string name = shown(base_name(n));
        if (shown_names > 0 && text.size() + name.size() > 110) break;
        text += (shown_names++ ? ", " : "") + name;
    }
    if (shown_names < names.size()) text += " and " + std::to_string(names.size() - shown_names) + " more";
    return text;
}

// Where a far group's arrow stands: the frame's edge, and its direction on
// the page, from the main group's centre towards the group.
struct Aim {
    Edge edge;
    double ux, uy;
    std::string name;  // its label: the first file's name, and how many more
};

class Layout {
public:
    Layout(const Survey &s, const MapCoordinates &map, const std::string &title)
        : s_(s), map_(map), outlines_(map.outlines), title_(title), groups_(group_tiles(s, outlines_)),
          units_(units_of(s, map, groups_.main)) {
        boxes_.resize(outlines_.size());
        for (std::size_t i = 0; i < outlines_.size(); ++i)
            if (outlines_[i]) boxes_[i] = *outlines_[i];
    }
    MapLayout run();

private:
    Rect around(const std::vector<std::size_t> &tiles) const { return box_around(outlines_, tiles); }
    bool is_marker(const Area &a) const { return a.width() < kMarkerBelow || a.height() < kMarkerBelow; }
    // Adds a text outside the map's frame, which the page then holds.
    Text outside(double x, double y, double size, Anchor anchor, const std::string &text);
    void find_places();
    double growth(double scale) const;
    void aim_arrows(double half_width, double half_height);
    void frame_and_scale();
    void tiles();
    void overlaps();
    void arrows();
    void labels();
    void axes();
    double key(double top);
    void legend(double top);
    void notes(double y);

    const Survey &s_;
    const MapCoordinates &map_;
    const std::vector<std::optional<Rect>> &outlines_;
    const std::string &title_;
    const TileGroups groups_;
    const Units units_;
    std::vector<Rect> boxes_;
    std::vector<Aim> aims_;
    std::vector<Place> places_;  // of the tiles drawn to scale
    double lo_[2] = {0, 0}, hi_[2] = {0, 0};
    Area content_;  // the main group's box on the page
    std::vector<TickValue> x_ticks_, y_ticks_;
    // The numbers used as labels, by their first tile, and what the key says of each.
    std::vector<std::pair<std::size_t, std::string>> numbered_;
    std::size_t shared_boxes_ = 0, shared_files_ = 0;  // boxes that several files share, and those files
    std::size_t unlabelled_ = 0;
    bool key_left_out_ = false;
    Space space_;
    double right_ = 0, bottom_ = 0;  // how far the page's content reaches
    MapLayout m_;
};

Text Layout::outside(double x, double y, double size, Anchor anchor, const std::string &text) {
    Text t = set_text(x, y, size, anchor, text);
    right_ = std::max(right_, t.area.x1);
    bottom_ = std::max(bottom_, t.area.y1);
    return t;
}

// Each far group's direction from the main group's centre, and the edge of
// a frame of the given half sizes (about that centre) where the line
// towards it leaves the frame.
void Layout::aim_arrows(double half_width, double half_height) {
    for (const std::vector<std::size_t> &group : groups_.far) {
        const Rect r = around(group);
        // In halves and quarters, so that no sum or difference overflows;
        // north up, so y turns down the page.
        const double wx = (r.min[0] / 4 + r.max[0] / 4) - (lo_[0] / 4 + hi_[0] / 4);
        const double wy = (lo_[1] / 4 + hi_[1] / 4) - (r.min[1] / 4 + r.max[1] / 4);
        const double length = std::hypot(wx, wy);
        const double ux = length > 0 ? wx / length : 1, uy = length > 0 ? wy / length : 0;
        // On a tie, the top or bottom edge, whose band holds a label without widening.
        const Edge edge = std::fabs(ux) * half_height > std::fabs(uy) * half_width ? (ux > 0 ? Edge::Right : Edge::Left)
                                                                                     : (uy > 0 ? Edge::Bottom : Edge::Top);
        const std::string name = shown(base_name(s_.tiles[group[0]].name)) +
                                 (group.size() > 1 ? " and " + std::to_string(group.size() - 1) + " more" : "");
        aims_.push_back({edge, ux, uy, name});
    }
}

void Layout::frame_and_scale() {
    lo_[0] = lo_[1] = std::numeric_limits<double>::infinity();
    hi_[0] = hi_[1] = -std::numeric_limits<double>::infinity();
    for (std::size_t i : groups_.main)
        for (int a = 0; a < 2; ++a) lo_[a] = std::min(lo_[a], boxes_[i].min[a]), hi_[a] = std::max(hi_[a], boxes_[i].max[a]);
    // One scale on both axes, north up; coordinates are taken relative to
    // the group's corner in double precision, so far coordinates and tiny
    // tiles draw alike.
    const double half_span[2] = {hi_[0] / 2 - lo_[0] / 2, hi_[1] / 2 - lo_[1] / 2};
    const double half_largest = std::max(half_span[0], half_span[1]);
    double scale = half_largest > 0 ? kSide / 2 / half_largest : 1.0;
    if (!std::isfinite(scale)) scale = 1.0;
    scale *= growth(scale);
    const double content[2] = {half_span[0] * 2 * scale, half_span[1] * 2 * scale};
    const double inner[2] = {std::max(content[0], kLeastFrame), std::max(content[1], kLeastFrame)};
    // Padding: room for the arrows to far tiles, and, on the left and right,
    // for their labels beside them, so that no label lies over a tile.
    const double pad = groups_.far.empty() ? kPad : kFarPad;
    double left_pad = pad, right_pad = pad;
    aim_arrows(inner[0] / 2 + pad, inner[1] / 2 + pad);
    for (const Aim &aim : aims_) {
        const double room = kFarInset + kArrowLength + kArrowHalfHead + kFarGap + text_width(aim.name, kFarLabel) + kFarClear + 1;
        if (aim.edge == Edge::Left) left_pad = std::max(left_pad, room);
        if (aim.edge == Edge::Right) right_pad = std::max(right_pad, room);
    }
    const double frame_w = left_pad + inner[0] + right_pad, frame_h = pad + inner[1] + pad;
    const double left_of_content = left_pad + (inner[0] - content[0]) / 2, below_content = pad + (inner[1] - content[1]) / 2;
    // Coordinates at the frame's edges, for the ticks.
    const double x_from = lo_[0] - left_of_content / scale, x_to = x_from + frame_w / scale;
    const double y_from = lo_[1] - below_content / scale, y_to = y_from + frame_h / scale;
    if (!groups_.main.empty()) {
        x_ticks_ = ticks(x_from, x_to, scale, [](double widest) { return std::max(widest + 16, 60.0); });
        y_ticks_ = ticks(y_from, y_to, scale, [](double) { return 30.0; });
    }
    double y_label_width = 0;
    for (const TickValue &t : y_ticks_) y_label_width = std::max(y_label_width, text_width(t.text, kSmallText));
    const double left = kMargin + std::max(y_label_width + 10, 30.0);
    m_.frame = {left, kFrameTop, left + frame_w, kFrameTop + frame_h};
    const double content_left = m_.frame.x0 + left_of_content;
    const double content_top = m_.frame.y1 - below_content - content[1];
    m_.map = {scale, content_left, content_top, lo_[0], hi_[1]};
    content_ = {content_left, content_top, content_left + content[0], content_top + content[1]};
    right_ = m_.frame.x1;
    bottom_ = m_.frame.y1;
}

void Layout::tiles() {
    for (std::size_t i : groups_.main) {
        const Area a = m_.map.area(boxes_[i]);
        TileShape t{i, a, s_.tiles[i].refused(), std::nullopt};
        if (is_marker(a)) {
            t.marker = Dot{a.cx(), a.cy(), kMarkerRadius};
            space_.take({a.cx() - kMarkerRadius, a.cy() - kMarkerRadius, a.cx() + kMarkerRadius, a.cy() + kMarkerRadius});
        }
        m_.tiles.push_back(t);
    }
    // The merged box spans the tiles the merge takes: drawn when none of
    // them lies far away.
    bool merged = s_.has_merged_box;
    for (const auto &group : groups_.far)
        for (std::size_t i : group) merged = merged && s_.tiles[i].refused();
    if (merged) m_.merged = m_.map.area({{s_.merged.min[0], s_.merged.min[1]}, {s_.merged.max[0], s_.merged.max[1]}});
}

void Layout::overlaps() {
    // The tiles drawn to scale that the merge takes; a file listed again is
    // one tile.
    std::vector<Footprint> entries(s_.tiles.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].file = i;
    for (const Repeat &r : s_.repeats) entries[r.second].file = entries[r.first].file;
    for (std::size_t i : groups_.main) entries[i].counted = !s_.tiles[i].refused(), entries[i].box = boxes_[i];
    Space wide;
    for (const Rect &r : covered_twice(entries)) {
        Area a = m_.map.area(r);
        // At least kLeastOverlap on each side, about the same centre.
        if (a.width() < kLeastOverlap) a.x0 = a.cx() - kLeastOverlap / 2, a.x1 = a.x0 + kLeastOverlap;
        if (a.height() < kLeastOverlap) a.y0 = a.cy() - kLeastOverlap / 2, a.y1 = a.y0 + kLeastOverlap;
        m_.overlaps.push_back(a);
        if (a.width() >= kTracedOverlap && a.height() >= kTracedOverlap) m_.wide_overlaps.push_back(a), wide.take(a);
    }
    // Where overlaps are large, the outlines they cover (or touch) are traced
    // again over them, thin, so that each tile's edge can still be followed.
    if (m_.wide_overlaps.empty()) return;
    std::set<std::tuple<double, double, double, double>> traced;
    for (std::size_t k = 0; k < m_.tiles.size(); ++k) {
        const Area &a = m_.tiles[k].area;
        if (m_.tiles[k].marker || wide.free({a.x0 - 0.5, a.y0 - 0.5, a.x1 + 0.5, a.y1 + 0.5})) continue;
        if (traced.insert({a.x0, a.y0, a.x1, a.y1}).second) m_.traced.push_back(k);
    }
}

// An arrow for each far group on its edge of the frame, where the line from
// the main group's centre towards the group meets the edge, kept whole
// inside the frame.
void Layout::arrows() {
    const double cx = content_.cx(), cy = content_.cy();
    const Area &frame = m_.frame;
    std::vector<FarPlace> far;
    for (std::size_t g = 0; g < groups_.far.size(); ++g) {
        const std::vector<std::size_t> &group = groups_.far[g];
        const Aim &aim = aims_[g];
        const double ux = aim.ux, uy = aim.uy;
        double x = 0, y = 0;
        switch (aim.edge) {
        case Edge::Left: x = frame.x0, y = cy + (frame.x0 - cx) / ux * uy; break;
        case Edge::Right: x = frame.x1, y = cy + (frame.x1 - cx) / ux * uy; break;
        case Edge::Top: y = frame.y0, x = cx + (frame.y0 - cy) / uy * ux; break;
        case Edge::Bottom: y = frame.y1, x = cx + (frame.y1 - cy) / uy * ux; break;
        }
        Area box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const auto &p : arrow_outline(0, 0, ux, uy))
            box = {std::min(box.x0, p[0]), std::min(box.y0, p[1]), std::max(box.x1, p[0]), std::max(box.y1, p[1])};
        x = std::clamp(x, frame.x0 + kFarInset - box.x0, frame.x1 - kFarInset - box.x1);
        y = std::clamp(y, frame.y0 + kFarInset - box.y0, frame.y1 - kFarInset - box.y1);
        box = {x + box.x0, y + box.y0, x + box.x1, y + box.y1};
        const bool taken = std::any_of(group.begin(), group.end(), [&](std::size_t i) { return !s_.tiles[i].refused(); });
        m_.arrows.push_back({group, arrow_outline(x, y, ux, uy), taken});
        space_.take(box);
        far.push_back({group[0], group.size(), !taken, box, aim.edge, aim.name, std::to_string(group[0] + 1)});
    }
    Labels found;
    label_far_groups(far, frame, content_, space_, found);
    for (Label &l : found.found) m_.labels.push_back(std::move(l));
    unlabelled_ += found.unlabelled;
}

// The places of the tiles drawn to scale: those whose boxes are the same
// together, each place's tiles in list order, with their name and numbers.
void Layout::find_places() {
    std::vector<std::size_t> order = groups_.main;
    auto corners = [&](std::size_t i) {
        const Rect &r = boxes_[i];
        return std::tuple(r.min[0], r.min[1], r.max[0], r.max[1]);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return std::tuple(corners(p), p) < std::tuple(corners(q), q);
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || corners(order[k]) != corners(order[k - 1])) places_.emplace_back();
        places_.back().tiles.push_back(order[k]);
    }
    for (Place &p : places_) {
        const std::size_t first = p.tiles.front(), last = p.tiles.back(), count = p.tiles.size();
        if (count > 1) ++shared_boxes_, shared_files_ += count;
        p.refused = std::all_of(p.tiles.begin(), p.tiles.end(), [&](std::size_t i) { return s_.tiles[i].refused(); });
        p.name = shown(base_name(s_.tiles[first].name)) + (count > 1 ? " and " + std::to_string(count - 1) + " more" : "");
        // The numbers: one; a run of the list; or the first three, and how
        // many more.
        if (count >= 3 && last - first + 1 == count) {
            p.number = std::to_string(first + 1) + "\u2013" + std::to_string(last + 1) + " (" + std::to_string(count) + " files)";
        } else {
            for (std::size_t k = 0; k < count && k < 3; ++k) p.number += (k ? ", " : "") + std::to_string(p.tiles[k] + 1);
            if (count > 3) p.number += " and " + std::to_string(count - 3) + " more";
        }
    }
}

// How much larger than at the given scale the map is drawn so that every
// place large enough to see holds its number inside it, and every tile can
// be told apart on the page itself: the least such growth, up to
// kMostGrowth. A place forbids the growths at which it is drawn as a
// rectangle but too small for its number; where no growth up to
// kMostGrowth is free, the map is not grown, and the note on unlabelled
// tiles points to the tile index.
double Layout::growth(double scale) const {
    std::vector<std::pair<double, double>> forbidden;
    for (const Place &p : places_) {
        const Rect &b = boxes_[p.tiles.front()];
        const double width = (b.max[0] / 2 - b.min[0] / 2) * 2 * scale, height = (b.max[1] / 2 - b.min[1] / 2) * 2 * scale;
        const auto [least_width, least_height] = least_room_inside(p.number);
        // A hair more than the least, so that rounding leaves it room.
        const double fits = 1.000001 * std::max(least_width / width, least_height / height);
        const double seen = kMarkerBelow / std::min(width, height);
        if (seen < fits) forbidden.emplace_back(seen, fits);
    }
    std::sort(forbidden.begin(), forbidden.end());
    double growth = 1;
    for (const auto &[from, to] : forbidden) {
        if (from > growth) break;
        growth = std::max(growth, to);
    }
    return growth <= kMostGrowth ? growth : 1;
}

void Layout::labels() {
    for (Place &p : places_) {
        p.area = m_.map.area(boxes_[p.tiles.front()]);
        p.marker = is_marker(p.area);
        p.dot = {p.area.cx() - kMarkerRadius, p.area.cy() - kMarkerRadius, p.area.cx() + kMarkerRadius,
                 p.area.cy() + kMarkerRadius};
    }
    Labels found;
    label_places(places_, m_.frame, space_, found);
    unlabelled_ += found.unlabelled;
    for (Label &l : found.found) m_.labels.push_back(std::move(l));
    // The key: every number used as a label, with the name it stands for.
    std::vector<const std::string *> name_of(s_.tiles.size(), nullptr);
    for (std::size_t g = 0; g < groups_.far.size(); ++g) name_of[groups_.far[g][0]] = &aims_[g].name;
    for (const Place &p : places_) name_of[p.tiles.front()] = &p.name;
    for (const Label &l : m_.labels)
        if (l.kind == Label::Kind::FarNumber || l.kind == Label::Kind::Number)
            numbered_.emplace_back(l.first, l.text.text + "  " + *name_of[l.first]);
    std::sort(numbered_.begin(), numbered_.end());
}

void Layout::axes() {
    // Ticks outside the frame, below and to the left, with their coordinates.
    const Area &frame = m_.frame;
    for (const TickValue &t : x_ticks_) {
        const double x = m_.map.x(t.value);
        m_.x_ticks.push_back({t.value, x, outside(x, frame.y1 + 18, kSmallText, Anchor::Middle, t.text)});
    }
    for (const TickValue &t : y_ticks_) {
        const double y = m_.map.y(t.value);
        m_.y_ticks.push_back({t.value, y, outside(frame.x0 - 8, y + 0.35 * kSmallText, kSmallText, Anchor::End, t.text)});
    }
    if (!x_ticks_.empty())
        m_.x_title = outside(frame.cx(), frame.y1 + 36, kSmallText, Anchor::Middle, units_.x_axis + " (" + units_.name + ")");
    if (!y_ticks_.empty())
        m_.y_title = outside(frame.x0, frame.y0 - 10, kSmallText, Anchor::Start, units_.y_axis + " (" + units_.name + ")");
}

// The numbers used as labels and their names, in columns beside the map;
// returns how far down the key reaches.
double Layout::key(double top) {
    if (numbered_.empty()) return top;
    const Area &frame = m_.frame;
    const double left = right_ + 24;
    const std::size_t rows = std::max<std::size_t>(40, static_cast<std::size_t>((frame.height() - kKeyRow) / kKeyRow));
    if (numbered_.size() > rows * kKeyColumns) {
        key_left_out_ = true;
        return top;
    }
    m_.key_heading = outside(left, frame.y0 + kSmallText, kSmallText, Anchor::Start, "key: number in the list, file");
    double x = left, y = frame.y0 + kSmallText;
    double column_width = 0, lowest = y;
    for (std::size_t k = 0; k < numbered_.size(); ++k) {
        if (k > 0 && k % rows == 0) {
            x += column_width + 18;
            column_width = 0;
            y = frame.y0 + kSmallText;
        }
        y += kKeyRow;
        const auto &[first, text] = numbered_[k];
        column_width = std::max(column_width, text_width(text, kSmallText));
        m_.key.push_back({first, outside(x, y, kSmallText, Anchor::Start, text)});
        lowest = std::max(lowest, y);
    }
    return std::max(top, lowest + kDescent * kSmallText);
}

void Layout::legend(double top) {
    const Area &frame = m_.frame;
    double y = top + 24;
    // The scale bar: a round length of at most a quarter of the frame.
    const double world = frame.width() / m_.map.scale / 4;
    if (!groups_.main.empty() && world > 0 && std::isfinite(world) && !units_.geographic) {
        const Step step = step_at_most(world);
        const double length = step.size(), x0 = frame.x0, x1 = x0 + length * m_.map.scale;
        m_.scale_bar = ScaleBar{x0, x1, y, length,
                                outside(x1 + 8, y + 4, kLegendText, Anchor::Start,
                                        number_text::coordinate(length, length) + " " + units_.symbol)};
        y += 28;
    }
    // What each colour and sign says.
    using Kind = LegendItem::Kind;
    std::vector<std::pair<Kind, std::string>> items = {
        {Kind::Tile, "tile the merge takes"},
        {Kind::Refused, "refused by the merge"},
        {Kind::Overlap, "overlap: " + count_of(s_.overlap_pairs, "pair", "pairs")},
    };
    if (m_.merged) items.emplace_back(Kind::Merged, "merged box");
    if (std::any_of(m_.tiles.begin(), m_.tiles.end(), [](const TileShape &t) { return t.marker.has_value(); }))
        items.emplace_back(Kind::Marker, "tile under 3 px, drawn as a dot");
    if (!groups_.far.empty()) items.emplace_back(Kind::Far, "tiles far away, at the edge");
    double x = frame.x0;
    const double line_end = std::max(right_, frame.x0 + 700);
    for (const auto &[kind, text] : items) {
        const double swatch = kind == Kind::Far ? kArrowLength + 6 : 20;
        const double width = swatch + text_width(text, kLegendText);
        if (x > frame.x0 && x + width > line_end) x = frame.x0, y += 22;
        const double at = x;
        x += width + 24;
        LegendItem item{kind, at, y - 11, 0, {}, outside(at + swatch, y, kLegendText, Anchor::Start, text)};
        if (kind == Kind::Marker) item.x = at + 7, item.y = y - 4, item.r = kMarkerRadius;
        if (kind == Kind::Far) item.arrow = arrow_outline(at + kArrowLength, y - 4, 1, 0);
        m_.legend.push_back(std::move(item));
    }
    notes(y);
}

// Notes: what the map cannot show.
void Layout::notes(double y) {
    const auto note = [&](Note::Kind kind, const std::string &line) {
        y += 22;
        m_.notes.push_back({kind, outside(m_.frame.x0, y, kLegendText, Anchor::Start, line)});
    };
    std::vector<std::string> empty, no_box;
    for (const Tile &t : s_.tiles) {
        if (t.has_header && t.empty)
            empty.push_back(t.name);
        else if (!t.has_box())
            no_box.push_back(t.name);
    }
    y += 6;
    m_.moved.assign(s_.tiles.size(), false);
    if (map_.moved_any()) {
        std::size_t moved = 0;
        for (std::size_t i = 0; i < s_.tiles.size(); ++i)
            if (map_.placing[i] == MapCoordinates::Placing::Moved) m_.moved[i] = true, ++moved;
        m_.system = map_.system;
        note(Note::Kind::System, "drawn in " + shown(map_.system) + ": " +
                                     (moved == 1 ? "1 tile of another system is moved into it, drawn"
                                                 : count_of(moved, "tile", "tiles") +
                                                       " of other systems are moved into it, each drawn") +
                                     " as the box around its outline there");
    }
    if (!empty.empty()) note(Note::Kind::Empty, "no points, no box: " + name_list(empty));
    if (!no_box.empty()) note(Note::Kind::NoBox, "no box to draw: " + name_list(no_box));
    const auto &far = groups_.far;
    if (!far.empty()) {
        std::size_t tiles = 0;
        for (const auto &g : far) tiles += g.size();
        note(Note::Kind::Far, count_of(tiles, "tile lies", "tiles lie") + " far from the others and " +
                                  (tiles == 1 ? "is" : "are") + " not drawn to scale: " +
                                  (far.size() == 1 ? "an arrow at the map's edge points" : "arrows at the map's edge point") +
                                  " towards " + (tiles == 1 ? "it" : "them"));
        for (std::size_t g = 0; g < far.size() && g < kFarLines; ++g) {
            const std::vector<std::size_t> &group = far[g];
            const Tile &first = s_.tiles[group[0]];
            const Rect r = around(group);
            // Why it lies where it does: moved into the map's system (its
            // coordinates then written to the decimals of the tiles drawn
            // to scale), or in its own coordinates, which the map cannot
            // move.
            const bool moved = map_.placing[group[0]] == MapCoordinates::Placing::Moved;
            const Tile &digits = moved ? s_.tiles[groups_.main[0]] : first;
            std::string placing;
            if (moved)
                placing = ", moved into the map's system";
            else if (!map_.why_own[group[0]].empty())
                placing = "; in its own coordinates: " + map_.why_own[group[0]];
            note(Note::Kind::Far, shown(base_name(first.name)) + " (entry " + std::to_string(group[0] + 1) +
                                      (first.system.read ? ", " + first.system.label : "") + shown(placing) + ")" +
                                      (group.size() > 1 ? " and " + std::to_string(group.size() - 1) + " more" : "") +
                                      ": x " + digits.coordinate(r.min[0], 0) + " to " + digits.coordinate(r.max[0], 0) +
                                      ", y " + digits.coordinate(r.min[1], 1) + " to " + digits.coordinate(r.max[1], 1));
        }
        if (far.size() > kFarLines) note(Note::Kind::Far, "and " + count_of(far.size() - kFarLines, "more group", "more groups"));
    }
    if (units_.geographic && !groups_.main.empty()) {
        // How much ground a degree of longitude spans against one of
        // latitude, at the middle of the map: on a sphere, within a percent
        // of the ellipsoid.
        const double latitude = lo_[1] / 2 + hi_[1] / 2;
        std::string why = "away from the equator a unit of longitude spans less ground than a unit of latitude";
        if (units_.degrees && std::fabs(latitude) <= 90) {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2f", std::cos(latitude * std::numbers::pi / 180));
            why = "at latitude " + number_text::coordinate(latitude, 0.01) + "\u00b0 a degree of longitude spans about " +
                  ratio + " of the ground a degree of latitude spans";
        }
        note(Note::Kind::NoScaleBar, "no scale bar: longitude and latitude are drawn at one scale, but " + why);
    }
    if (shared_boxes_ > 0)
        note(Note::Kind::SharedBoxes, count_of(shared_files_, "file shares", "files share") + " " +
                                          count_of(shared_boxes_, "box", "boxes") +
                                          ": each is labelled once, by its first file and how many more, or by the "
                                          "files' numbers");
    if (key_left_out_)
        note(Note::Kind::NoKey, "numbers are places in the list, as in tilemap's table and the tile index's position: a "
                                "key of " + std::to_string(numbered_.size()) + " would not fit beside the map");
    if (unlabelled_ > 0)
        note(Note::Kind::Unlabelled,
             count_of(unlabelled_, "tile is", "tiles are") + " too small or too crowded to label on a page of at most " +
                 number_text::shortest(kSide * kMostGrowth) +
                 " px: hover over a tile to see its name, or open the tile index (tilemap --geojson) in GIS software, "
                 "which labels every tile at any zoom");
    if (groups_.main.empty()) note(Note::Kind::Plain, "no tile has a box to draw");
}

MapLayout Layout::run() {
    find_places();
    frame_and_scale();
    tiles();
    overlaps();
    arrows();
    labels();
    axes();
    const double below_axes = m_.frame.y1 + 36 + kDescent * kSmallText;
    const double key_bottom = key(below_axes);
    m_.title = outside(kMargin, 30, kTitleText, Anchor::Start,
                       shown(title_) + ": " + count_of(s_.tiles.size(), "file", "files") + ", " +
                           count_of(s_.total_points, "point", "points") + ", " + std::to_string(s_.refused()) +
                           " refused, " + count_of(s_.overlap_pairs, "overlap", "overlaps"));
    legend(std::max(below_axes, key_bottom));
    m_.width = right_ + kMargin;
    m_.height = bottom_ + kMargin;
    return std::move(m_);
}

}  // namespace

Outline arrow_outline(double x, double y, double ux, double uy) {
    const double nx = -uy, ny = ux;  // across the arrow
    const double along[7] = {0, kArrowHead, kArrowHead, kArrowLength, kArrowLength, kArrowHead, kArrowHead};
    const double across[7] = {0, kArrowHalfHead, kArrowHalfShaft, kArrowHalfShaft, -kArrowHalfShaft, -kArrowHalfShaft,
                              -kArrowHalfHead};
    Outline points;
    for (int k = 0; k < 7; ++k) points.push_back({x - along[k] * ux + across[k] * nx, y - along[k] * uy + across[k] * ny});
    return points;
}

MapLayout lay_out(const Survey &s, const MapCoordinates &map, const std::string &title) {
    return Layout(s, map, title).run();
}

}  // namespace tilemap
