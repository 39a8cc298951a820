// The survey drawn as an SVG map that stays readable at every scale: tiles
// filled and outlined, named inside (or numbered, with a key beside the
// map), tiles too small to see as markers, tiles far from the rest as arrows
// at the edge, overlaps shaded above the outlines, refused tiles hatched
// beneath the tiles the merge takes, axis ticks in coordinates, a scale bar,
// a legend, and a tooltip for each tile. Works from the survey alone.
#ifndef TILEMAP_TILE_MAP_SVG_H
#define TILEMAP_TILE_MAP_SVG_H

#include "tile_survey.h"

#include <string>

namespace tilemap {

// The map of the survey as an SVG document; title names the list.
std::string draw_svg(const Survey &s, const std::string &title);

}  // namespace tilemap

#endif
