#include "tile_places.h"

#include "crs_resolver.h"

namespace tilemap {

Placements place_tiles(const Survey &s) {
    Placements p;
    geo::Resolver resolver;
    for (const Tile &t : s.tiles) {
        PlacedTile place;
        if (t.system.read && t.system.declaration) {
            const kelvane::CrsDeclaration &d = *t.system.declaration;
            const geo::Resolution r = resolver.resolve(d);
            place.system = resolver.name(d);
            if (r.system) {
                place.epsg = r.system->epsg;
                place.units = r.system->units_text;
            } else {
                if (t.system.epsg) place.epsg = *t.system.epsg;
                place.units = declared_units(t.system);
            }
            if (t.has_box()) {
                const Box b = t.box();
                const geo::Outline o = resolver.outline_in_wgs84(d, b.min[0], b.min[1], b.max[0], b.max[1]);
                for (const geo::LonLat &q : o.ring) place.ring.push_back({q.lon, q.lat});
                if (!o.placed()) place.unplaced = o.why;
            }
        } else if (t.has_box()) {
            place.unplaced = "its coordinate system was not read";
        }
        p.on_earth = p.on_earth || !place.ring.empty();
        p.tiles.push_back(std::move(place));
    }
    return p;
}

}  // namespace tilemap
