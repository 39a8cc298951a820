#include "tile_index_geojson.h"

#include "output_text.h"

#include <optional>

namespace tilemap {

using output_text::json_string;

namespace {

// The box as a closed ring, counter-clockwise from its lower left corner.
std::string polygon(const Tile &t) {
    const Box b = t.box();
    const std::string x0 = t.coordinate(b.min[0], 0), x1 = t.coordinate(b.max[0], 0);
    const std::string y0 = t.coordinate(b.min[1], 1), y1 = t.coordinate(b.max[1], 1);
    auto corner = [](const std::string &x, const std::string &y) { return "[" + x + ", " + y + "]"; };
    return "{\"type\": \"Polygon\", \"coordinates\": [[" + corner(x0, y0) + ", " + corner(x1, y0) + ", " +
           corner(x1, y1) + ", " + corner(x0, y1) + ", " + corner(x0, y0) + "]]}";
}

}  // namespace

// The EPSG code that every tile with a box declares, if they share one.
std::optional<std::uint16_t> shared_epsg(const Survey &s) {
    std::optional<std::uint16_t> code;
    for (const Tile &t : s.tiles) {
        if (!t.has_box()) continue;
        if (!t.system.epsg || (code && *code != *t.system.epsg)) return std::nullopt;
        code = t.system.epsg;
    }
    return code;
}

std::string geojson_index(const Survey &s) {
    std::string json = "{\n\"type\": \"FeatureCollection\",\n";
    // The named form of the crs member, which GDAL and QGIS honour; without
    // it they take the coordinates as WGS 84 longitude and latitude.
    if (const std::optional<std::uint16_t> code = shared_epsg(s))
        json += "\"crs\": {\"type\": \"name\", \"properties\": {\"name\": \"urn:ogc:def:crs:EPSG::" +
                std::to_string(*code) + "\"}},\n";
    json += "\"features\": [\n";
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
        const Tile &t = s.tiles[i];
        const LAS12Header &h = t.header;
        std::string reason;
        for (std::size_t k = 0; k < t.problems.size(); ++k) reason += (k ? "; " : "") + t.problems[k];
        json += "{\"type\": \"Feature\", \"properties\": {\"file\": " + json_string(t.name) +
                ", \"position\": " + std::to_string(i + 1);
        if (t.has_header)
            json += ", \"points\": " + std::to_string(h.NumberOfPointReturns) + ", \"version\": \"" +
                    std::to_string(h.VersionMajor) + "." + std::to_string(h.VersionMinor) +
                    "\", \"format\": " + std::to_string(h.PointDataFormatID);
        else
            json += ", \"points\": null, \"version\": null, \"format\": null";
        json += std::string(", \"verdict\": \"") + (t.refused() ? "refused" : "taken") + "\", \"reason\": " +
                (t.refused() ? json_string(reason) : "null") + ", \"overlaps\": " +
                (!t.refused() && t.has_box() ? std::to_string(s.overlaps_of[i]) : "null") +
                ", \"system\": " + (t.system.read ? json_string(t.system.label) : "null") +
                ", \"epsg\": " + (t.system.epsg ? std::to_string(*t.system.epsg) : "null") + ", \"citation\": " +
                (t.system.citation.empty() ? "null" : json_string(t.system.citation)) +
                "}, \"geometry\": " + (t.has_box() ? polygon(t) : "null") + "}" +
                (i + 1 < s.tiles.size() ? "," : "") + "\n";
    }
    return json + "]\n}\n";
}

}  // namespace tilemap
