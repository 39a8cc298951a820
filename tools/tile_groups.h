// Which tiles the map draws to scale and which lie far from them. Tiles far
// apart (another coordinate system, a stray file) would shrink the others to
// nothing at one scale: the tiles split into groups where an empty band
// between them is much wider than they are, the group that holds the most
// tiles the merge takes is drawn to scale, and the others are far.
#ifndef TILEMAP_TILE_GROUPS_H
#define TILEMAP_TILE_GROUPS_H

#include "tile_survey.h"

#include <optional>
#include <vector>

namespace tilemap {

// Each listed tile's outline in map coordinates: its header's box on X and
// Y; none for a tile without a box.
std::vector<std::optional<Rect>> map_outlines(const Survey &s);

struct TileGroups {
    std::vector<std::size_t> main;              // drawn to scale, in list order
    std::vector<std::vector<std::size_t>> far;  // each in list order, by first tile
};

// The groups of the tiles that have an outline: the main group holds the
// most tiles the merge takes, then the most tiles; of equals, the one
// listed first.
TileGroups group_tiles(const Survey &s, const std::vector<std::optional<Rect>> &outlines);

}  // namespace tilemap

#endif
