// The judge of a merge list: everything the merge finds about each listed
// file and about the list, as data. It computes and never prints: the merge
// prints the first refusal and the warnings in its own words
// (merge_messages), and tilemap shows every finding in its words
// (finding_text).
//
// The merge reads its list three times before the copy, and each reading
// judges what it reads, file by file in list order:
//   type()      the type code that check_las gave the file, then
//               after_types() the number of files;
//   header()    its scale factors, offsets and record length;
//   points()    the point total with the file, then contents(): whether it
//               is the output, its layout, and its coordinate system; then
//               after_contents() the output and the estimated size.
// Each reading compares a file with the first file it was given (the
// coordinate system with the list rule's references); a file that a
// reading refuses never becomes its reference. A tool that reads every file once asks
// every_finding() instead, which runs the readings in turn.
//
// To add a check: a kind below, in its place of precedence; its test in
// the reading that finds it (judge.cpp), a warning in the third, whose
// warnings the merge prints (contents() for a file, after_contents() for
// the list); its words in print_finding (merge_messages.cpp) and
// finding_text (tools/finding_text.cpp), which the compiler asks for.
#ifndef ZANDREL_JUDGE_H
#define ZANDREL_JUDGE_H

#include "Kelvane_LiDAR.h"
#include "file_io.h"
#include "las_crs.h"
#include "merge_core.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zandrel {

struct Finding {
    // In order of precedence: a file's findings come in this order, its
    // refusals before its warnings. Across a list, the reading that finds
    // a refusal comes first; within the first reading the files' refusals
    // in list order, then the number of files; within the third the point
    // limit and the output that is the list, then the files' refusals in
    // list order. The merge ends the run at the first refusal; it prints
    // the list's warnings with the point total, and the files' warnings
    // only for a list that it merges.
    enum class Kind {
        // Refusals. First reading:
        NotLas,              // check_las gave no type code of 1 to 8
        TypeDiffers,         // another version or point format than the first file's
        NoFiles,             // the list names no file
        OneFile,             // the list names one file
        // Second reading:
        FieldsDiffer,        // scale factors, offsets or record length other than the first file's
        // Third reading:
        PointLimit,          // with this file the point total reaches 2,147,483,647
        OutputIsList,        // the output is the list
        OutputIsInput,       // the output is this file
        DataInsideHeader,    // its point data would start inside its 227-byte header
        ShorterThanRecords,  // it holds fewer bytes than its header's point records need
        SystemUnread,        // a read of its coordinate-system records failed
        SystemDiffers,       // another system than the reference's, or GeoKeys that differ from its keys
        // Warnings, all of the third reading:
        SizeLimit,           // the output would be 2,147,483,647 bytes or more
        SystemUnreadable,    // its coordinate system cannot be read; the first file declares one
        SystemUndeclared,    // it declares no coordinate system; the first file declares one
        SystemAlone,         // it declares a coordinate system; the first file declares none
        SystemIncomparable,  // a WKT text alone where the reference has GeoKeys, or the reverse
        WktDiffers,          // its WKT text differs from the reference's
        SystemUnresolved,    // its system or the reference's cannot be resolved: compared by the keys alone
    };
    Kind kind = Kind::NotLas;
    std::string file{};     // as listed; empty for a finding about the list
    std::string reference{};  // the file it is compared with, where there is one
    // The coordinate systems' names, for the system findings.
    std::string system{}, reference_system{};
    LASType type = 0, reference_type = 0;  // TypeDiffers
    std::vector<Mismatch> fields{};        // FieldsDiffer: each field that differs, in the order compared
    // SystemDiffers: the lowest GeoKey id that differs; 0 where the rules
    // that resolve systems find two systems.
    std::uint16_t key = 0;
    // SystemUnresolved: the file whose system cannot be resolved (the file
    // or its reference), and why.
    std::string unresolved{}, why{};
    int err = 0;                           // SystemUnread: the errno value
    // DataInsideHeader and ShorterThanRecords: the header's layout, the
    // bytes it needs and the bytes the file holds.
    std::uint32_t offset_to_data = 0, points = 0;
    std::uint16_t record_length = 0;
    std::int64_t needed = 0, size = 0;
    double bytes = 0;  // SizeLimit: the output's estimated size

    bool refuses() const;
};

// How two declarations with other bytes stand to each other, where the
// rules resolve systems.
struct Sameness {
    enum class Outcome {
        Same,        // one system
        Different,   // two systems
        Unresolved,  // one or both cannot be resolved: the key rule judges them
    };
    Outcome outcome = Outcome::Same;
    std::string first_why{}, second_why{};  // Unresolved: why each that was not resolved was not
};

// How coordinate systems are compared and named: the GeoKey rule and the
// keys' labels, unless rules that know more systems are given in their
// place. With resolve, every file that declares a system is compared with
// the first that does: another system is refused, the same one agrees
// whatever its keys, and where either cannot be resolved the GeoKey rule
// (compare) judges them, with a warning that says why. Declarations with
// the same bytes are one system without asking resolve.
struct SystemRules {
    kelvane::CrsCompare compare = kelvane::compare_crs;
    std::function<std::string(const kelvane::CrsDeclaration &)> name = kelvane::system_label;
    // The name with the unit of X and Y where the name leaves it out, for
    // a table of systems.
    std::function<std::string(const kelvane::CrsDeclaration &)> describe = kelvane::system_label;
    std::function<Sameness(const kelvane::CrsDeclaration &, const kelvane::CrsDeclaration &)> resolve{};
    // With resolve: two systems of one name written out, the first's then
    // the second's, so that what differs shows; a refusal adds them to
    // the names.
    std::function<std::pair<std::string, std::string>(const kelvane::CrsDeclaration &,
                                                      const kelvane::CrsDeclaration &)>
        tell_apart{};
};

// The rules of this build: those that resolve systems through PROJ and
// libgeotiff where the build has them (the merge and tilemap alike), else
// the GeoTIFF key rule.
SystemRules rules_of_this_build();

// Reads a file's coordinate-system declaration when the judge comes to it,
// so that nothing is read of a file already refused: 0, or an errno value.
using SystemReader = std::function<int(kelvane::CrsDeclaration &)>;

// A listed file as a reading knows it; each reading needs what it names.
struct ListedFile {
    std::string name{};                 // as listed
    std::size_t place = 0;              // in the list, from 0
    LASType type = -1;                  // type(): check_las's code
    std::optional<LAS12Header> header{};  // header(), points(), contents()
    std::int64_t size = 0;              // contents(): the bytes the file holds
    kelvane::io::FileId id{};           // contents(): whether it is the output
    SystemReader read_system{};         // contents(); none: the file declares nothing
};

// The layout problem that keeps a file from being copied as its header
// says, if any (first: the first listed file).
std::optional<Finding> layout_finding(const std::string &name, const LAS12Header &h, std::int64_t size, bool first);

class Judge {
public:
    // output and list: their identities, for a run that writes an output.
    explicit Judge(SystemRules systems = {}, kelvane::io::FileId output = {}, kelvane::io::FileId list = {});

    std::vector<Finding> type(const ListedFile &f);
    std::vector<Finding> after_types() const;
    std::vector<Finding> header(const ListedFile &f);
    // Merges the file's header into the output's.
    std::vector<Finding> points(const ListedFile &f);
    std::vector<Finding> contents(const ListedFile &f);
    std::vector<Finding> after_contents() const;

    // Every finding of the next file: each reading on what the file gives,
    // the coordinate system and the point total only for a file that
    // nothing refuses, as the merge would take it.
    std::vector<Finding> every_finding(const ListedFile &f);

    // The output's header, as points() merged it.
    const HeaderMerge &merge() const { return merge_; }
    const SystemRules &systems() const { return systems_; }

private:
    // A file whose system a finding names: its name as listed and what it declares.
    struct Reference {
        std::string name;
        kelvane::CrsDeclaration crs;
    };

    std::vector<Finding> layout(const ListedFile &f) const;
    std::vector<Finding> system(const ListedFile &f);
    Finding two_systems(const ListedFile &f, const kelvane::CrsDeclaration &crs, const Reference &reference) const;
    std::optional<Finding> resolved_reference_rule(const ListedFile &f, const kelvane::CrsDeclaration &crs);
    std::optional<Finding> key_rule(const ListedFile &f, const kelvane::CrsDeclaration &crs);
    std::optional<Finding> resolved_rule(const ListedFile &f, const kelvane::CrsDeclaration &crs,
                                         std::optional<Finding> &unresolved);

    SystemRules systems_;
    kelvane::io::FileId output_, list_;
    std::size_t typed_ = 0;
    std::optional<LASType> first_type_;
    std::string first_typed_;
    std::optional<LAS12Header> first_header_;
    std::string first_read_;
    HeaderMerge merge_;
    kelvane::CrsListRule rule_;
    // The files that the key rule's verdicts name (the first file, the
    // GeoKey and the WKT references), by their place among the files it
    // took; named when a finding needs their systems' names.
    std::map<std::size_t, Reference> references_;
    // With rules that resolve systems: the first file that declares one,
    // and where its system cannot be resolved, the first file taken whose
    // system can: the key rule says nothing of two files that each agree
    // with keys naming no system, so resolved systems are compared with it.
    std::optional<Reference> declared_;
    std::optional<Reference> resolved_;
    bool reference_unresolved_told_ = false;
};

}  // namespace zandrel

#endif
