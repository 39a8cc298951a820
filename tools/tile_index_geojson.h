// The survey as a GeoJSON tile index, which GIS software (QGIS, ArcGIS, GDAL)
// and web maps lay over their other layers: one feature a listed file, its
// header's box as a polygon, with the file's name, place in the list,
// points, version, format, the merge's verdict, and the coordinate system
// it declares with its native box. Works from the survey and where its
// tiles lie on Earth (tile_places).
#ifndef TILEMAP_TILE_INDEX_GEOJSON_H
#define TILEMAP_TILE_INDEX_GEOJSON_H

#include "tile_places.h"
#include "tile_survey.h"

#include <string>

namespace tilemap {

// A FeatureCollection with a feature for every entry of the list, in list
// order. Where tiles are placed on Earth, it is RFC 7946 GeoJSON: polygons
// in WGS 84 longitude and latitude (to 7 decimals, about a centimetre),
// and a tile that cannot be placed has no geometry (null), its properties
// saying why. Where no tile is placed, every polygon is the header's box in
// the file's own coordinates, to the decimals of its scale factors, with a
// crs member only where places name a code the tiles share. An entry
// without a box has no geometry.
std::string geojson_index(const Survey &s, const Placements &places);

// For the terminal, one line a tile with a box that the index does not
// place, and why, and a line first where no tile is placed; empty where
// every tile with a box is placed.
std::string index_notes(const Survey &s, const Placements &places);

}  // namespace tilemap

#endif
