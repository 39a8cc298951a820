// Where the tiles of a survey lie on Earth: for the tile index, each tile's
// box in WGS 84 longitude and latitude, its edges followed as its system
// curves them, with the name, code and unit of its system; for the map,
// each tile's box in the map's system (MapCoordinates). A tile whose system
// cannot be resolved is never placed, and says why. A build with PROJ
// places them (tile_places_proj.cpp); a build without it places none
// (tile_places_none.cpp) and leaves every tile in its own coordinates.
#ifndef TILEMAP_TILE_PLACES_H
#define TILEMAP_TILE_PLACES_H

#include "tile_groups.h"
#include "tile_survey.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tilemap {

struct PlacedTile {
    // The tile's system: "EPSG 26910 (NAD83 / UTM zone 10N)", or the label
    // its keys alone give where it is not resolved; empty for a file that
    // was not looked at.
    std::string system;
    std::optional<int> epsg;  // of the system, or of its horizontal part
    std::string units;        // of its coordinates, in words; empty where unknown
    // The box as a closed ring of longitudes and latitudes in WGS 84,
    // counter-clockwise; empty where the tile is not placed.
    std::vector<std::array<double, 2>> ring;
    // Why a tile with a box is not placed; empty otherwise.
    std::string unplaced;
};

struct Placements {
    std::vector<PlacedTile> tiles;  // in the survey's order
    // Whether any tile was placed. Where none was, every tile keeps its own
    // coordinates, and unplaced says why for each one with a box.
    bool on_earth = false;
    // Without placed tiles: the EPSG code that every tile with a box
    // declares, where the build cannot place tiles and they share one.
    std::optional<std::uint16_t> shared_code;
    // Why no tile can be placed, where one reason holds for all (a build
    // without PROJ); empty otherwise.
    std::string none_placed;
};

Placements place_tiles(const Survey &s);

// Where the map draws each tile (see MapCoordinates).
MapCoordinates map_coordinates(const Survey &s);

// The unit of a file's coordinates as its keys alone state it, in words
// ("metres", "feet", "US survey feet", "degrees"); empty where they do not.
inline std::string declared_units(const System &system) {
    if (system.geographic) return system.degrees ? "degrees" : "";
    switch (system.units) {
    case kelvane::LinearUnits::Metre: return "metres";
    case kelvane::LinearUnits::Foot: return "feet";
    case kelvane::LinearUnits::UsSurveyFoot: return "US survey feet";
    case kelvane::LinearUnits::Other:
    case kelvane::LinearUnits::Unstated: break;
    }
    return "";
}

}  // namespace tilemap

#endif
