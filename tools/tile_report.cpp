/*
 * Builds the two texts a survey report prints. One is a table with a row for each listed file:
 * version, format, points, bounds, overlap count, system and verdict. The other is the findings:
 * repeated entries, warnings, far-off groups, overlaps, totals and the merge's verdict. Table
 * cells pass through shown one by one, while the findings are written with raw names and passed
 * through shown line by line at the end. findings_text reads map.outlines and map.why_own by tile
 * index, so map must be made for the same survey.
 */
#include "tile_report.h"

#include "finding_text.h"
#include "output_text.h"
#include "tile_groups.h"

#include <algorithm>

namespace tilemap {

using output_text::count_of;
using output_text::shown;

namespace {

// The system a file declares, with its citation.
std::string system_text(const Tile &t) {
    // A dash, as for other missing cells of the table.
    if (!t.system.read) return "-";
    // A citation that the system's name already holds is not repeated.
    const std::string &label = t.system.label, &citation = t.system.citation;
    if (citation.empty() || label.find(citation) != std::string::npos) return shown(label);
    return shown(label) + " (" + shown(citation) + ")";
}

// Text that names files, for a terminal: each line as the map shows names,
// so that no byte of a name is taken for a control sequence.
std::string shown_lines(const std::string &text) {
    std::string out;
    // Example: "a\nb\n" gives "a" (end 1), then "b" (end 3), then stops at 4; a last line without
    // a newline gains one, and empty text stays empty.
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out += shown(text.substr(at, end - at)) + "\n";
    }
    return out;
}

std::string verdict_text(const Tile &t) {
    // Problems follow, joined by "; ".
    std::string verdict = t.refused() ? "refused: " : (t.empty ? "taken, no points" : "taken");
    for (std::size_t k = 0; k < t.problems.size(); ++k) verdict += (k ? "; " : "") + t.problems[k];
    return verdict;
}

}  // namespace

std::string table_text(const Survey &s) {
    using Row = std::vector<std::string>;
    // Fourteen columns; every row also reaches fourteen cells (2 + 3 + 6 + 3, or 2 + 9 + 3), since
    // add_row reads width by cell index.
    const Row heading = {"#",     "file",  "version", "format", "points", "min x", "max x",
                         "min y", "max y", "min z",   "max z",  "overlaps", "system", "merge"};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        Row r = {std::to_string(i + 1), shown(t.name)};
        if (t.has_header) {
            const LAS12Header &h = t.header;
            r.push_back(std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor));
            r.push_back(std::to_string(h.PointDataFormatID));
            r.push_back(std::to_string(h.NumberOfPointReturns));
            const Box b = t.box();
            for (int a = 0; a < 3; ++a) {
                r.push_back(t.empty ? "-" : t.coordinate(b.min[a], a));
                r.push_back(t.empty ? "-" : t.coordinate(b.max[a], a));
            }
        } else {
            // Nine dashes stand for version, format, points and the six bounds.
            r.resize(r.size() + 9, "-");
        }
        // Only taken tiles with a box show a count; s.overlaps_of is indexed like s.tiles.
        r.push_back(!t.refused() && t.has_box() ? std::to_string(s.overlaps_of[i]) : "-");
        r.push_back(system_text(t));
        r.push_back(shown(verdict_text(t)));
        rows.push_back(std::move(r));
    }
    std::vector<std::size_t> width(heading.size());
    for (std::size_t c = 0; c < heading.size(); ++c) {
        width[c] = heading[c].size();
        for (const Row &r : rows) width[c] = std::max(width[c], r[c].size());
    }
    std::string text;
    auto add_row = [&](const Row &cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Names, systems and the verdict read from the left, numbers
            // from the right.
            const bool left = c == 1 || c + 2 >= cells.size();
            const std::string pad(width[c] - cells[c].size(), ' ');
            // The last cell gets no padding, so no line ends in spaces.
            if (c + 1 == cells.size())
                text += cells[c];
            else
                text += (left ? cells[c] + pad : pad + cells[c]) + "  ";
        }
        text += "\n";
    };
    add_row(heading);
    for (const Row &r : rows) add_row(r);
    return text;
}

namespace {

// The findings with the names as the files hold them.
std::string findings_lines(const Survey &s, const MapCoordinates &map) {
    std::string text;
    for (const Repeat &r : s.repeats)
        text += "warning: " + s.tiles[r.second].name + " is listed twice (entries " + std::to_string(r.first + 1) +
                " and " + std::to_string(r.second + 1) + "): its points would be merged twice\n";
    for (const zandrel::Finding &w : s.warnings) text += "warning: " + finding_text(w) + "\n";
    // Tiles the merge takes that lie far from the rest, as the map draws
    // them: a stray file, or coordinates in a system the map cannot move
    // into its own, whose distance holds only as the numbers stand.
    const std::vector<std::optional<Rect>> &outlines = map.outlines;
    // Each far group is a list of tile indices lying away from the main group. A group is reported
    // by its first taken tile, and a group of refused tiles only is skipped.
    const TileGroups groups = group_tiles(s, outlines);
    for (std::size_t g = 0; g < groups.far.size(); ++g) {
        std::vector<std::size_t> taken;
        for (std::size_t i : groups.far[g])
            if (!s.tiles[i].refused()) taken.push_back(i);
        if (taken.empty()) continue;
        // A non-empty reason means the tile is drawn in its own coordinates, so the distance holds
        // only as those numbers stand.
        const std::string &why_own = map.why_own[taken[0]];
        text += "warning: " + s.tiles[taken[0]].name + " (entry " + std::to_string(taken[0] + 1) + ")" +
                (taken.size() > 1 ? " and " + std::to_string(taken.size() - 1) + " more lie " : " lies ") +
                distance_apart(outlines, groups, g, units_of(s, map, groups.main)) + " from the other tiles" +
                (why_own.empty() ? "" : " as its own coordinates stand (" + why_own + ")") +
                ": the merged box would span the gap\n";
    }
    for (const Overlap &o : s.overlaps) {
        const Tile &t = s.tiles[o.first];
        // The shared area is written with the first tile's coordinate format.
        text += "warning: " + t.name + " and " + s.tiles[o.second].name + " overlap over x " +
                t.coordinate(o.shared.min[0], 0) + " to " + t.coordinate(o.shared.max[0], 0) + ", y " +
                t.coordinate(o.shared.min[1], 1) + " to " + t.coordinate(o.shared.max[1], 1) +
                ": points there may be merged twice\n";
    }

    text += count_of(s.tiles.size(), "file", "files") + ", " + count_of(s.total_points, "point", "points") +
            " in the files the merge takes";
    if (s.has_merged_box) {
        // The merged box is written with the reference tile's coordinate format.
        const Tile &r = *s.reference();
        text += "; merged box";
        for (int a = 0; a < 3; ++a)
            text += std::string(a ? "," : "") + " " + "xyz"[a] + " " + r.coordinate(s.merged.min[a], a) + " to " +
                    r.coordinate(s.merged.max[a], a);
    }
    text += "\n";
    if (s.overlap_pairs == 0)
        text += "no tiles overlap\n";
    else
        text += count_of(s.overlap_pairs, "pair of tiles overlaps", "pairs of tiles overlap") +
                (s.overlap_pairs > s.overlaps.size() ? "; the first " + std::to_string(s.overlaps.size()) +
                                                           " are listed above, and the table counts each tile's"
                                                     : "") +
                "\n";

    switch (s.verdict()) {
    case Survey::Verdict::Takes: text += "the merge would take every file\n"; break;
    case Survey::Verdict::TooFewFiles: text += "the merge would refuse the list: it needs at least two files\n"; break;
    case Survey::Verdict::RefusesFiles:
        text += "the merge would refuse the list: " + std::to_string(s.refused()) + " of its files cannot be merged\n";
        break;
    case Survey::Verdict::PointLimit:
        text += "the merge would refuse the list: it counts 2,147,483,647 points or more\n";
        break;
    }
    return text;
}

}  // namespace

// Names stay raw while the findings are built and are passed through shown only here, one line at
// a time.
std::string findings_text(const Survey &s, const MapCoordinates &map) { return shown_lines(findings_lines(s, map)); }

}  // namespace tilemap
