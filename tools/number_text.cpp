#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace number_text {

namespace {
constexpr int kMostDecimals = 10;
}

int decimals_of_scale(double scale) {
    if (!std::isfinite(scale) || !(scale > 0)) return -1;
    // The first power of ten that makes the factor a whole number, within
    // the rounding of a decimal written as a double.
    double stepped = scale;
    for (int d = 0; d <= kMostDecimals; ++d, stepped = scale * std::pow(10.0, d)) {
        const double whole = std::round(stepped);
        if (whole >= 1 && std::fabs(stepped - whole) <= 1e-9 * stepped) return d;
    }
    const int order = static_cast<int>(std::ceil(-std::log10(scale) - 1e-9));
    return order < 0 ? 0 : order > kMostDecimals ? kMostDecimals : order;
}

std::string coordinate(double value, double scale) {
    const int decimals = decimals_of_scale(scale);
    if (decimals < 0 || !std::isfinite(value)) return shortest(value);
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // A value that rounds to zero prints as "0.00", whatever its sign.
    if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
}

std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return "0";
    // Plain digits where a person reads them so (4000000, not 4e+06; 0.000001),
    // an exponent only for the very small and the very large (1e-07, 1e+21).
    const double size = std::fabs(value);
    const std::chars_format form = size >= 1e-6 && size < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
    char text[400];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, form);
    if (r.ec != std::errc()) return "?";
    return std::string(text, r.ptr);
}

}  // namespace number_text
