/*
 * Builds the GeoJSON tile index and its terminal notes as text, by plain string concatenation.
 * geojson_index writes one feature for each entry of s.tiles and reads the entry of places.tiles
 * with the same index, so both lists must line up. Each feature's geometry comes from
 * placed_polygon when places.on_earth holds, and otherwise from native_polygon in the file's own
 * coordinates. index_notes reads the same Placements to explain, for the terminal, which tiles the
 * index leaves off the Earth and why.
 */
#include "tile_index_geojson.h"

#include "number_text.h"
#include "output_text.h"

namespace tilemap {

using output_text::json_string;

namespace {

// Longitudes and latitudes to 7 decimals: about a centimetre.
constexpr double kDegreeStep = 1e-7;

// Joins two numbers that are already formatted into one GeoJSON position; for example "1.5" and
// "2" give "[1.5, 2]".
std::string corner(const std::string &x, const std::string &y) { return "[" + x + ", " + y + "]"; }

// The box as a closed ring in the file's own coordinates, counter-clockwise
// from its lower left corner.
std::string native_polygon(const Tile &t) {
    const Box b = t.box();
    // The axis argument, 0 for x and 1 for y, lets Tile::coordinate write each axis with its own
    // formatting.
    const std::string x0 = t.coordinate(b.min[0], 0), x1 = t.coordinate(b.max[0], 0);
    const std::string y0 = t.coordinate(b.min[1], 1), y1 = t.coordinate(b.max[1], 1);
    // The first corner is repeated at the end because a GeoJSON linear ring must close on itself.
    return "{\"type\": \"Polygon\", \"coordinates\": [[" + corner(x0, y0) + ", " + corner(x1, y0) + ", " +
           corner(x1, y1) + ", " + corner(x0, y1) + ", " + corner(x0, y0) + "]]}";
}

std::string placed_polygon(const PlacedTile &p) {
    std::string ring;
    // Writes the points in the order p.ring holds them, with a separator before every point but
    // the first. No corner is added, so whether the ring is closed depends on the points in
    // p.ring.
    for (const auto &[lon, lat] : p.ring)
        ring += (ring.empty() ? "" : ", ") +
                corner(number_text::coordinate(lon, kDegreeStep), number_text::coordinate(lat, kDegreeStep));
    return "{\"type\": \"Polygon\", \"coordinates\": [[" + ring + "]]}";
}

// The header's box as the file gives it: min x, min y, max x, max y.
std::string native_box(const Tile &t) {
    const Box b = t.box();
    std::string box = "[";
    box += t.coordinate(b.min[0], 0) + ", ";
    box += t.coordinate(b.min[1], 1) + ", ";
    box += t.coordinate(b.max[0], 0) + ", ";
    return box + t.coordinate(b.max[1], 1) + "]";
}

// Text fields that are empty become JSON null rather than "".
std::string or_null(const std::string &text) { return text.empty() ? "null" : json_string(text); }

}  // namespace

std::string geojson_index(const Survey &s, const Placements &places) {
    std::string json = "{\n\"type\": \"FeatureCollection\",\n";
    // Tiles that keep their own coordinates: the named form of the crs
    // member, which GDAL and QGIS honour, where they share a code.
    if (!places.on_earth && places.shared_code)
        json += "\"crs\": {\"type\": \"name\", \"properties\": {\"name\": \"urn:ogc:def:crs:EPSG::" +
                std::to_string(*places.shared_code) + "\"}},\n";
    json += "\"features\": [\n";
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        const PlacedTile &p = places.tiles[i];
        const LAS12Header &h = t.header;
        std::string reason;
        // The merge's problems for this tile are joined with "; " into one reason, which is
        // written only when the tile is refused.
        for (std::size_t k = 0; k < t.problems.size(); ++k) reason += (k ? "; " : "") + t.problems[k];
        json += "{\"type\": \"Feature\", \"properties\": {\"file\": " + json_string(t.name) +
                ", \"position\": " + std::to_string(i + 1);
        // An entry without a readable header still gets these three keys, set to null, so every
        // feature carries the same properties.
        if (t.has_header)
            json += ", \"points\": " + std::to_string(h.NumberOfPointReturns) + ", \"version\": \"" +
                    std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor) +
                    "\", \"format\": " + std::to_string(h.PointDataFormatID);
        else
            json += ", \"points\": null, \"version\": null, \"format\": null";
        // The overlap count is given only for a taken tile with a box. s.overlaps_of is indexed by
        // list position, like s.tiles.
        json += std::string(", \"verdict\": \"") + (t.refused() ? "refused" : "taken") + "\", \"reason\": " +
                (t.refused() ? json_string(reason) : "null") + ", \"overlaps\": " +
                (!t.refused() && t.has_box() ? std::to_string(s.overlaps_of[i]) : "null") +
                ", \"system\": " + or_null(p.system) +
                ", \"epsg\": " + (p.epsg ? std::to_string(*p.epsg) : "null") + ", \"units\": " + or_null(p.units) +
                ", \"citation\": " + or_null(t.system.citation) +
                ", \"native_box\": " + (t.has_box() ? native_box(t) : "null") +
                ", \"unplaced\": " + or_null(p.unplaced) + "}, \"geometry\": ";
        // There is no geometry when the tile has no box, or when tiles are placed on Earth and
        // this one's ring is empty. Otherwise the header's box is written in the file's own
        // coordinates.
        if (!t.has_box())
            json += "null";
        else if (places.on_earth)
            json += p.ring.empty() ? "null" : placed_polygon(p);
        else
            json += native_polygon(t);
        // A comma follows every feature except the last, because JSON does not allow a trailing
        // comma.
        json += std::string("}") + (i + 1 < s.tiles.size() ? "," : "") + "\n";
    }
    return json + "]\n}\n";
}

std::string index_notes(const Survey &s, const Placements &places) {
    using output_text::shown;
    std::string text;
    const bool kept = !places.on_earth;
    // With a shared code of 2193, for example, this gives ", in EPSG 2193".
    const std::string where = places.shared_code ? ", in EPSG " + std::to_string(*places.shared_code)
                                                 : ", without a coordinate system";
    // When no tile is placed and the Placements give one reason for all of them, a single line
    // covers the whole list. That line is written only if some tile has a box; otherwise the notes
    // are empty.
    if (kept && !places.none_placed.empty()) {
        for (const Tile &t : s.tiles)
            if (t.has_box()) return "note: the tile index keeps the files' own coordinates" + where + ": " +
                                    places.none_placed + "\n";
        return {};
    }
    // Otherwise there is one line for each tile that has a box and a non-empty reason for being
    // unplaced.
    for (std::size_t i = 0; i < s.tiles.size(); ++i)
        if (s.tiles[i].has_box() && !places.tiles[i].unplaced.empty())
            text += "note: the tile index does not place " + shown(s.tiles[i].name) + " on Earth: " +
                    shown(places.tiles[i].unplaced) + "\n";
    // When nothing went on Earth, a heading line saying which coordinates the index keeps goes
    // before the per-tile lines.
    if (kept && !text.empty())
        text = "note: no tile can be placed on Earth: the tile index keeps the files' own coordinates" + where + "\n" +
               text;
    return text;
}

}  // namespace tilemap
