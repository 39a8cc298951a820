#include "tile_survey.h"

#include "file_io.h"
#include "las_core.h"
#include "merge_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

Tile read_tile(const std::string &name, bool first, kelvane::io::FileId *id) {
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
    if (!f.is_regular()) {
        t.problems.push_back("not a regular file");
        return t;
    }
    int err = 0;
    const std::int64_t size = f.size(&err);
    unsigned char bytes[kelvane::kHeaderBytes];
    const std::int64_t got = size < 0 ? -1 : f.read(bytes, sizeof bytes, &err);
    if (got < 0) {
        t.problems.push_back("cannot be read: " + kelvane::io::error_text(err));
        return t;
    }
    const Classification c = kelvane::classify(bytes, static_cast<std::size_t>(got));
    if (std::string why = classification_problem(c, got); !why.empty()) t.problems.push_back(why);
    if (got < static_cast<std::int64_t>(sizeof bytes)) {
        if (c.outcome != Classification::Outcome::Truncated)
            t.problems.push_back("too short to hold a LAS header (" + std::to_string(got) + " bytes)");
        return t;
    }
    t.has_header = true;
    t.header = kelvane::decode_header(bytes);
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
    return t;
}

// Pairs of tiles the merge takes whose boxes share some area (tiles that only
// touch along an edge do not), by a sweep over X.
std::vector<Overlap> find_overlaps(const std::vector<Tile> &tiles, const std::vector<Repeat> &repeats) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (!tiles[i].refused() && tiles[i].has_box()) order.push_back(i);
    std::vector<Box> boxes(tiles.size());
    for (std::size_t i : order) boxes[i] = tiles[i].box();
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return boxes[a].min[0] < boxes[b].min[0]; });
    std::vector<std::pair<std::size_t, std::size_t>> repeated;
    for (const Repeat &r : repeats) repeated.emplace_back(r.first, r.second);
    std::sort(repeated.begin(), repeated.end());

    std::vector<Overlap> found;
    std::vector<std::size_t> open;  // tiles whose X range may still meet the next
    for (std::size_t i : order) {
        const Box &b = boxes[i];
        open.erase(std::remove_if(open.begin(), open.end(), [&](std::size_t k) { return boxes[k].max[0] <= b.min[0]; }),
                   open.end());
        for (std::size_t k : open) {
            const Box &o = boxes[k];
            if (!(o.min[1] < b.max[1] && b.min[1] < o.max[1])) continue;
            const std::pair<std::size_t, std::size_t> pair{std::min(i, k), std::max(i, k)};
            if (std::binary_search(repeated.begin(), repeated.end(), pair)) continue;
            Overlap v{pair.first, pair.second, {}, {}};
            for (int a = 0; a < 2; ++a) {
                v.min[a] = std::max(o.min[a], b.min[a]);
                v.max[a] = std::min(o.max[a], b.max[a]);
            }
            found.push_back(v);
        }
        open.push_back(i);
    }
    std::sort(found.begin(), found.end(),
              [](const Overlap &a, const Overlap &b) { return std::pair(a.first, a.second) < std::pair(b.first, b.second); });
    return found;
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
    for (std::size_t i = 0; i < names.size(); ++i) {
        kelvane::io::FileId id;
        s.tiles.push_back(read_tile(names[i], i == 0, &id));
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
        if (!reference) {
            reference = i;
            continue;
        }
        const LAS12Header &r = s.tiles[*reference].header;
        if (r.VersionMinor != t.header.VersionMinor || r.PointDataFormatID != t.header.PointDataFormatID)
            t.problems.push_back(version_and_format(t.header) + ", unlike the first file's " + version_and_format(r));
        if (const std::string fields = differing_fields(r, t.header); !fields.empty())
            t.problems.push_back(fields + (fields.find(',') == std::string::npos ? " differs" : " differ") +
                                 " from the first file's");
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
    s.overlaps = find_overlaps(s.tiles, s.repeats);
    return s;
}

double round_length(double most) {
    if (!(most > 0) || !std::isfinite(most)) return 0;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= most) return step * power;
    return power;
}

namespace {

// Text for XML: the five special characters escaped, and bytes that are no
// UTF-8 written as \xNN so that the document stays well-formed.
std::string xml_text(const std::string &raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= raw.size() && (length > 1 || c >= 0x20 || c == '\t');
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(raw, i, length);
        }
        i += length;
    }
    return out;
}

std::string base_name(const std::string &path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A length or place on the page.
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// A length in coordinate units, in full: 1000000 rather than 1e+06.
std::string length_text(double v) {
    char text[64];
    if (v >= 1)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Names listed after a heading, as many as fit a line of the legend.
std::string name_list(const std::vector<std::string> &names) {
    std::string text;
    std::size_t shown = 0;
    for (const std::string &n : names) {
        if (text.size() + n.size() > 110) break;
        text += (shown++ ? ", " : "") + base_name(n);
    }
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The drawing's colours, which the legend names.
constexpr const char *kTileFill = "#d9ead3", *kTileLine = "#38761d";
constexpr const char *kRefusedFill = "#f4cccc", *kRefusedLine = "#cc0000";
constexpr const char *kOverlapFill = "#f6b26b", *kMergedLine = "#1155cc";

}  // namespace

std::string draw_svg(const Survey &s, const std::string &title) {
    // The map's extent: every box that can be drawn, refused tiles included.
    bool any = false;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (const Tile &t : s.tiles) {
        if (!t.has_box()) continue;
        const Box b = t.box();
        for (int a = 0; a < 2; ++a) {
            lo[a] = any ? std::min(lo[a], b.min[a]) : b.min[a];
            hi[a] = any ? std::max(hi[a], b.max[a]) : b.max[a];
        }
        any = true;
    }
    // A map of at most 1000 by 1000 units, one scale on both axes, north up;
    // coordinates are taken relative to the extent's corner in double
    // precision, so far coordinates and tiny tiles draw alike.
    constexpr double kSide = 1000, kMargin = 40, kTop = 60;
    double span[2];
    for (int a = 0; a < 2; ++a) span[a] = hi[a] - lo[a];
    const double largest = std::max(span[0], span[1]);
    const double scale = largest > 0 ? kSide / largest : 1.0;
    const double map_w = largest > 0 ? std::max(span[0] * scale, 1.0) : kSide;
    const double map_h = largest > 0 ? std::max(span[1] * scale, 1.0) : kSide;
    const double width = std::max(map_w, 600.0) + 2 * kMargin;
    auto px = [&](double x) { return kMargin + (x - lo[0]) * scale; };
    auto py = [&](double y) { return kTop + (hi[1] - y) * scale; };

    std::vector<std::string> empty, no_box;
    for (const Tile &t : s.tiles) {
        if (t.has_header && t.empty)
            empty.push_back(t.name);
        else if (!t.has_box())
            no_box.push_back(t.name);
    }
    const double legend_top = kTop + map_h + 30;
    const double height = legend_top + 140;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\" font-family=\"sans-serif\">\n";
    svg += "<rect class=\"page\" x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + number(kMargin) + "\" y=\"30\" font-size=\"16\">" + xml_text(title) + ": " +
           std::to_string(s.tiles.size()) + " files, " + std::to_string(s.total_points) + " points, " +
           std::to_string(s.refused()) + " refused, " + std::to_string(s.overlaps.size()) + " overlaps</text>\n";

    // Fills first, then the shared areas shaded over them, then every box
    // outlined on top, so that no outline hides under another tile.
    std::string fills = "<g class=\"fills\">\n", outlines = "<g class=\"boxes\" fill=\"none\">\n";
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        if (!t.has_box()) continue;
        const Box b = t.box();
        const std::string place = "x=\"" + number(px(b.min[0])) + "\" y=\"" + number(py(b.max[1])) + "\" width=\"" +
                                  number((b.max[0] - b.min[0]) * scale) + "\" height=\"" +
                                  number((b.max[1] - b.min[1]) * scale) + "\"";
        const double line = std::clamp(std::min(b.max[0] - b.min[0], b.max[1] - b.min[1]) * scale / 20, 0.05, 1.5);
        fills += "<rect data-index=\"" + std::to_string(i) + "\" " + place + " fill=\"" +
                 (t.refused() ? kRefusedFill : kTileFill) + "\"/>\n";
        outlines += "<rect class=\"" + std::string(t.refused() ? "refused" : "tile") + "\" data-index=\"" +
                    std::to_string(i) + "\" data-name=\"" + xml_text(t.name) + "\" " + place + " stroke=\"" +
                    (t.refused() ? kRefusedLine : kTileLine) + "\" stroke-width=\"" + number(line) + "\"" +
                    (t.refused() ? " stroke-dasharray=\"6 3\"" : "") + "/>\n";
    }
    svg += fills + "</g>\n<g class=\"overlaps\">\n";
    for (const Overlap &o : s.overlaps) {
        svg += "<rect class=\"overlap\" data-first=\"" + std::to_string(o.first) + "\" data-second=\"" +
               std::to_string(o.second) + "\" x=\"" + number(px(o.min[0])) + "\" y=\"" + number(py(o.max[1])) +
               "\" width=\"" + number((o.max[0] - o.min[0]) * scale) + "\" height=\"" +
               number((o.max[1] - o.min[1]) * scale) + "\" fill=\"" + kOverlapFill + "\"/>\n";
    }
    svg += "</g>\n" + outlines + "</g>\n";
    if (s.has_merged_box) {
        svg += "<rect class=\"merged\" x=\"" + number(px(s.merged.min[0])) + "\" y=\"" + number(py(s.merged.max[1])) +
               "\" width=\"" + number((s.merged.max[0] - s.merged.min[0]) * scale) + "\" height=\"" +
               number((s.merged.max[1] - s.merged.min[1]) * scale) + "\" fill=\"none\" stroke=\"" + kMergedLine +
               "\" stroke-width=\"1.5\" stroke-dasharray=\"10 5\"/>\n";
    }
    // Labels near each tile's upper left corner, sized to the tile, so that
    // its middle stays clear.
    svg += "<g class=\"labels\">\n";
    for (const Tile &t : s.tiles) {
        if (!t.has_box()) continue;
        const Box b = t.box();
        const double w = (b.max[0] - b.min[0]) * scale, h = (b.max[1] - b.min[1]) * scale;
        const double size = std::min({12.0, h / 6, 2 * w / std::max<double>(1.0, static_cast<double>(base_name(t.name).size()))});
        if (size <= 0) continue;
        svg += "<text x=\"" + number(px(b.min[0]) + size / 3) + "\" y=\"" + number(py(b.max[1]) + size * 1.1) +
               "\" font-size=\"" + number(size) + "\">" + xml_text(base_name(t.name)) + "</text>\n";
    }
    svg += "</g>\n";

    // The scale bar: a round length of at most a quarter of the page.
    const double length = largest > 0 ? round_length(largest / 4) : 0;
    if (length > 0) {
        const double x0 = kMargin, x1 = kMargin + length * scale, y = legend_top;
        svg += "<g class=\"scalebar\" data-length=\"" + length_text(length) + "\" stroke=\"#000000\">\n";
        svg += "<line x1=\"" + number(x0) + "\" y1=\"" + number(y) + "\" x2=\"" + number(x1) + "\" y2=\"" + number(y) +
               "\" stroke-width=\"2\"/>\n";
        for (double x : {x0, x1})
            svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(y - 5) + "\" x2=\"" + number(x) + "\" y2=\"" +
                   number(y + 5) + "\" stroke-width=\"2\"/>\n";
        svg += "<text x=\"" + number(x1 + 8) + "\" y=\"" + number(y + 5) + "\" font-size=\"13\" stroke=\"none\">" +
               length_text(length) + " (coordinate units)</text>\n</g>\n";
    }
    // The legend: what each colour says, and the files that have no box.
    const double ly = legend_top + 25;
    svg += "<g class=\"legend\" font-size=\"13\">\n";
    const struct {
        const char *fill, *line, *text;
    } keys[] = {{kTileFill, kTileLine, "tile"},
                {kRefusedFill, kRefusedLine, "refused by the merge"},
                {kOverlapFill, kOverlapFill, "overlap"},
                {"none", kMergedLine, "merged box"}};
    double kx = kMargin;
    for (const auto &k : keys) {
        svg += "<rect class=\"key\" data-key=\"" + std::string(k.text) + "\" x=\"" + number(kx) + "\" y=\"" +
               number(ly - 11) + "\" width=\"14\" height=\"14\" fill=\"" + k.fill + "\" stroke=\"" + k.line +
               "\"/>\n<text x=\"" + number(kx + 20) + "\" y=\"" + number(ly) + "\">" + k.text + "</text>\n";
        kx += 40 + 8 * std::char_traits<char>::length(k.text);
    }
    if (!empty.empty())
        svg += "<text class=\"empty\" x=\"" + number(kMargin) + "\" y=\"" + number(ly + 25) + "\">no points, no box: " +
               xml_text(name_list(empty)) + "</text>\n";
    if (!no_box.empty())
        svg += "<text class=\"nobox\" x=\"" + number(kMargin) + "\" y=\"" + number(ly + 50) +
               "\" fill=\"" + kRefusedLine + "\">no box to draw: " + xml_text(name_list(no_box)) + "</text>\n";
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace tilemap
