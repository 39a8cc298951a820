// tilemap: looks at the tiles of a merge list before merging them. It reads
// the list as Zandrel does and prints a table of its files, warns about
// tiles that overlap, tiles far from the rest and files listed twice, and
// can draw the tiles as an SVG map and write them as a GeoJSON tile index.
// It never writes a LAS file.
//
// Exit status: 0 when the merge would take the list, 1 when it would refuse
// it, 2 when the list cannot be read, an output cannot be written or the
// command line is wrong.
#include "file_io.h"
#include "las_core.h"
#include "merge_core.h"
#include "output_text.h"
#include "tile_index_geojson.h"
#include "tile_map_svg.h"
#include "tile_places.h"
#include "tile_report.h"
#include "tile_survey.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kMergeable = 0, kRefused = 1, kTrouble = 2;

const char kUsage[] = "Usage: tilemap LIST [--svg FILE] [--geojson FILE]\n";

const char kHelp[] =
    "Shows the tiles of a merge list before Zandrel merges them. tilemap reads\n"
    "LIST as Zandrel reads it and prints a table of its files: version and point\n"
    "format, point count, the box from the header, how many tiles each one\n"
    "overlaps, the coordinate system it declares, and whether the merge would\n"
    "take it or why not: no LAS file, another version or format, other scale\n"
    "factors, offsets or record length, fewer records than its header counts, or\n"
    "GeoKeys that differ from those of the first file that has them, in the\n"
    "order the merge checks them. It then warns about files listed twice, an\n"
    "output the merge would warn is too large, files the merge would warn about\n"
    "for their coordinate system, tiles far from the rest (with the distance)\n"
    "and tiles that overlap, and prints the totals and the verdict. It only\n"
    "reads the listed files.\n"
    "\n"
    "  --svg FILE      also draw the tiles as a map (SVG)\n"
    "  --geojson FILE  also write the tiles' boxes as a GeoJSON tile index, placed\n"
    "                  on Earth in WGS 84 longitude and latitude where PROJ can\n"
    "                  resolve their coordinate systems\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Exit status: 0 when the merge would take the list, 1 when it would refuse\n"
    "it, 2 when the list cannot be read, an output cannot be written or the\n"
    "command line is wrong.\n";

// Says on standard error what is wrong, names shown as the table shows
// them: no byte of a name reaches the terminal as a control sequence.
void complain(const std::string &what) { std::fprintf(stderr, "tilemap: %s\n", output_text::shown(what).c_str()); }

int usage_error(const std::string &why) {
    complain(why);
    std::fputs("Try 'tilemap --help' for more information.\n", stderr);
    return kTrouble;
}

// Whether an existing output (links followed) is a LAS file, whatever its
// name: tilemap writes no map over one.
bool holds_a_las_file(const std::string &name) {
    kelvane::io::File file;
    if (file.open(name, kelvane::io::File::Mode::Read) != 0 || !file.is_regular()) return false;
    unsigned char signature[4];
    int err = 0;
    const std::int64_t got = file.read(signature, sizeof signature, &err);
    return got > 0 && kelvane::has_las_signature(signature, static_cast<std::size_t>(got));
}

bool ends_in_las(const std::string &name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".las";
}

// The name a write to name lands at: its symbolic links followed, the last
// target whether it exists or not, as the output is written.
std::string name_reached(const std::string &name) {
    namespace fs = std::filesystem;
    fs::path at = name;
    // As many links as the system itself follows in one name.
    for (int links = 0; links < 40; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.string();
}

// The names of the list, read by the merge's own rules.
bool read_list(const std::string &list_name, std::vector<std::string> &names) {
    if (kelvane::io::is_fifo(list_name)) {
        complain("the list " + list_name + " is not a regular file: the merge reads it four times, and refuses it");
        return false;
    }
    std::FILE *list = std::fopen(list_name.c_str(), "r");
    if (!list) {
        complain("cannot open the list " + list_name);
        return false;
    }
    zandrel::NameReader reader(list);
    std::string name;
    zandrel::NameReader::Status status;
    while ((status = reader.next(name)) == zandrel::NameReader::Status::Name) names.push_back(name);
    std::fclose(list);
    if (status == zandrel::NameReader::Status::NulByte) {
        complain("the list " + list_name + " holds a NUL byte: it is not a text list of names");
        return false;
    }
    if (status == zandrel::NameReader::Status::ReadError) {
        complain("cannot read the list " + list_name);
        return false;
    }
    return true;
}

// One output asked for on the command line: what it is and where it goes.
struct Output {
    enum class Kind { Map, Index } kind;
    const char *option;  // "--svg", "--geojson"
    const char *what;    // "the map", "the tile index"
    std::string name;
};

// An output may not replace the list or a listed file: the same file by
// identity, whatever the name says.
std::string clash_with_inputs(const Output &out, const std::string &list_name, const std::vector<std::string> &names) {
    const kelvane::io::FileId id = kelvane::io::id_of(out.name);
    if (!id.valid) return {};
    if (id == kelvane::io::id_of(list_name)) return std::string(out.what) + " " + out.name + " is the list " + list_name;
    for (const std::string &n : names)
        if (id == kelvane::io::id_of(n)) return std::string(out.what) + " " + out.name + " is the listed file " + n;
    return {};
}

// Writes the whole text as the merge writes its output: to a replacement
// that takes the name only once complete, so that the file appears whole
// or not at all; where it is written in place (see OutputFile), a failure
// leaves it empty.
bool write_output(const Output &out, const std::string &text) {
    kelvane::io::OutputFile file;
    int err = file.open(out.name).err;
    if (err == 0) err = file.file().write_all(text.data(), text.size());
    if (err == 0) {
        const kelvane::io::OutputFile::Committed committed = file.commit();
        using Result = kelvane::io::OutputFile::Committed::Result;
        if (committed.result == Result::NotSynced)
            complain(std::string(out.what) + " " + out.name + " is written, but its folder could not be synced: " +
                     kelvane::io::error_text(committed.err));
        else
            err = committed.err;
    }
    if (err != 0) {
        file.abandon();
        complain("cannot write " + std::string(out.what) + " " + out.name + ": " + kelvane::io::error_text(err));
    }
    return err == 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Before anything is opened, so that no file the run opens becomes a
    // standard stream and takes the table or a message.
    if (kelvane::io::open_missing_standard_streams() != 0) return kTrouble;
    std::string list_name;
    bool has_list = false;
    Output svg{Output::Kind::Map, "--svg", "the map", {}};
    Output geojson{Output::Kind::Index, "--geojson", "the tile index", {}};
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_end && arg == "--help") {
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        }
        if (!options_end && arg == "--version") {
            std::printf("tilemap (Zandrel) %s\n", ZANDREL_VERSION);
            return 0;
        }
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        Output *out = nullptr;
        for (Output *o : {&svg, &geojson}) {
            const std::string option = o->option;
            if (options_end || arg.compare(0, option.size(), option) != 0) continue;
            if (arg.size() == option.size()) {
                if (++i >= argc) return usage_error(option + " needs a file name");
                o->name = argv[i];
            } else if (arg[option.size()] == '=') {
                o->name = arg.substr(option.size() + 1);
            } else {
                continue;
            }
            if (o->name.empty()) return usage_error(option + " needs a file name");
            out = o;
        }
        if (out) continue;
        if (!options_end && arg.size() > 1 && arg[0] == '-') return usage_error("unknown option " + arg);
        if (has_list) return usage_error("one list at a time: " + list_name + " and " + arg);
        list_name = arg;
        has_list = true;
    }
    if (!has_list) return usage_error("no list named");
    std::vector<Output> outputs;
    for (const Output &o : {svg, geojson}) {
        if (o.name.empty()) continue;
        if (ends_in_las(o.name))
            return usage_error(std::string(o.what) + " " + o.name + " would be a .las file: tilemap never writes one");
        if (const std::string reached = name_reached(o.name); ends_in_las(reached))
            return usage_error(std::string(o.what) + " " + o.name + " leads to " + reached +
                               ": tilemap never writes a .las file");
        if (holds_a_las_file(o.name))
            return usage_error(std::string(o.what) + " " + o.name + " is a LAS file: tilemap never writes over one");
        outputs.push_back(o);
    }
    if (outputs.size() == 2 && (outputs[0].name == outputs[1].name ||
                                kelvane::io::id_of(outputs[0].name) == kelvane::io::id_of(outputs[1].name)))
        return usage_error("the map and the tile index need two files");

    std::vector<std::string> names;
    if (!read_list(list_name, names)) return kTrouble;
    for (const Output &o : outputs)
        if (const std::string clash = clash_with_inputs(o, list_name, names); !clash.empty())
            return usage_error(clash + ": tilemap never writes over what it reads");

    const tilemap::Survey s = tilemap::survey(names, zandrel::rules_of_this_build());
    const tilemap::MapCoordinates map = tilemap::map_coordinates(s);
    std::fputs(tilemap::table_text(s).c_str(), stdout);
    std::fputs(tilemap::findings_text(s, map).c_str(), stdout);
    // The index places the tiles on Earth, and says which it cannot place.
    tilemap::Placements places;
    if (!geojson.name.empty()) {
        places = tilemap::place_tiles(s);
        std::fputs(tilemap::index_notes(s, places).c_str(), stdout);
    }
    std::fflush(stdout);
    // A signal that ends the run removes a replacement that has a name (on
    // file systems without unnamed files, and between a replacement's link
    // and its rename), as the merge does, so that nothing is left behind.
    kelvane::io::on_interrupt([] { kelvane::io::undo_after_interrupt(); });
    bool written = true;
    for (const Output &o : outputs) {
        const std::string text =
            o.kind == Output::Kind::Map ? tilemap::draw_svg(s, map, list_name) : tilemap::geojson_index(s, places);
        written = write_output(o, text) && written;
    }
    if (!written) return kTrouble;
    return s.verdict() == tilemap::Survey::Verdict::Takes ? kMergeable : kRefused;
}
