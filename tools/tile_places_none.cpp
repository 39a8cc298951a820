#include "tile_places.h"

namespace tilemap {

// Without PROJ no tile is placed: each keeps its own coordinates, and where
// all tiles with a box declare one EPSG code, the index names it.
Placements place_tiles(const Survey &s) {
    Placements p;
    p.none_placed = "this build of tilemap has no PROJ to place tiles on Earth";
    bool shared = true;
    for (const Tile &t : s.tiles) {
        PlacedTile place;
        if (t.system.read) {
            place.system = t.system.label;
            if (t.system.epsg) place.epsg = *t.system.epsg;
            place.units = declared_units(t.system);
        }
        if (t.has_box()) {
            place.unplaced = p.none_placed;
            if (!t.system.epsg || (p.shared_code && *p.shared_code != *t.system.epsg)) shared = false;
            if (shared) p.shared_code = t.system.epsg;
        }
        p.tiles.push_back(std::move(place));
    }
    if (!shared) p.shared_code.reset();
    return p;
}

// Without PROJ no system is known to differ from another: every tile is
// drawn in its own coordinates.
MapCoordinates map_coordinates(const Survey &s) { return own_coordinates(s); }

}  // namespace tilemap
