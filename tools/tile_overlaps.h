// Which tiles of a list overlap: how many other tiles overlap each one,
// counted without listing the pairs, the first pairs in list order, and the
// area where tiles overlap. The cost stays near n log n in time and n in
// memory whatever the boxes, so that 50,000 copies of one tile (10^9 pairs)
// are counted as fast as a grid.
#ifndef TILEMAP_TILE_OVERLAPS_H
#define TILEMAP_TILE_OVERLAPS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tilemap {

// A box on X and Y.
struct Rect {
    double min[2] = {0, 0};
    double max[2] = {0, 0};
};

// One entry of the list, as the overlap count sees it.
struct Footprint {
    bool counted = false;  // a box of a tile the merge takes
    Rect box;
    std::size_t file = 0;  // the same for every entry of one file listed again
};

// Two boxes overlap when they share some area: on X and on Y the larger of
// the minima lies below the smaller of the maxima. Boxes that only touch
// along an edge do not overlap, and a box of no width or height overlaps
// nothing.
bool overlap(const Rect &a, const Rect &b);

struct OverlapCounts {
    std::vector<std::uint64_t> of;  // for each entry, how many others overlap it
    std::uint64_t pairs = 0;        // overlapping pairs in all
};

// Counts, for each counted entry, the counted entries of other files that it
// overlaps (entries not counted get 0).
OverlapCounts count_overlaps(const std::vector<Footprint> &entries);

// The first `most` overlapping pairs (first < second, entries of one file
// left out) ordered by first, then second. counts must be count_overlaps's
// result for the same entries: a scan starts only at an entry that has some
// overlap, so that at most about 2 × most scans are made.
std::vector<std::pair<std::size_t, std::size_t>> first_overlapping_pairs(const std::vector<Footprint> &entries,
                                                                         const OverlapCounts &counts,
                                                                         std::size_t most);

// The area that counted entries of two or more files cover: the union of
// every overlapping pair's shared area (a file listed again covers the box
// of its first counted entry, once), as rectangles that do not overlap
// (one for each run of x over which the same stretches of y are covered).
// A sweep over the boxes' x edges keeps in a tree how many boxes cover each
// stretch of y: time near n log n, and the rectangles found.
std::vector<Rect> covered_twice(const std::vector<Footprint> &entries);

}  // namespace tilemap

#endif
