// The rules of a build without PROJ and libgeotiff (the Windows build):
// systems compared by their GeoTIFF keys and named by them.
#include "judge.h"

namespace zandrel {

SystemRules rules_of_this_build() { return {}; }

}  // namespace zandrel
