// lashdr: prints the public header of LAS files, one fact a line, the
// number of whole point records that each file really holds, and the
// coordinate system it declares. With --update it repairs each file's
// header: the point counts and the extents are rewritten from the file's own
// records by the module's update_header, the header is printed before and
// after, and the fields that changed are marked.
//
//   lashdr [--update] FILE.las...
//   lashdr --help | --version
//
// Numbers are printed as a person reads them: coordinates with the decimals
// their axis's scale factor resolves, scales and offsets in their shortest
// exact form. A field counts as changed when its bytes in the header
// changed, whether or not its printed value did; a line whose printed value
// stayed the same says that it changed below its printed precision.
//
// A compressed LAZ file (a point format with its high bit set, as LASzip
// writes it) is named as such: its header is printed, but its records are
// not counted, and no tool of Zandrel reads them.
//
// update_header refuses what it cannot rewrite (no LAS file of a version and
// format it handles, a file that cannot be opened for writing) with its own
// messages and ends the run with exit status -1; the files before it are
// repaired, those after it untouched.
#include "Kelvane_LiDAR.h"
#include "file_io.h"
#include "las_core.h"
#include "las_crs.h"
#include "las_messages.h"
#include "number_text.h"
#include "output_text.h"
#if ZANDREL_WITH_PROJ
#include "crs_resolver.h"
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kPrinted = 0, kUnreadable = 1, kUsage = 2;

// One value of the header, named as the list of changes names it, with
// the bytes that hold it in the header (none for what the header does not
// hold, which is compared as printed).
struct Field {
    std::string name;
    std::string value;
    std::size_t at = 0, size = 0;
};

// One printed line: its label, its text, and the header fields it shows.
struct Line {
    std::string label;
    std::string text;
    std::vector<Field> fields;
};

using output_text::count_of;

std::string joined(const std::vector<Field> &fields) {
    std::string text;
    for (const Field &f : fields) {
        if (!text.empty()) text += ' ';
        text += f.value;
    }
    return text;
}

// The coordinate system a file declares, as the keys alone name it: its
// label, its citation, and the unit of its coordinates where the keys state
// one.
std::string declared_text(const kelvane::CrsDeclaration &crs) {
    std::string text = kelvane::system_label(crs);
    if (const std::string citation = crs.citation(); !citation.empty()) text += " (" + output_text::shown(citation) + ")";
    switch (crs.linear_units()) {
    case kelvane::LinearUnits::Metre: text += ", metres"; break;
    case kelvane::LinearUnits::Foot: text += ", feet"; break;
    case kelvane::LinearUnits::UsSurveyFoot: text += ", US survey feet"; break;
    case kelvane::LinearUnits::Other: text += ", other units"; break;
    case kelvane::LinearUnits::Unstated: break;
    }
    return text;
}

// The coordinate system a file declares, named and measured as PROJ's
// database gives it where the build resolves systems, else as the keys
// alone name it.
std::string system_text(const kelvane::CrsDeclaration &crs) {
#if ZANDREL_WITH_PROJ
    // One resolver for the run, so that files in one system resolve it
    // once; never destroyed, since PROJ's own state is gone by the time
    // static objects are.
    static geo::Resolver &resolver = *new geo::Resolver;
    const geo::Resolution r = resolver.resolve(crs);
    if (r.system) {
        // A label without a code already says its units.
        const std::string label = output_text::shown(r.system->label);
        return r.system->label_has_code ? label + ", " + r.system->units_text : label;
    }
    if (crs.declares()) return declared_text(crs) + " (not resolved: " + output_text::shown(r.why) + ")";
#endif
    return declared_text(crs);
}

// The lines that show a header; records: whole records the file holds.
std::vector<Line> header_lines(const LAS12Header &h, long long records, const kelvane::CrsDeclaration &crs) {
    const char *axes[3] = {"x", "y", "z"};
    const double scale[3] = {h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor};
    const double offset[3] = {h.XOffset, h.YOffset, h.ZOffset};
    const double low[3] = {h.MinX, h.MinY, h.MinZ};
    const double high[3] = {h.MaxX, h.MaxY, h.MaxZ};
    const std::size_t at_scale[3] = {offsetof(LAS12Header, XScaleFactor), offsetof(LAS12Header, YScaleFactor),
                                     offsetof(LAS12Header, ZScaleFactor)};
    const std::size_t at_offset[3] = {offsetof(LAS12Header, XOffset), offsetof(LAS12Header, YOffset),
                                      offsetof(LAS12Header, ZOffset)};
    const std::size_t at_low[3] = {offsetof(LAS12Header, MinX), offsetof(LAS12Header, MinY), offsetof(LAS12Header, MinZ)};
    const std::size_t at_high[3] = {offsetof(LAS12Header, MaxX), offsetof(LAS12Header, MaxY), offsetof(LAS12Header, MaxZ)};
    auto per_axis = [&](const std::string &label, const std::size_t (&at)[3], auto value_of) {
        Line line{label + " x y z", "", {}};
        for (int a = 0; a < 3; ++a) line.fields.push_back({label + " " + axes[a], value_of(a), at[a], sizeof(double)});
        line.text = joined(line.fields);
        return line;
    };

    std::vector<Line> lines;
    const std::string version = std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor);
    lines.push_back({"version", version, {{"version", version, offsetof(LAS12Header, VersionMajor), 2}}});
    const std::string format = std::to_string(h.PointDataFormatID);
    const bool compressed = kelvane::laz_compressed(h.PointDataFormatID);
    lines.push_back({"point format",
                     format + ", " + count_of(h.PointDataRecordLength, "byte", "bytes") + " a record" +
                         (compressed ? ": format " + std::to_string(kelvane::laz_record_format(h.PointDataFormatID)) +
                                              " compressed as LAZ, which the tools of Zandrel do not read"
                                        : ""),
                     {{"point format", format, offsetof(LAS12Header, PointDataFormatID), 1},
                      {"record length", std::to_string(h.PointDataRecordLength),
                       offsetof(LAS12Header, PointDataRecordLength), 2}}});
    lines.push_back({"offset to data",
                     std::to_string(h.OffsetToData) + ", " +
                         count_of(h.NumberOfVariableLengthRecords, "variable-length record", "variable-length records"),
                     {{"offset to data", std::to_string(h.OffsetToData), offsetof(LAS12Header, OffsetToData), 4},
                      {"variable-length records", std::to_string(h.NumberOfVariableLengthRecords),
                       offsetof(LAS12Header, NumberOfVariableLengthRecords), 4}}});
    lines.push_back({"point records",
                     std::to_string(h.NumberOfPointReturns) + " in the header, " +
                         (compressed ? std::string("compressed in the file") : std::to_string(records) + " in the file"),
                     {{"point records in the header", std::to_string(h.NumberOfPointReturns),
                       offsetof(LAS12Header, NumberOfPointReturns), 4}}});
    Line by_return{"points by return", "", {}};
    for (int k = 0; k < 5; ++k) {
        if (k) by_return.text += ' ';
        by_return.text += std::to_string(h.NumberOfPointsByReturn[k]);
    }
    by_return.fields.push_back(
        {"points by return", by_return.text, offsetof(LAS12Header, NumberOfPointsByReturn), 5 * sizeof(std::uint32_t)});
    lines.push_back(by_return);
    lines.push_back(per_axis("scale", at_scale, [&](int a) { return number_text::shortest(scale[a]); }));
    lines.push_back(per_axis("offset", at_offset, [&](int a) { return number_text::shortest(offset[a]); }));
    lines.push_back(per_axis("min", at_low, [&](int a) { return number_text::coordinate(low[a], scale[a]); }));
    lines.push_back(per_axis("max", at_high, [&](int a) { return number_text::coordinate(high[a], scale[a]); }));
    const std::string system = system_text(crs);
    lines.push_back({"coordinate system", system, {{"coordinate system", system}}});
    return lines;
}

using HeaderBytes = std::array<unsigned char, kelvane::kHeaderBytes>;

// The header of a LAS file and its size, or why there is none.
struct ReadHeader {
    HeaderBytes bytes{};
    LAS12Header header{};
    kelvane::CrsDeclaration crs;
    long long size = 0;
    std::string problem;
};

ReadHeader read_header(const char *name) {
    ReadHeader r;
    kelvane::io::File file;
    int err = file.open(name, kelvane::io::File::Mode::Read);
    if (err != 0) {
        r.problem = "cannot open " + std::string(name) + ": " + kelvane::io::error_text(err);
        return r;
    }
    const kelvane::HeaderRead h = kelvane::read_header(file);
    r.size = h.size;
    switch (h.outcome) {
    case kelvane::HeaderRead::Outcome::NotRegular: r.problem = std::string(name) + " is not a regular file"; break;
    case kelvane::HeaderRead::Outcome::ReadFailed:
        r.problem = "cannot read " + std::string(name) + ": " + kelvane::io::error_text(h.err);
        break;
    case kelvane::HeaderRead::Outcome::TooShort:
        r.problem = std::string(name) + " holds " + count_of(static_cast<unsigned long long>(h.got), "byte", "bytes") +
                    ", too few for a LAS header (227)";
        break;
    case kelvane::HeaderRead::Outcome::Read:
        if (!kelvane::has_las_signature(h.bytes, sizeof h.bytes)) {
            r.problem = std::string(name) + " is not a LAS file: it does not start with LASF";
            break;
        }
        std::copy(std::begin(h.bytes), std::end(h.bytes), r.bytes.begin());
        r.header = h.header();
        if ((err = kelvane::read_crs(file, r.header, r.size, r.crs)) != 0)
            r.problem = "cannot read " + std::string(name) + ": " + kelvane::io::error_text(err);
        break;
    }
    return r;
}

// A header as printed: its lines, and the bytes they were read from.
struct Shown {
    std::vector<Line> lines;
    HeaderBytes bytes;
};

// Whether a field changed from before to after: its bytes in the header, or
// its printed value where the header does not hold it.
bool changed(const Field &now, const Field &was, const Shown &before, const Shown &after) {
    if (now.size == 0) return now.value != was.value;
    return std::memcmp(before.bytes.data() + now.at, after.bytes.data() + now.at, now.size) != 0;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &names) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

// Prints a header read from the file name, marking with * the lines whose
// fields changed from before's, and saying which of them changed below
// their printed precision; returns what it showed.
Shown print_header(const char *name, const ReadHeader &r, const Shown *before = nullptr) {
    const LAS12Header &h = r.header;
    const long long records =
        h.PointDataRecordLength && r.size > h.OffsetToData ? (r.size - h.OffsetToData) / h.PointDataRecordLength : 0;
    Shown shown{header_lines(h, records, r.crs), r.bytes};
    // Names as tilemap's map shows them: no byte of a name reaches the
    // terminal as a control sequence.
    std::printf("%s (%s)\n", output_text::shown(name).c_str(),
                count_of(static_cast<unsigned long long>(r.size), "byte", "bytes").c_str());
    for (std::size_t i = 0; i < shown.lines.size(); ++i) {
        const Line &line = shown.lines[i];
        bool marked = false;
        std::vector<std::string> unseen;  // changed, printed the same
        for (std::size_t k = 0; before && k < line.fields.size(); ++k) {
            const Field &now = line.fields[k], &was = before->lines[i].fields[k];
            if (!changed(now, was, *before, shown)) continue;
            marked = true;
            if (now.value == was.value) unseen.push_back(now.name);
        }
        std::string note;
        if (!unseen.empty())
            note = "  (" + listed(unseen) + " changed below " + (unseen.size() == 1 ? "its" : "their") +
                   " printed precision)";
        std::printf("%c %-21s %s%s\n", marked ? '*' : ' ', line.label.c_str(), line.text.c_str(), note.c_str());
    }
    return shown;
}

// Says on standard error why a file has no header to show.
void report(const ReadHeader &r) {
    std::fflush(stdout);
    std::fprintf(stderr, "lashdr: %s\n", output_text::shown(r.problem).c_str());
}

// Reads and prints one file's header; none when the file holds none.
std::optional<Shown> show(const char *name, const Shown *before = nullptr) {
    const ReadHeader r = read_header(name);
    if (r.problem.empty()) return print_header(name, r, before);
    report(r);
    return std::nullopt;
}

// Names the fields that changed between two printings of one header.
void print_changes(const Shown &before, const Shown &after) {
    std::string names;
    for (std::size_t i = 0; i < after.lines.size(); ++i)
        for (std::size_t k = 0; k < after.lines[i].fields.size(); ++k)
            if (changed(after.lines[i].fields[k], before.lines[i].fields[k], before, after)) {
                if (!names.empty()) names += ", ";
                names += after.lines[i].fields[k].name;
            }
    if (names.empty())
        std::printf("Nothing changed: the header already matched the records\n");
    else
        std::printf("Changed (*): %s\n", names.c_str());
}

void print_help() {
    std::printf(
        "Usage: lashdr [--update] FILE.las...\n"
        "Print the public header of each LAS file, how many whole point records the\n"
        "file holds, and the coordinate system it declares. Coordinates are printed\n"
        "with the decimals their scale factor resolves, scales and offsets in their\n"
        "shortest exact form.\n"
        "\n"
        "  --update   repair each header from the file's own records (point count,\n"
        "             counts by return, extents), keeping every other byte; print\n"
        "             the header before and after, and mark with * what changed\n"
        "  --help     display this help and exit\n"
        "  --version  output version information and exit\n"
        "\n"
        "Exit status: 0 when every header was printed (and repaired), 1 when a header\n"
        "could not be read, 2 for a wrong command line, 255 when a file could not be\n"
        "repaired (the files after it are left as they were).\n"
        "See lashdr(1) and README.md of Zandrel.\n");
}

void print_version() {
    std::printf("lashdr (Zandrel) %s\n", ZANDREL_VERSION);
}

int usage_error(const std::string &why) {
    std::fprintf(stderr, "lashdr: %s\nTry 'lashdr --help' for more information.\n", output_text::shown(why).c_str());
    return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    // Before anything is opened: a file that took a missing standard
    // stream's descriptor would receive the messages, the file repaired
    // among them.
    if (kelvane::io::open_missing_standard_streams() != 0) return kUnreadable;
    bool update = false;
    std::vector<const char *> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            files.push_back(argv[i]);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help") {
            print_help();
            return kPrinted;
        } else if (a == "--version") {
            print_version();
            return kPrinted;
        } else if (a == "--update") {
            update = true;
        } else {
            return usage_error("unknown option '" + a + "'");
        }
    }
    if (files.empty()) return usage_error(update ? "--update needs at least one file" : "no file named");

    int status = kPrinted;
    bool printed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!update) {
            const ReadHeader r = read_header(files[i]);
            if (!r.problem.empty()) {
                report(r);
                status = kUnreadable;
                continue;
            }
            // Headers are parted by a blank line.
            if (printed) std::printf("\n");
            print_header(files[i], r);
            printed = true;
            continue;
        }
        std::printf("%sBefore:\n", i > 0 ? "\n" : "");
        const std::optional<Shown> before = show(files[i]);
        std::fflush(stdout);
        // Ends the run itself if it refuses the file; names the file as the
        // header's first line shows it.
        kelvane::update_header_naming(files[i], output_text::shown(files[i]).c_str());
        std::printf("\nAfter:\n");
        const std::optional<Shown> after = show(files[i], before ? &*before : nullptr);
        if (before && after) print_changes(*before, *after);
        if (!after) status = kUnreadable;
    }
    return status;
}
