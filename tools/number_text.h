// Numbers as a person reads them, for every tool that prints a header or a
// box: a coordinate with the decimals its scale factor resolves, any other
// double in the shortest form that reads back as the same value, and never
// a negative zero.
#ifndef TOOLS_NUMBER_TEXT_H
#define TOOLS_NUMBER_TEXT_H

#include <string>

namespace number_text {

// Decimals that steps of the scale factor need: 0.01 gives 2, 0.5 gives 1,
// 0.25 gives 2, 1e-07 gives 7, 1 or more gives 0 (2.5 gives 1). A factor
// that is no short decimal (0.0013908...) gives the decimals of its order
// of magnitude (3). At most 10; -1 for a factor that is not a positive
// finite number.
int decimals_of_scale(double scale);

// A real-world coordinate on the grid of scale: 500000.92 for 0.01, 3 for 1.
// Where the scale gives no decimals to use (-1 above), the shortest form.
std::string coordinate(double value, double scale);

// The shortest text that reads back as the same double: 0.01, 1e-07,
// 500000.92, 4000000, 0.0013908205841446453; plain digits from 0.000001 up
// to 1e21, an exponent beyond; nan and inf as such; 0 for -0.
std::string shortest(double value);

}  // namespace number_text

#endif
