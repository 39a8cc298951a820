#include "tile_map_svg.h"

#include "number_text.h"
#include "output_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace tilemap {

using output_text::base_name;
using output_text::count_of;
using output_text::shown;
using output_text::xml_text;

namespace {

// Sizes in px, on a map whose main group of tiles is drawn kSide wide or high.
constexpr double kSide = 1000;
constexpr double kLeastFrame = 160;   // the frame's least width and height inside its padding
constexpr double kPad = 14;           // between the outermost tiles and the frame
constexpr double kFarPad = 32;        // the same, with room for arrows to far tiles
// An arrow to far tiles: a head and a shaft, twice as long as wide, so that
// its direction reads at a glance; kFarInset inside the frame.
constexpr double kArrowLength = 24, kArrowHead = 10, kArrowHalfHead = 5.5, kArrowHalfShaft = 2;
constexpr double kFarInset = 3;
constexpr double kFarGap = 4;         // between an arrow and its label
constexpr double kFarClear = 6;       // between a far label and the tiles drawn to scale
constexpr double kMargin = 20;        // around the page
constexpr double kFrameTop = 64;
constexpr double kLeastLabel = 9, kLargestLabel = 12, kBesideLabel = 10;
constexpr double kInnerGap = 2;       // between a label and the edge of its tile
constexpr double kMarkerBelow = 3;    // a tile narrower or lower than this is drawn as a marker
constexpr double kMarkerRadius = 3.5;
constexpr double kRefusedBand = 6;    // the hatched band along a refused tile's edge
constexpr double kLeastOverlap = 2;   // overlaps are drawn at least this wide and high
constexpr double kTracedOverlap = 8;  // tile outlines are traced again over overlaps this large
constexpr double kSmallText = 11, kLegendText = 12, kTitleText = 16;
constexpr double kKeyRow = 15;
constexpr std::size_t kFarLines = 8;  // far groups named one a line under the map

// The colours, which the legend names.
constexpr const char *kInk = "#202020", *kPage = "#ffffff", *kFrameLine = "#999999";
constexpr const char *kTileFill = "#d9ead3", *kTileLine = "#38761d";
constexpr const char *kRefusedLine = "#cc0000", *kRefusedInk = "#8b0000";
constexpr const char *kOverlapFill = "#f57c00", *kMergedLine = "#1155cc", *kFarInk = "#1155cc";

// A white halo keeps a label legible over hatching and outlines.
constexpr const char *kHalo = " stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"";

// A place or length on the page.
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// A rectangle on the page, y downwards.
struct Area {
    double x0, y0, x1, y1;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};

bool meet(const Area &a, const Area &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }
bool holds(const Area &outer, const Area &a) {
    return a.x0 >= outer.x0 && a.x1 <= outer.x1 && a.y0 >= outer.y0 && a.y1 <= outer.y1;
}

// Text measured as the widest usual sans-serif face (DejaVu Sans) sets it,
// in ems, so that a label's box always holds its glyphs: wide letters 1,
// capitals and some signs 0.85, narrow letters and punctuation 0.45, the
// rest 0.66; any character beyond ASCII 1.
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
// A line of text reaches this far above and below its baseline.
constexpr double kAscent = 0.95, kDescent = 0.25;

enum class Anchor { Start, Middle, End };

Area text_area(double x, double y, double size, double width, Anchor anchor) {
    const double left = anchor == Anchor::Start ? x : anchor == Anchor::Middle ? x - width / 2 : x - width;
    return {left, y - kAscent * size, left + width, y + kDescent * size};
}

// What is taken on the page, kept in square cells for quick look-up.
class Space {
public:
    bool free(const Area &a) const {
        for (long cy = cell(a.y0); cy <= cell(a.y1); ++cy)
            for (long cx = cell(a.x0); cx <= cell(a.x1); ++cx) {
                const auto found = cells_.find(key(cx, cy));
                if (found == cells_.end()) continue;
                for (const Area &b : found->second)
                    if (meet(a, b)) return false;
            }
        return true;
    }
    void take(const Area &a) {
        for (long cy = cell(a.y0); cy <= cell(a.y1); ++cy)
            for (long cx = cell(a.x0); cx <= cell(a.x1); ++cx) cells_[key(cx, cy)].push_back(a);
    }

private:
    static constexpr double kCell = 48;
    static long cell(double v) { return static_cast<long>(std::floor(v / kCell)); }
    static std::uint64_t key(long x, long y) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
    }
    std::unordered_map<std::uint64_t, std::vector<Area>> cells_;
};

// How many tiles cover each part of the frame, in cells of kCell px: +1 and
// -1 at the corners of each tile, summed along both axes.
class Coverage {
public:
    explicit Coverage(const Area &frame)
        : left_(frame.x0), top_(frame.y0), columns_(static_cast<std::size_t>(frame.width() / kCell) + 2),
          rows_(static_cast<std::size_t>(frame.height() / kCell) + 2), counts_(columns_ * rows_, 0) {}
    void add(const Area &a) {
        const std::size_t x0 = column(a.x0), x1 = column(a.x1) + 1, y0 = row(a.y0), y1 = row(a.y1) + 1;
        bump(x0, y0, 1), bump(x1, y0, -1), bump(x0, y1, -1), bump(x1, y1, 1);
    }
    void finish() {
        for (std::size_t y = 0; y < rows_; ++y)
            for (std::size_t x = 0; x < columns_; ++x) {
                int &c = counts_[y * columns_ + x];
                if (x > 0) c += counts_[y * columns_ + x - 1];
                if (y > 0) c += counts_[(y - 1) * columns_ + x];
                if (x > 0 && y > 0) c -= counts_[(y - 1) * columns_ + x - 1];
            }
    }
    int at(double x, double y) const { return counts_[row(y) * columns_ + column(x)]; }

private:
    static constexpr double kCell = 4;
    std::size_t column(double x) const { return clamp((x - left_) / kCell, columns_); }
    std::size_t row(double y) const { return clamp((y - top_) / kCell, rows_); }
    static std::size_t clamp(double v, std::size_t n) {
        return v <= 0 ? 0 : v >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(v);
    }
    void bump(std::size_t x, std::size_t y, int by) {
        if (x < columns_ && y < rows_) counts_[y * columns_ + x] += by;
    }
    double left_, top_;
    std::size_t columns_, rows_;
    std::vector<int> counts_;
};

Rect rect_of(const Tile &t) {
    const Box b = t.box();
    Rect r;
    for (int a = 0; a < 2; ++a) r.min[a] = b.min[a], r.max[a] = b.max[a];
    return r;
}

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

struct Tick {
    double value;
    std::string text;
};

// Ticks over [from, to] on a step that leaves each label room: step px
// wide at least `room(widest label)`.
std::vector<Tick> ticks(double from, double to, double scale, const std::function<double(double)> &room) {
    std::vector<Tick> found;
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

class MapDrawing {
public:
    MapDrawing(const Survey &s, const std::string &title) : s_(s), title_(title) {}
    std::string svg();

private:
    // Page place of a coordinate of the main group's similarity.
    // (Halves first, so that no difference of two finite coordinates
    // overflows.)
    double px(double x) const { return content_left_ + (x / 2 - lo_[0] / 2) * 2 * scale_; }
    double py(double y) const { return content_top_ + (hi_[1] / 2 - y / 2) * 2 * scale_; }
    Area page_area(const Rect &r) const { return {px(r.min[0]), py(r.max[1]), px(r.max[0]), py(r.min[1])}; }
    bool is_marker(const Area &a) const { return a.width() < kMarkerBelow || a.height() < kMarkerBelow; }

    void choose_groups();
    void choose_units();
    void aim_arrows(double half_width, double half_height);
    void lay_out_frame();
    void draw_tiles();
    void draw_overlaps();
    void draw_far_groups();
    std::vector<std::vector<std::size_t>> places() const;
    void draw_labels();
    void draw_axes();
    double draw_key(double top);
    void draw_legend(double top);

    // Writes a text whose place is settled, and takes its area.
    void text(std::string &layer, double x, double y, double size, Anchor anchor, const std::string &shown_text,
              const std::string &attributes = {});
    // A place for a label: its centre and its size.
    struct Spot {
        double x, y, size;
    };
    // Places a label at the first free spot inside the frame that `clear`
    // accepts, where given.
    bool place(std::string &layer, const std::vector<Spot> &spots, const std::string &shown_text,
               const std::string &attributes, const std::function<bool(const Area &)> &clear = {});
    std::string tooltip(std::size_t i) const;
    std::string coordinate(double v, const Tile &t, int axis) const;

    const Survey &s_;
    const std::string &title_;
    std::vector<Rect> boxes_;
    std::vector<std::size_t> main_;                 // tiles drawn to scale
    std::vector<std::vector<std::size_t>> far_;     // groups drawn as arrows
    // Where each far group's arrow stands: the frame's edge, and its
    // direction on the page, from the main group's centre towards the group.
    enum class Edge { Left, Right, Top, Bottom };
    struct FarArrow {
        Edge edge;
        double ux, uy;
        std::string name;  // its label: the first file's name, and how many more
    };
    std::vector<FarArrow> arrows_;
    double lo_[2] = {0, 0}, hi_[2] = {0, 0};
    double scale_ = 1, content_left_ = 0, content_top_ = 0;
    Area frame_{0, 0, 0, 0}, content_{0, 0, 0, 0};  // content: the main group's box
    std::vector<Tick> x_ticks_, y_ticks_;
    double y_label_width_ = 0;
    bool draw_merged_ = false;
    std::size_t markers_ = 0, unlabelled_ = 0, overlaps_drawn_ = 0;
    // The places labelled with their numbers, and what the key says of each.
    struct KeyEntry {
        std::size_t first;  // the first tile of the place, or of a far group
        std::string text;
    };
    std::vector<KeyEntry> numbered_;
    std::size_t shared_boxes_ = 0, shared_files_ = 0;  // boxes that several files share, and those files
    std::string units_ = "coordinate units", unit_symbol_ = "coordinate units";
    std::string x_axis_ = "x", y_axis_ = "y";
    // Longitude and latitude: a scale bar would mislead, as a degree of
    // longitude spans less ground than one of latitude away from the equator.
    bool geographic_ = false, degrees_ = false;
    Space space_;
    double right_ = 0, bottom_ = 0;      // how far the page's content reaches
    std::string defs_, under_, fills_, outlines_, overlaps_, traced_, markers_layer_, labels_, outside_;
};

std::string MapDrawing::coordinate(double v, const Tile &t, int axis) const {
    const LAS12Header &h = t.header;
    const double scale[3] = {h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor};
    return number_text::coordinate(v, scale[axis]);
}

void MapDrawing::text(std::string &layer, double x, double y, double size, Anchor anchor, const std::string &shown_text,
                      const std::string &attributes) {
    const Area a = text_area(x, y, size, text_width(shown_text, size), anchor);
    space_.take(a);
    right_ = std::max(right_, a.x1);
    bottom_ = std::max(bottom_, a.y1);
    static const char *const anchors[] = {"start", "middle", "end"};
    std::string escaped;
    for (const char c : shown_text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    layer += "<text" + attributes + " x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) +
             "\" text-anchor=\"" + anchors[static_cast<int>(anchor)] + "\">" + escaped + "</text>\n";
}

bool MapDrawing::place(std::string &layer, const std::vector<Spot> &spots, const std::string &shown_text,
                       const std::string &attributes, const std::function<bool(const Area &)> &clear) {
    for (const Spot &at : spots) {
        const double width = text_width(shown_text, at.size), height = (kAscent + kDescent) * at.size;
        const Area a{at.x - width / 2, at.y - height / 2, at.x + width / 2, at.y + height / 2};
        if (!holds(frame_, a) || !space_.free(a) || (clear && !clear(a))) continue;
        text(layer, at.x, a.y0 + kAscent * at.size, at.size, Anchor::Middle, shown_text, attributes);
        return true;
    }
    return false;
}

std::string MapDrawing::tooltip(std::size_t i) const {
    const Tile &t = s_.tiles[i];
    std::string text = xml_text(t.name) + "\nentry " + std::to_string(i + 1);
    if (t.has_header) {
        const LAS12Header &h = t.header;
        text += ": LAS " + std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor) + " format " +
                std::to_string(h.PointDataFormatID) + ", " + count_of(h.NumberOfPointReturns, "point", "points");
        if (t.has_box()) {
            const Box b = t.box();
            for (int a = 0; a < 3; ++a)
                text += std::string("\n") + "xyz"[a] + " " + coordinate(b.min[a], t, a) + " to " + coordinate(b.max[a], t, a);
        }
    }
    if (t.system.read)
        text += "\ncoordinate system " + xml_text(t.system.label) +
                (t.system.citation.empty() ? "" : " (" + xml_text(t.system.citation) + ")");
    if (t.refused()) {
        text += "\nrefused by the merge: ";
        for (std::size_t k = 0; k < t.problems.size(); ++k) text += (k ? "; " : "") + xml_text(t.problems[k]);
    } else {
        text += "\ntaken by the merge";
        if (t.has_box()) text += "; overlaps " + count_of(s_.overlaps_of[i], "tile", "tiles");
    }
    return text;
}

void MapDrawing::choose_groups() {
    boxes_.resize(s_.tiles.size());
    std::vector<std::size_t> drawable;
    for (std::size_t i = 0; i < s_.tiles.size(); ++i) {
        if (!s_.tiles[i].has_box()) continue;
        boxes_[i] = rect_of(s_.tiles[i]);
        drawable.push_back(i);
    }
    if (drawable.empty()) return;
    std::vector<std::vector<std::size_t>> groups = groups_apart(boxes_, drawable);
    // The main group, drawn to scale, shows what the merge would make: it
    // holds the most tiles the merge takes, then the most tiles; of equals,
    // the one listed first.
    std::vector<std::tuple<std::size_t, std::size_t, std::ptrdiff_t>> rank;  // larger is better
    for (const std::vector<std::size_t> &group : groups) {
        const auto taken = std::count_if(group.begin(), group.end(), [&](std::size_t i) { return !s_.tiles[i].refused(); });
        rank.emplace_back(taken, group.size(), -static_cast<std::ptrdiff_t>(group.front()));
    }
    const std::size_t main = static_cast<std::size_t>(std::max_element(rank.begin(), rank.end()) - rank.begin());
    main_ = groups[main];
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (g != main) far_.push_back(groups[g]);
    std::sort(far_.begin(), far_.end());
    lo_[0] = lo_[1] = std::numeric_limits<double>::infinity();
    hi_[0] = hi_[1] = -std::numeric_limits<double>::infinity();
    for (std::size_t i : main_)
        for (int a = 0; a < 2; ++a) lo_[a] = std::min(lo_[a], boxes_[i].min[a]), hi_[a] = std::max(hi_[a], boxes_[i].max[a]);
}

// The unit of the coordinates, where the tiles drawn to scale that the
// merge takes state one and none states another: a projected system's
// linear unit (ProjLinearUnitsGeoKey), or a geographic system's degrees.
void MapDrawing::choose_units() {
    enum class Unit { Metre, Foot, UsSurveyFoot, Degree, OtherAngle, Other };
    std::optional<Unit> unit;
    for (std::size_t i : main_) {
        const Tile &t = s_.tiles[i];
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
            case kelvane::LinearUnits::Other: stated = Unit::Other; break;
            }
        }
        if (!stated) continue;
        if (unit && *unit != *stated) return;
        unit = stated;
    }
    if (!unit) return;
    switch (*unit) {
    case Unit::Metre: units_ = "metres", unit_symbol_ = "m"; break;
    case Unit::Foot: units_ = "feet", unit_symbol_ = "ft"; break;
    case Unit::UsSurveyFoot: units_ = "US survey feet", unit_symbol_ = "US survey ft"; break;
    case Unit::Degree: units_ = "degrees", geographic_ = degrees_ = true; break;
    case Unit::OtherAngle: geographic_ = true; break;
    case Unit::Other: break;
    }
    if (geographic_) x_axis_ = "longitude", y_axis_ = "latitude";
}

// Each far group's direction from the main group's centre, and the edge of
// a frame of the given half sizes (about that centre) where the line
// towards it leaves the frame.
void MapDrawing::aim_arrows(double half_width, double half_height) {
    for (const std::vector<std::size_t> &group : far_) {
        Rect around = boxes_[group[0]];
        for (std::size_t i : group)
            for (int a = 0; a < 2; ++a)
                around.min[a] = std::min(around.min[a], boxes_[i].min[a]), around.max[a] = std::max(around.max[a], boxes_[i].max[a]);
        // In halves and quarters, so that no sum or difference overflows;
        // north up, so y turns down the page.
        const double wx = (around.min[0] / 4 + around.max[0] / 4) - (lo_[0] / 4 + hi_[0] / 4);
        const double wy = (lo_[1] / 4 + hi_[1] / 4) - (around.min[1] / 4 + around.max[1] / 4);
        const double length = std::hypot(wx, wy);
        const double ux = length > 0 ? wx / length : 1, uy = length > 0 ? wy / length : 0;
        // On a tie, the top or bottom edge, whose band holds a label without widening.
        const Edge edge = std::fabs(ux) * half_height > std::fabs(uy) * half_width ? (ux > 0 ? Edge::Right : Edge::Left)
                                                                                     : (uy > 0 ? Edge::Bottom : Edge::Top);
        const std::string name = shown(base_name(s_.tiles[group[0]].name)) +
                                 (group.size() > 1 ? " and " + std::to_string(group.size() - 1) + " more" : "");
        arrows_.push_back({edge, ux, uy, name});
    }
}

void MapDrawing::lay_out_frame() {
    // One scale on both axes, north up; coordinates are taken relative to
    // the group's corner in double precision, so far coordinates and tiny
    // tiles draw alike.
    const double half_span[2] = {hi_[0] / 2 - lo_[0] / 2, hi_[1] / 2 - lo_[1] / 2};
    const double half_largest = std::max(half_span[0], half_span[1]);
    scale_ = half_largest > 0 ? kSide / 2 / half_largest : 1.0;
    if (!std::isfinite(scale_)) scale_ = 1.0;
    const double content[2] = {half_span[0] * 2 * scale_, half_span[1] * 2 * scale_};
    const double inner[2] = {std::max(content[0], kLeastFrame), std::max(content[1], kLeastFrame)};
    // Padding: room for the arrows to far tiles, and, on the left and right,
    // for their labels beside them, so that no label lies over a tile.
    const double pad = far_.empty() ? kPad : kFarPad;
    double left_pad = pad, right_pad = pad;
    aim_arrows(inner[0] / 2 + pad, inner[1] / 2 + pad);
    for (const FarArrow &arrow : arrows_) {
        const double room = kFarInset + kArrowLength + kArrowHalfHead + kFarGap + text_width(arrow.name, kSmallText) + kFarClear + 1;
        if (arrow.edge == Edge::Left) left_pad = std::max(left_pad, room);
        if (arrow.edge == Edge::Right) right_pad = std::max(right_pad, room);
    }
    const double frame_w = left_pad + inner[0] + right_pad, frame_h = pad + inner[1] + pad;
    const double left_of_content = left_pad + (inner[0] - content[0]) / 2, below_content = pad + (inner[1] - content[1]) / 2;
    // Coordinates at the frame's edges, for the ticks.
    const double x_from = lo_[0] - left_of_content / scale_, x_to = x_from + frame_w / scale_;
    const double y_from = lo_[1] - below_content / scale_, y_to = y_from + frame_h / scale_;
    if (!main_.empty()) {
        x_ticks_ = ticks(x_from, x_to, scale_, [](double widest) { return std::max(widest + 16, 60.0); });
        y_ticks_ = ticks(y_from, y_to, scale_, [](double) { return 30.0; });
    }
    for (const Tick &t : y_ticks_) y_label_width_ = std::max(y_label_width_, text_width(t.text, kSmallText));
    const double left = kMargin + std::max(y_label_width_ + 10, 30.0);
    frame_ = {left, kFrameTop, left + frame_w, kFrameTop + frame_h};
    content_left_ = frame_.x0 + left_of_content;
    content_top_ = frame_.y1 - below_content - content[1];
    content_ = {content_left_, content_top_, content_left_ + content[0], content_top_ + content[1]};
    right_ = frame_.x1;
    bottom_ = frame_.y1;
}

void MapDrawing::draw_tiles() {
    // Refused tiles' hatching first, under the tiles the merge takes, whose
    // fills are opaque; then every outline.
    for (std::size_t i : main_) {
        const Tile &t = s_.tiles[i];
        const Area a = page_area(boxes_[i]);
        const std::string place = "x=\"" + number(a.x0) + "\" y=\"" + number(a.y0) + "\" width=\"" + number(a.width()) +
                                  "\" height=\"" + number(a.height()) + "\"";
        (t.refused() ? under_ : fills_) += "<rect data-index=\"" + std::to_string(i) + "\" " + place + " fill=\"" +
                                           (t.refused() ? "url(#hatch)" : kTileFill) + "\"/>\n";
        const double line = std::clamp(std::min(a.width(), a.height()) / 20, 0.25, 1.5);
        // A refused tile's outline is hatched too, a band of kRefusedBand
        // astride its edge, so that it reads as refused where the tiles
        // the merge takes cover its hatching; the band hides none of them.
        if (t.refused() && !is_marker(a))
            outlines_ += "<rect class=\"refused-band\" " + place + " stroke=\"url(#hatch)\" stroke-width=\"" +
                         number(kRefusedBand) + "\" pointer-events=\"none\"/>\n";
        outlines_ += "<rect class=\"" + std::string(t.refused() ? "refused" : "tile") + "\" data-index=\"" +
                     std::to_string(i) + "\" data-name=\"" + xml_text(t.name) + "\" " + place + " stroke=\"" +
                     (t.refused() ? kRefusedLine : kTileLine) + "\" stroke-width=\"" + number(line) + "\"" +
                     "><title>" + tooltip(i) + "</title></rect>\n";
        if (is_marker(a)) {
            // Hollow for a refused tile, so that it hides nothing.
            ++markers_;
            const Area m{a.cx() - kMarkerRadius, a.cy() - kMarkerRadius, a.cx() + kMarkerRadius, a.cy() + kMarkerRadius};
            space_.take(m);
            markers_layer_ += "<circle class=\"marker\" data-index=\"" + std::to_string(i) + "\" cx=\"" + number(a.cx()) +
                              "\" cy=\"" + number(a.cy()) + "\" r=\"" + number(kMarkerRadius) + "\" fill=\"" +
                              (t.refused() ? "none" : kTileLine) + "\" stroke=\"" +
                              (t.refused() ? kRefusedLine : kPage) + "\" stroke-width=\"1.5\"><title>" + tooltip(i) +
                              "</title></circle>\n";
        }
    }
    // The merged box spans the tiles the merge takes: drawn when none of
    // them lies far away.
    draw_merged_ = s_.has_merged_box;
    for (const auto &group : far_)
        for (std::size_t i : group) draw_merged_ = draw_merged_ && s_.tiles[i].refused();
}

void MapDrawing::draw_overlaps() {
    std::vector<bool> in_main(s_.tiles.size(), false);
    for (std::size_t i : main_) in_main[i] = true;
    std::vector<Area> wide;
    for (const Overlap &o : s_.overlaps) {
        if (!in_main[o.first] || !in_main[o.second]) continue;
        ++overlaps_drawn_;
        Area a = page_area(o.shared);
        // At least kLeastOverlap on each side, about the same centre.
        if (a.width() < kLeastOverlap) a.x0 = a.cx() - kLeastOverlap / 2, a.x1 = a.x0 + kLeastOverlap;
        if (a.height() < kLeastOverlap) a.y0 = a.cy() - kLeastOverlap / 2, a.y1 = a.y0 + kLeastOverlap;
        const Tile &first = s_.tiles[o.first], &second = s_.tiles[o.second];
        overlaps_ += "<rect class=\"overlap\" data-first=\"" + std::to_string(o.first) + "\" data-second=\"" +
                     std::to_string(o.second) + "\" x=\"" + number(a.x0) + "\" y=\"" + number(a.y0) + "\" width=\"" +
                     number(a.width()) + "\" height=\"" + number(a.height()) + "\"><title>" + xml_text(first.name) +
                     " and " + xml_text(second.name) + " overlap\nx " + coordinate(o.shared.min[0], first, 0) + " to " +
                     coordinate(o.shared.max[0], first, 0) + ", y " + coordinate(o.shared.min[1], first, 1) + " to " +
                     coordinate(o.shared.max[1], first, 1) + "</title></rect>\n";
        if (a.width() >= kTracedOverlap && a.height() >= kTracedOverlap) wide.push_back(a);
    }
    if (wide.empty()) return;
    // Where overlaps are large, the outlines they cover are traced again
    // over them, thin, so that each tile's edge can still be followed.
    defs_ += "<clipPath id=\"wide-overlaps\">\n";
    for (const Area &a : wide)
        defs_ += "<rect x=\"" + number(a.x0) + "\" y=\"" + number(a.y0) + "\" width=\"" + number(a.width()) +
                 "\" height=\"" + number(a.height()) + "\"/>\n";
    defs_ += "</clipPath>\n";
    for (std::size_t i : main_) {
        const Area a = page_area(boxes_[i]);
        if (is_marker(a) || std::none_of(wide.begin(), wide.end(), [&](const Area &w) {
                return a.x0 <= w.x1 && w.x0 <= a.x1 && a.y0 <= w.y1 && w.y0 <= a.y1;
            }))
            continue;
        const bool refused = s_.tiles[i].refused();
        traced_ += "<rect x=\"" + number(a.x0) + "\" y=\"" + number(a.y0) + "\" width=\"" + number(a.width()) +
                   "\" height=\"" + number(a.height()) + "\" stroke=\"" + (refused ? kRefusedLine : kTileLine) + "\"/>\n";
    }
}

// The outline of an arrow whose tip is at (x, y), pointing along (ux, uy).
std::vector<std::array<double, 2>> arrow_outline(double x, double y, double ux, double uy) {
    const double nx = -uy, ny = ux;  // across the arrow
    const double along[7] = {0, kArrowHead, kArrowHead, kArrowLength, kArrowLength, kArrowHead, kArrowHead};
    const double across[7] = {0, kArrowHalfHead, kArrowHalfShaft, kArrowHalfShaft, -kArrowHalfShaft, -kArrowHalfShaft,
                              -kArrowHalfHead};
    std::vector<std::array<double, 2>> points;
    for (int k = 0; k < 7; ++k) points.push_back({x - along[k] * ux + across[k] * nx, y - along[k] * uy + across[k] * ny});
    return points;
}

std::string path_of(const std::vector<std::array<double, 2>> &points) {
    std::string d;
    for (const auto &p : points) d += std::string(d.empty() ? "M " : " L ") + number(p[0]) + " " + number(p[1]);
    return d + " Z";
}

void MapDrawing::draw_far_groups() {
    // An arrow for each far group on its edge of the frame, where the line
    // from the main group's centre towards the group meets the edge, kept
    // whole inside the frame.
    const double cx = content_.cx(), cy = content_.cy();
    for (std::size_t g = 0; g < far_.size(); ++g) {
        const std::vector<std::size_t> &group = far_[g];
        const FarArrow &arrow = arrows_[g];
        const double ux = arrow.ux, uy = arrow.uy;
        double x = 0, y = 0;
        switch (arrow.edge) {
        case Edge::Left: x = frame_.x0, y = cy + (frame_.x0 - cx) / ux * uy; break;
        case Edge::Right: x = frame_.x1, y = cy + (frame_.x1 - cx) / ux * uy; break;
        case Edge::Top: y = frame_.y0, x = cx + (frame_.y0 - cy) / uy * ux; break;
        case Edge::Bottom: y = frame_.y1, x = cx + (frame_.y1 - cy) / uy * ux; break;
        }
        Area box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const auto &p : arrow_outline(0, 0, ux, uy))
            box = {std::min(box.x0, p[0]), std::min(box.y0, p[1]), std::max(box.x1, p[0]), std::max(box.y1, p[1])};
        x = std::clamp(x, frame_.x0 + kFarInset - box.x0, frame_.x1 - kFarInset - box.x1);
        y = std::clamp(y, frame_.y0 + kFarInset - box.y0, frame_.y1 - kFarInset - box.y1);
        box = {x + box.x0, y + box.y0, x + box.x1, y + box.y1};

        std::string indices, tip;
        bool any_taken = false;
        for (std::size_t i : group) {
            if (!indices.empty()) indices += ' ', tip += "\n\n";
            indices += std::to_string(i);
            tip += tooltip(i);
            any_taken = any_taken || !s_.tiles[i].refused();
        }
        const char *ink = any_taken ? kFarInk : kRefusedLine;
        markers_layer_ += "<path class=\"far\" data-tiles=\"" + indices + "\" d=\"" + path_of(arrow_outline(x, y, ux, uy)) +
                          "\" fill=\"" + ink + "\"><title>" + tip + "</title></path>\n";
        space_.take(box);

        // Its label beside it in the band between the frame and the tiles
        // (along the edge on the top and bottom, inwards on the sides),
        // where no tile is, so that it reads as the arrow's, in its colour.
        const std::string attributes = " class=\"far-label\" data-index=\"" + std::to_string(group[0]) + "\"" + kHalo +
                                       " fill=\"" + ink + "\"";
        const Area tiles{content_.x0 - kFarClear, content_.y0 - kFarClear, content_.x1 + kFarClear, content_.y1 + kFarClear};
        const auto clear = [&](const Area &a) { return !meet(a, tiles); };
        const bool side = arrow.edge == Edge::Left || arrow.edge == Edge::Right;
        bool placed = false;
        for (const std::string &label : {arrow.name, std::to_string(group[0] + 1)}) {
            const double w = text_width(label, kSmallText), h = (kAscent + kDescent) * kSmallText;
            // Next to the arrow first, then a step further along the edge
            // each way, up to six steps.
            std::vector<Spot> spots;
            for (int step = 0; step <= 6; ++step)
                for (const double sign : {1.0, -1.0}) {
                    if (side)
                        spots.push_back({arrow.edge == Edge::Left ? box.x1 + kFarGap + w / 2 : box.x0 - kFarGap - w / 2,
                                         box.cy() + sign * step * (h + 2), kSmallText});
                    else
                        spots.push_back({box.cx() + sign * (box.width() / 2 + kFarGap + w / 2 + step * (w + kFarGap)),
                                         arrow.edge == Edge::Top ? frame_.y0 + kFarInset + h / 2 : frame_.y1 - kFarInset - h / 2,
                                         kSmallText});
                }
            if (place(labels_, spots, label, attributes, clear)) {
                placed = true;
                if (label != arrow.name) numbered_.push_back({group[0], label + "  " + arrow.name});
                break;
            }
        }
        if (!placed) unlabelled_ += group.size();
    }
}

// The tiles drawn to scale, those whose boxes are the same together (each
// place's tiles in list order).
std::vector<std::vector<std::size_t>> MapDrawing::places() const {
    std::vector<std::size_t> order = main_;
    auto corners = [&](std::size_t i) {
        const Rect &r = boxes_[i];
        return std::tuple(r.min[0], r.min[1], r.max[0], r.max[1]);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return std::tuple(corners(p), p) < std::tuple(corners(q), q);
    });
    std::vector<std::vector<std::size_t>> found;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || corners(order[k]) != corners(order[k - 1])) found.emplace_back();
        found.back().push_back(order[k]);
    }
    return found;
}

void MapDrawing::draw_labels() {
    std::vector<Area> areas(s_.tiles.size());
    Coverage coverage(frame_);
    for (std::size_t i : main_) {
        areas[i] = page_area(boxes_[i]);
        coverage.add(areas[i]);
    }
    coverage.finish();
    // Tiles whose boxes are the same are one place, labelled once. The
    // smallest places choose first: they have the fewest spots.
    std::vector<std::vector<std::size_t>> order = places();
    std::stable_sort(order.begin(), order.end(), [&](const auto &p, const auto &q) {
        const Area &a = areas[p.front()], &b = areas[q.front()];
        return a.width() * a.height() < b.width() * b.height();
    });
    // The outlines of the tiles drawn as rectangles, as wide as a refused
    // tile's band: a marker's label, and the gap between it and its marker,
    // keep clear of them, so that the label lies in the same tiles as the
    // marker and reads as its own.
    Space outlines;
    if (markers_ > 0)
        for (const std::vector<std::size_t> &tiles : order) {
            const Area &a = areas[tiles.front()];
            if (is_marker(a)) continue;
            const double h = kRefusedBand / 2;
            outlines.take({a.x0 - h, a.y0 - h, a.x1 + h, a.y0 + h});
            outlines.take({a.x0 - h, a.y1 - h, a.x1 + h, a.y1 + h});
            outlines.take({a.x0 - h, a.y0 - h, a.x0 + h, a.y1 + h});
            outlines.take({a.x1 - h, a.y0 - h, a.x1 + h, a.y1 + h});
        }
    for (const std::vector<std::size_t> &tiles : order) {
        const std::size_t first = tiles.front(), last = tiles.back(), count = tiles.size();
        if (count > 1) ++shared_boxes_, shared_files_ += count;
        const Area &a = areas[first];
        const std::string more = count > 1 ? " and " + std::to_string(count - 1) + " more" : "";
        const std::string name = shown(base_name(s_.tiles[first].name)) + more;
        // The numbers: one; a run of the list; or the first three, and how
        // many more.
        std::string digits;
        if (count >= 3 && last - first + 1 == count) {
            digits = std::to_string(first + 1) + "\u2013" + std::to_string(last + 1) + " (" + std::to_string(count) + " files)";
        } else {
            for (std::size_t k = 0; k < count && k < 3; ++k) digits += (k ? ", " : "") + std::to_string(tiles[k] + 1);
            if (count > 3) digits += " and " + std::to_string(count - 3) + " more";
        }
        const bool refused = std::all_of(tiles.begin(), tiles.end(), [&](std::size_t i) { return s_.tiles[i].refused(); });
        const std::string attributes = " class=\"label\" data-index=\"" + std::to_string(first) + "\"" +
                                       (refused ? std::string(" fill=\"") + kRefusedInk + "\"" + kHalo : "");
        // Inside the tile: where no other tile's edge crosses the label,
        // where the fewest other tiles cover it, as large as it fits, then
        // nearest the tile's centre.
        auto inside = [&](const std::string &label) {
            const double fits = std::min({kLargestLabel, (a.width() - 2 * kInnerGap) / text_width(label, 1),
                                          (a.height() - 2 * kInnerGap) / (kAscent + kDescent)});
            if (!(fits >= kLeastLabel)) return false;
            struct Candidate {
                bool crossed;
                int covered;
                double size, distance, x, y;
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
                        // Coverage across the label: where it changes, an edge crosses it.
                        int covered = 0, least = coverage.at(x, y), most = least;
                        for (double ex : {-w / 2, 0.0, w / 2})
                            for (double ey : {-h / 2, 0.0, h / 2}) {
                                const int c = coverage.at(x + ex, y + ey);
                                covered += c, least = std::min(least, c), most = std::max(most, c);
                            }
                        candidates.push_back({least != most, covered, size, std::hypot(x - a.cx(), y - a.cy()), x, y});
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
            return place(labels_, spots, label, attributes + " data-kind=\"" + (label == name ? "name" : "number") + "\"");
        };
        // Beside a marker: right, left, above, below, then at the corners.
        auto beside = [&](const std::string &label) {
            const double w = text_width(label, kBesideLabel), h = (kAscent + kDescent) * kBesideLabel;
            const Area b{a.cx() - kMarkerRadius, a.cy() - kMarkerRadius, a.cx() + kMarkerRadius, a.cy() + kMarkerRadius};
            const double g = 2;
            const double z = kBesideLabel;
            const std::vector<Spot> spots = {
                {b.x1 + g + w / 2, b.cy(), z},           {b.x0 - g - w / 2, b.cy(), z},
                {b.cx(), b.y0 - g - h / 2, z},           {b.cx(), b.y1 + g + h / 2, z},
                {b.x1 + g + w / 2, b.y0 - g - h / 2, z}, {b.x0 - g - w / 2, b.y0 - g - h / 2, z},
                {b.x1 + g + w / 2, b.y1 + g + h / 2, z}, {b.x0 - g - w / 2, b.y1 + g + h / 2, z}};
            // A halo keeps it legible over the merged box's outline.
            return place(labels_, spots, label,
                         attributes + (refused ? "" : kHalo) + " data-kind=\"" + (label == name ? "name" : "number") + "\"",
                         [&](const Area &at) {
                             return outlines.free({std::min(at.x0, b.x0), std::min(at.y0, b.y0), std::max(at.x1, b.x1),
                                                   std::max(at.y1, b.y1)});
                         });
        };
        // A label lies in its tile; only a marker's lies beside it.
        const auto label_at = [&](const std::string &label) { return is_marker(a) ? beside(label) : inside(label); };
        if (label_at(name)) continue;
        if (label_at(digits))
            numbered_.push_back({first, digits + "  " + name});
        else
            unlabelled_ += count;
    }
    std::sort(numbered_.begin(), numbered_.end(), [](const KeyEntry &p, const KeyEntry &q) { return p.first < q.first; });
}

void MapDrawing::draw_axes() {
    // Ticks outside the frame, below and to the left, with their coordinates.
    outside_ += "<g class=\"axes\" stroke=\"" + std::string(kFrameLine) + "\">\n";
    std::string labels;
    for (const Tick &t : x_ticks_) {
        const double x = px(t.value);
        outside_ += "<line class=\"tick-x\" data-value=\"" + number_text::shortest(t.value) + "\" x1=\"" + number(x) +
                    "\" y1=\"" + number(frame_.y1) + "\" x2=\"" + number(x) + "\" y2=\"" + number(frame_.y1 + 5) + "\"/>\n";
        text(labels, x, frame_.y1 + 18, kSmallText, Anchor::Middle, t.text, " class=\"tick-label\"");
    }
    for (const Tick &t : y_ticks_) {
        const double y = py(t.value);
        outside_ += "<line class=\"tick-y\" data-value=\"" + number_text::shortest(t.value) + "\" x1=\"" +
                    number(frame_.x0 - 5) + "\" y1=\"" + number(y) + "\" x2=\"" + number(frame_.x0) + "\" y2=\"" +
                    number(y) + "\"/>\n";
        text(labels, frame_.x0 - 8, y + 0.35 * kSmallText, kSmallText, Anchor::End, t.text, " class=\"tick-label\"");
    }
    outside_ += "</g>\n" + labels;
    if (!x_ticks_.empty())
        text(outside_, frame_.cx(), frame_.y1 + 36, kSmallText, Anchor::Middle, x_axis_ + " (" + units_ + ")");
    if (!y_ticks_.empty())
        text(outside_, frame_.x0, frame_.y0 - 10, kSmallText, Anchor::Start, y_axis_ + " (" + units_ + ")");
}

double MapDrawing::draw_key(double top) {
    // The numbers used as labels and their names, in columns beside the map.
    if (numbered_.empty()) return top;
    const double left = right_ + 24;
    const std::size_t rows = std::max<std::size_t>(40, static_cast<std::size_t>((frame_.height() - kKeyRow) / kKeyRow));
    text(outside_, left, frame_.y0 + kSmallText, kSmallText, Anchor::Start, "key: number in the list, file");
    double x = left, y = frame_.y0 + kSmallText;
    double column_width = 0, lowest = y;
    for (std::size_t k = 0; k < numbered_.size(); ++k) {
        if (k > 0 && k % rows == 0) {
            x += column_width + 18;
            column_width = 0;
            y = frame_.y0 + kSmallText;
        }
        y += kKeyRow;
        const KeyEntry &entry = numbered_[k];
        column_width = std::max(column_width, text_width(entry.text, kSmallText));
        text(outside_, x, y, kSmallText, Anchor::Start, entry.text,
             " class=\"key-entry\" data-index=\"" + std::to_string(entry.first) + "\"");
        lowest = std::max(lowest, y);
    }
    return std::max(top, lowest + kDescent * kSmallText);
}

void MapDrawing::draw_legend(double top) {
    double y = top + 24;
    // The scale bar: a round length of at most a quarter of the frame.
    const double world = frame_.width() / scale_ / 4;
    if (!main_.empty() && world > 0 && std::isfinite(world) && !geographic_) {
        const Step step = step_at_most(world);
        const double length = step.size(), x0 = frame_.x0, x1 = x0 + length * scale_;
        outside_ += "<g class=\"scalebar\" data-length=\"" + number_text::shortest(length) + "\" stroke=\"" + kInk +
                    "\" stroke-width=\"2\">\n<line x1=\"" + number(x0) + "\" y1=\"" + number(y) + "\" x2=\"" +
                    number(x1) + "\" y2=\"" + number(y) + "\"/>\n";
        for (double x : {x0, x1})
            outside_ += "<line x1=\"" + number(x) + "\" y1=\"" + number(y - 5) + "\" x2=\"" + number(x) + "\" y2=\"" +
                        number(y + 5) + "\"/>\n";
        outside_ += "</g>\n";
        text(outside_, x1 + 8, y + 4, kLegendText, Anchor::Start,
             number_text::coordinate(length, length) + " " + unit_symbol_);
        y += 28;
    }
    // What each colour and sign says.
    struct Item {
        const char *key;
        std::string swatch, text;
    };
    const std::string square = "width=\"14\" height=\"14\"";
    std::vector<Item> items = {
        {"tile", "fill=\"" + std::string(kTileFill) + "\" stroke=\"" + kTileLine + "\"", "tile the merge takes"},
        {"refused by the merge", "fill=\"url(#hatch)\" stroke=\"" + std::string(kRefusedLine) + "\"",
         "refused by the merge"},
        {"overlap", "fill=\"" + std::string(kOverlapFill) + "\"",
         "overlap: " + count_of(s_.overlap_pairs, "pair", "pairs") +
             (overlaps_drawn_ < s_.overlap_pairs ? ", " + std::to_string(overlaps_drawn_) + " drawn" : "")},
    };
    if (draw_merged_)
        items.push_back({"merged box", "fill=\"none\" stroke=\"" + std::string(kMergedLine) + "\" stroke-dasharray=\"4 2\"",
                         "merged box"});
    double x = frame_.x0;
    const double line_end = std::max(right_, frame_.x0 + 700);
    auto next_place = [&](double width) {
        if (x > frame_.x0 && x + width > line_end) x = frame_.x0, y += 22;
        const double at = x;
        x += width + 24;
        return at;
    };
    for (const Item &item : items) {
        const double at = next_place(20 + text_width(item.text, kLegendText));
        outside_ += "<rect class=\"key\" data-key=\"" + std::string(item.key) + "\" x=\"" + number(at) + "\" y=\"" +
                    number(y - 11) + "\" " + square + " " + item.swatch + "/>\n";
        text(outside_, at + 20, y, kLegendText, Anchor::Start, item.text);
    }
    if (markers_ > 0) {
        const double at = next_place(20 + text_width("tile under 3 px, drawn as a dot", kLegendText));
        outside_ += "<circle class=\"key\" data-key=\"marker\" cx=\"" + number(at + 7) + "\" cy=\"" + number(y - 4) +
                    "\" r=\"" + number(kMarkerRadius) + "\" fill=\"" + kTileLine + "\"/>\n";
        text(outside_, at + 20, y, kLegendText, Anchor::Start, "tile under 3 px, drawn as a dot");
    }
    if (!far_.empty()) {
        const double at = next_place(kArrowLength + 6 + text_width("tiles far away, at the edge", kLegendText));
        outside_ += "<path class=\"key\" data-key=\"far\" d=\"" + path_of(arrow_outline(at + kArrowLength, y - 4, 1, 0)) +
                    "\" fill=\"" + kFarInk + "\"/>\n";
        text(outside_, at + kArrowLength + 6, y, kLegendText, Anchor::Start, "tiles far away, at the edge");
    }

    // Notes: what the map cannot show.
    auto note = [&](const std::string &line, const std::string &attributes = {}) {
        y += 22;
        text(outside_, frame_.x0, y, kLegendText, Anchor::Start, line, attributes);
    };
    std::vector<std::string> empty, no_box;
    for (const Tile &t : s_.tiles) {
        if (t.has_header && t.empty)
            empty.push_back(t.name);
        else if (!t.has_box())
            no_box.push_back(t.name);
    }
    y += 6;
    if (!empty.empty()) note("no points, no box: " + name_list(empty), " class=\"empty\"");
    if (!no_box.empty())
        note("no box to draw: " + name_list(no_box), " class=\"nobox\" fill=\"" + std::string(kRefusedLine) + "\"");
    if (!far_.empty()) {
        std::size_t tiles = 0;
        for (const auto &g : far_) tiles += g.size();
        note(count_of(tiles, "tile lies", "tiles lie") + " far from the others and " + (tiles == 1 ? "is" : "are") +
                 " not drawn to scale: " + (far_.size() == 1 ? "an arrow at the map's edge points" : "arrows at the map's edge point") +
                 " towards " + (tiles == 1 ? "it" : "them"),
             " class=\"far-note\"");
        for (std::size_t g = 0; g < far_.size() && g < kFarLines; ++g) {
            const std::vector<std::size_t> &group = far_[g];
            const Tile &first = s_.tiles[group[0]];
            Rect around = boxes_[group[0]];
            for (std::size_t i : group)
                for (int a = 0; a < 2; ++a)
                    around.min[a] = std::min(around.min[a], boxes_[i].min[a]), around.max[a] = std::max(around.max[a], boxes_[i].max[a]);
            note(shown(base_name(first.name)) + " (entry " + std::to_string(group[0] + 1) +
                     (first.system.read ? ", " + first.system.label : "") + ")" +
                     (group.size() > 1 ? " and " + std::to_string(group.size() - 1) + " more" : "") + ": x " +
                     coordinate(around.min[0], first, 0) + " to " + coordinate(around.max[0], first, 0) + ", y " +
                     coordinate(around.min[1], first, 1) + " to " + coordinate(around.max[1], first, 1),
                 " class=\"far-note\"");
        }
        if (far_.size() > kFarLines)
            note("and " + count_of(far_.size() - kFarLines, "more group", "more groups"), " class=\"far-note\"");
    }
    if (geographic_ && !main_.empty()) {
        // How much ground a degree of longitude spans against one of
        // latitude, at the middle of the map: on a sphere, within a percent
        // of the ellipsoid.
        const double latitude = lo_[1] / 2 + hi_[1] / 2;
        std::string why = "away from the equator a unit of longitude spans less ground than a unit of latitude";
        if (degrees_ && std::fabs(latitude) <= 90) {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2f", std::cos(latitude * std::numbers::pi / 180));
            why = "at latitude " + number_text::coordinate(latitude, 0.01) +
                  "\u00b0 a degree of longitude spans about " + ratio + " of the ground a degree of latitude spans";
        }
        note("no scale bar: longitude and latitude are drawn at one scale, but " + why, " class=\"no-scale-bar\"");
    }
    if (overlaps_drawn_ < s_.overlap_pairs)
        note(count_of(s_.overlap_pairs - overlaps_drawn_, "overlapping pair is", "overlapping pairs are") +
                 " not drawn: the map shows the first " + std::to_string(kListedOverlaps) +
                 " in list order, and the table counts each tile's overlaps",
             " class=\"overlaps-not-drawn\"");
    if (shared_boxes_ > 0)
        note(count_of(shared_files_, "file shares", "files share") + " " + count_of(shared_boxes_, "box", "boxes") +
                 ": each is labelled once, by its first file and how many more, or by the files' numbers",
             " class=\"shared-note\"");
    if (unlabelled_ > 0)
        note(count_of(unlabelled_, "tile is", "tiles are") + " too crowded to label: hover over a tile to see its name",
             " class=\"unlabelled\"");
    if (main_.empty()) note("no tile has a box to draw");
}

std::string MapDrawing::svg() {
    choose_groups();
    choose_units();
    lay_out_frame();
    draw_tiles();
    draw_overlaps();
    draw_far_groups();
    draw_labels();

    std::string head_text = shown(title_) + ": " + count_of(s_.tiles.size(), "file", "files") + ", " +
                            count_of(s_.total_points, "point", "points") + ", " + std::to_string(s_.refused()) +
                            " refused, " + count_of(s_.overlap_pairs, "overlap", "overlaps");
    draw_axes();
    const double below_axes = frame_.y1 + 36 + kDescent * kSmallText;
    const double key_bottom = draw_key(below_axes);
    text(outside_, kMargin, 30, kTitleText, Anchor::Start, head_text, " class=\"title\"");
    draw_legend(std::max(below_axes, key_bottom));

    const double width = right_ + kMargin, height = bottom_ + kMargin;
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\" font-family=\"sans-serif\" fill=\"" + kInk +
           "\">\n";
    svg += "<defs>\n<pattern id=\"hatch\" patternUnits=\"userSpaceOnUse\" width=\"8\" height=\"8\" "
           "patternTransform=\"rotate(45)\"><line x1=\"1\" y1=\"0\" x2=\"1\" y2=\"8\" stroke=\"" +
           std::string(kRefusedLine) + "\" stroke-width=\"1.5\"/></pattern>\n" + defs_ + "</defs>\n";
    svg += "<rect class=\"page\" x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" fill=\"" + kPage + "\"/>\n";
    svg += "<rect class=\"frame\" x=\"" + number(frame_.x0) + "\" y=\"" + number(frame_.y0) + "\" width=\"" +
           number(frame_.width()) + "\" height=\"" + number(frame_.height()) + "\" fill=\"none\" stroke=\"" +
           kFrameLine + "\"/>\n";
    svg += "<g class=\"refused-fills\">\n" + under_ + "</g>\n<g class=\"fills\">\n" + fills_ + "</g>\n";
    if (draw_merged_) {
        const Area m = page_area({{s_.merged.min[0], s_.merged.min[1]}, {s_.merged.max[0], s_.merged.max[1]}});
        svg += "<rect class=\"merged\" x=\"" + number(m.x0) + "\" y=\"" + number(m.y0) + "\" width=\"" +
               number(m.width()) + "\" height=\"" + number(m.height()) + "\" fill=\"none\" stroke=\"" + kMergedLine +
               "\" stroke-width=\"1.5\" stroke-dasharray=\"10 5\"/>\n";
    }
    svg += "<g class=\"boxes\" fill=\"none\" pointer-events=\"all\">\n" + outlines_ + "</g>\n";
    svg += "<g class=\"overlaps\" data-pairs=\"" + std::to_string(s_.overlap_pairs) + "\" data-drawn=\"" +
           std::to_string(overlaps_drawn_) + "\" fill=\"" + kOverlapFill + "\">\n" + overlaps_ + "</g>\n";
    if (!traced_.empty())
        svg += "<g class=\"traced\" clip-path=\"url(#wide-overlaps)\" fill=\"none\" stroke-width=\"0.75\" "
               "pointer-events=\"none\">\n" + traced_ + "</g>\n";
    svg += "<g class=\"markers\">\n" + markers_layer_ + "</g>\n";
    svg += "<g class=\"labels\" pointer-events=\"none\">\n" + labels_ + "</g>\n";
    svg += outside_;
    svg += "</svg>\n";
    return svg;
}

}  // namespace

std::string draw_svg(const Survey &s, const std::string &title) { return MapDrawing(s, title).svg(); }

}  // namespace tilemap
