// What a LAS file declares (kelvane::CrsDeclaration, read by the module's
// bounded reader), understood as GIS software understands it: GeoTIFF keys
// through libgeotiff's normalisation, a WKT text through PROJ, names, units
// and areas of use from PROJ's EPSG database. A Resolver decides whether
// two files are in the same system, names a system, and places boxes and
// points of one system in another or in WGS 84.
//
// Each distinct declaration is resolved once per Resolver, and declarations
// with the same content are the same system without asking PROJ: a list of
// 10,000 tiles in one system costs one resolution, and none where only
// identical declarations are compared. PROJ's context and database are
// opened at the first resolution, with network access off, so nothing is
// ever fetched. Nothing here prints.
//
// Typical use, with the files' declarations a and b:
//   geo::Resolver resolver;
//   const geo::Comparison c = resolver.compare(a, b);
//   if (c.outcome == geo::Comparison::Outcome::Different) ...refuse, naming c.first and c.second...
//   if (c.outcome == geo::Comparison::Outcome::Unresolved) ...fall back to kelvane::compare_crs, saying c.why...
#ifndef ZANDREL_CRS_RESOLVER_H
#define ZANDREL_CRS_RESOLVER_H

#include "las_crs.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace geo {

// A coordinate system as PROJ knows it.
struct System {
    // PROJ's name, e.g. "NAD83 / UTM zone 10N", or for a compound system
    // "NAD83(2011) / ... + NAVD88 height"; "unknown" for a system of the
    // file's own that has no name.
    std::string name;
    // The EPSG code of the system, or of its horizontal part where it has a
    // vertical one, and that of the vertical part: the code the system
    // carries, or the one PROJ identifies with full confidence (its name
    // and definition both those of the database's entry).
    std::optional<int> epsg;
    std::optional<int> vertical_epsg;
    // The unit of X and Y, as the database names it: "metre", "foot",
    // "US survey foot", "degree"; and in words for a sentence: "metres",
    // "feet", "US survey feet", "degrees", or the name of any other unit.
    std::string units;
    std::string units_text;
    // Degrees in one unit of a geographic system's X and Y: 1 for a
    // degree, 0.9 for a grad, 57.29... for a radian.
    double degrees_per_unit = 1;
    bool geographic = false;  // X and Y are longitude and latitude
    bool from_wkt = false;    // resolved from the WKT text, the GeoKeys being absent or unresolvable
    // How messages name it: "EPSG 26910 (NAD83 / UTM zone 10N)",
    // "EPSG 6580+5703 (<name>)" where both parts have codes, else
    // "user-defined (<name or projection method>, <units in words>)".
    std::string label;
    bool label_has_code = false;  // the first form, whose label leaves out the units
    // Where the system is meant to be used, in degrees, where PROJ knows.
    struct Area {
        double west, south, east, north;
    };
    std::optional<Area> area;
};

// A declaration resolved, or why it could not be.
struct Resolution {
    const System *system = nullptr;  // valid while its Resolver lives; null when unresolved
    std::string why;                 // when unresolved: "it declares no coordinate system", or PROJ's or libgeotiff's reason
};

// How two declarations stand to each other.
struct Comparison {
    enum class Outcome {
        Same,        // PROJ finds them equivalent, or they are the same declaration
        Different,   // both resolved, and PROJ finds them not equivalent
        Unresolved,  // one or both could not be resolved: judge them by the keys instead
    };
    Outcome outcome = Outcome::Same;
    // The labels of the two systems where they were resolved (always for
    // Different); empty where they were not looked up.
    std::string first, second;
    // Unresolved: why each declaration that could not be resolved was not;
    // empty for the one that was.
    std::string first_why, second_why;
};

struct Point {
    double x, y;
};

struct LonLat {
    double lon, lat;
};

// A box placed in WGS 84: a closed ring of longitudes and latitudes,
// counter-clockwise, its westernmost longitude from -180 to 180, or why it
// could not be placed. A ring across the antimeridian goes on past it
// (179 to 181), and one around a pole closes along the pole's latitude.
struct Outline {
    std::vector<LonLat> ring;
    std::string why;
    bool placed() const { return !ring.empty(); }
};

// PROJ's objects may not outlive PROJ's own static state: a Resolver ends
// before the process does (an object of main or of a call), or is never
// destroyed; it is not a static object with a destructor.
class Resolver {
public:
    Resolver();
    ~Resolver();
    Resolver(const Resolver &) = delete;
    Resolver &operator=(const Resolver &) = delete;

    // The system d declares. GeoKeys win over a WKT text, as GIS software
    // reads LAS 1.0 to 1.2 files; the text counts where there are no keys
    // or they cannot be resolved.
    Resolution resolve(const kelvane::CrsDeclaration &d);

    // Whether a and b declare one system. Names, citations and the axis
    // order of geographic systems are left aside; units and vertical
    // systems count. Symmetric.
    Comparison compare(const kelvane::CrsDeclaration &a, const kelvane::CrsDeclaration &b);

    // The label of d's system where it resolves (System::label), else the
    // module's own name for the declaration (kelvane::system_label).
    std::string name(const kelvane::CrsDeclaration &d);

    // d's system written out, to tell apart two systems of one label (two
    // user-defined Transverse Mercators in metres): as a PROJ string, e.g.
    // "+proj=tmerc +lat_0=0 +lon_0=-99 ... +units=m +no_defs +type=crs",
    // which leaves out datum names, vertical datums and axis order, or
    // where PROJ cannot write one, and when asked, as WKT on one line.
    // Empty where d does not resolve.
    enum class Written { AsProjString, AsWkt };
    std::string definition(const kelvane::CrsDeclaration &d, Written as = Written::AsProjString);

    // The box [x0, x1] x [y0, y1] of d's system (X and Y as the file holds
    // them: longitude first in a geographic system) as a ring in WGS 84.
    // Its edges are followed as the system curves them: points are added
    // along an edge until the ring lies within about ten centimetres of
    // where the edge lands. One of PROJ's operations serves the whole box,
    // the one PROJ suggests for its middle.
    Outline outline_in_wgs84(const kelvane::CrsDeclaration &d, double x0, double y0, double x1, double y1);

    // Moves points (X and Y as files hold them) from the system of from
    // into that of to. False, with why, where either system cannot be
    // resolved or a point cannot be moved; the points are then unchanged.
    bool transform(const kelvane::CrsDeclaration &from, const kelvane::CrsDeclaration &to, std::vector<Point> &points,
                   std::string *why);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace geo

#endif
