#include "label_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace tilemap {

bool meet(const Area &a, const Area &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

bool holds(const Area &outer, const Area &a) {
    return a.x0 >= outer.x0 && a.x1 <= outer.x1 && a.y0 >= outer.y0 && a.y1 <= outer.y1;
}

// In ems: wide letters 1, capitals and some signs 0.85, narrow letters and
// punctuation 0.45, the rest 0.66; any character beyond ASCII 1.
double text_width(const std::string &shown_text, double size) {
    double ems = 0;
    for (const char ch : shown_text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // inside a character counted at its first byte
        if (c >= 0x80 || std::strchr("mwMW%@", c))
            ems += 1;
        else if ((c >= 'A' && c <= 'Z') || std::strchr("#&+<=>^~", c))
            ems += 0.85;
        else if (std::strchr(" !'(),-./:;[\\]fijlrt|", c))
            ems += 0.45;
        else
            ems += 0.66;
    }
    return ems * size;
}

Text set_text(double x, double y, double size, Anchor anchor, const std::string &shown_text) {
    const double width = text_width(shown_text, size);
    const double left = anchor == Anchor::Start ? x : anchor == Anchor::Middle ? x - width / 2 : x - width;
    return {shown_text, x, y, size, anchor, {left, y - kAscent * size, left + width, y + kDescent * size}};
}

namespace {

constexpr double kSpaceCell = 48;
long space_cell(double v) { return static_cast<long>(std::floor(v / kSpaceCell)); }
std::uint64_t space_key(long x, long y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
}

}  // namespace

bool Space::free(const Area &a) const {
    for (long cy = space_cell(a.y0); cy <= space_cell(a.y1); ++cy)
        for (long cx = space_cell(a.x0); cx <= space_cell(a.x1); ++cx) {
            const auto found = cells_.find(space_key(cx, cy));
            if (found == cells_.end()) continue;
            for (const Area &b : found->second)
                if (meet(a, b)) return false;
        }
    return true;
}

std::vector<Area> Space::meeting(const Area &a) const {
    std::vector<Area> found;
    for (long cy = space_cell(a.y0); cy <= space_cell(a.y1); ++cy)
        for (long cx = space_cell(a.x0); cx <= space_cell(a.x1); ++cx) {
            const auto cell = cells_.find(space_key(cx, cy));
            if (cell == cells_.end()) continue;
            for (const Area &b : cell->second)
                if (meet(a, b)) found.push_back(b);
        }
    return found;
}

void Space::take(const Area &a) {
    for (long cy = space_cell(a.y0); cy <= space_cell(a.y1); ++cy)
        for (long cx = space_cell(a.x0); cx <= space_cell(a.x1); ++cx) cells_[space_key(cx, cy)].push_back(a);
}

namespace {
constexpr double kCoverageCell = 4;
std::size_t clamp_cell(double v, std::size_t n) {
    return v <= 0 ? 0 : v >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(v);
}
}  // namespace

Coverage::Coverage(const Area &frame)
    : left_(frame.x0), top_(frame.y0), columns_(static_cast<std::size_t>(frame.width() / kCoverageCell) + 2),
      rows_(static_cast<std::size_t>(frame.height() / kCoverageCell) + 2), counts_(columns_ * rows_, 0) {}

void Coverage::add(const Area &a, int times) {
    const std::size_t x0 = column(a.x0), x1 = column(a.x1) + 1, y0 = row(a.y0), y1 = row(a.y1) + 1;
    bump(x0, y0, times), bump(x1, y0, -times), bump(x0, y1, -times), bump(x1, y1, times);
}

void Coverage::finish() {
    for (std::size_t y = 0; y < rows_; ++y)
        for (std::size_t x = 0; x < columns_; ++x) {
            int &c = counts_[y * columns_ + x];
            if (x > 0) c += counts_[y * columns_ + x - 1];
            if (y > 0) c += counts_[(y - 1) * columns_ + x];
            if (x > 0 && y > 0) c -= counts_[(y - 1) * columns_ + x - 1];
        }
}

int Coverage::at(double x, double y) const { return counts_[row(y) * columns_ + column(x)]; }
std::size_t Coverage::column(double x) const { return clamp_cell((x - left_) / kCoverageCell, columns_); }
std::size_t Coverage::row(double y) const { return clamp_cell((y - top_) / kCoverageCell, rows_); }
void Coverage::bump(std::size_t x, std::size_t y, int by) {
    if (x < columns_ && y < rows_) counts_[y * columns_ + x] += by;
}

namespace {

constexpr double kInnerGap = 2;   // between a label and the edge of its tile
constexpr double kBesideGap = 2;  // between a marker and its label

// A place for a label: its centre, its size, and where its x stands on it.
// A label beside a marker or an arrow is set against it, so that it keeps
// its gap to it however much narrower than measured its glyphs are.
struct Spot {
    double x, y, size;
    Anchor anchor = Anchor::Middle;
};

// The first spot, in order, where the text lies inside the frame on free
// space, and that `clear` accepts where given; the space found is taken.
std::optional<Text> first_free(const std::vector<Spot> &spots, const std::string &text, const Area &frame,
                               Space &space, const std::function<bool(const Area &)> &clear = {}) {
    for (const Spot &at : spots) {
        const double width = text_width(text, at.size), height = (kAscent + kDescent) * at.size;
        const Area a{at.x - width / 2, at.y - height / 2, at.x + width / 2, at.y + height / 2};
        if (!holds(frame, a) || !space.free(a) || (clear && !clear(a))) continue;
        const double x = at.anchor == Anchor::Start ? a.x0 : at.anchor == Anchor::End ? a.x1 : at.x;
        Text placed = set_text(x, a.y0 + kAscent * at.size, at.size, at.anchor, text);
        space.take(placed.area);
        return placed;
    }
    return std::nullopt;
}

// Spots inside a tile's area, best first: where no other tile's edge
// crosses the label (edges holds every outline), where the fewest other
// tiles cover it, as large as it fits, then nearest the tile's centre. None
// where it does not fit at the least size.
std::vector<Spot> spots_inside(const Area &a, const std::string &label, const Coverage &coverage, const Space &edges) {
    const double fits = std::min({kLargestLabel, (a.width() - 2 * kInnerGap) / text_width(label, 1),
                                  (a.height() - 2 * kInnerGap) / (kAscent + kDescent)});
    if (!(fits >= kLeastLabel)) return {};
    // The other tiles' edges that run through this one (its own do not
    // meet its inside).
    const std::vector<Area> through = edges.meeting(a);
    struct Candidate {
        bool crossed;
        int covered;
        double size, distance, x, y;  // distance: squared, from the tile's centre
    };
    std::vector<Candidate> candidates;
    for (const double size : {fits, std::min(fits, (kLeastLabel + kLargestLabel) / 2), kLeastLabel}) {
        const double w = text_width(label, size), h = (kAscent + kDescent) * size;
        const double x0 = a.x0 + kInnerGap + w / 2, x1 = a.x1 - kInnerGap - w / 2;
        const double y0 = a.y0 + kInnerGap + h / 2, y1 = a.y1 - kInnerGap - h / 2;
        constexpr int kAcross = 7;
        for (int ky = 0; ky < kAcross; ++ky)
            for (int kx = 0; kx < kAcross; ++kx) {
                const double x = x0 + (x1 - x0) * kx / (kAcross - 1), y = y0 + (y1 - y0) * ky / (kAcross - 1);
                const Area at{x - w / 2, y - h / 2, x + w / 2, y + h / 2};
                const bool crossed = std::any_of(through.begin(), through.end(), [&](const Area &e) { return meet(e, at); });
                // Coverage across the label, a cell in from its edges: a
                // cell astride the tile's own edge counts its neighbour too.
                // Where no other edge runs through the tile it is the same
                // everywhere inside.
                const double ix = std::max(0.0, w / 2 - kCoverageCell), iy = std::max(0.0, h / 2 - kCoverageCell);
                int covered = 0;
                for (double ex : {-ix, 0.0, ix})
                    for (double ey : {-iy, 0.0, iy}) covered += through.empty() ? 0 : coverage.at(x + ex, y + ey);
                const double dx = x - a.cx(), dy = y - a.cy();
                candidates.push_back({crossed, covered, size, dx * dx + dy * dy, x, y});
            }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &p, const Candidate &q) {
        if (p.crossed != q.crossed) return !p.crossed;
        if (p.covered != q.covered) return p.covered < q.covered;
        if (p.size != q.size) return p.size > q.size;
        return p.distance < q.distance;
    });
    std::vector<Spot> spots;
    for (const Candidate &c : candidates) spots.push_back({c.x, c.y, c.size});
    return spots;
}

// Spots beside a marker's box: right, left, above, below, then at the corners.
std::vector<Spot> spots_beside(const Area &b, const std::string &label) {
    const double w = text_width(label, kBesideLabel), h = (kAscent + kDescent) * kBesideLabel;
    const double g = kBesideGap, z = kBesideLabel;
    const Anchor right = Anchor::Start, left = Anchor::End, centre = Anchor::Middle;
    return {{b.x1 + g + w / 2, b.cy(), z, right},           {b.x0 - g - w / 2, b.cy(), z, left},
            {b.cx(), b.y0 - g - h / 2, z, centre},           {b.cx(), b.y1 + g + h / 2, z, centre},
            {b.x1 + g + w / 2, b.y0 - g - h / 2, z, right}, {b.x0 - g - w / 2, b.y0 - g - h / 2, z, left},
            {b.x1 + g + w / 2, b.y1 + g + h / 2, z, right}, {b.x0 - g - w / 2, b.y1 + g + h / 2, z, left}};
}

// Spots by a far group's arrow: next to it first, then a step further along
// the edge each way, up to six steps; along the edge on the top and bottom,
// inwards on the sides.
std::vector<Spot> spots_by_arrow(const FarPlace &g, const std::string &label, const Area &frame) {
    const double w = text_width(label, kFarLabel), h = (kAscent + kDescent) * kFarLabel;
    const Area &box = g.arrow;
    const bool side = g.edge == Edge::Left || g.edge == Edge::Right;
    std::vector<Spot> spots;
    for (int step = 0; step <= 6; ++step)
        for (const double sign : {1.0, -1.0}) {
            if (side)
                spots.push_back({g.edge == Edge::Left ? box.x1 + kFarGap + w / 2 : box.x0 - kFarGap - w / 2,
                                 box.cy() + sign * step * (h + 2), kFarLabel,
                                 g.edge == Edge::Left ? Anchor::Start : Anchor::End});
            else
                spots.push_back({box.cx() + sign * (box.width() / 2 + kFarGap + w / 2 + step * (w + kFarGap)),
                                 g.edge == Edge::Top ? frame.y0 + kFarInset + h / 2 : frame.y1 - kFarInset - h / 2,
                                 kFarLabel, sign > 0 ? Anchor::Start : Anchor::End});
        }
    return spots;
}

}  // namespace

std::pair<double, double> least_room_inside(const std::string &label) {
    return {text_width(label, kLeastLabel) + 2 * kInnerGap, (kAscent + kDescent) * kLeastLabel + 2 * kInnerGap};
}

void label_far_groups(const std::vector<FarPlace> &groups, const Area &frame, const Area &content, Space &space,
                      Labels &labels) {
    // In the band between the frame and the tiles, where no tile is, so that
    // it reads as the arrow's.
    const Area tiles{content.x0 - kFarClear, content.y0 - kFarClear, content.x1 + kFarClear, content.y1 + kFarClear};
    const auto clear = [&](const Area &a) { return !meet(a, tiles); };
    for (const FarPlace &g : groups) {
        std::optional<Text> placed = first_free(spots_by_arrow(g, g.name, frame), g.name, frame, space, clear);
        Label::Kind kind = Label::Kind::FarName;
        if (!placed) {
            placed = first_free(spots_by_arrow(g, g.number, frame), g.number, frame, space, clear);
            kind = Label::Kind::FarNumber;
        }
        if (placed)
            labels.found.push_back({kind, g.first, g.refused, std::move(*placed)});
        else
            labels.unlabelled += g.count;
    }
}

void label_places(const std::vector<Place> &all, const Area &frame, Space &space, Labels &labels) {
    Coverage coverage(frame);
    for (const Place &p : all) coverage.add(p.area, static_cast<int>(p.tiles.size()));
    coverage.finish();
    // The smallest places choose first: they have the fewest spots.
    std::vector<const Place *> order;
    for (const Place &p : all) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [](const Place *p, const Place *q) {
        return p->area.width() * p->area.height() < q->area.width() * q->area.height();
    });
    // The outlines of the places drawn as rectangles: lines, which a label
    // inside a tile had best not cross; and bands as wide as a refused
    // tile's, which a marker's label, and the gap between it and its marker,
    // keep clear of, so that the label lies in the same tiles as the marker
    // and reads as its own.
    const auto take_outline = [](Space &space, const Area &a, double h) {
        space.take({a.x0 - h, a.y0 - h, a.x1 + h, a.y0 + h});
        space.take({a.x0 - h, a.y1 - h, a.x1 + h, a.y1 + h});
        space.take({a.x0 - h, a.y0 - h, a.x0 + h, a.y1 + h});
        space.take({a.x1 - h, a.y0 - h, a.x1 + h, a.y1 + h});
    };
    Space edges, bands;
    const bool markers = std::any_of(all.begin(), all.end(), [](const Place &p) { return p.marker; });
    for (const Place *p : order) {
        if (p->marker) continue;
        take_outline(edges, p->area, 0);
        if (markers) take_outline(bands, p->area, kRefusedBand / 2);
    }
    for (const Place *p : order) {
        // A label lies in its tile; only a marker's lies beside it.
        const auto label_at = [&](const std::string &label) {
            if (!p->marker) return first_free(spots_inside(p->area, label, coverage, edges), label, frame, space);
            const Area &b = p->dot;
            return first_free(spots_beside(b, label), label, frame, space, [&](const Area &at) {
                return bands.free({std::min(at.x0, b.x0), std::min(at.y0, b.y0), std::max(at.x1, b.x1),
                                   std::max(at.y1, b.y1)});
            });
        };
        if (std::optional<Text> name = label_at(p->name))
            labels.found.push_back({Label::Kind::Name, p->tiles.front(), p->refused, std::move(*name)});
        else if (std::optional<Text> number = label_at(p->number))
            labels.found.push_back({Label::Kind::Number, p->tiles.front(), p->refused, std::move(*number)});
        else
            labels.unlabelled += p->tiles.size();
    }
}

}  // namespace tilemap
