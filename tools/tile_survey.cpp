/*
 * Surveys a merge list by reading each listed file's header and coordinate-system records in
 * read_tile, then handing it to a zandrel::Judge. Refusal reasons go into the tile's problems, and
 * the remaining findings become the survey's warnings. Entries of the same file are matched by
 * file identity where the file opened, otherwise by name. After the loop the list-wide checks, the
 * merged totals and box, and finally the overlaps are taken from the judge. find_overlaps runs
 * last because it depends on the finished repeats and refusals.
 */
#include "tile_survey.h"

#include "file_io.h"
#include "finding_text.h"
#include "las_core.h"
#include "merge_core.h"
#include "number_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tilemap {

namespace {

using kelvane::Classification;

// Why classification refuses a file, as the merge's check would.
std::string classification_problem(const Classification &c, std::int64_t got) {
    using O = Classification::Outcome;
    // Accepted yields an empty string, which read_tile takes to mean the classification raises no
    // problem.
    switch (c.outcome) {
    case O::Accepted: return {};
    case O::OldVersionColour:
        return "LAS 1." + std::to_string(c.minor) + " holds no point format " + std::to_string(c.format);
    case O::BadSignature: return "not a LAS file";
    case O::BadMajorVersion:
    case O::BadMinorVersion:
        return "LAS version " + std::to_string(c.major) + "." + std::to_string(c.minor) + " is not handled";
    case O::BadFormat:
        // A compressed format is named as such before the generic unhandled-format message.
        if (kelvane::laz_compressed(c.format)) return "a compressed LAZ file, which the merge does not read";
        return "point format " + std::to_string(c.format) + " is not handled";
    case O::BadRecordLength:
        return "record length " + std::to_string(c.record_length) + " does not fit point format " +
               std::to_string(c.format);
    case O::Truncated: return "too short to be a LAS file (" + std::to_string(got) + " bytes)";
    }
    return {};
}

// Whether the keys declare a geographic system, and one in degrees.
void read_angular_units(const kelvane::CrsDeclaration &crs, System &system) {
    constexpr std::uint16_t kModelType = 1024, kGeogAngularUnits = 2054, kGeographic = 2, kDegree = 9102;
    const kelvane::GeoKey *model = crs.key(kModelType);
    // Where the model-type key exists, only a value held in the key itself (location 0) equal to
    // kGeographic counts. Without that key, a geographic-type key and no projected-type key
    // decide.
    system.geographic = model ? model->location == 0 && model->code == kGeographic
                              : crs.key(kelvane::geokey::kGeographicType) && !crs.key(kelvane::geokey::kProjectedCSType);
    const kelvane::GeoKey *angle = crs.key(kGeogAngularUnits);
    // A missing angular-units key counts as degrees, but only for a geographic system.
    system.degrees = system.geographic && (!angle || (angle->location == 0 && angle->code == kDegree));
}

// A listed file as tilemap reads it: the tile, with the reasons of its
// reading why check_las or the header's read would refuse it, and what the
// judge needs of it.
struct Reading {
    Tile tile;
    LASType type = -1;  // as check_las would give it
    std::int64_t size = 0;
    kelvane::io::FileId id;
    kelvane::CrsDeclaration crs;
    int crs_err = 0;  // a failed read of the coordinate-system records
};

// Every early return leaves has_header false, so the tile has no box and takes no part in
// overlaps. Problems accumulate in the order the checks run.
Reading read_tile(const std::string &name, const zandrel::SystemRules &systems) {
    Reading r;
    Tile &t = r.tile;
    t.name = name;
    const bool las_name = kelvane::check_extension(name, "las") == kelvane::ExtensionCheck::Matches;
    if (!las_name) t.problems.push_back("the name does not end in .las");
    kelvane::io::File f;
    if (int err = f.open(name, kelvane::io::File::Mode::Read)) {
        t.problems.push_back("cannot be opened: " + kelvane::io::error_text(err));
        return r;
    }
    r.id = f.id();
    const kelvane::HeaderRead h = kelvane::read_header(f);
    if (h.outcome == kelvane::HeaderRead::Outcome::NotRegular) {
        t.problems.push_back("not a regular file");
        return r;
    }
    if (h.outcome == kelvane::HeaderRead::Outcome::ReadFailed) {
        t.problems.push_back("cannot be read: " + kelvane::io::error_text(h.err));
        return r;
    }
    r.size = h.size;
    // Classification runs on however many bytes arrived, so a short file still gets a
    // classification and its reason.
    const Classification c = kelvane::classify(h.bytes, static_cast<std::size_t>(h.got));
    if (std::string why = classification_problem(c, h.got); !why.empty()) t.problems.push_back(why);
    // For a name not ending in .las, type stays -1.
    if (las_name) r.type = c.code;
    if (h.outcome == kelvane::HeaderRead::Outcome::TooShort) {
        // This avoids a second message when the classification has already reported the file as
        // truncated.
        if (c.outcome != Classification::Outcome::Truncated)
            t.problems.push_back("too short to hold a LAS header (" + std::to_string(h.got) + " bytes)");
        return r;
    }
    t.has_header = true;
    t.header = h.header();
    t.empty = t.header.NumberOfPointReturns == 0;
    // Coordinate-system records are read only for accepted files. A failure's code stays in
    // crs_err, which the judge receives through read_system.
    if (c.outcome != Classification::Outcome::Accepted) return r;
    if ((r.crs_err = kelvane::read_crs(f, t.header, r.size, r.crs)) != 0) return r;
    t.system.read = true;
    t.system.state = r.crs.state;
    t.system.label = systems.describe(r.crs);
    t.system.epsg = r.crs.epsg();
    t.system.citation = r.crs.citation();
    t.system.units = r.crs.linear_units();
    read_angular_units(r.crs, t.system);
    return r;
}

// The box of the merged header, where it is one a map can draw.
bool merged_box(const zandrel::HeaderMerge &merge, Box &box) {
    // Unlike Tile::has_box, all three axes are checked here, Z included.
    if (!merge.has_box()) return false;
    const LAS12Header &h = merge.merged();
    box.min[0] = h.MinX, box.min[1] = h.MinY, box.min[2] = h.MinZ;
    box.max[0] = h.MaxX, box.max[1] = h.MaxY, box.max[2] = h.MaxZ;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(box.min[a]) || !std::isfinite(box.max[a]) || box.min[a] > box.max[a]) return false;
    return true;
}

// Overlapping pairs of tiles the merge takes: every pair counted, the first
// ones kept with the area they share. Entries of one file listed again are
// one tile, which does not overlap itself.
void find_overlaps(Survey &s) {
    std::vector<std::size_t> file(s.tiles.size());
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = i;
    // Each repeat points its later entry at the earlier one's index, so every entry of one file
    // carries that file's first place in the list.
    for (const Repeat &r : s.repeats) file[r.second] = file[r.first];
    std::vector<Footprint> entries(s.tiles.size());
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        entries[i].file = file[i];
        // Refused tiles and tiles without a drawable box stay in the vector, marked uncounted, so
        // indices still match s.tiles.
        entries[i].counted = !t.refused() && t.has_box();
        if (!entries[i].counted) continue;
        const Box b = t.box();
        // Only X and Y are copied; overlap is judged in the plane.
        for (int a = 0; a < 2; ++a) entries[i].box.min[a] = b.min[a], entries[i].box.max[a] = b.max[a];
    }
    const OverlapCounts counts = count_overlaps(entries);
    s.overlap_pairs = counts.pairs;
    s.overlaps_of = counts.of;
    for (const auto &[first, second] : first_overlapping_pairs(entries, counts, kListedOverlaps)) {
        Overlap o{first, second, {}};
        for (int a = 0; a < 2; ++a) {
            // The shared rectangle is the intersection of the two boxes. For example, X ranges
            // 0..10 and 5..20 share 5..10.
            o.shared.min[a] = std::max(entries[first].box.min[a], entries[second].box.min[a]);
            o.shared.max[a] = std::min(entries[first].box.max[a], entries[second].box.max[a]);
        }
        s.overlaps.push_back(o);
    }
}

}  // namespace

bool Tile::has_box() const {
    // A tile with no header or no points has no box, whatever its extents say.
    if (!has_header || empty) return false;
    const Box b = box();
    for (int a = 0; a < 2; ++a)
        if (!std::isfinite(b.min[a]) || !std::isfinite(b.max[a]) || b.min[a] > b.max[a]) return false;
    return true;
}

Box Tile::box() const {
    Box b;
    b.min[0] = header.MinX, b.min[1] = header.MinY, b.min[2] = header.MinZ;
    b.max[0] = header.MaxX, b.max[1] = header.MaxY, b.max[2] = header.MaxZ;
    return b;
}

std::string Tile::coordinate(double value, int axis) const {
    const double scale[3] = {header.XScaleFactor, header.YScaleFactor, header.ZScaleFactor};
    // The axis must be 0, 1 or 2 to index scale.
    return number_text::coordinate(value, scale[axis]);
}

std::size_t Survey::refused() const {
    return static_cast<std::size_t>(std::count_if(tiles.begin(), tiles.end(), [](const Tile &t) { return t.refused(); }));
}

const Tile *Survey::reference() const {
    // The first in list order, so the earliest accepted file's scale factors set the merged box's
    // decimals.
    for (const Tile &t : tiles)
        if (t.has_header && !t.refused()) return &t;
    return nullptr;
}

Survey::Verdict Survey::verdict() const {
    // The checks run in order of precedence: a too-short list outranks refused files, and refused
    // files outrank the point limit.
    if (too_few_files) return Verdict::TooFewFiles;
    if (refused() > 0) return Verdict::RefusesFiles;
    if (point_limit) return Verdict::PointLimit;
    return Verdict::Takes;
}

Survey survey(const std::vector<std::string> &names, const zandrel::SystemRules &systems) {
    Survey s;
    // Keyed by volume and index, the file's identity where it opened.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_by_id;
    std::map<std::string, std::size_t> first_by_name;
    zandrel::Judge judge(systems);
    // Tiles in a row that declare the same share one copy of it.
    std::shared_ptr<const kelvane::CrsDeclaration> last_declaration;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Reading r = read_tile(names[i], systems);
        s.tiles.push_back(std::move(r.tile));
        Tile &t = s.tiles.back();
        if (t.system.read) {
            // Only the previous declaration is compared. With declarations A, B, A, the third tile
            // gets a new copy rather than sharing the first.
            if (!last_declaration || !(*last_declaration == r.crs))
                last_declaration = std::make_shared<const kelvane::CrsDeclaration>(r.crs);
            t.system.declaration = last_declaration;
        }
        // The same file again, by identity where it opened, else by name.
        const auto by_id = r.id.valid ? first_by_id.find({r.id.volume, r.id.index}) : first_by_id.end();
        const auto by_name = first_by_name.find(names[i]);
        if (by_id != first_by_id.end())
            s.repeats.push_back({by_id->second, i});
        else if (by_name != first_by_name.end())
            s.repeats.push_back({by_name->second, i});
        // emplace leaves an existing key untouched, so each map keeps the first place at which
        // that file appeared.
        if (r.id.valid) first_by_id.emplace(std::pair(r.id.volume, r.id.index), i);
        first_by_name.emplace(names[i], i);

        zandrel::ListedFile file{.name = names[i], .place = i, .type = r.type, .size = r.size, .id = r.id};
        if (t.has_header) file.header = t.header;
        // The lambda holds a reference to this iteration's reading, which lives only until the
        // iteration ends.
        file.read_system = [&r](kelvane::CrsDeclaration &crs) {
            crs = r.crs;
            return r.crs_err;
        };
        // Each finding sets the point limit, is dropped as already explained, becomes a refusal
        // reason, or becomes a warning.
        for (zandrel::Finding &f : judge.every_finding(file)) {
            if (f.kind == zandrel::Finding::Kind::PointLimit)
                s.point_limit = true;
            else if (f.kind == zandrel::Finding::Kind::NotLas)
                continue;  // the reading has said why check_las would refuse it
            else if (f.refuses())
                t.problems.push_back(finding_text(f));
            else
                s.warnings.push_back(std::move(f));
        }
    }
    // Any finding from the judge's after_types check marks the list as having too few files.
    s.too_few_files = !judge.after_types().empty();
    // The list's warnings before the files', as the merge prints them.
    std::vector<zandrel::Finding> about_list = judge.after_contents();
    // Inserted at the front, so the list's warnings precede those already gathered from the files.
    s.warnings.insert(s.warnings.begin(), about_list.begin(), about_list.end());
    s.total_points = judge.merge().total_points();
    s.has_merged_box = merged_box(judge.merge(), s.merged);
    // Runs last, once repeats and every tile's problems are final.
    find_overlaps(s);
    return s;
}

}  // namespace tilemap
