// Which tiles the map draws to scale and which lie far from them. Tiles far
// apart (another coordinate system, a stray file) would shrink the others to
// nothing at one scale: the tiles split into groups where an empty band
// between them is much wider than they are, the group that holds the most
// tiles the merge takes is drawn to scale, and the others are far.
#ifndef TILEMAP_TILE_GROUPS_H
#define TILEMAP_TILE_GROUPS_H

#include "tile_survey.h"

#include <optional>
#include <string>
#include <vector>

namespace tilemap {

// Each listed tile's outline in map coordinates: its header's box on X and
// Y; none for a tile without a box.
std::vector<std::optional<Rect>> map_outlines(const Survey &s);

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

// The unit of the map coordinates, where the tiles drawn to scale that the
// merge takes state one and none states another: a projected system's
// linear unit (ProjLinearUnitsGeoKey), or a geographic system's angle.
struct Units {
    enum class Unit { Unknown, Metre, Foot, UsSurveyFoot, Degree, OtherAngle } unit = Unit::Unknown;
    std::string name = "coordinate units", symbol = "coordinate units";
    std::string x_axis = "x", y_axis = "y";
    // Longitude and latitude: a scale bar would mislead, as a degree of
    // longitude spans less ground than one of latitude away from the equator.
    bool geographic = false, degrees = false;
};
Units units_of(const Survey &s, const std::vector<std::size_t> &main);

// How far the far group (an index into groups.far) lies from the main
// group: the shortest distance between their boxes, on the ground where the
// units tell it ("249 km", "850 m", "3.2 mi", "400 ft"; degrees as km on a
// sphere), else in coordinate units.
std::string distance_apart(const std::vector<std::optional<Rect>> &outlines, const TileGroups &groups, std::size_t far,
                           const Units &units);

}  // namespace tilemap

#endif
