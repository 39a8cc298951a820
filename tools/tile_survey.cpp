#include "tile_survey.h"

#include "file_io.h"
#include "las_core.h"
#include "merge_core.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace tilemap {

namespace {

using kelvane::Classification;

std::string version_and_format(const LAS12Header &h) {
    return "LAS " + std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor) + " format " +
           std::to_string(h.PointDataFormatID);
}

// Why classification refuses a file, as the merge's check would.
std::string classification_problem(const Classification &c, std::int64_t got) {
    using O = Classification::Outcome;
    switch (c.outcome) {
    case O::Accepted: return {};
    case O::OldVersionColour:
        return "LAS 1." + std::to_string(c.minor) + " holds no point format " + std::to_string(c.format);
    case O::BadSignature: return "not a LAS file";
    case O::BadMajorVersion:
    case O::BadMinorVersion:
        return "LAS version " + std::to_string(c.major) + "." + std::to_string(c.minor) + " is not handled";
    case O::BadFormat: return "point format " + std::to_string(c.format) + " is not handled";
    case O::BadRecordLength:
        return "record length " + std::to_string(c.record_length) + " does not fit point format " +
               std::to_string(c.format);
    case O::Truncated: return "too short to be a LAS file (" + std::to_string(got) + " bytes)";
    }
    return {};
}

// The fields in which h differs from the reference, as the consistency
// check compares them, named all at once: each field named is set to 0 in
// both, so that the next comparison finds the next (a NaN included).
std::string differing_fields(LAS12Header ref, LAS12Header h) {
    std::string names;
    for (zandrel::Mismatch m; (m = zandrel::first_mismatch(ref, h)) != zandrel::Mismatch::None;) {
        const char *name = "";
        for (LAS12Header *x : {&ref, &h}) {
            switch (m) {
            case zandrel::Mismatch::XScale: name = "XScaleFactor", x->XScaleFactor = 0; break;
            case zandrel::Mismatch::YScale: name = "YScaleFactor", x->YScaleFactor = 0; break;
            case zandrel::Mismatch::ZScale: name = "ZScaleFactor", x->ZScaleFactor = 0; break;
            case zandrel::Mismatch::XOffset: name = "XOffset", x->XOffset = 0; break;
            case zandrel::Mismatch::YOffset: name = "YOffset", x->YOffset = 0; break;
            case zandrel::Mismatch::ZOffset: name = "ZOffset", x->ZOffset = 0; break;
            case zandrel::Mismatch::RecordLength: name = "record length", x->PointDataRecordLength = 0; break;
            case zandrel::Mismatch::None: break;
            }
        }
        names += names.empty() ? name : std::string(", ") + name;
    }
    return names;
}

// Whether the keys declare a geographic system, and one in degrees.
void read_angular_units(const kelvane::CrsDeclaration &crs, System &system) {
    constexpr std::uint16_t kModelType = 1024, kGeogAngularUnits = 2054, kGeographic = 2, kDegree = 9102;
    const kelvane::GeoKey *model = crs.key(kModelType);
    system.geographic = model ? model->location == 0 && model->code == kGeographic
                              : crs.key(kelvane::geokey::kGeographicType) && !crs.key(kelvane::geokey::kProjectedCSType);
    const kelvane::GeoKey *angle = crs.key(kGeogAngularUnits);
    system.degrees = system.geographic && (!angle || (angle->location == 0 && angle->code == kDegree));
}

// Reads a listed file: its header, why the merge would refuse it on its
// own, and the coordinate system it declares (into *crs), which the list
// rule then judges against the others.
Tile read_tile(const std::string &name, bool first, kelvane::io::FileId *id, kelvane::CrsDeclaration *crs) {
    Tile t;
    t.name = name;
    if (kelvane::check_extension(name, "las") != kelvane::ExtensionCheck::Matches)
        t.problems.push_back("the name does not end in .las");
    kelvane::io::File f;
    if (int err = f.open(name, kelvane::io::File::Mode::Read)) {
        t.problems.push_back("cannot be opened: " + kelvane::io::error_text(err));
        return t;
    }
    *id = f.id();
    const kelvane::HeaderRead r = kelvane::read_header(f);
    if (r.outcome == kelvane::HeaderRead::Outcome::NotRegular) {
        t.problems.push_back("not a regular file");
        return t;
    }
    if (r.outcome == kelvane::HeaderRead::Outcome::ReadFailed) {
        t.problems.push_back("cannot be read: " + kelvane::io::error_text(r.err));
        return t;
    }
    const std::int64_t size = r.size, got = r.got;
    const Classification c = kelvane::classify(r.bytes, static_cast<std::size_t>(got));
    if (std::string why = classification_problem(c, got); !why.empty()) t.problems.push_back(why);
    if (r.outcome == kelvane::HeaderRead::Outcome::TooShort) {
        if (c.outcome != Classification::Outcome::Truncated)
            t.problems.push_back("too short to hold a LAS header (" + std::to_string(got) + " bytes)");
        return t;
    }
    t.has_header = true;
    t.header = r.header();
    t.empty = t.header.NumberOfPointReturns == 0;
    if (c.outcome != Classification::Outcome::Accepted) return t;
    switch (zandrel::check_layout(t.header, size, first).kind) {
    case zandrel::LayoutProblem::Kind::None: break;
    case zandrel::LayoutProblem::Kind::DataInsideHeader:
        t.problems.push_back("its point data would start inside its header");
        break;
    case zandrel::LayoutProblem::Kind::ShorterThanRecords:
        t.problems.push_back("holds fewer point records than its header counts");
        break;
    }
    if (int err = kelvane::read_crs(f, t.header, size, *crs); err != 0) {
        t.problems.push_back("its coordinate system cannot be read: " + kelvane::io::error_text(err));
        return t;
    }
    t.system.read = true;
    t.system.state = crs->state;
    t.system.label = kelvane::system_label(*crs);
    t.system.epsg = crs->epsg();
    t.system.citation = crs->citation();
    t.system.units = crs->linear_units();
    read_angular_units(*crs, t.system);
    return t;
}

// Overlapping pairs of tiles the merge takes: every pair counted, the first
// ones kept with the area they share. Entries of one file listed again are
// one tile, which does not overlap itself.
void find_overlaps(Survey &s) {
    std::vector<std::size_t> file(s.tiles.size());
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = i;
    for (const Repeat &r : s.repeats) file[r.second] = file[r.first];
    std::vector<Footprint> entries(s.tiles.size());
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        entries[i].file = file[i];
        entries[i].counted = !t.refused() && t.has_box();
        if (!entries[i].counted) continue;
        const Box b = t.box();
        for (int a = 0; a < 2; ++a) entries[i].box.min[a] = b.min[a], entries[i].box.max[a] = b.max[a];
    }
    const OverlapCounts counts = count_overlaps(entries);
    s.overlap_pairs = counts.pairs;
    s.overlaps_of = counts.of;
    for (const auto &[first, second] : first_overlapping_pairs(entries, counts, kListedOverlaps)) {
        Overlap o{first, second, {}};
        for (int a = 0; a < 2; ++a) {
            o.shared.min[a] = std::max(entries[first].box.min[a], entries[second].box.min[a]);
            o.shared.max[a] = std::min(entries[first].box.max[a], entries[second].box.max[a]);
        }
        s.overlaps.push_back(o);
    }
}

}  // namespace

bool Tile::has_box() const {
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

std::size_t Survey::refused() const {
    return static_cast<std::size_t>(std::count_if(tiles.begin(), tiles.end(), [](const Tile &t) { return t.refused(); }));
}

const Tile *Survey::reference() const {
    for (const Tile &t : tiles)
        if (t.has_header && !t.refused()) return &t;
    return nullptr;
}

Survey::Verdict Survey::verdict() const {
    if (tiles.size() < 2) return Verdict::TooFewFiles;
    if (refused() > 0) return Verdict::RefusesFiles;
    if (total_points >= zandrel::kPointLimit) return Verdict::PointLimit;
    return Verdict::Takes;
}

Survey survey(const std::vector<std::string> &names) {
    Survey s;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_by_id;
    std::map<std::string, std::size_t> first_by_name;
    std::optional<std::size_t> reference;  // the first file the merge could take
    kelvane::CrsListRule systems;
    std::vector<std::size_t> judged;  // the files the rule took, in its order
    for (std::size_t i = 0; i < names.size(); ++i) {
        kelvane::io::FileId id;
        kelvane::CrsDeclaration crs;
        s.tiles.push_back(read_tile(names[i], i == 0, &id, &crs));
        Tile &t = s.tiles.back();
        // The same file again, by identity where it opened, else by name.
        const auto by_id = id.valid ? first_by_id.find({id.volume, id.index}) : first_by_id.end();
        const auto by_name = first_by_name.find(names[i]);
        if (by_id != first_by_id.end())
            s.repeats.push_back({by_id->second, i});
        else if (by_name != first_by_name.end())
            s.repeats.push_back({by_name->second, i});
        if (id.valid) first_by_id.emplace(std::pair(id.volume, id.index), i);
        first_by_name.emplace(names[i], i);

        if (!t.has_header || t.refused()) continue;
        if (!reference) reference = i;
        const LAS12Header &r = s.tiles[*reference].header;
        if (r.VersionMinor != t.header.VersionMinor || r.PointDataFormatID != t.header.PointDataFormatID)
            t.problems.push_back(version_and_format(t.header) + ", unlike the first file's " + version_and_format(r));
        if (const std::string fields = differing_fields(r, t.header); !fields.empty())
            t.problems.push_back(fields + (fields.find(',') == std::string::npos ? " differs" : " differ") +
                                 " from the first file's");
        if (t.refused()) continue;

        // The coordinate system, by the merge's list rule over the files
        // it would take; a file it refuses never becomes a reference.
        judged.push_back(i);
        using Kind = kelvane::CrsListRule::Verdict::Kind;
        const kelvane::CrsListRule::Verdict v = systems.add(crs);
        const std::size_t compared = judged[v.reference];
        switch (v.kind) {
        case Kind::Agrees: break;
        case Kind::Differs:
            t.problems.push_back("coordinate system " + t.system.label + " differs from that of " +
                                 s.tiles[compared].name + " (" + s.tiles[compared].system.label + ") in GeoKey " +
                                 std::to_string(v.key));
            break;
        case Kind::Undeclared:
        case Kind::DeclaredAlone:
        case Kind::WktDiffers:
        case Kind::Incomparable: s.system_warnings.push_back({v.kind, i, compared}); break;
        }
    }
    for (const Tile &t : s.tiles) {
        if (t.refused() || !t.has_header) continue;
        s.total_points += t.header.NumberOfPointReturns;
        if (!t.has_box()) continue;
        const Box b = t.box();
        for (int a = 0; a < 3; ++a) {
            if (!s.has_merged_box || b.min[a] < s.merged.min[a]) s.merged.min[a] = b.min[a];
            if (!s.has_merged_box || b.max[a] > s.merged.max[a]) s.merged.max[a] = b.max[a];
        }
        s.has_merged_box = true;
    }
    find_overlaps(s);
    return s;
}

}  // namespace tilemap
