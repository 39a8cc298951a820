// The survey as a GeoJSON tile index, which GIS software (QGIS, ArcGIS, GDAL)
// lays over its other layers: one feature a listed file, its header's box
// as a polygon, with the file's name, place in the list, points, version,
// format, the merge's verdict and the coordinate system it declares. Works
// from the survey alone.
#ifndef TILEMAP_TILE_INDEX_GEOJSON_H
#define TILEMAP_TILE_INDEX_GEOJSON_H

#include "tile_survey.h"

#include <string>

namespace tilemap {

// A FeatureCollection with a feature for every entry of the list, in list
// order; an entry without a box to draw has no geometry (null).
// Coordinates are written as the files give them, to the decimals of their
// scale factors. Where every tile with a box declares one EPSG code, the
// collection names it in its crs member.
std::string geojson_index(const Survey &s);

}  // namespace tilemap

#endif
