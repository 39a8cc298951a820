// The survey as tilemap prints it: a table of the listed files, then the
// warnings (files listed twice, coordinate systems, tiles far from the rest,
// overlapping tiles), the totals and the verdict. Numbers are written as
// number_text writes them.
#ifndef TILEMAP_TILE_REPORT_H
#define TILEMAP_TILE_REPORT_H

#include "tile_groups.h"
#include "tile_survey.h"

#include <string>

namespace tilemap {

// One row a listed file, columns aligned: number in the list, name, version,
// format, points, the box, how many tiles it overlaps, the coordinate system
// it declares, and the merge's verdict.
std::string table_text(const Survey &s);

// The warnings (files listed twice, the merge's warnings, tiles far from
// the rest as the map places them, overlapping tiles), the totals and the
// merged box, the overlap count and the verdict, one line each.
std::string findings_text(const Survey &s, const MapCoordinates &map);

}  // namespace tilemap

#endif
