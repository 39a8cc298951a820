#include "tile_places.h"

#include "crs_resolver.h"

#include <algorithm>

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

namespace {

// Points along each edge of a box moved into another system: enough that
// the box around them is the box around the curved outline to well under a
// pixel of the map.
constexpr int kEdgeSteps = 16;

std::optional<Units::Unit> unit_of(const geo::System &system) {
    using Unit = Units::Unit;
    if (system.geographic) return system.units == "degree" ? Unit::Degree : Unit::OtherAngle;
    if (system.units == "metre") return Unit::Metre;
    if (system.units == "foot") return Unit::Foot;
    if (system.units == "US survey foot") return Unit::UsSurveyFoot;
    return Unit::Unknown;
}

// The box b of a tile in the system of from, moved into that of to: the
// box around its outline there, its edges followed kEdgeSteps points each;
// none, with why, where the box cannot be moved.
std::optional<Rect> moved_box(geo::Resolver &resolver, const kelvane::CrsDeclaration &from,
                              const kelvane::CrsDeclaration &to, const Rect &b, std::string &why) {
    const double xs[2] = {b.min[0], b.max[0]}, ys[2] = {b.min[1], b.max[1]};
    const geo::Point corners[4] = {{xs[0], ys[0]}, {xs[1], ys[0]}, {xs[1], ys[1]}, {xs[0], ys[1]}};
    std::vector<geo::Point> ring;
    for (int k = 0; k < 4; ++k) {
        const geo::Point p = corners[k], q = corners[(k + 1) % 4];
        for (int step = 0; step < kEdgeSteps; ++step) {
            const double f = static_cast<double>(step) / kEdgeSteps;
            ring.push_back({p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f});
        }
    }
    if (!resolver.transform(from, to, ring, &why)) return std::nullopt;
    Rect r{{ring[0].x, ring[0].y}, {ring[0].x, ring[0].y}};
    for (const geo::Point &p : ring) {
        r.min[0] = std::min(r.min[0], p.x), r.max[0] = std::max(r.max[0], p.x);
        r.min[1] = std::min(r.min[1], p.y), r.max[1] = std::max(r.max[1], p.y);
    }
    return r;
}

}  // namespace

MapCoordinates map_coordinates(const Survey &s) {
    using Placing = MapCoordinates::Placing;
    MapCoordinates m = own_coordinates(s);
    geo::Resolver resolver;
    // The map's system: the first tile the merge takes whose system
    // resolves, else the first listed one. Tiles in a row that declare the
    // same share one declaration, which is resolved once.
    const kelvane::CrsDeclaration *map = nullptr;
    for (int pass = 0; pass < 2 && !map; ++pass) {
        const kelvane::CrsDeclaration *tried = nullptr;
        for (const Tile &t : s.tiles) {
            const kelvane::CrsDeclaration *d = t.system.declaration.get();
            if (!d || !d->declares() || d == tried || (pass == 0 && t.refused())) continue;
            tried = d;
            if (const geo::Resolution r = resolver.resolve(*d); r.system) {
                map = d;
                m.system = r.system->label;
                m.unit = unit_of(*r.system);
                break;
            }
        }
    }
    if (!map) return m;
    // How the last declaration compared with the map's, so that 10,000
    // tiles in one system cost one comparison of content.
    const kelvane::CrsDeclaration *last = nullptr;
    geo::Comparison last_verdict;
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        const kelvane::CrsDeclaration *d = t.system.declaration.get();
        if (!m.outlines[i]) continue;
        if (!d) {
            m.why_own[i] = "its coordinate system was not read";
            continue;
        }
        if (d != last) {
            last = d;
            last_verdict = d == map || *d == *map ? geo::Comparison{} : resolver.compare(*d, *map);
        }
        switch (last_verdict.outcome) {
        case geo::Comparison::Outcome::Same: m.placing[i] = Placing::Same; break;
        case geo::Comparison::Outcome::Unresolved: m.why_own[i] = last_verdict.first_why; break;
        case geo::Comparison::Outcome::Different: {
            std::string why;
            if (const std::optional<Rect> r = moved_box(resolver, *d, *map, *m.outlines[i], why)) {
                m.outlines[i] = r;
                m.placing[i] = Placing::Moved;
            } else {
                m.why_own[i] = "PROJ cannot move it into the map's system: " + why;
            }
            break;
        }
        }
    }
    return m;
}

}  // namespace tilemap
