// Text that the programs' outputs share: names shown as valid UTF-8 (the
// merge's messages, tilemap's table, map and index, lashdr's lines),
// escaped for XML or JSON, and counts with their noun.
#ifndef ZANDREL_OUTPUT_TEXT_H
#define ZANDREL_OUTPUT_TEXT_H

#include <cstdint>
#include <string>

namespace output_text {

// A name as the outputs show it: valid UTF-8 as it stands; every byte that
// is not part of a valid UTF-8 character (and the control characters, C0,
// DEL and C1, and the non-characters U+FFFE and U+FFFF, which XML does not
// allow) as \xNN, so that the SVG, the GeoJSON and the terminal show the
// same text for any name, and no name reaches a terminal as a control
// sequence.
std::string shown(const std::string &raw);

// The last part of a path (after the last / or \).
std::string base_name(const std::string &path);

// A name shown, then escaped for XML text and attribute values.
std::string xml_text(const std::string &raw);

// A name shown, then written as a JSON string, quotes included.
std::string json_string(const std::string &raw);

// "1 file", "2 files".
std::string count_of(std::uint64_t n, const char *one, const char *many);

}  // namespace output_text

#endif
