// Coordinate systems as GIS software understands them: which declarations
// are one system, how systems are named, and where boxes and points land.
// Declarations come from the tests' own GeoKey writer, from WKT texts
// written here, and from the real files of other projects where present;
// where a box lands is checked against cs2cs, PROJ's own command-line
// program, given the systems by their EPSG codes or by WKT texts written
// here from the keys.
#include "crs_resolver.h"
#include "geokey_writer.h"

#include <cmath>
#include <numbers>

namespace {

using namespace testing_support;
using geo::Comparison;
using Outcome = Comparison::Outcome;
using kelvane::CrsDeclaration;

// Wraps the records in the variable-length record area of a LAS file and parses that file back
// with kelvane::parse_crs, so a written declaration takes the same path through the parser as one
// read from disk.
CrsDeclaration declared(const std::vector<Bytes> &records) {
    const Bytes file = las_with_vlrs(vlr_area(records)).bytes();
    return kelvane::parse_crs(file.data(), file.size());
}
// The key directory reaches the file as the records the writer makes of it.
CrsDeclaration declared(const GeoKeys &keys) { return declared(keys.records()); }
// One LASF_Projection record, id 2112, holding the text as it stands; the LAS format keeps OGC WKT
// under that id, and a text PROJ cannot read still makes a declaration.
CrsDeclaration wkt(const std::string &text) { return declared({vlr_record("LASF_Projection", 2112, text_bytes(text))}); }

// A real file's declaration, from the folder of the real files.
CrsDeclaration real(const std::string &data, const std::string &name) {
    // The folder comes from TESTDATA_OR_SKIP or shared_testdata, and the file is parsed whole,
    // exactly as declared() parses the written ones.
    const Bytes file = read_file(data + "/" + name + ".las");
    return kelvane::parse_crs(file.data(), file.size());
}

// WKT 1 for geographic WGS 84, longitude first, its degree given in radians to fifteen significant
// digits; the pair tests set it beside keys for 4326, and the placing tests use it as a degree
// that does not round.
const std::string kWgs84Wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                              "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

// what names the pair in the trace; outcome is what the comparison must give whichever declaration
// comes first.
struct Pair {
    const char *what;
    CrsDeclaration a, b;
    Outcome outcome;
};

// Each pair is compared twice, a with b and b with a, so a comparison that depends on its order
// fails in one direction or the other.
void expect_pairs(const std::vector<Pair> &pairs) {
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.what);
        // Each pair in a resolver of its own, and both ways round.
        for (bool reversed : {false, true}) {
            // A new resolver for each direction keeps whatever a resolver holds after one
            // comparison out of the next.
            geo::Resolver resolver;
            const Comparison c = reversed ? resolver.compare(p.b, p.a) : resolver.compare(p.a, p.b);
            // On a wrong outcome, both names and both reasons go into the message, so the failure
            // shows what the resolver made of each side.
            EXPECT_EQ(c.outcome, p.outcome) << (reversed ? "b with a: " : "a with b: ") << c.first << " / "
                                            << c.second << " / " << c.first_why << " / " << c.second_why;
            // A Different outcome must name both systems; an Unresolved one must give a reason for
            // at least one side, since the two reasons are joined before they are checked.
            if (c.outcome == Outcome::Different) {
                EXPECT_NE(c.first, "");
                EXPECT_NE(c.second, "");
            }
            if (c.outcome == Outcome::Unresolved) {
                EXPECT_NE(c.first_why + c.second_why, "");
            }
        }
    }
}

// Declarations that one system spells in two ways must come out Same; a change of zone, meridian,
// unit, datum or vertical part must come out Different; anything the resolver cannot read must
// come out Unresolved.
TEST(CrsResolverSameness, PairsOfDeclarations) {
    // Both carry the code's own unit, 9001, and a citation like the database's, so only what a
    // pair changes tells them apart.
    const CrsDeclaration utm11 = declared(projected(32611, 9001, "WGS 84 / UTM zone 11N"));
    const CrsDeclaration utm15 = declared(projected(26915, 9001, "NAD83 / UTM zone 15N"));
    // The last two pairs hold one unresolvable declaration twice over; they must still be Same. In
    // the last, the false easting is NaN, and NaN is never equal to itself under ==, so that
    // sameness cannot come from comparing the doubles by value.
    const std::vector<Pair> pairs = {
        {"EPSG 32611 and ProjectionGeoKey 16012 (UTM zone 12N) without a code",
         utm11,
         declared(GeoKeys().code(kModel, 1).code(kGeographic, 4326).code(kProjection, 16012).code(kLinearUnits, 9001)),
         Outcome::Different},
        {"EPSG 32611 and a user-defined Transverse Mercator on meridian -99", utm11,
         declared(tm_by_parameters(-99, "")), Outcome::Different},
        {"EPSG 32611, and EPSG 32611 in feet", utm11, declared(projected(32611, 9002, "WGS 84 / UTM zone 11N")),
         Outcome::Different},
        {"WKT for UTM zone 11N and for zone 12N", wkt(utm_wkt(11)), wkt(utm_wkt(12)), Outcome::Different},
        {"GeoKeys 32611 and a WKT text for 32612", utm11, wkt(utm_wkt(12)), Outcome::Different},
        {"EPSG 32611 and the same UTM zone 11N by its parameters", utm11,
         declared(utm_by_parameters(11, "WGS 84 / UTM zone 11N")), Outcome::Same},
        {"the same, the parameters under another citation", utm11,
         declared(utm_by_parameters(11, "UTM 11, my own")), Outcome::Same},
        {"GeoKeys 32611 and a WKT text for 32611", utm11, wkt(utm_wkt(11)), Outcome::Same},
        {"EPSG 32612, and ProjectionGeoKey 16012 on WGS 84",
         declared(GeoKeys().code(kModel, 1).code(kGeographic, 4326).code(kProjection, 16012).code(kLinearUnits, 9001)),
         declared(projected(32612)), Outcome::Same},
        {"citations alone differ", utm11, declared(projected(32611, 9001, "UTM Zone 11, Northern Hemisphere")),
         Outcome::Same},
        {"ProjLinearUnitsGeoKey stating the unit of the code", declared(GeoKeys().code(kModel, 1).code(kProjected, 32611)),
         utm11, Outcome::Same},
        {"geographic WGS 84 in keys (latitude first) and in WKT 1 (longitude first)",
         declared(GeoKeys().code(kModel, 2).code(kGeographic, 4326)), wkt(kWgs84Wkt), Outcome::Same},
        {"a vertical system beside the same horizontal one", utm15,
         declared(GeoKeys(projected(26915, 9001, "NAD83 / UTM zone 15N")).code(kVerticalSystem, 5703)),
         Outcome::Different},
        {"the same vertical system in another unit",
         declared(GeoKeys(projected(26915)).code(kVerticalSystem, 5703).code(kVerticalUnits, 9001)),
         declared(GeoKeys(projected(26915)).code(kVerticalSystem, 5703).code(kVerticalUnits, 9002)),
         Outcome::Different},
        {"the vertical unit its system has anyway",
         declared(GeoKeys(projected(26915)).code(kVerticalSystem, 5703).code(kVerticalUnits, 9001)),
         declared(GeoKeys(projected(26915)).code(kVerticalSystem, 5703)), Outcome::Same},
        {"international and US survey feet on one code", declared(projected(2994, 9002)),
         declared(projected(2994, 9003)), Outcome::Different},
        {"NAD83 and WGS 84 on one UTM zone", declared(projected(26911)), utm11, Outcome::Different},
        {"an EPSG code the database does not hold", utm11, declared(projected(12345)), Outcome::Unresolved},
        {"keys that name no system", declared(GeoKeys().text(1026, "a citation alone")), utm11, Outcome::Unresolved},
        {"a WKT text PROJ cannot read", wkt("PROJCS[\"half"), utm11, Outcome::Unresolved},
        {"no declaration", declared(std::vector<Bytes>{}), utm11, Outcome::Unresolved},
        {"one declaration, unresolvable as it is", declared(projected(12345)), declared(projected(12345)),
         Outcome::Same},
        {"one declaration, unresolvable, whose doubles are not numbers",
         declared(GeoKeys().code(kModel, 2049).reals(kFalseEasting, {std::nan("")})),
         declared(GeoKeys().code(kModel, 2049).reals(kFalseEasting, {std::nan("")})), Outcome::Same},
    };
    // Every pair is checked both ways round, each direction with a resolver of its own.
    expect_pairs(pairs);
}

// Pairs read from real files, where the written keys may not reach; the test is skipped where the
// files are not present.
TEST(CrsResolverSameness, RealFiles) {
    TESTDATA_OR_SKIP();
    // The tile pair has three datums under one zone, so sameness must take account of the datum
    // and not only of the projection and zone.
    expect_pairs({
        {"autzen in Oregon Lambert feet and in UTM zone 10N", real(data, "v12_f1_autzen106"),
         real(data, "v12_f1_autzen106_gap787"), Outcome::Different},
        {"EPSG 26915 under two citations", real(data, "v12_f3"), real(data, "v12_f3_offgrid_extent"), Outcome::Same},
        {"one user-defined Lambert in feet, in two files", real(data, "v12_f3_thin1"), real(data, "v12_f3_thin2"),
         Outcome::Same},
        {"three datums under UTM zone 17N", real(data, "v12_f3_tile1"), real(data, "v12_f3_tile2"),
         Outcome::Different},
        {"a compound system, and its horizontal part alone", real(data, "v12_f1_1815"),
         declared(GeoKeys().code(kModel, 1).code(kProjected, 6580).code(kLinearUnits, 9001)), Outcome::Different},
    });
}

// A refusal names both systems by their database names.
TEST(CrsResolverSameness, DifferentSystemsAreNamed) {
    TESTDATA_OR_SKIP();
    // One comparison of the Oregon Lambert tile with the UTM one, to check the exact wording of
    // the two names.
    geo::Resolver resolver;
    const Comparison c = resolver.compare(real(data, "v12_f1_autzen106"), real(data, "v12_f1_autzen106_gap787"));
    EXPECT_EQ(c.outcome, Outcome::Different);
    // A name is "EPSG", the code, then the database's name in parentheses; the citation in the
    // file has no part in it.
    EXPECT_EQ(c.first, "EPSG 2994 (NAD83(HARN) / Oregon GIC Lambert (ft))");
    EXPECT_EQ(c.second, "EPSG 26910 (NAD83 / UTM zone 10N)");
}

// Why a declaration is unresolved, in words that name what failed.
TEST(CrsResolverSameness, WhyADeclarationIsUnresolved) {
    // Each case gives a declaration that must not resolve and a piece of text its reason must
    // contain, so the reason can be worded more fully without breaking the test.
    const struct {
        const char *what;
        CrsDeclaration d;
        const char *says;
    } cases[] = {
        {"no declaration", declared(std::vector<Bytes>{}), "it declares no coordinate system"},
        {"unreadable records", declared({vlr_record("LASF_Projection", 34735, projected(26915).directory(), 400)}),
         "its projection records cannot be read"},
        {"a code the database does not hold", declared(projected(12345)), "EPSG 12345"},
        {"a geographic code as a projected one", declared(GeoKeys().code(kModel, 1).code(kProjected, 4326)),
         "no projected system"},
        {"a projection method without a builder",
         declared(tm_by_parameters(-117, "", 2)), "ProjCoordTransGeoKey 2"},
        {"a unit the database does not hold", declared(projected(26915, 9999)), "EPSG 9999"},
        {"a south-oriented Transverse Mercator with a false easting, which PROJ builds but cannot compute",
         declared(tm_by_parameters(21, "", kSouthOrientedTM)), "PROJ cannot compute with the projection"},
        {"a vertical code the database does not hold", declared(GeoKeys(projected(26915)).code(kVerticalSystem, 5030)),
         "EPSG 5030"},
        {"keys that name no system", declared(GeoKeys().text(1026, "a citation alone")), "no projected or geographic"},
        // PROJ builds these, and would place their tiles as if the value were 0.
        {"a central meridian that is not a number", declared(tm_by_parameters(std::nan(""), "")), "not a finite number"},
        {"an infinite false easting", declared(tm_by_parameters(-117, "", kTransverseMercator, HUGE_VAL)),
         "not a finite number"},
        {"a prime meridian that is not a number",
         declared(GeoKeys().code(kModel, 2).code(kGeographic, kUserDefined).code(kGeodeticDatum, kUserDefined)
                      .code(2056, 7019).code(2051, kUserDefined).reals(2061, {std::nan("")})),
         "not a finite number"},
        {"a WKT text that is no system", wkt("SPHEROID[\"GRS 1980\",6378137,298.257222101]"), "its WKT text"},
    };
    // One resolver serves every case; each resolve must still give its own reason.
    geo::Resolver resolver;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const geo::Resolution r = resolver.resolve(c.d);
        // Unresolved means a null system pointer, with the reason in why.
        EXPECT_EQ(r.system, nullptr);
        EXPECT_NE(r.why.find(c.says), std::string::npos) << r.why;
        // Unresolved, a system keeps the module's own name.
        EXPECT_EQ(resolver.name(c.d), kelvane::system_label(c.d));
    }
}

// Names, codes and units as the database gives them.
TEST(CrsResolverNames, NamesCodesAndUnits) {
    // epsg and vertical hold the codes the database matches, or nothing for a system of the file's
    // own; units is the singular word, while the label uses the plural.
    struct Case {
        const char *what;
        CrsDeclaration d;
        const char *label;
        std::optional<int> epsg, vertical;
        const char *units;
        bool geographic;
    };
    // A code given a unit other than its own loses the code and becomes user-defined; parameters
    // become the database's system only under its name, and under a name of their own stay
    // user-defined, although the pair test finds them Same as 32611. Sameness therefore goes by
    // the system, and the label goes by the citation as well.
    std::vector<Case> cases = {
        {"a projected code", declared(projected(26910, 9001, "whatever the writer says")),
         "EPSG 26910 (NAD83 / UTM zone 10N)", 26910, std::nullopt, "metre", false},
        {"a code in feet", declared(projected(2994, 9002)), "EPSG 2994 (NAD83(HARN) / Oregon GIC Lambert (ft))", 2994,
         std::nullopt, "foot", false},
        {"a code given another unit", declared(projected(32611, 9002)), "user-defined (WGS 84 / UTM zone 11N, feet)",
         std::nullopt, std::nullopt, "foot", false},
        {"a projection of the database's on a geographic code, without a citation",
         declared(GeoKeys().code(kModel, 1).code(kGeographic, 4326).code(kProjection, 16012)),
         "EPSG 32612 (WGS 84 / UTM zone 12N)", 32612, std::nullopt, "metre", false},
        {"parameters under the database's name", declared(utm_by_parameters(11, "WGS 84 / UTM zone 11N")),
         "EPSG 32611 (WGS 84 / UTM zone 11N)", 32611, std::nullopt, "metre", false},
        {"parameters under a name of their own", declared(utm_by_parameters(11, "my zone")),
         "user-defined (my zone, metres)", std::nullopt, std::nullopt, "metre", false},
        {"parameters without a name", declared(tm_by_parameters(-99, "")),
         "user-defined (Transverse Mercator, metres)", std::nullopt, std::nullopt, "metre", false},
        {"a geographic code", declared(GeoKeys().code(kModel, 2).code(kGeographic, 4326)), "EPSG 4326 (WGS 84)", 4326,
         std::nullopt, "degree", true},
        {"horizontal and vertical codes", declared(GeoKeys(projected(26915)).code(kVerticalSystem, 5703)),
         "EPSG 26915+5703 (NAD83 / UTM zone 15N + NAVD88 height)", 26915, 5703, "metre", false},
        {"a WKT text", wkt(utm_wkt(12)), "EPSG 32612 (WGS 84 / UTM zone 12N)", 32612, std::nullopt, "metre", false},
    };
    // The real-file cases are added only where shared_testdata finds the folder; without it the
    // written cases still run and the test is not skipped.
    if (const std::string data = shared_testdata(); !data.empty()) {
        cases.push_back({"the 1815 tile", real(data, "v12_f1_1815"),
                         "EPSG 6580+5703 (NAD83(2011) / Texas Centric Lambert Conformal + NAVD88 height)", 6580, 5703,
                         "metre", false});
        cases.push_back({"thin1's Lambert", real(data, "v12_f3_thin1"),
                         "user-defined (NAD_1983_HARN_Lambert_Conformal_Conic, feet)", std::nullopt, std::nullopt,
                         "foot", false});
        cases.push_back({"a geographic file", real(data, "v12_f0_epsg4326"), "EPSG 4326 (WGS 84)", 4326, std::nullopt,
                         "degree", true});
    }
    // One resolver names every case, so resolve and name must agree however often the resolver has
    // been used.
    geo::Resolver resolver;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const geo::Resolution r = resolver.resolve(c.d);
        // ASSERT rather than EXPECT, so a null system is never dereferenced in the checks that
        // follow.
        ASSERT_NE(r.system, nullptr) << r.why;
        EXPECT_EQ(r.system->label, c.label);
        // For a resolved declaration, name gives the same label as the system; for an unresolved
        // one it falls back to system_label, as the earlier test checks.
        EXPECT_EQ(resolver.name(c.d), c.label);
        EXPECT_EQ(r.system->epsg, c.epsg);
        EXPECT_EQ(r.system->vertical_epsg, c.vertical);
        EXPECT_EQ(r.system->units, c.units);
        EXPECT_EQ(r.system->geographic, c.geographic);
    }
}

// A system of the file's own whose citation holds nothing but separators
// has no name: "unknown", as PROJ's own systems without one.
TEST(CrsResolverNames, ASystemWithoutANameIsUnknown) {
    // A geographic system of the file's own on datum 6269, cited only by separators, with no name
    // left once they are set aside.
    geo::Resolver resolver;
    const CrsDeclaration d = declared(GeoKeys()
                                          .code(kModel, 2)
                                          .code(kGeographic, kUserDefined)
                                          .code(kGeodeticDatum, 6269)
                                          .text(kGeogCitation, "||"));
    // The declaration still resolves; only its name is missing.
    const geo::Resolution r = resolver.resolve(d);
    ASSERT_NE(r.system, nullptr) << r.why;
    // The name is PROJ's "unknown", while the label describes the system by its kind and unit.
    EXPECT_EQ(r.system->name, "unknown");
    EXPECT_EQ(r.system->label, "user-defined (geographic, degrees)");
}

// Where a system is meant to be used, from the database's entry; a system
// of the file's own has no such area.
TEST(CrsResolverNames, AreasOfUse) {
    // The area for EPSG 26910 comes from the database in degrees; a user-defined Transverse
    // Mercator on meridian -99 has none.
    geo::Resolver resolver;
    const geo::Resolution utm10 = resolver.resolve(declared(projected(26910)));
    ASSERT_NE(utm10.system, nullptr) << utm10.why;
    ASSERT_TRUE(utm10.system->area.has_value());
    // West, south, east and north bounds, each compared to the last bit with EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(utm10.system->area->west, -126);
    EXPECT_DOUBLE_EQ(utm10.system->area->south, 30.54);
    EXPECT_DOUBLE_EQ(utm10.system->area->east, -119.99);
    EXPECT_DOUBLE_EQ(utm10.system->area->north, 81.8);
    // The same resolver is reused for a system of the file's own.
    const geo::Resolution own = resolver.resolve(declared(tm_by_parameters(-99, "")));
    ASSERT_NE(own.system, nullptr) << own.why;
    EXPECT_FALSE(own.system->area.has_value());
}

// ----------------------------------------------------------- placing

bool have_cs2cs() { return access("/usr/bin/cs2cs", X_OK) == 0; }

// Where cs2cs puts points of a system (an EPSG code or a WKT text) in
// WGS 84 (EPSG 4326, whose latitude comes first).
std::vector<geo::LonLat> cs2cs_to_wgs84(const std::string &system, const std::vector<geo::Point> &points) {
    // One point per line, x then y, written to a file that cs2cs reads.
    std::ostringstream input;
    // Seventeen significant digits are enough to read every double back exactly, so cs2cs gets the
    // box's numbers unrounded.
    input.precision(17);
    for (const geo::Point &p : points) input << p.x << ' ' << p.y << '\n';
    ScratchDir dir;
    write_text(dir / "points.txt", input.str());
    // -d 10 prints ten decimals. EPSG:4326 puts latitude first, so every output line is latitude,
    // longitude, height.
    const RunResult r = run({"/usr/bin/cs2cs", "-d", "10", system, "EPSG:4326", dir / "points.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream out(r.out);
    std::vector<geo::LonLat> placed;
    // q is filled latitude first, in the order cs2cs prints; z takes the height column, which is
    // thrown away.
    geo::LonLat q{};
    double z = 0;
    while (out >> q.lat >> q.lon >> z) placed.push_back(q);
    // One line in for every point out; a point cs2cs cannot place would make the counts differ.
    EXPECT_EQ(placed.size(), points.size()) << r.out;
    return placed;
}

// The distance from q to the segment from a to b, in degrees, longitude
// scaled to the ground at q's latitude.
double distance_to_segment(geo::LonLat q, geo::LonLat a, geo::LonLat b) {
    // k scales a longitude difference to ground: at latitude 60, k is 0.5, so a degree of
    // longitude counts as half a degree of latitude.
    const double k = std::cos(q.lat * std::numbers::pi / 180);
    // The coordinates are moved so that q lies at the origin; a and b are then plain vectors from
    // it.
    const double ax = (a.lon - q.lon) * k, ay = a.lat - q.lat, bx = (b.lon - q.lon) * k, by = b.lat - q.lat;
    const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    // t is where the foot of the perpendicular from q falls along a to b, clamped to the segment.
    // A segment of zero length gives t = 0, and so the distance to a.
    const double t = length2 > 0 ? std::clamp(-(ax * dx + ay * dy) / length2, 0.0, 1.0) : 0;
    // For example, with q at (0, 0), a at (-1, 1) and b at (1, 1) near the equator, t is 0.5 and
    // the distance is 1.
    return std::hypot(ax + t * dx, ay + t * dy);
}

double distance_to_ring(geo::LonLat q, const std::vector<geo::LonLat> &ring) {
    // 1e9 stands for no edge: a ring of fewer than two points is never near anything.
    double best = 1e9;
    // Only consecutive points make edges; the ring repeats its first point at its end, so the
    // closing edge is one of them.
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) best = std::min(best, distance_to_segment(q, ring[k], ring[k + 1]));
    return best;
}

// The shoelace sum in the longitude and latitude plane, which is positive for a counter-clockwise
// ring. The unit square (0,0), (1,0), (1,1), (0,1), (0,0) gives 0 + 1 + 1 + 0 = 2.
double twice_signed_area(const std::vector<geo::LonLat> &ring) {
    double a = 0;
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) a += ring[k].lon * ring[k + 1].lat - ring[k + 1].lon * ring[k].lat;
    return a;
}

// A degree of latitude is about 111 km: a metre is 1/111,000 of one.
constexpr double kMetreInDegrees = 1.0 / 111000;

// Boxes placed in WGS 84: the corners where cs2cs puts them, the middle of
// every edge on the ring, the ring closed and counter-clockwise, and no more
// points than the curve of the edges needs.
TEST(CrsResolverPlacing, BoxesLandWhereCs2csPutsThem) {
    // Every case is checked against cs2cs, so the test cannot run without it.
    if (!have_cs2cs()) GTEST_SKIP() << "cs2cs missing (Debian package proj-bin)";
    // thin1's user-defined Lambert written as keys: datum 6152 with its ellipsoid given, two
    // standard parallels, and US survey feet; cs2cs gets the same system as kThinWkt.
    const GeoKeys thin_keys = GeoKeys()
                                  .code(kModel, 1)
                                  .code(kGeographic, kUserDefined)
                                  .code(kGeodeticDatum, 6152)
                                  .reals(kSemiMajor, {6378137.0})
                                  .reals(kInverseFlattening, {298.257222101})
                                  .code(kProjected, kUserDefined)
                                  .code(kCoordTrans, kLambert2SP)
                                  .code(kLinearUnits, 9002)
                                  .reals(kStdParallel1, {43.0})
                                  .reals(kStdParallel2, {45.5})
                                  .reals(kFalseOriginLong, {-120.5})
                                  .reals(kFalseOriginLat, {41.75})
                                  .reals(kFalseEasting, {400000.0})
                                  .reals(kFalseNorthing, {0.0});
    // One system of WGS 84 in each case from here on: PROJ has one way to
    // WGS 84 for it, wherever the box lies.
    const GeoKeys lambert_on_wgs84 = GeoKeys()
                                         .code(kModel, 1)
                                         .code(kGeographic, 4326)
                                         .code(kProjected, kUserDefined)
                                         .code(kCoordTrans, kLambert2SP)
                                         .code(kLinearUnits, 9001)
                                         .reals(kStdParallel1, {43.0})
                                         .reals(kStdParallel2, {45.5})
                                         .reals(kFalseOriginLong, {-120.5})
                                         .reals(kFalseOriginLat, {41.75})
                                         .reals(kFalseEasting, {400000.0})
                                         .reals(kFalseNorthing, {0.0});
    // The box runs from x0, y0 to x1, y1 in the system's own units.
    struct Case {
        const char *what;
        CrsDeclaration d;
        std::string system;  // for cs2cs
        double x0, y0, x1, y1;
        std::size_t most_points;  // on the ring, the closing point included
    };
    // Small tiles may put nothing on the ring but their four corners and the closing point, so at
    // most 5. The wide boxes bend and may take up to 4097 points, the closing point included. The
    // geographic tile goes to cs2cs as OGC:CRS84, whose longitude comes first, as the box's x
    // does.
    const std::vector<Case> cases = {
        {"a 1 km tile in UTM: straight enough for its corners alone", declared(projected(26910)), "EPSG:26910",
         492000, 4876000, 493000, 4877000, 5},
        {"a tile in Oregon Lambert feet", declared(projected(2994, 9002)), "EPSG:2994", 635589.01, 848886.45,
         638903.74, 852624.70, 5},
        {"thin1's Lambert, by its parameters", declared(thin_keys), kThinWkt, 635589.01, 848886.45, 638903.74,
         852624.70, 5},
        {"a whole UTM zone, whose edges bend", declared(projected(32611)), "EPSG:32611", 166000, 0, 834000, 9300000,
         4097},
        {"a wide Lambert box on WGS 84", declared(lambert_on_wgs84),
         wgs84_wkt("Lambert", "Lambert_Conformal_Conic_2SP",
                   {{"standard_parallel_1", 43},
                    {"standard_parallel_2", 45.5},
                    {"latitude_of_origin", 41.75},
                    {"central_meridian", -120.5},
                    {"false_easting", 400000},
                    {"false_northing", 0}}),
         -300000, 0, 900000, 800000, 4097},
        {"a south-oriented Transverse Mercator, whose axes point west and south",
         declared(tm_by_parameters(21, "", kSouthOrientedTM, 0)),
         wgs84_wkt("South-oriented", "Transverse_Mercator_South_Orientated",
                   {{"latitude_of_origin", 0},
                    {"central_meridian", 21},
                    {"scale_factor", 0.9996},
                    {"false_easting", 0},
                    {"false_northing", 0}},
                   ",AXIS[\"Westing\",WEST],AXIS[\"Southing\",SOUTH]"),
         -100000, 2000000, 100000, 3000000, 4097},
        {"a geographic tile", declared(GeoKeys().code(kModel, 2).code(kGeographic, 4326)), "OGC:CRS84", -123.1, 44.0,
         -123.0, 44.1, 5},
    };
    geo::Resolver resolver;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The box is given by its two opposite corners in the declaration's own units.
        const geo::Outline o = resolver.outline_in_wgs84(c.d, c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(o.placed()) << o.why;
        const std::vector<geo::LonLat> &ring = o.ring;
        // Four corners and the closing point are the least a ring can have.
        ASSERT_GE(ring.size(), 5u);
        EXPECT_LE(ring.size(), c.most_points);
        // Closed exactly: the last point is a copy of the first, not a point that lands near it.
        EXPECT_EQ(ring.front().lon, ring.back().lon);
        EXPECT_EQ(ring.front().lat, ring.back().lat);
        // A positive area means the ring runs counter-clockwise.
        EXPECT_GT(twice_signed_area(ring), 0) << "clockwise";
        // Corners and the middles of the edges, as cs2cs places them.
        const double xm = (c.x0 + c.x1) / 2, ym = (c.y0 + c.y1) / 2;
        // The four corners come first, in the ring's own order, then the middles of the south,
        // east, north and west edges; the k < 4 check below counts on the corners coming first.
        const std::vector<geo::Point> on_edges = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1},
                                                  {xm, c.y0},   {c.x1, ym},   {xm, c.y1},   {c.x0, ym}};
        // Every point goes to cs2cs in one run for the case's system.
        const std::vector<geo::LonLat> want = cs2cs_to_wgs84(c.system, on_edges);
        ASSERT_EQ(want.size(), on_edges.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(k);
            // Within some ten centimetres of the ring...
            EXPECT_LT(distance_to_ring(want[k], ring), 1.5e-6);
            if (k < 4) {
                // ...and a corner is a point of the ring itself, to a millimetre.
                double nearest = 1e9;
                for (const geo::LonLat &q : ring)
                    nearest = std::min(nearest, std::hypot(q.lon - want[k].lon, q.lat - want[k].lat));
                // 1e-8 degrees is about 1.1 mm at 111 km a degree.
                EXPECT_LT(nearest, 1e-8);
            }
        }
    }
}

// A geographic system may count longitudes from 0 to 360; the ring counts
// them from -180, as RFC 7946 has them.
TEST(CrsResolverPlacing, LongitudesPast180ComeBack) {
    // A geographic box from 200 to 200.5 degrees east; 200 - 360 = -160, and 200.5 - 360 = -159.5.
    geo::Resolver resolver;
    const geo::Outline o =
        resolver.outline_in_wgs84(declared(GeoKeys().code(kModel, 2).code(kGeographic, 4326)), 200, 44, 200.5, 44.5);
    ASSERT_TRUE(o.placed()) << o.why;
    // The ring starts at the south-west corner and runs east, north and west before closing.
    const double want[5][2] = {{-160, 44}, {-159.5, 44}, {-159.5, 44.5}, {-160, 44.5}, {-160, 44}};
    // No bend in a geographic box, so nothing but the corners and the closing point.
    ASSERT_EQ(o.ring.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(o.ring[k].lon, want[k][0], 1e-9);
        EXPECT_NEAR(o.ring[k].lat, want[k][1], 1e-9);
    }
}

// A geographic system counts in its own unit (95 grads of latitude are
// 85.5 degrees), which two spellings of one system share; a unit that
// rounds in degrees (a hundred grads come to 90.00000000000001) still
// reaches the pole, and no further.
TEST(CrsResolverPlacing, AGeographicSystemCountsInItsOwnUnit) {
    // WKT 1 for WGS 84 counted in the given unit; space, if given, goes before DATUM, so two
    // spellings of one system can be compared.
    const auto geographic = [](const std::string &unit, const std::string &factor, const std::string &space = "") {
        return wkt("GEOGCS[\"WGS 84 in " + unit + "\"," + space + "DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137," +
                   "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"" + unit + "\"," + factor + "]]");
    };
    // A degree written to nine digits, as older writers did.
    const double nine_digits = 0.017453293 * 180 / std::numbers::pi;
    // A grad of 0.015707963267948967 radians is 0.9 degrees: 95 grads come to 85.5, 96 to 86.4 and
    // 100 to 90.
    const struct {
        const char *what;
        CrsDeclaration d;
        double x0, y0, x1, y1;
        double west, south, east, north;  // the ring, in degrees
    } cases[] = {
        {"grads", geographic("grad", "0.015707963267948967"), 0, 95, 1, 96, 0, 85.5, 0.9, 86.4},
        {"the same grads spelt with a space, after them", geographic("grad", "0.015707963267948967", " "), 1, 95, 2,
         96, 0.9, 85.5, 1.8, 86.4},
        {"grads up to the pole", geographic("grad", "0.015707963267948967"), 0, 99, 1, 100, 0, 89.1, 0.9, 90},
        {"a degree to 15 digits, up to the pole", wkt(kWgs84Wkt), 0, 89, 1, 90, 0, 89, 1, 90},
        {"a degree to 9 digits, up to the pole", geographic("degree", "0.017453293"), 0, 89, 1, 90, 0,
         89 * nine_digits, nine_digits, 90},
        {"the whole Earth", wkt(kWgs84Wkt), -180, -90, 180, 90, -180, -90, 180, 90},
    };
    // The same resolver reads both spellings of grads, so each case's unit must come from its own
    // text.
    geo::Resolver resolver;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const geo::Outline o = resolver.outline_in_wgs84(c.d, c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(o.placed()) << o.why;
        const double want[5][2] = {
            {c.west, c.south}, {c.east, c.south}, {c.east, c.north}, {c.west, c.north}, {c.west, c.south}};
        ASSERT_EQ(o.ring.size(), 5u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_NEAR(o.ring[k].lon, want[k][0], 1e-9);
            EXPECT_NEAR(o.ring[k].lat, want[k][1], 1e-9);
            // Whatever the unit, no latitude on the ring goes past a pole.
            EXPECT_LE(std::fabs(o.ring[k].lat), 90);
        }
    }
}

// A projected tile across the antimeridian is a ring that goes on past it,
// not one across the Earth; one around a pole closes along the pole's
// latitude. Corners land where cs2cs puts them, a whole turn aside.
TEST(CrsResolverPlacing, RingsAcrossTheAntimeridianAndAroundAPole) {
    if (!have_cs2cs()) GTEST_SKIP() << "cs2cs missing (Debian package proj-bin)";
    // Four boxes of EPSG codes: one across longitude 180, two 1 km square with a pole inside, and
    // one on the antimeridian 1000 km from the South Pole.
    const struct {
        const char *what;
        int epsg;
        double x0, y0, x1, y1;
        double pole;  // the latitude the ring closes along, or 0
    } cases[] = {
        {"UTM zone 60N over longitude 180", 32660, 832000, 5000, 836000, 8000, 0},
        {"Antarctic polar stereographic around the South Pole", 3031, -500, -500, 500, 500, -90},
        {"Arctic polar stereographic around the North Pole", 3413, -500, -500, 500, 500, 90},
        {"Antarctic polar stereographic over longitude 180, off the pole", 3031, -500, -1001000, 500, -1000000, 0},
    };
    geo::Resolver resolver;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is declared by its EPSG code alone, in the code's own unit.
        const geo::Outline o = resolver.outline_in_wgs84(declared(projected(c.epsg)), c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(o.placed()) << o.why;
        const std::vector<geo::LonLat> &ring = o.ring;
        EXPECT_EQ(ring.front().lon, ring.back().lon);
        EXPECT_EQ(ring.front().lat, ring.back().lat);
        EXPECT_GT(twice_signed_area(ring), 0) << "clockwise";
        // The longitude bounds start at values any ring passes, the latitude bounds at the pole
        // opposite each.
        double west = 1e9, east = -1e9, south = 90, north = -90;
        for (std::size_t k = 0; k < ring.size(); ++k) {
            west = std::min(west, ring[k].lon), east = std::max(east, ring[k].lon);
            south = std::min(south, ring[k].lat), north = std::max(north, ring[k].lat);
            // Along the box's edges no step goes far; only the closing
            // along the pole's latitude may go round the Earth.
            if (k > 0 && (c.pole == 0 || ring[k].lat != c.pole || ring[k - 1].lat != c.pole)) {
                EXPECT_LT(std::fabs(ring[k].lon - ring[k - 1].lon), 30) << k;
            }
        }
        // The ring starts in [-180, 180) and may run on eastward past 180 rather than jump back to
        // -180.
        EXPECT_GE(west, -180);
        EXPECT_LT(west, 180);
        if (c.pole == 0) {
            // Across the antimeridian, east goes past 180, and the box of a few kilometres stays
            // under a degree wide.
            EXPECT_GT(east, 180);
            EXPECT_LT(east - west, 1);
        } else {
            // Around a pole the ring takes a whole turn of longitude and reaches the pole's
            // latitude exactly.
            EXPECT_NEAR(east - west, 360, 1e-9);
            EXPECT_EQ(c.pole < 0 ? south : north, c.pole);
        }
        // Only the corners are compared with cs2cs here.
        const std::vector<geo::Point> corners = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1}};
        const std::vector<geo::LonLat> want = cs2cs_to_wgs84("EPSG:" + std::to_string(c.epsg), corners);
        ASSERT_EQ(want.size(), corners.size());
        for (const geo::LonLat &w : want) {
            double nearest = 1e9;
            for (const geo::LonLat &q : ring)
                nearest = std::min(nearest, std::hypot(std::remainder(q.lon - w.lon, 360.0), q.lat - w.lat));
            EXPECT_LT(nearest, 1e-8) << w.lon << " " << w.lat;
        }
    }
}

// Boxes that cannot be placed say why, and are never given a ring.
TEST(CrsResolverPlacing, BoxesThatCannotBePlaced) {
    // Each case must fail with a reason containing says. A unit of 5.0174532925199433 radians is
    // about 287.5 degrees, so a latitude of 1 unit lies far past the pole; -360 to 360 is two
    // turns of longitude.
    const struct {
        const char *what;
        CrsDeclaration d;
        double x0, y0, x1, y1;
        const char *says;
    } cases[] = {
        {"no declaration", declared(std::vector<Bytes>{}), 0, 0, 1, 1, "declares no coordinate system"},
        {"an unresolvable declaration", declared(projected(12345)), 0, 0, 1, 1, "EPSG 12345"},
        {"projected numbers in a geographic system", declared(GeoKeys().code(kModel, 2).code(kGeographic, 4326)),
         500000, 4000000, 501000, 4001000, "outside the longitudes and latitudes"},
        {"a geographic box two turns wide", wkt(kWgs84Wkt), -360, 0, 360, 1, "outside the longitudes and latitudes"},
        {"a latitude of one unit past the pole, in a unit of 287 degrees",
         wkt("GEOGCS[\"big\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
             "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",5.0174532925199433]]"),
         0, 0, 3e-5, 1, "outside the longitudes and latitudes"},
        {"a box beyond where the projection reaches", declared(projected(32611)), 1e12, 1e12, 2e12, 2e12,
         "cannot place points"},
        {"a box upside down", declared(projected(32611)), 10, 10, 0, 0, "no finite extent"},
        {"a vertical system alone", wkt("VERT_CS[\"NAVD88 height\",VERT_DATUM[\"North American Vertical Datum 1988\","
                                        "2005],UNIT[\"metre\",1],AXIS[\"Up\",UP]]"),
         0, 0, 1, 1, "no horizontal part"},
    };
    // Declarations that do not resolve and boxes that do not fit go through the same
    // outline_in_wgs84 call.
    geo::Resolver resolver;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const geo::Outline o = resolver.outline_in_wgs84(c.d, c.x0, c.y0, c.x1, c.y1);
        // placed() is false, and why holds the reason that is checked.
        EXPECT_FALSE(o.placed());
        EXPECT_NE(o.why.find(c.says), std::string::npos) << o.why;
    }
}

// Points moved from one system into another, as cs2cs moves them.
TEST(CrsResolverPlacing, PointsMoveBetweenSystems) {
    if (!have_cs2cs()) GTEST_SKIP() << "cs2cs missing (Debian package proj-bin)";
    const std::vector<geo::Point> utm = {{492000, 4876000}, {493000, 4877000.5}};
    // cs2cs gets the two points by printf through a shell pipe and prints them with six decimals
    // in EPSG 2994's own unit, its name saying feet.
    const RunResult r = run({"/bin/sh", "-c",
                             "printf '492000 4876000\\n493000 4877000.5\\n' | /usr/bin/cs2cs -f %.6f EPSG:26910 "
                             "EPSG:2994"});
    ASSERT_EQ(r.status, 0);
    std::istringstream out(r.out);
    std::vector<geo::Point> want(2);
    double z = 0;
    // ASSERT inside the loop stops the test at the first line cs2cs did not give.
    for (geo::Point &p : want) ASSERT_TRUE(out >> p.x >> p.y >> z) << r.out;

    geo::Resolver resolver;
    // transform moves the points in place, so it works on a copy of utm.
    std::vector<geo::Point> moved = utm;
    std::string why;
    // The target is declared with 9002, the foot that EPSG 2994 already has, so it keeps its code,
    // as the names test shows.
    ASSERT_TRUE(resolver.transform(declared(projected(26910)), declared(projected(2994, 9002)), moved, &why)) << why;
    for (std::size_t k = 0; k < moved.size(); ++k) {
        // 0.003 ft is about 0.9 mm, well above the six decimals cs2cs prints.
        EXPECT_NEAR(moved[k].x, want[k].x, 0.003);  // feet
        EXPECT_NEAR(moved[k].y, want[k].y, 0.003);
    }
    // Into a system that cannot be resolved: the points stay as they were.
    moved = utm;
    EXPECT_FALSE(resolver.transform(declared(projected(26910)), declared(projected(12345)), moved, &why));
    EXPECT_NE(why.find("EPSG 12345"), std::string::npos) << why;
    // The second point's y, 4877000.5, comes back exactly, so a failed transform changes no point.
    EXPECT_EQ(moved[1].y, 4877000.5);
}

}  // namespace
