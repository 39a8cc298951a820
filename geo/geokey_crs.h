// The coordinate system that a LAS file's GeoTIFF keys describe, built as a
// PROJ object the way GIS software reads GeoTIFF keys: libgeotiff's
// normalisation (GTIFGetDefn) turns the keys into a datum, a projection
// method with its parameters and the units of the coordinates, taking what
// an EPSG code implies from PROJ's database; PROJ then builds the system
// from those parts, or takes it whole from its database where the keys name
// it by its code. Nothing here prints.
#ifndef ZANDREL_GEOKEY_CRS_H
#define ZANDREL_GEOKEY_CRS_H

#include "las_crs.h"

#include <proj.h>

#include <memory>
#include <string>

namespace geo {

struct PjRelease {
    void operator()(PJ *p) const { proj_destroy(p); }
};
// A PROJ object, released with it. Every one must go before its context.
using Pj = std::unique_ptr<PJ, PjRelease>;

// The system the keys describe: its horizontal part (projected or
// geographic), and the whole system, which adds a vertical part where the
// keys name one (VerticalCSTypeGeoKey, or VerticalDatumGeoKey for a
// user-defined one). Either may be null, with why it could not be built.
struct GeoKeySystem {
    Pj horizontal;
    Pj whole;
    std::string why;
};

// Builds the system of d's keys (its WKT text is not looked at) through
// the context ctx, which also serves libgeotiff's lookups; proj_log is
// where the context's logger keeps PROJ's last complaint, which reasons
// quote. Where the keys disagree, the ones that GIS software follows win:
// a projected system named by its EPSG code (ProjectedCSTypeGeoKey) is the
// database's, whatever projection or geographic keys come with it, except
// for ProjLinearUnitsGeoKey, which gives the unit of the coordinates.
GeoKeySystem system_from_geokeys(PJ_CONTEXT *ctx, const kelvane::CrsDeclaration &d, const std::string &proj_log);

}  // namespace geo

#endif
