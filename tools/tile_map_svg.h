// The map as SVG: a layout (map_layout) written as it stands, with a
// tooltip for each tile, overlap and arrow from the survey. Tiles filled and
// outlined, refused tiles hatched beneath the tiles the merge takes,
// overlaps shaded above the outlines, markers, arrows, labels, axis ticks,
// the key, a scale bar, the legend and the notes.
#ifndef TILEMAP_TILE_MAP_SVG_H
#define TILEMAP_TILE_MAP_SVG_H

#include "map_layout.h"
#include "tile_survey.h"

#include <string>

namespace tilemap {

// A layout of the survey written as an SVG document.
std::string svg_of(const Survey &s, const MapLayout &m);

// The map of the survey, each tile where map places it, as an SVG
// document; title names the list.
std::string draw_svg(const Survey &s, const MapCoordinates &map, const std::string &title);

}  // namespace tilemap

#endif
