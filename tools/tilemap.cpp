// tilemap: looks at the tiles of a merge list before merging them. It reads
// the list as Zandrel does and prints a table of its files (version and
// point format, point count, the box from the header, and why the merge
// would refuse a file), warns about tiles that overlap and files listed
// twice, and with --svg draws the tiles as a map. It never writes a LAS file.
//
//   tilemap LIST [--svg FILE]
//
// Exit status: 0 when the merge would take the list, 1 when it would refuse
// it, 2 when the list cannot be read or the command line is wrong.
#include "file_io.h"
#include "merge_core.h"
#include "number_text.h"
#include "tile_survey.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMergeable = 0, kRefused = 1, kTrouble = 2;

int usage_error(const char *why) {
    std::fprintf(stderr, "tilemap: %s\nusage: tilemap LIST [--svg FILE]\n", why);
    return kTrouble;
}

bool ends_in_las(const std::string &name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".las";
}

// The names of the list, read by the merge's own rules.
bool read_list(const char *list_name, std::vector<std::string> &names) {
    std::FILE *list = std::fopen(list_name, "r");
    if (!list) {
        std::fprintf(stderr, "tilemap: cannot open the list %s\n", list_name);
        return false;
    }
    zandrel::NameReader reader(list);
    std::string name;
    zandrel::NameReader::Status status;
    while ((status = reader.next(name)) == zandrel::NameReader::Status::Name) names.push_back(name);
    std::fclose(list);
    if (status == zandrel::NameReader::Status::NulByte) {
        std::fprintf(stderr, "tilemap: the list %s holds a NUL byte: it is not a text list of names\n", list_name);
        return false;
    }
    if (status == zandrel::NameReader::Status::ReadError) {
        std::fprintf(stderr, "tilemap: cannot read the list %s\n", list_name);
        return false;
    }
    return true;
}

struct Row {
    std::vector<std::string> cells;
};

void print_table(const tilemap::Survey &s) {
    const std::vector<std::string> heading = {"#",     "file",  "version", "format", "points", "min x",
                                              "max x", "min y", "max y",   "min z",  "max z",  "merge"};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const tilemap::Tile &t = s.tiles[i];
        Row r;
        r.cells.push_back(std::to_string(i + 1));
        r.cells.push_back(t.name);
        if (t.has_header) {
            const LAS12Header &h = t.header;
            r.cells.push_back(std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor));
            r.cells.push_back(std::to_string(h.PointDataFormatID));
            r.cells.push_back(std::to_string(h.NumberOfPointReturns));
            if (t.empty) {
                for (int k = 0; k < 6; ++k) r.cells.push_back("-");
            } else {
                const double scale[3] = {h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor};
                const tilemap::Box b = t.box();
                for (int a = 0; a < 3; ++a) {
                    r.cells.push_back(number_text::coordinate(b.min[a], scale[a]));
                    r.cells.push_back(number_text::coordinate(b.max[a], scale[a]));
                }
            }
        } else {
            for (int k = 0; k < 9; ++k) r.cells.push_back("-");
        }
        std::string verdict = t.refused() ? "refused: " : (t.empty ? "taken, no points" : "taken");
        for (std::size_t k = 0; k < t.problems.size(); ++k) verdict += (k ? "; " : "") + t.problems[k];
        r.cells.push_back(verdict);
        rows.push_back(r);
    }
    std::vector<std::size_t> width(heading.size());
    for (std::size_t c = 0; c < heading.size(); ++c) {
        width[c] = heading[c].size();
        for (const Row &r : rows) width[c] = std::max(width[c], r.cells[c].size());
    }
    auto print_row = [&](const std::vector<std::string> &cells) {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Names and the verdict read from the left, numbers from the right.
            const bool left = c == 1 || c == cells.size() - 1;
            const std::string pad(width[c] - cells[c].size(), ' ');
            if (c + 1 == cells.size())
                line += cells[c];
            else
                line += (left ? cells[c] + pad : pad + cells[c]) + "  ";
        }
        std::printf("%s\n", line.c_str());
    };
    print_row(heading);
    for (const Row &r : rows) print_row(r.cells);
}

void print_warnings_and_summary(const tilemap::Survey &s) {
    for (const tilemap::Repeat &r : s.repeats)
        std::printf("warning: %s is listed twice (entries %zu and %zu): its points would be merged twice\n",
                    s.tiles[r.second].name.c_str(), r.first + 1, r.second + 1);
    for (const tilemap::Overlap &o : s.overlaps) {
        const LAS12Header &h = s.tiles[o.first].header;
        std::printf("warning: %s and %s overlap over x %s to %s, y %s to %s: points there may be merged twice\n",
                    s.tiles[o.first].name.c_str(), s.tiles[o.second].name.c_str(),
                    number_text::coordinate(o.min[0], h.XScaleFactor).c_str(),
                    number_text::coordinate(o.max[0], h.XScaleFactor).c_str(),
                    number_text::coordinate(o.min[1], h.YScaleFactor).c_str(),
                    number_text::coordinate(o.max[1], h.YScaleFactor).c_str());
    }
    std::printf("%zu files, %llu points in the files the merge takes", s.tiles.size(),
                static_cast<unsigned long long>(s.total_points));
    if (s.has_merged_box) {
        const LAS12Header *h = nullptr;
        for (const tilemap::Tile &t : s.tiles)
            if (!h && t.has_header && !t.refused()) h = &t.header;
        const double scale[3] = {h->XScaleFactor, h->YScaleFactor, h->ZScaleFactor};
        std::printf("; merged box x %s to %s, y %s to %s, z %s to %s",
                    number_text::coordinate(s.merged.min[0], scale[0]).c_str(),
                    number_text::coordinate(s.merged.max[0], scale[0]).c_str(),
                    number_text::coordinate(s.merged.min[1], scale[1]).c_str(),
                    number_text::coordinate(s.merged.max[1], scale[1]).c_str(),
                    number_text::coordinate(s.merged.min[2], scale[2]).c_str(),
                    number_text::coordinate(s.merged.max[2], scale[2]).c_str());
    }
    std::printf("\n");
    switch (s.verdict()) {
    case tilemap::Survey::Verdict::Takes: std::printf("the merge would take every file\n"); break;
    case tilemap::Survey::Verdict::TooFewFiles:
        std::printf("the merge would refuse the list: it needs at least two files\n");
        break;
    case tilemap::Survey::Verdict::RefusesFiles:
        std::printf("the merge would refuse the list: %zu of its files cannot be merged\n", s.refused());
        break;
    case tilemap::Survey::Verdict::PointLimit:
        std::printf("the merge would refuse the list: it counts 2,147,483,647 points or more\n");
        break;
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *list_name = nullptr;
    const char *svg_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--svg") == 0) {
            if (++i >= argc) return usage_error("--svg needs a file name");
            svg_name = argv[i];
        } else if (!list_name) {
            list_name = argv[i];
        } else {
            return usage_error("one list at a time");
        }
    }
    if (!list_name) return usage_error("no list named");
    if (svg_name && ends_in_las(svg_name))
        return usage_error("the drawing is an SVG file: tilemap never writes a .las file");

    std::vector<std::string> names;
    if (!read_list(list_name, names)) return kTrouble;
    const tilemap::Survey s = tilemap::survey(names);
    print_table(s);
    print_warnings_and_summary(s);

    if (svg_name) {
        const std::string svg = tilemap::draw_svg(s, list_name);
        std::FILE *out = std::fopen(svg_name, "wb");
        const bool written = out && std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
        if (!out || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "tilemap: cannot write the drawing %s\n", svg_name);
            return kTrouble;
        }
    }
    return s.verdict() == tilemap::Survey::Verdict::Takes ? kMergeable : kRefused;
}
