/*
 * Turns a MapLayout into a single SVG document. draw_svg first lays the tiles out with lay_out,
 * then svg_of writes the result. svg_of writes the shared definitions first: the "hatch" pattern
 * and the "wide-overlaps" clip path, which later elements refer to by url. It then writes each
 * layer in paint order: refused fills, opaque fills, the merged box, outlines, overlaps, retraced
 * outlines, markers and arrows, labels, and finally everything outside the frame. Later elements
 * paint over earlier ones, so this order decides what hides what. Every helper appends to the one
 * string that svg_of passes in.
 */
#include "tile_map_svg.h"

#include "map_layout.h"
#include "number_text.h"
#include "output_text.h"
#include "tile_groups.h"

#include <algorithm>
#include <charconv>

namespace tilemap {

using output_text::count_of;
using output_text::xml_text;

namespace {

// The colours, which the legend names.
constexpr const char *kInk = "#202020", *kPage = "#ffffff", *kFrameLine = "#999999";
constexpr const char *kTileFill = "#d9ead3", *kTileLine = "#38761d";
constexpr const char *kRefusedLine = "#cc0000", *kRefusedInk = "#8b0000";
constexpr const char *kOverlapFill = "#f57c00", *kMergedLine = "#1155cc", *kFarInk = "#1155cc";

// A white halo keeps a label legible over hatching and outlines.
constexpr const char *kHalo = " stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"";

// A place or length on the page, to a thousandth of a px.
std::string number(double v) {
    // In fixed notation with 3 decimals, a finite double needs at most about 315 characters (309
    // integer digits for the largest value), so 400 always fits. to_chars writes no terminator, so
    // r.ptr marks the end.
    char text[400];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 3);
    return std::string(text, r.ptr);
}

// Gives an Area as the x, y, width and height attributes of an SVG rect.
std::string place(const Area &a) {
    return "x=\"" + number(a.x0) + "\" y=\"" + number(a.y0) + "\" width=\"" + number(a.width()) + "\" height=\"" +
           number(a.height()) + "\"";
}

std::string path_of(const Outline &points) {
    std::string d;
    // Starts with M and continues with L, then Z closes the shape back to the first point.
    for (const auto &p : points) d += std::string(d.empty() ? "M " : " L ") + number(p[0]) + " " + number(p[1]);
    return d + " Z";
}

std::string text_element(const Text &t, const std::string &attributes = {}) {
    // The anchor enum is cast to an int to index this array, so its order must be start, middle,
    // end. The text is escaped here, but attributes are appended as they are, so callers must pass
    // well-formed attribute text.
    static const char *const anchors[] = {"start", "middle", "end"};
    return "<text" + attributes + " x=\"" + number(t.x) + "\" y=\"" + number(t.y) + "\" font-size=\"" +
           number(t.size) + "\" text-anchor=\"" + anchors[static_cast<int>(t.anchor)] + "\">" + xml_text(t.text) +
           "</text>\n";
}

// What hovering over a tile shows: its file, its header, its system (and
// where it was moved into the map's) and the merge's verdict.
std::string tooltip(const Survey &s, const MapLayout &m, std::size_t i) {
    const Tile &t = s.tiles[i];
    // This text goes inside a title element, so every string that comes from a file is escaped
    // with xml_text. Line breaks separate the fields.
    std::string text = xml_text(t.name) + "\nentry " + std::to_string(i + 1);
    if (t.has_header) {
        const LAS12Header &h = t.header;
        text += ": LAS " + std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor) + " format " +
                std::to_string(h.PointDataFormatID) + ", " + count_of(h.NumberOfPointReturns, "point", "points");
        if (t.has_box()) {
            const Box b = t.box();
            // "xyz"[a] picks the axis letter, giving lines such as "x 100.00 to 200.00", with each
            // value formatted by that axis.
            for (int a = 0; a < 3; ++a)
                text += std::string("\n") + "xyz"[a] + " " + t.coordinate(b.min[a], a) + " to " + t.coordinate(b.max[a], a);
        }
    }
    if (t.system.read)
        text += "\ncoordinate system " + xml_text(t.system.label) +
                (t.system.citation.empty() ? "" : " (" + xml_text(t.system.citation) + ")");
    // m.moved is indexed by list position, like s.tiles.
    if (m.moved[i]) text += "\ndrawn moved into " + xml_text(m.system) + ": the box around its outline there";
    if (t.refused()) {
        text += "\nrefused by the merge: ";
        for (std::size_t k = 0; k < t.problems.size(); ++k) text += (k ? "; " : "") + xml_text(t.problems[k]);
    } else {
        text += "\ntaken by the merge";
        if (t.has_box()) text += "; overlaps " + count_of(s.overlaps_of[i], "tile", "tiles");
    }
    return text;
}

// The tiles drawn to scale, in three layers: refused tiles' hatching under
// the fills of the tiles the merge takes, which are opaque; then every
// outline, a refused tile's with a hatched band astride it, so that it reads
// as refused where the tiles the merge takes cover its hatching.
enum class Layer { RefusedFills, Fills, Outlines };

// Called once for each Layer. The two fill layers emit only the tiles that match them (refused
// tiles for RefusedFills, taken tiles for Fills) and skip the outline code. The Outlines layer
// emits every tile.
void write_tiles(const Survey &s, const MapLayout &m, Layer layer, std::string &svg) {
    for (const TileShape &t : m.tiles) {
        const std::string at = place(t.area);
        if (layer != Layer::Outlines) {
            if (t.refused == (layer == Layer::RefusedFills))
                svg += "<rect data-index=\"" + std::to_string(t.index) + "\" " + at + " fill=\"" +
                       (t.refused ? "url(#hatch)" : kTileFill) + "\"/>\n";
            continue;
        }
        // The stroke width is a twentieth of the shorter side, clamped to 0.25–1.5 px. A 10 px
        // wide tile gets 0.5, a 100 px tile gets 1.5 and a 2 px tile gets 0.25.
        const double line = std::clamp(std::min(t.area.width(), t.area.height()) / 20, 0.25, 1.5);
        // A tile drawn as a marker gets no hatched band, since its marker already shows it as
        // refused.
        if (t.refused && !t.marker)
            svg += "<rect class=\"refused-band\" " + at + " stroke=\"url(#hatch)\" stroke-width=\"" +
                   number(kRefusedBand) + "\" pointer-events=\"none\"/>\n";
        // Only this rect carries the tile's index, name and tooltip. Its group sets fill none and
        // pointer-events all, so hovering anywhere over the box shows the tooltip.
        svg += "<rect class=\"" + std::string(t.refused ? "refused" : "tile") + "\" data-index=\"" +
               std::to_string(t.index) + "\" data-name=\"" + xml_text(s.tiles[t.index].name) + "\" " + at +
               " stroke=\"" + (t.refused ? kRefusedLine : kTileLine) + "\" stroke-width=\"" + number(line) + "\"" +
               "><title>" + tooltip(s, m, t.index) + "</title></rect>\n";
    }
}

// Markers, hollow for a refused tile so that they hide nothing; then the
// arrows to far tiles.
void write_markers_and_arrows(const Survey &s, const MapLayout &m, std::string &svg) {
    for (const TileShape &t : m.tiles) {
        if (!t.marker) continue;
        svg += "<circle class=\"marker\" data-index=\"" + std::to_string(t.index) + "\" cx=\"" + number(t.marker->x) +
               "\" cy=\"" + number(t.marker->y) + "\" r=\"" + number(t.marker->r) + "\" fill=\"" +
               (t.refused ? "none" : kTileLine) + "\" stroke=\"" + (t.refused ? kRefusedLine : kPage) +
               "\" stroke-width=\"1.5\"><title>" + tooltip(s, m, t.index) + "</title></circle>\n";
    }
    // One arrow can stand for several far tiles. data-tiles lists their indices separated by
    // spaces, and the tooltip joins each tile's text with a blank line.
    for (const Arrow &a : m.arrows) {
        std::string indices, tip;
        for (std::size_t i : a.tiles) {
            // The comma operator adds both separators, and only from the second tile on.
            if (!indices.empty()) indices += ' ', tip += "\n\n";
            indices += std::to_string(i);
            tip += tooltip(s, m, i);
        }
        // The arrow takes the far ink when a.taken holds, and the refused colour otherwise.
        svg += "<path class=\"far\" data-tiles=\"" + indices + "\" d=\"" + path_of(a.outline) + "\" fill=\"" +
               (a.taken ? kFarInk : kRefusedLine) + "\"><title>" + tip + "</title></path>\n";
    }
}

// The area where tiles overlap, one shape of rectangles.
void write_overlaps(const Survey &s, const MapLayout &m, std::string &svg) {
    // All overlap areas go into one path made of one subpath per rectangle, which keeps a map with
    // many overlaps small.
    if (m.overlaps.empty()) return;
    svg += "<path class=\"overlap\" d=\"";
    for (const Area &a : m.overlaps) {
        // The area from (10, 20) to (30, 40), for example, becomes "M10.000
        // 20.000H30.000V40.000H10.000Z".
        for (const auto &[command, value] : {std::pair{"M", a.x0}, {" ", a.y0}, {"H", a.x1}, {"V", a.y1}, {"H", a.x0}})
            svg.append(command).append(number(value));
        svg += 'Z';
    }
    svg += "\"><title>" + count_of(s.overlap_pairs, "overlapping pair", "overlapping pairs") +
           ": where tiles the merge takes overlap, their points may be merged twice; tilemap's warnings name the first " +
           std::to_string(kListedOverlaps) + "</title></path>\n";
}

void write_labels(const MapLayout &m, std::string &svg) {
    // Maps each tile's list index to its shape, so that a label can check whether its tile is
    // drawn as a marker. The vector grows to the largest index, and indices with no shape stay
    // nullptr.
    std::vector<const TileShape *> shape_of;
    for (const TileShape &t : m.tiles) {
        if (shape_of.size() <= t.index) shape_of.resize(t.index + 1, nullptr);
        shape_of[t.index] = &t;
    }
    for (const Label &l : m.labels) {
        const std::string index = " data-index=\"" + std::to_string(l.first) + "\"";
        // Far labels use the far ink, or the refused colour when their tile is refused, always
        // over a halo.
        if (l.kind == Label::Kind::FarName || l.kind == Label::Kind::FarNumber) {
            svg += text_element(l.text, " class=\"far-label\"" + index + kHalo + " fill=\"" +
                                            (l.refused ? kRefusedLine : kFarInk) + "\"");
            continue;
        }
        // A halo keeps a marker's label legible over the merged box's outline.
        const bool beside = l.first < shape_of.size() && shape_of[l.first] && shape_of[l.first]->marker;
        svg += text_element(l.text, " class=\"label\"" + index +
                                        (l.refused ? std::string(" fill=\"") + kRefusedInk + "\"" + kHalo
                                                   : beside ? kHalo : "") +
                                        " data-kind=\"" + (l.kind == Label::Kind::Name ? "name" : "number") + "\"");
    }
}

// Everything around the frame: the axes, the key, the title, the scale bar,
// the legend and the notes.
void write_outside(const MapLayout &m, std::string &svg) {
    const Area &frame = m.frame;
    svg += "<g class=\"axes\" stroke=\"" + std::string(kFrameLine) + "\">\n";
    // x ticks hang 5 px below the frame's bottom edge, and y ticks reach 5 px to the left of its
    // left edge.
    for (const Tick &t : m.x_ticks)
        svg += "<line class=\"tick-x\" data-value=\"" + number_text::shortest(t.value) + "\" x1=\"" + number(t.at) +
               "\" y1=\"" + number(frame.y1) + "\" x2=\"" + number(t.at) + "\" y2=\"" + number(frame.y1 + 5) + "\"/>\n";
    for (const Tick &t : m.y_ticks)
        svg += "<line class=\"tick-y\" data-value=\"" + number_text::shortest(t.value) + "\" x1=\"" +
               number(frame.x0 - 5) + "\" y1=\"" + number(t.at) + "\" x2=\"" + number(frame.x0) + "\" y2=\"" +
               number(t.at) + "\"/>\n";
    svg += "</g>\n";
    // The tick labels are written after the axes group closes, so they do not inherit its stroke.
    for (const auto *ticks : {&m.x_ticks, &m.y_ticks})
        for (const Tick &t : *ticks) svg += text_element(t.label, " class=\"tick-label\"");
    if (m.x_title) svg += text_element(*m.x_title);
    if (m.y_title) svg += text_element(*m.y_title);
    if (m.key_heading) svg += text_element(*m.key_heading);
    for (const KeyRow &row : m.key)
        svg += text_element(row.text, " class=\"key-entry\" data-index=\"" + std::to_string(row.first) + "\"");
    svg += text_element(m.title, " class=\"title\"");
    if (const auto &bar = m.scale_bar) {
        svg += "<g class=\"scalebar\" data-length=\"" + number_text::shortest(bar->length) + "\" stroke=\"" + kInk +
               "\" stroke-width=\"2\">\n<line x1=\"" + number(bar->x0) + "\" y1=\"" + number(bar->y) + "\" x2=\"" +
               number(bar->x1) + "\" y2=\"" + number(bar->y) + "\"/>\n";
        // Each end of the scale bar gets an upright stroke 10 px tall, centred on the bar.
        for (double x : {bar->x0, bar->x1})
            svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(bar->y - 5) + "\" x2=\"" + number(x) + "\" y2=\"" +
                   number(bar->y + 5) + "\"/>\n";
        svg += "</g>\n" + text_element(bar->text);
    }
    // Each legend item is a 14 px square, a circle or an arrow, chosen by its kind, followed by
    // its text. data-key names the entry.
    for (const LegendItem &item : m.legend) {
        using Kind = LegendItem::Kind;
        const std::string square = "<rect class=\"key\" data-key=\"";
        const std::string at = "\" x=\"" + number(item.x) + "\" y=\"" + number(item.y) + "\" width=\"14\" height=\"14\" ";
        switch (item.kind) {
        case Kind::Tile:
            svg += square + "tile" + at + "fill=\"" + kTileFill + "\" stroke=\"" + kTileLine + "\"/>\n";
            break;
        case Kind::Refused:
            svg += square + "refused by the merge" + at + "fill=\"url(#hatch)\" stroke=\"" + kRefusedLine + "\"/>\n";
            break;
        case Kind::Overlap: svg += square + "overlap" + at + "fill=\"" + kOverlapFill + "\"/>\n"; break;
        case Kind::Merged:
            svg += square + "merged box" + at + "fill=\"none\" stroke=\"" + kMergedLine + "\" stroke-dasharray=\"4 2\"/>\n";
            break;
        case Kind::Marker:
            svg += "<circle class=\"key\" data-key=\"marker\" cx=\"" + number(item.x) + "\" cy=\"" + number(item.y) +
                   "\" r=\"" + number(item.r) + "\" fill=\"" + kTileLine + "\"/>\n";
            break;
        case Kind::Far:
            svg += "<path class=\"key\" data-key=\"far\" d=\"" + path_of(item.arrow) + "\" fill=\"" + kFarInk + "\"/>\n";
            break;
        }
        svg += text_element(item.text);
    }
    for (const Note &note : m.notes) {
        static const char *const classes[] = {"",
                                              " class=\"empty\"",
                                              " class=\"nobox\"",
                                              " class=\"far-note\"",
                                              " class=\"no-scale-bar\"",
                                              " class=\"shared-note\"",
                                              " class=\"no-key\"",
                                              " class=\"unlabelled\"",
                                              " class=\"system-note\""};
        // Note::Kind is cast to an int to index classes, so the kinds must come in this order. The
        // first kind gets no class.
        std::string attributes = classes[static_cast<int>(note.kind)];
        if (note.kind == Note::Kind::NoBox) attributes += " fill=\"" + std::string(kRefusedLine) + "\"";
        svg += text_element(note.text, attributes);
    }
}

}  // namespace

std::string svg_of(const Survey &s, const MapLayout &m) {
    // Written layer by layer into one text: a map of many tiles is large.
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(m.width) + "\" height=\"" + number(m.height) +
           "\" viewBox=\"0 0 " + number(m.width) + " " + number(m.height) + "\" font-family=\"sans-serif\" fill=\"" +
           kInk + "\">\n";
    // The pattern uses user-space units, so the hatching has the same 8 px spacing, turned 45°, on
    // every tile and band whatever their size.
    svg += "<defs>\n<pattern id=\"hatch\" patternUnits=\"userSpaceOnUse\" width=\"8\" height=\"8\" "
           "patternTransform=\"rotate(45)\"><line x1=\"1\" y1=\"0\" x2=\"1\" y2=\"8\" stroke=\"" +
           std::string(kRefusedLine) + "\" stroke-width=\"1.5\"/></pattern>\n";
    // The clip path is written only when some overlaps count as wide.
    if (!m.wide_overlaps.empty()) {
        svg += "<clipPath id=\"wide-overlaps\">\n";
        for (const Area &a : m.wide_overlaps) svg += "<rect " + place(a) + "/>\n";
        svg += "</clipPath>\n";
    }
    svg += "</defs>\n";
    svg += "<rect class=\"page\" x=\"0\" y=\"0\" width=\"" + number(m.width) + "\" height=\"" + number(m.height) +
           "\" fill=\"" + kPage + "\"/>\n";
    svg += "<rect class=\"frame\" " + place(m.frame) + " fill=\"none\" stroke=\"" + kFrameLine + "\"/>\n";
    svg += "<g class=\"refused-fills\">\n";
    write_tiles(s, m, Layer::RefusedFills, svg);
    svg += "</g>\n<g class=\"fills\">\n";
    write_tiles(s, m, Layer::Fills, svg);
    svg += "</g>\n";
    // The dashed merged box lies over the fills and under the tile outlines.
    if (m.merged)
        svg += "<rect class=\"merged\" " + place(*m.merged) + " fill=\"none\" stroke=\"" + kMergedLine +
               "\" stroke-width=\"1.5\" stroke-dasharray=\"10 5\"/>\n";
    svg += "<g class=\"boxes\" fill=\"none\" pointer-events=\"all\">\n";
    write_tiles(s, m, Layer::Outlines, svg);
    svg += "</g>\n";
    // Overlaps are painted after the outlines, so the orange covers the edges where tiles overlap.
    // Those edges are then retraced below.
    svg += "<g class=\"overlaps\" data-pairs=\"" + std::to_string(s.overlap_pairs) + "\" fill=\"" + kOverlapFill + "\">\n";
    write_overlaps(s, m, svg);
    svg += "</g>\n";
    if (!m.traced.empty()) {
        // The outlines that large overlaps cover, traced again over them,
        // thin, so that each tile's edge can still be followed.
        svg += "<g class=\"traced\" clip-path=\"url(#wide-overlaps)\" fill=\"none\" stroke-width=\"0.75\" "
               "pointer-events=\"none\">\n";
        // m.traced holds indices into m.tiles, not list positions, so each entry picks a shape
        // directly.
        for (std::size_t k : m.traced)
            svg += "<rect " + place(m.tiles[k].area) + " stroke=\"" + (m.tiles[k].refused ? kRefusedLine : kTileLine) +
                   "\"/>\n";
        svg += "</g>\n";
    }
    svg += "<g class=\"markers\">\n";
    write_markers_and_arrows(s, m, svg);
    svg += "</g>\n";
    svg += "<g class=\"labels\" pointer-events=\"none\">\n";
    write_labels(m, svg);
    svg += "</g>\n";
    write_outside(m, svg);
    svg += "</svg>\n";
    return svg;
}

// Lays out the survey first, then writes the layout as SVG.
std::string draw_svg(const Survey &s, const MapCoordinates &map, const std::string &title) {
    return svg_of(s, lay_out(s, map, title));
}

}  // namespace tilemap
