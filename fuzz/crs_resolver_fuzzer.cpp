// The resolver of coordinate systems on any bytes taken as a LAS file: the
// module's reader gives the declaration, whose GeoKeys go through
// libgeotiff and PROJ and whose WKT text through PROJ. A declaration is the
// same system as itself; its comparison with a system of the resolver's
// own is symmetric, names both where they differ and says why where it
// cannot decide; a resolved system has a name, a label and a definition,
// an unresolved one a reason; the header's box placed in WGS 84 is a
// closed ring of longitudes and latitudes, or says why not; a point that
// cannot be moved into another system says why.
#include "crs_resolver.h"
#include "las_core.h"
#include "las_crs.h"

#include <cmath>
#include <cstdlib>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// One resolver for many inputs, as a run over a long list holds one, made
// afresh now and then so that what it keeps of every declaration it has
// seen stays small. The last one is never destroyed: PROJ's own state is
// gone by the time static objects are.
geo::Resolver &resolver() {
    static geo::Resolver *r = nullptr;
    static unsigned inputs = 0;
    if (!r || ++inputs % 10000 == 0) {
        delete r;
        r = new geo::Resolver;
    }
    return *r;
}

// EPSG 32611 (WGS 84 / UTM zone 11N) in GeoKeys: model, code, metres.
const kelvane::CrsDeclaration &utm11() {
    static const kelvane::CrsDeclaration d = [] {
        kelvane::CrsDeclaration u;
        u.state = kelvane::CrsDeclaration::State::Declared;
        for (const auto &[id, code] : {std::pair<std::uint16_t, std::uint16_t>{1024, 1}, {3072, 32611}, {3076, 9001}}) {
            kelvane::GeoKey k;
            k.id = id;
            k.code = code;
            u.keys.push_back(k);
        }
        return u;
    }();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using Outcome = geo::Comparison::Outcome;
    const kelvane::CrsDeclaration d = kelvane::parse_crs(data, size);
    geo::Resolver &r = resolver();

    const geo::Resolution resolved = r.resolve(d);
    check(resolved.system ? resolved.why.empty() : !resolved.why.empty());
    if (resolved.system) check(!resolved.system->name.empty() && !resolved.system->label.empty());
    check(!r.name(d).empty());
    check(r.definition(d).empty() == !resolved.system);
    check(r.definition(d, geo::Resolver::Written::AsWkt).empty() == !resolved.system);

    check(r.compare(d, d).outcome == Outcome::Same);
    const geo::Comparison ab = r.compare(d, utm11()), ba = r.compare(utm11(), d);
    check(ab.outcome == ba.outcome);
    if (ab.outcome == Outcome::Unresolved) check(!resolved.system && !ab.first_why.empty() && ab.second_why.empty());
    if (ab.outcome == Outcome::Different) check(!ab.first.empty() && !ab.second.empty() && ab.first == ba.second);

    if (!resolved.system || size < kelvane::kHeaderBytes) return 0;
    const LAS12Header h = kelvane::decode_header(data);
    const geo::Outline o = r.outline_in_wgs84(d, h.MinX, h.MinY, h.MaxX, h.MaxY);
    if (o.placed()) {
        check(o.ring.size() >= 5 && o.ring.front().lon == o.ring.back().lon && o.ring.front().lat == o.ring.back().lat);
        for (const geo::LonLat &q : o.ring) check(std::isfinite(q.lon) && std::isfinite(q.lat) && std::fabs(q.lat) <= 90.000001);
    } else {
        check(!o.why.empty());
    }
    const double x0 = h.MinX;
    std::vector<geo::Point> points = {{x0, h.MinY}, {h.MaxX, h.MaxY}};
    std::string why;
    // Points that cannot be moved stay as they were.
    if (!r.transform(d, utm11(), points, &why)) check(!why.empty() && (points[0].x == x0 || std::isnan(x0)));
    return 0;
}
