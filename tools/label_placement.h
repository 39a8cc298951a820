// Where the map's labels go. Text is measured as it will be set; a Space
// keeps what is taken on the page and a Coverage how many tiles cover each
// part of the frame; the search then tries a label's spots in order of
// preference and keeps the first free one: inside a tile for its name or
// number, beside a marker, along the frame's edge by a far group's arrow.
// The layout (map_layout) gives the places and keeps what is found;
// nothing here draws.
#ifndef TILEMAP_LABEL_PLACEMENT_H
#define TILEMAP_LABEL_PLACEMENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tilemap {

// A rectangle on the page, in px, y downwards.
struct Area {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};

// Whether two areas share some area; whether outer holds a whole.
bool meet(const Area &a, const Area &b);
bool holds(const Area &outer, const Area &a);

// The width of a text (shown, valid UTF-8) at a size in px, measured as the
// widest usual sans-serif face (DejaVu Sans) sets it, so that a text's box
// always holds its glyphs. A line reaches kAscent sizes above its baseline
// and kDescent below.
double text_width(const std::string &shown_text, double size);
constexpr double kAscent = 0.95, kDescent = 0.25;

// Where a text's x stands on it.
enum class Anchor { Start, Middle, End };

// A text at a settled place: its x by its anchor, its baseline, its size,
// and the box its glyphs take.
struct Text {
    std::string text;  // shown, not yet escaped
    double x = 0, y = 0, size = 0;
    Anchor anchor = Anchor::Start;
    Area area;
};
Text set_text(double x, double y, double size, Anchor anchor, const std::string &shown_text);

// What is taken on the page, kept in square cells for quick look-up.
class Space {
public:
    bool free(const Area &a) const;
    void take(const Area &a);
    // The areas taken that meet a (some more than once).
    std::vector<Area> meeting(const Area &a) const;

private:
    std::unordered_map<std::uint64_t, std::vector<Area>> cells_;
};

// How many tiles cover each part of the frame, in cells a few px wide:
// +1 and -1 at the corners of each tile added, summed along both axes when
// all are added.
class Coverage {
public:
    explicit Coverage(const Area &frame);
    void add(const Area &a, int times);
    void finish();
    int at(double x, double y) const;

private:
    std::size_t column(double x) const;
    std::size_t row(double y) const;
    void bump(std::size_t x, std::size_t y, int by);
    double left_, top_;
    std::size_t columns_, rows_;
    std::vector<int> counts_;
};

// A side of the frame.
enum class Edge { Left, Right, Top, Bottom };

// Sizes in px: a tile's label inside it, from least to largest; a marker's
// beside it; a far group's by its arrow, which stands kFarInset inside the
// frame, kFarGap from its label, which keeps kFarClear from the tiles.
constexpr double kLeastLabel = 9, kLargestLabel = 12, kBesideLabel = 10, kFarLabel = 11;
constexpr double kFarInset = 3, kFarGap = 4, kFarClear = 6;
// The hatched band astride a refused tile's edge; a marker's label keeps
// as clear of every outline.
constexpr double kRefusedBand = 6;

// One place of the map to label: tiles whose boxes are the same, in list
// order, labelled once by their first.
struct Place {
    std::vector<std::size_t> tiles;
    Area area;     // on the page
    bool marker;   // too small to draw: a dot at its centre, labelled beside it
    Area dot;      // the marker's box
    bool refused;  // the merge refuses every one of its tiles
    std::string name, number;
};

// A group of tiles far from the rest, drawn as an arrow at the frame's edge.
struct FarPlace {
    std::size_t first;  // its first tile
    std::size_t count;  // its tiles
    bool refused;       // the merge refuses every one of them
    Area arrow;         // the arrow's box
    Edge edge;
    std::string name, number;
};

// A label found: the text, and whether it is a number, which the key then
// gives with the name.
struct Label {
    enum class Kind { Name, Number, FarName, FarNumber } kind;
    std::size_t first;  // the first tile of the place or group it names
    bool refused;       // the merge refuses every tile it names
    Text text;
};

// The least width and height, in px, of a tile that holds the label
// inside it at the least size.
std::pair<double, double> least_room_inside(const std::string &label);

// Labels placed by label_far_groups and label_places, and how many tiles
// they left without one.
struct Labels {
    std::vector<Label> found;
    std::size_t unlabelled = 0;
};

// Labels far groups beside their arrows, in the band between the frame and
// the tiles (content), then the places: each by its name where it fits,
// else its number. space holds what labels must keep clear of (markers,
// arrows) and takes each label placed.
void label_far_groups(const std::vector<FarPlace> &groups, const Area &frame, const Area &content, Space &space,
                      Labels &labels);
void label_places(const std::vector<Place> &places, const Area &frame, Space &space, Labels &labels);

}  // namespace tilemap

#endif
