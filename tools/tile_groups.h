// Which tiles the map draws to scale and which lie far from them. Tiles far
// apart (a stray file, coordinates of a system the map cannot move into its
// own) would shrink the others to nothing at one scale: the tiles split
// into groups where an empty band between them is much wider than they
// are, the group that holds the most tiles the merge takes is drawn to
// scale, and the others are far.
#ifndef TILEMAP_TILE_GROUPS_H
#define TILEMAP_TILE_GROUPS_H

#include "tile_survey.h"

#include <optional>
#include <string>
#include <vector>

namespace tilemap {

struct TileGroups {
    std::vector<std::size_t> main;              // drawn to scale, in list order
    std::vector<std::vector<std::size_t>> far;  // each in list order, by first tile
};

// The box around the outlines of the tiles given (which all have one).
Rect box_around(const std::vector<std::optional<Rect>> &outlines, const std::vector<std::size_t> &tiles);

// The groups of the tiles that have an outline: the main group holds the
// most tiles the merge takes, then the most tiles; of equals, the one
// listed first.
TileGroups group_tiles(const Survey &s, const std::vector<std::optional<Rect>> &outlines);

// The unit of the map coordinates, with its names on the page.
struct Units {
    enum class Unit { Unknown, Metre, Foot, UsSurveyFoot, Degree, OtherAngle } unit = Unit::Unknown;
    std::string name = "coordinate units", symbol = "coordinate units";
    std::string x_axis = "x", y_axis = "y";
    // Longitude and latitude: a scale bar would mislead, as a degree of
    // longitude spans less ground than one of latitude away from the equator.
    bool geographic = false, degrees = false;
};

// Where the map draws each listed tile, and in which coordinate system.
// The map's system is that of the first tile the merge takes whose system
// is known (the merge refuses tiles of another system, so it is the
// system of the merged file), else of the first listed tile whose system is
// known. Tiles in that system keep their header's box; a tile of another
// known system is moved into it, its box's edges followed point by point,
// and drawn as the box around the outline they make; a tile whose system
// is not known, or cannot be moved, stays in its own coordinates. A build
// that resolves no system draws every tile in its own coordinates.
struct MapCoordinates {
    // Each listed tile's outline in map coordinates; none for a tile
    // without a box.
    std::vector<std::optional<Rect>> outlines;
    enum class Placing {
        Own,    // in its own coordinates, which the map does not know to be the map's system
        Same,   // in its own coordinates, in the map's system
        Moved,  // moved into the map's system from another
    };
    std::vector<Placing> placing;  // for each listed tile
    // Why a tile drawn in its own coordinates is not in the map's system,
    // where the map has one; empty otherwise.
    std::vector<std::string> why_own;
    // The map's system, as messages name it, and its unit; empty and none
    // where the map has no system.
    std::string system;
    std::optional<Units::Unit> unit;
    bool moved_any() const;
};

// Every listed tile in its own coordinates: its header's box on X and Y.
MapCoordinates own_coordinates(const Survey &s);

// The unit of the map: that of the map's system where the tiles drawn to
// scale hold one in it; else the unit the keys of the tiles drawn to scale
// that the merge takes state, where they state one and none states another
// (a projected system's ProjLinearUnitsGeoKey, or a geographic system's
// angle).
Units units_of(const Survey &s, const MapCoordinates &map, const std::vector<std::size_t> &main);

// How far the far group (an index into groups.far) lies from the main
// group: the shortest distance between their boxes, on the ground where the
// units tell it ("249 km", "850 m", "3.2 mi", "400 ft"; degrees as km on a
// sphere), else in coordinate units.
std::string distance_apart(const std::vector<std::optional<Rect>> &outlines, const TileGroups &groups, std::size_t far,
                           const Units &units);

}  // namespace tilemap

#endif
