/*
 * Implements the judge's readings: each takes a ListedFile and returns its findings as data,
 * comparing the file with the first one that reading accepted (first_type_, first_header_,
 * declared_ or resolved_, or the key rule's references_). type() and header() keep the first file
 * as the reference, points() feeds HeaderMerge, and contents() runs the layout checks and then,
 * only if they find nothing, the coordinate-system check. The system check takes one of two paths.
 * Without resolve rules, or for a file that declares nothing, key_rule judges alone; otherwise
 * resolved_rule compares the file with declared_ and falls back to the key rule where a system
 * cannot be resolved. every_finding runs the readings in turn and skips the system and points
 * checks once anything refuses.
 */
#include "judge.h"

#include <utility>

namespace zandrel {

using Kind = Finding::Kind;

// Refusals return true and warnings false; a value outside the listed kinds falls through to the
// final return and counts as a refusal.
bool Finding::refuses() const {
    switch (kind) {
    case Kind::NotLas:
    case Kind::TypeDiffers:
    case Kind::NoFiles:
    case Kind::OneFile:
    case Kind::FieldsDiffer:
    case Kind::PointLimit:
    case Kind::OutputIsList:
    case Kind::OutputIsInput:
    case Kind::DataInsideHeader:
    case Kind::ShorterThanRecords:
    case Kind::SystemUnread:
    case Kind::SystemDiffers: return true;
    case Kind::SizeLimit:
    case Kind::SystemUnresolved:
    case Kind::SystemUnreadable:
    case Kind::SystemUndeclared:
    case Kind::SystemAlone:
    case Kind::SystemIncomparable:
    case Kind::WktDiffers: return false;
    }
    return true;
}

// Every layout field is filled before the kind is known, because both problem kinds report the
// same numbers; needed comes from check_layout.
std::optional<Finding> layout_finding(const std::string &name, const LAS12Header &h, std::int64_t size, bool first) {
    const LayoutProblem p = check_layout(h, size, first);
    Finding f{.file = name,
              .offset_to_data = h.OffsetToData,
              .points = h.NumberOfPointReturns,
              .record_length = h.PointDataRecordLength,
              .needed = p.needed,
              .size = size};
    switch (p.kind) {
    case LayoutProblem::Kind::None: return std::nullopt;
    case LayoutProblem::Kind::DataInsideHeader: f.kind = Kind::DataInsideHeader; break;
    case LayoutProblem::Kind::ShorterThanRecords: f.kind = Kind::ShorterThanRecords; break;
    }
    return f;
}

// rule_ is built from systems_.compare rather than systems.compare because systems has already
// been moved from; this works only because systems_ is declared before rule_.
Judge::Judge(SystemRules systems, kelvane::io::FileId output, kelvane::io::FileId list)
    : systems_(std::move(systems)), output_(output), list_(list), rule_(systems_.compare) {}

std::vector<Finding> Judge::type(const ListedFile &f) {
    // Refused files are counted too, so after_types() sees the length of the list, not the number
    // of good files.
    ++typed_;
    // A refused file never becomes the reference: for types -1, 3, 3 the first is NotLas, the
    // second becomes the reference and the third agrees.
    if (f.type <= 0) return {{.kind = Kind::NotLas, .file = f.name, .type = f.type}};
    if (!first_type_) {
        first_type_ = f.type;
        first_typed_ = f.name;
        return {};
    }
    if (f.type == *first_type_) return {};
    return {{.kind = Kind::TypeDiffers,
             .file = f.name,
             .reference = first_typed_,
             .type = f.type,
             .reference_type = *first_type_}};
}

std::vector<Finding> Judge::after_types() const {
    if (typed_ == 0) return {{.kind = Kind::NoFiles}};
    if (typed_ == 1) return {{.kind = Kind::OneFile}};
    return {};
}

std::vector<Finding> Judge::header(const ListedFile &f) {
    // Requires f.header to hold a value; the first header is copied and kept for every later
    // comparison.
    if (!first_header_) {
        first_header_ = *f.header;
        first_read_ = f.name;
        return {};
    }
    std::vector<Mismatch> fields = mismatches(*first_header_, *f.header);
    if (fields.empty()) return {};
    return {{.kind = Kind::FieldsDiffer, .file = f.name, .reference = first_read_, .fields = std::move(fields)}};
}

std::vector<Finding> Judge::points(const ListedFile &f) {
    // When add reports the limit, the PointLimit finding names no file, since it is a finding
    // about the list.
    if (merge_.add(*f.header)) return {};
    return {{.kind = Kind::PointLimit}};
}

std::vector<Finding> Judge::layout(const ListedFile &f) const {
    std::vector<Finding> found;
    // The two checks are independent: a file that is the output still has its layout checked, and
    // both refusals are reported.
    if (f.id == output_) found.push_back({.kind = Kind::OutputIsInput, .file = f.name});
    if (std::optional<Finding> l = layout_finding(f.name, *f.header, f.size, f.place == 0)) found.push_back(*l);
    return found;
}

std::vector<Finding> Judge::system(const ListedFile &f) {
    // With no reader, crs stays default-constructed and the file is judged as declaring nothing.
    kelvane::CrsDeclaration crs;
    if (f.read_system)
        if (int err = f.read_system(crs)) return {{.kind = Kind::SystemUnread, .file = f.name, .err = err}};
    if (!systems_.resolve || !crs.declares()) {
        if (std::optional<Finding> k = key_rule(f, crs)) return {std::move(*k)};
        return {};
    }
    std::optional<Finding> unresolved;
    std::optional<Finding> verdict = resolved_rule(f, crs, unresolved);
    std::vector<Finding> found;
    if (verdict) found.push_back(std::move(*verdict));
    if (unresolved) found.push_back(std::move(*unresolved));
    // The first declaring file that nothing refuses becomes declared_, even if it drew a warning
    // such as SystemUnresolved; files that declare nothing never reach this line.
    if ((found.empty() || !found.front().refuses()) && !declared_) declared_ = Reference{f.name, crs};
    return found;
}

// A file that declares a system, by the rules that resolve systems: its
// verdict, and in unresolved the warning where the key rule judged it.
std::optional<Finding> Judge::resolved_rule(const ListedFile &f, const kelvane::CrsDeclaration &crs,
                                            std::optional<Finding> &unresolved) {
    // The first declaring file has nothing to be resolved against yet, so only the key rule can
    // warn about it, for example SystemAlone.
    if (!declared_) return key_rule(f, crs);
    Sameness same;
    // Declarations with identical bytes skip resolve, and outcome stays at its default, Same.
    if (!(crs == declared_->crs)) same = systems_.resolve(declared_->crs, crs);
    switch (same.outcome) {
    case Sameness::Outcome::Different:
        // Never taken by the key rule: a refused file is no reference.
        return two_systems(f, crs, *declared_);
    case Sameness::Outcome::Unresolved: {
        // The reference's system is said once to be unresolved, a file's own at each file.
        if (!same.second_why.empty() || !reference_unresolved_told_)
            unresolved = Finding{.kind = Kind::SystemUnresolved,
                                 .file = f.name,
                                 .reference = declared_->name,
                                 .unresolved = same.second_why.empty() ? declared_->name : f.name,
                                 .why = same.second_why.empty() ? same.first_why : same.second_why};
        // Example: if the reference is unresolved and files B and C both resolve, B gets the
        // warning naming the reference and C gets none; a file whose own system fails is warned
        // about every time.
        reference_unresolved_told_ = reference_unresolved_told_ || same.second_why.empty();
        std::optional<Finding> by_keys = key_rule(f, crs);
        // A refusal by the keys, or an unresolved system of the file's own, leaves the key verdict
        // as the only judgment.
        if ((by_keys && by_keys->refuses()) || !same.second_why.empty()) return by_keys;
        // Only the reference is unresolved: this file's system still meets
        // the other resolved ones.
        if (std::optional<Finding> other = resolved_reference_rule(f, crs)) return other;
        return by_keys;
    }
    case Sameness::Outcome::Same: break;
    }
    // One system, whatever its keys say: the key rule keeps its references
    // for the files to come, and of its verdicts only that the output will
    // declare nothing still holds.
    key_rule(f, crs);
    // If the first file the key rule took declares nothing, this file is SystemAlone against
    // references_[0], which key_rule stored at place 0.
    if (rule_.first().declares()) return std::nullopt;
    const Reference &first = references_.at(0);
    return Finding{.kind = Kind::SystemAlone,
                   .file = f.name,
                   .reference = first.name,
                   .system = systems_.name(crs),
                   .reference_system = systems_.name(first.crs)};
}

// A file whose system resolves, after a first file whose system does not:
// compared with the first such file the judge took, which it becomes where
// there is none yet.
std::optional<Finding> Judge::resolved_reference_rule(const ListedFile &f, const kelvane::CrsDeclaration &crs) {
    // The first resolvable file after an unresolvable reference becomes resolved_ and is not
    // judged itself.
    if (!resolved_) {
        resolved_ = Reference{f.name, crs};
        return std::nullopt;
    }
    // Only Different refuses; an Unresolved outcome between these two files counts as agreement.
    if (crs == resolved_->crs || systems_.resolve(resolved_->crs, crs).outcome != Sameness::Outcome::Different)
        return std::nullopt;
    return two_systems(f, crs, *resolved_);
}

// The refusal of a file whose system resolves to another than the
// reference's. Two systems of one name (user-defined ones that differ in a
// parameter or a datum) are written out as the rules tell them apart, so
// that the message shows what differs.
Finding Judge::two_systems(const ListedFile &f, const kelvane::CrsDeclaration &crs, const Reference &reference) const {
    Finding found{.kind = Kind::SystemDiffers,
                  .file = f.name,
                  .reference = reference.name,
                  .system = systems_.name(crs),
                  .reference_system = systems_.name(reference.crs)};
    // Writes the systems out only when their names collide and the rules provide tell_apart.
    if (found.system == found.reference_system && systems_.tell_apart) {
        const auto [mine, theirs] = systems_.tell_apart(crs, reference.crs);
        found.system += ", " + mine;
        found.reference_system += ", " + theirs;
    }
    return found;
}

// A file by the GeoTIFF key rule.
std::optional<Finding> Judge::key_rule(const ListedFile &f, const kelvane::CrsDeclaration &crs) {
    // This is the index the file gets among the key rule's files, read before add() increments the
    // count.
    const std::size_t place = rule_.files();
    const kelvane::CrsListRule::Verdict v = rule_.add(crs);
    // Stores the file only at the places that verdicts can name, so references_.at(v.reference)
    // finds it; at() throws if a verdict names a place that was never stored.
    if (place == 0 || rule_.geokey_reference_index() == place || rule_.wkt_reference_index() == place)
        references_.emplace(place, Reference{f.name, crs});
    if (v.kind == kelvane::CrsListRule::Verdict::Kind::Agrees) return std::nullopt;
    const Reference &reference = references_.at(v.reference);
    Finding found{.file = f.name,
                  .reference = reference.name,
                  .system = systems_.name(crs),
                  .reference_system = systems_.name(reference.crs),
                  .key = v.key};
    using Verdict = kelvane::CrsListRule::Verdict::Kind;
    switch (v.kind) {
    case Verdict::Agrees: break;
    case Verdict::Differs: found.kind = Kind::SystemDiffers; break;
    case Verdict::Undeclared:
        // An Undeclared verdict is split by whether the declaration could not be read or is simply
        // absent.
        found.kind = crs.state == kelvane::CrsDeclaration::State::Unreadable ? Kind::SystemUnreadable
                                                                             : Kind::SystemUndeclared;
        break;
    case Verdict::DeclaredAlone: found.kind = Kind::SystemAlone; break;
    case Verdict::Incomparable: found.kind = Kind::SystemIncomparable; break;
    case Verdict::WktDiffers: found.kind = Kind::WktDiffers; break;
    }
    return found;
}

std::vector<Finding> Judge::contents(const ListedFile &f) {
    // layout() returns only refusals, so a file that is the output or is badly laid out is never
    // read for its system.
    std::vector<Finding> found = layout(f);
    if (found.empty()) found = system(f);
    return found;
}

std::vector<Finding> Judge::after_contents() const {
    std::vector<Finding> found;
    if (output_ == list_) found.push_back({.kind = Kind::OutputIsList});
    // At or above kSizeWarning this is only a warning; the merge still runs.
    if (merge_.estimated_size() >= kSizeWarning)
        found.push_back({.kind = Kind::SizeLimit, .bytes = merge_.estimated_size()});
    return found;
}

std::vector<Finding> Judge::every_finding(const ListedFile &f) {
    std::vector<Finding> found = type(f);
    // A file with no positive type or no header stops after type(); header() and layout() would
    // dereference the missing header.
    if (f.type <= 0 || !f.header) return found;
    for (Finding &h : header(f)) found.push_back(std::move(h));
    for (Finding &l : layout(f)) found.push_back(std::move(l));
    // Scans every finding gathered so far, so a TypeDiffers refusal also stops the later checks
    // even though header() and layout() still ran.
    const auto refused = [&] {
        for (const Finding &x : found)
            if (x.refuses()) return true;
        return false;
    };
    if (refused()) return found;
    for (Finding &s : system(f)) found.push_back(std::move(s));
    if (refused()) return found;
    // Only a file that nothing refuses adds to the point total.
    for (Finding &p : points(f)) found.push_back(std::move(p));
    return found;
}

}  // namespace zandrel
