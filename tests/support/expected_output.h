// What the merge prints, as the tests expect it byte for byte: the exit
// status of a failed run, the banner, the lines around the copy and its
// progress, the point limit, and the coordinate-system warnings and
// refusal. Each piece is written here once; the tests' tables spell out
// the rest of each run's text.
#ifndef ZANDREL_EXPECTED_OUTPUT_H
#define ZANDREL_EXPECTED_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// exit(-1) as the parent sees it.
constexpr int kFailed = 255;

// The blanks after each progress line, which wipe a longer line before it.
inline const std::string k20Blanks(20, ' ');

// The banner that starts every run with a correct argument count.
inline std::string banner() {
    return "\nKelvane LiDAR Utilities"
           "\n\nDeveloped and maintained by the Zandrel and Kelvane_LiDAR project"
           "\nAffiliation: the Zandrel project (see README.md)"
           "\nContact: see README.md in the Zandrel sources"
           "\n\n** No warranty regarding script behavior is given or implied **"
           "\n** Acknowledging the author's efforts ensures script updates and availability **\n";
}

// The refusal of a list whose point total reaches the 32-bit limit.
inline const std::string kLimitRefusal =
    "\nERROR: The number of points in the merged .las file exceeds 2,147,483,647,\n"
    "the 32-bit limit, and cannot be stored in the file's header.";

// The progress of the copy: "\rNAME (T / N)" and the blanks, file by file.
inline std::string progress(const std::vector<std::string> &names) {
    std::string s;
    for (std::size_t t = 1; t <= names.size(); ++t)
        s += "\r" + names[t - 1] + " (" + std::to_string(t) + " / " + std::to_string(names.size()) + ")" + k20Blanks;
    return s;
}

// A whole successful merge of the listed names: the banner, the point
// total, the warnings (each a whole message), the file count and the
// output's name, then the progress.
inline std::string success_out(std::uint64_t total, const std::vector<std::string> &names,
                               const std::string &out = "out.las", const std::string &warnings = "") {
    return banner() + std::to_string(total) + " points in all input .las files\n" + warnings + "\n" +
           std::to_string(names.size()) + " files to be merged into " + out + "\n" + progress(names);
}

// Whether the build resolves coordinate systems through PROJ: the programs
// then compare them as PROJ does and name them from its EPSG database.
inline constexpr bool kResolvesSystems = ZANDREL_WITH_PROJ;

// A system as the programs name it: its label, followed by the database's
// name for it where the build resolves systems ("EPSG 26915 (NAD83 / UTM
// zone 15N)").
inline std::string named(const std::string &label, const std::string &database_name) {
    return kResolvesSystems ? label + " (" + database_name + ")" : label;
}

// The coordinate-system warnings of a merged list, and the refusal of a
// file in another system than the reference file's: by its keys, where they
// differ in key, else as two systems.
inline std::string none_warning(const std::string &file, const std::string &first, const std::string &system) {
    return "\nWARNING: " + file + " declares no coordinate system; it is merged as if in that of " + first + " (" +
           system + ")\n";
}
inline std::string unreadable_warning(const std::string &file, const std::string &first, const std::string &system) {
    return "\nWARNING: The coordinate system of " + file + " cannot be read; it is merged as if in that of " + first +
           " (" + system + ")\n";
}
inline std::string alone_warning(const std::string &file, const std::string &system, const std::string &first) {
    return "\nWARNING: " + file + " declares a coordinate system (" + system +
           "), but the output will declare none: it carries the records of " + first + "\n";
}
inline std::string refusal(const std::string &file, const std::string &system, const std::string &reference,
                           const std::string &reference_system, unsigned key = 0) {
    return "\nCoordinate system of " + file + " (" + system + ") differs from that of " + reference + " (" +
           reference_system + ")" + (key == 0 ? "" : " in GeoKey " + std::to_string(key)) + "\n";
}

}  // namespace testing_support

#endif
