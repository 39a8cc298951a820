// The map of a survey laid out on the page, as plain data: the frame and the
// scale, where each tile, marker, overlap, arrow and label goes, the axis
// ticks, the key, the scale bar, the legend and the notes. lay_out decides
// every place (label_placement finds the labels' spots); tile_map_svg only
// writes what it finds here.
#ifndef TILEMAP_MAP_LAYOUT_H
#define TILEMAP_MAP_LAYOUT_H

#include "label_placement.h"
#include "tile_groups.h"
#include "tile_survey.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tilemap {

// From map coordinates to the page: one scale on both axes, north up, the
// corner (lo_x, hi_y) of the tiles drawn to scale at (left, top).
struct Projection {
    double scale = 1;  // px per coordinate unit
    double left = 0, top = 0, lo_x = 0, hi_y = 0;
    double x(double v) const;
    double y(double v) const;
    Area area(const Rect &r) const;
};

// A dot, at its centre.
struct Dot {
    double x, y, r;
};

// A tile drawn to scale.
struct TileShape {
    std::size_t index;  // in the list
    Area area;
    bool refused;
    std::optional<Dot> marker;  // a tile too small to see is marked by a dot
};

using Outline = std::vector<std::array<double, 2>>;

// An arrow at the frame's edge towards a group of far tiles.
struct Arrow {
    std::vector<std::size_t> tiles;
    Outline outline;
    bool taken;  // the group holds a tile the merge takes
};

// A tick on an axis: its coordinate, its place along the frame's edge (x
// below the frame, y left of it) and its label.
struct Tick {
    double value, at;
    Text label;
};

// A row of the key: a number used as a label, and the file's name.
struct KeyRow {
    std::size_t first;  // the first tile the number names
    Text text;
};

struct ScaleBar {
    double x0, x1, y;
    double length;  // in coordinate units
    Text text;
};

// A legend item: its swatch and its text. The swatch is a square with its
// top left corner at (x, y), a dot of radius r centred there (Marker), or
// an arrow (Far).
struct LegendItem {
    enum class Kind { Tile, Refused, Overlap, Merged, Marker, Far } kind;
    double x, y, r;
    Outline arrow;
    Text text;
};

// A line under the map on what it cannot show.
struct Note {
    enum class Kind { Plain, Empty, NoBox, Far, NoScaleBar, SharedBoxes, NoKey, Unlabelled, System } kind;
    Text text;
};

struct MapLayout {
    double width = 0, height = 0;  // the page
    Area frame;
    Projection map;
    // The map's system, as messages name it, where tiles of other systems
    // were moved into it; empty otherwise. Which listed tiles were moved:
    // each is drawn as the box around its outline in the map's system.
    std::string system;
    std::vector<bool> moved;
    Text title;
    std::vector<TileShape> tiles;  // drawn to scale
    std::optional<Area> merged;    // the merged box, unless a tile the merge takes lies far away
    // The area where tiles the merge takes overlap, drawn as one shape: its
    // rectangles, each widened to a few px where it is thinner.
    std::vector<Area> overlaps;
    // Those large enough that the outlines they cover are traced again over
    // them, and the tiles (places in tiles) so traced, one of each box.
    std::vector<Area> wide_overlaps;
    std::vector<std::size_t> traced;
    std::vector<Arrow> arrows;
    std::vector<Label> labels;  // the far groups' first, then the places'
    std::vector<Tick> x_ticks, y_ticks;
    std::optional<Text> x_title, y_title;
    std::optional<Text> key_heading;
    std::vector<KeyRow> key;
    std::optional<ScaleBar> scale_bar;
    std::vector<LegendItem> legend;
    std::vector<Note> notes;
};

// The outline of an arrow whose tip is at (x, y), pointing along (ux, uy).
Outline arrow_outline(double x, double y, double ux, double uy);

// The map of the survey, with each listed tile at its outline in map
// coordinates (none: not drawn); title names the list.
MapLayout lay_out(const Survey &s, const MapCoordinates &map, const std::string &title);

}  // namespace tilemap

#endif
