// The survey of a merge list that tilemap prints and draws: every listed
// file's header, whether the merge would take it and why not, the tiles whose
// boxes overlap, the files listed twice, and the box of the merge. Nothing
// here prints; the drawing comes back as the text of an SVG document.
#ifndef TILEMAP_TILE_SURVEY_H
#define TILEMAP_TILE_SURVEY_H

#include "Kelvane_LiDAR.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tilemap {

struct Box {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

struct Tile {
    std::string name;
    bool has_header = false;  // a LAS header was read: the fields below hold
    LAS12Header header{};
    bool empty = false;       // no points: no box
    // Why the merge would refuse the file, each in a few words; none for a
    // file the merge takes.
    std::vector<std::string> problems;

    bool refused() const { return !problems.empty(); }
    // Whether its header's box can be drawn: points, and finite extents in
    // order on X and Y.
    bool has_box() const;
    Box box() const;
};

struct Overlap {
    std::size_t first, second;  // indices into the tiles, first < second
    double min[2], max[2];      // the shared rectangle on X and Y
};

struct Repeat {
    std::size_t first, second;  // the same file at two places of the list
};

struct Survey {
    std::vector<Tile> tiles;
    std::vector<Overlap> overlaps;
    std::vector<Repeat> repeats;
    std::uint64_t total_points = 0;
    bool has_merged_box = false;
    Box merged;  // the box of the tiles the merge takes that have points
    std::size_t refused() const;

    // What the merge would make of the list as a whole.
    enum class Verdict { Takes, TooFewFiles, RefusesFiles, PointLimit };
    Verdict verdict() const;
};

// Surveys the files named, in list order, as the merge would read them.
Survey survey(const std::vector<std::string> &names);

// The survey drawn as a map: tiles outlined and labelled, overlaps shaded,
// refused and empty tiles marked, the merged box, a scale bar and a legend.
std::string draw_svg(const Survey &s, const std::string &title);

// A round length for a scale bar no longer than most: 1, 2 or 5 times a
// power of ten.
double round_length(double most);

}  // namespace tilemap

#endif
