// How the tools print numbers: coordinates to the decimals of their scale
// factor, other doubles in their shortest exact form, no negative zero.
#include "number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

TEST(NumberText, DecimalsOfScaleFactors) {
    const struct {
        double scale;
        int decimals;
    } cases[] = {
        {0.01, 2}, {0.001, 3}, {1e-07, 7}, {1e-05, 5}, {0.5, 1}, {0.25, 2}, {0.00025, 5}, {1.0, 0},
        {2.5, 1}, {10.0, 0}, {0.0013908205841446453, 3}, {1.16451354e-06, 6}, {1e-12, 10},
        {0.0, -1}, {-0.01, -1}, {std::numeric_limits<double>::quiet_NaN(), -1},
        {std::numeric_limits<double>::infinity(), -1},
    };
    // Streaming c.scale names the failing case in the message.
    for (const auto &c : cases) EXPECT_EQ(number_text::decimals_of_scale(c.scale), c.decimals) << c.scale;
}

TEST(NumberText, CoordinatesOnTheirGrid) {
    const struct {
        double value, scale;
        const char *text;
    } cases[] = {
        {500000.91999999998, 0.01, "500000.92"},
        {2.7200000000000002, 0.01, "2.72"},
        {44.062497200000003, 1e-07, "44.0624972"},
        {44.062497199999996, 1e-07, "44.0624972"},
        {-123.0756475, 1e-07, "-123.0756475"},
        {-0.0, 0.01, "0.00"},
        {-0.001, 0.01, "0.00"},
        {-0.004999, 0.01, "0.00"},
        {-0.006, 0.01, "-0.01"},
        {0.0, 0.001, "0.000"},
        {1.5, 0.5, "1.5"},
        {-2.0, 0.5, "-2.0"},
        {4878817.29, 0.01, "4878817.29"},
        {6493024.646727385, 1e-05, "6493024.64673"},
        {2147483647.0, 1.0, "2147483647"},
        {-0.4, 1.0, "0"},
        {12.345, 0.0, "12.345"},
        {std::numeric_limits<double>::quiet_NaN(), 0.01, "nan"},
    };
    for (const auto &c : cases) EXPECT_EQ(number_text::coordinate(c.value, c.scale), c.text) << c.value << " " << c.scale;
}

// The same double always prints the same way: 9.9999999999999995e-08 is the double of 1e-07, so it
// gives "1e-07". Fixed notation holds up to 1e20 and down to 1e-06; 1e21 and 2.5e-07 switch to
// exponents.
TEST(NumberText, ShortestFormReadsBackExactly) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.01, "0.01"}, {1e-07, "1e-07"}, {9.9999999999999995e-08, "1e-07"}, {500000.91999999998, "500000.92"},
        {0.0013908205841446453, "0.0013908205841446453"}, {-0.0, "0"}, {0.0, "0"}, {1.0, "1"},
        {-127.390661926409, "-127.390661926409"}, {4000000.0, "4000000"}, {-4000000.0, "-4000000"},
        {1e-05, "0.00001"}, {1e-06, "0.000001"}, {2.5e-07, "2.5e-07"}, {-1e-300, "-1e-300"},
        {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"}, {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(number_text::shortest(c.value), c.text);
        // NaN never equals itself, and infinities are left out with it, so only finite values are
        // read back.
        if (std::isfinite(c.value)) {
            // strtod, not stod: a denormal reads back with ERANGE, which stod throws.
            EXPECT_EQ(std::strtod(number_text::shortest(c.value).c_str(), nullptr), c.value);
        }
    }
}

}  // namespace
