// The survey of a merge list that tilemap prints, draws and indexes: every
// listed file's header, whether the merge would take it and why not, the
// tiles whose boxes overlap, the files listed twice, and the box of the
// merge. This is the only part of tilemap that reads LAS files; the outputs
// (tile_report, tile_map_svg, tile_index_geojson) work from the survey.
// Nothing here prints.
#ifndef TILEMAP_TILE_SURVEY_H
#define TILEMAP_TILE_SURVEY_H

#include "Kelvane_LiDAR.h"
#include "judge.h"
#include "las_crs.h"
#include "tile_overlaps.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tilemap {

struct Box {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

// The coordinate system a file declares, in the words the outputs use.
struct System {
    bool read = false;  // looked at: a LAS file of a version and format the merge handles
    kelvane::CrsDeclaration::State state = kelvane::CrsDeclaration::State::None;
    // As the rules describe it: where the build resolves systems, "EPSG
    // 26915 (NAD83 / UTM zone 15N), metres"; else "EPSG 26915",
    // "user-defined", "WKT", "none", "unreadable".
    std::string label;
    std::optional<std::uint16_t> epsg;  // of ProjectedCSTypeGeoKey, else GeographicTypeGeoKey
    std::string citation;              // empty without one
    kelvane::LinearUnits units = kelvane::LinearUnits::Unstated;
    // A geographic system (GTModelTypeGeoKey 2, or, without that key, a
    // GeographicTypeGeoKey and no ProjectedCSTypeGeoKey): X and Y are
    // longitude and latitude, in degrees where GeogAngularUnitsGeoKey says
    // so (9102) or says nothing.
    bool geographic = false;
    bool degrees = false;
    // What the file declares, for the outputs that resolve it; tiles in a
    // row that declare the same share one.
    std::shared_ptr<const kelvane::CrsDeclaration> declaration;
};

struct Tile {
    std::string name;
    bool has_header = false;  // a LAS header was read: the fields below hold
    LAS12Header header{};
    bool empty = false;       // no points: no box
    System system;
    // Why the merge would refuse the file, each in a few words, in the
    // judge's order of precedence; none for a file the merge takes.
    std::vector<std::string> problems;

    bool refused() const { return !problems.empty(); }
    // Whether its header's box can be drawn: points, and finite extents in
    // order on X and Y.
    bool has_box() const;
    Box box() const;
    // A coordinate on an axis (0 x, 1 y, 2 z), to the decimals of the
    // file's scale factor on it.
    std::string coordinate(double value, int axis) const;
};

struct Overlap {
    std::size_t first, second;  // indices into the tiles, first < second
    Rect shared;                // the rectangle both cover
};

// Overlapping pairs kept and reported by name; the rest are only counted.
constexpr std::size_t kListedOverlaps = 100;

struct Repeat {
    std::size_t first, second;  // the same file at two places of the list
};

struct Survey {
    std::vector<Tile> tiles;
    // The first kListedOverlaps overlapping pairs, by first then second;
    // overlap_pairs counts them all, and overlaps_of[i] the tiles that tile
    // i overlaps. Tiles the merge refuses and the entries of one file listed
    // again are left out.
    std::vector<Overlap> overlaps;
    std::uint64_t overlap_pairs = 0;
    std::vector<std::uint64_t> overlaps_of;
    std::vector<Repeat> repeats;
    // What the merge would warn of, as its judge finds it: about the list,
    // then about the files it takes, in list order.
    std::vector<zandrel::Finding> warnings;
    // The point total and the box of the tiles the merge takes, as it would
    // merge their headers; no box where none of them has points, or where
    // their extents are not finite numbers in order.
    std::uint64_t total_points = 0;
    bool has_merged_box = false;
    Box merged;
    bool point_limit = false;    // the total reaches 2,147,483,647
    bool too_few_files = false;  // fewer than two files listed
    std::size_t refused() const;
    // The first tile the merge takes that has a header (its scale factors
    // give the merged box's decimals); none when it takes none.
    const Tile *reference() const;

    // What the merge would make of the list as a whole.
    enum class Verdict { Takes, TooFewFiles, RefusesFiles, PointLimit };
    Verdict verdict() const;
};

// Surveys the files named, in list order, as the merge would read them,
// its coordinate systems compared and named by the rules given.
Survey survey(const std::vector<std::string> &names, const zandrel::SystemRules &systems = {});

}  // namespace tilemap

#endif
