#include "output_text.h"

#include <cstdio>

namespace output_text {

namespace {

// The length of the valid UTF-8 character at raw[i], or 0.
std::size_t character_length(const std::string &raw, std::size_t i) {
    auto byte = [&](std::size_t k) { return k < raw.size() ? static_cast<unsigned char>(raw[k]) : 0u; };
    auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    const unsigned c = byte(i);
    if (c < 0x20 || c == 0x7F) return 0;
    if (c < 0x80) return 1;
    // U+0080 to U+009F are the C1 controls (C2 9B is CSI, which a terminal
    // takes as ESC [): shown as bytes, as the C0 controls are.
    if (c == 0xC2) return continuation(i + 1, 0xA0) ? 2 : 0;
    if (c >= 0xC3 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // No overlong forms (E0 80..9F), no surrogates (ED A0..BF).
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        if (!continuation(i + 1, low, high) || !continuation(i + 2)) return 0;
        if (c == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // No overlong forms (F0 80..8F), nothing beyond U+10FFFF (F4 90..).
        const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string shown(const std::string &raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        if (const std::size_t length = character_length(raw, i)) {
            out.append(raw, i, length);
            i += length;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(raw[i]));
        out += escaped;
        ++i;
    }
    return out;
}

std::string base_name(const std::string &path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string xml_text(const std::string &raw) {
    std::string out;
    for (const char c : shown(raw)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string json_string(const std::string &raw) {
    // Shown text holds no control character: only the quote and the
    // backslash need escaping.
    std::string out = "\"";
    for (const char c : shown(raw)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string count_of(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace output_text
