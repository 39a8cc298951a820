/*
 * Turns a LAS declaration's GeoKeys into PROJ systems. The keys are first written back into the
 * three GeoTIFF records, and libgeotiff's simple-tags reader normalises them (GTIFGetDefn).
 * Builder then makes a horizontal system from that definition, either by EPSG code from PROJ's
 * database or from the projection method, parameters, datum and ellipsoid. An optional vertical
 * part comes from VerticalCSTypeGeoKey or VerticalDatumGeoKey and is joined to the horizontal one
 * as a compound system. libgeotiff's error handler and Builder::fail write the same caller-owned
 * string, so a failure's reason is kept there instead of being printed.
 */
#include "geokey_crs.h"

#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <geo_tiffp.h>
#include <geokeys.h>
#include <geotiff.h>
#include <geovalues.h>
#include <proj_experimental.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string_view>

namespace geo {

namespace {

// The conversion factor that PROJ's calls take for the unit "degree": radians in one degree.
constexpr double kRadiansPerDegree = std::numbers::pi / 180;

// The three GeoTIFF records written again from the keys the reader
// resolved: libgeotiff reads them as a TIFF file's tags.
struct Records {
    // Four shorts of header, then four per key: id, location, count, and either the value itself
    // or an offset into one of the other two records.
    std::vector<unsigned short> directory;
    std::vector<double> doubles;
    std::string ascii;
};

// False when the values no longer fit the 16-bit counts and offsets of a
// directory, which only keys that share their values over and over can do.
bool write_records(const std::vector<kelvane::GeoKey> &keys, Records &r) {
    // Header: directory version 1, key revision 1.0, then the number of keys; with no keys the
    // directory is just these four shorts.
    r.directory = {1, 1, 0, static_cast<unsigned short>(keys.size())};
    for (const kelvane::GeoKey &k : keys) {
        // A key held in the directory itself has count 1 and its code as the value. A key kept
        // elsewhere gets its offset in the shared record: double keys of 3 and then 2 values get
        // offsets 0 and 3.
        std::size_t count = 1, value = k.code;
        if (k.location == kelvane::kGeoDoubleParamsRecord) {
            count = k.doubles.size();
            value = r.doubles.size();
            r.doubles.insert(r.doubles.end(), k.doubles.begin(), k.doubles.end());
        } else if (k.location == kelvane::kGeoAsciiParamsRecord) {
            count = k.text.size();
            value = r.ascii.size();
            // libgeotiff reads the text up to its first NUL: a NUL inside
            // a citation would cut off the texts of the keys after it.
            for (char ch : k.text) r.ascii += ch == '\0' ? ' ' : ch;
        }
        // Checked after appending, so `value` is where this key's values start; the casts below
        // are only reached once every number fits 16 bits.
        if (keys.size() > 65535 || count > 65535 || value > 65535) return false;
        for (std::size_t v : {std::size_t{k.id}, std::size_t{k.location}, count, value})
            r.directory.push_back(static_cast<unsigned short>(v));
    }
    // The records now hold every key, in the order the declaration lists them.
    return true;
}

// libgeotiff's complaints, kept as the reason instead of being printed.
void keep_geotiff_message(GTIF *gt, int level, const char *format, ...) GTIF_PRINT_FUNC_FORMAT(3, 4);
// The GTIF's user data is the caller's reason string. Only error-level messages are kept, only the
// first, and only up to 299 characters.
void keep_geotiff_message(GTIF *gt, int level, const char *format, ...) {
    auto *why = gt ? static_cast<std::string *>(GTIFGetUserData(gt)) : nullptr;
    if (!why || level != LIBGEOTIFF_ERROR || !why->empty()) return;
    char text[300];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
}

// libgeotiff's handles over the records, released together.
class Normalised {
public:
    // The tags must be set before GTIFNewWithMethodsEx reads them. `why` must outlive this object,
    // because libgeotiff's handler writes into it.
    Normalised(PJ_CONTEXT *ctx, Records &records, std::string &why) : tags_(ST_Create()), defn_(GTIFAllocDefn()) {
        ST_SetKey(tags_, kelvane::kGeoKeyDirectoryRecord, static_cast<int>(records.directory.size()), STT_SHORT,
                  records.directory.data());
        if (!records.doubles.empty())
            ST_SetKey(tags_, kelvane::kGeoDoubleParamsRecord, static_cast<int>(records.doubles.size()), STT_DOUBLE,
                      records.doubles.data());
        // Empty records are left unset, so libgeotiff sees no tag at all rather than an empty one.
        if (!records.ascii.empty()) ST_SetKey(tags_, kelvane::kGeoAsciiParamsRecord, 0, STT_ASCII, records.ascii.data());
        TIFFMethod methods;
        GTIFSetSimpleTagsMethods(&methods);
        gt_ = GTIFNewWithMethodsEx(tags_, &methods, keep_geotiff_message, &why);
        if (!gt_) {
            if (why.empty()) why = "libgeotiff cannot read the keys";
            return;
        }
        // libgeotiff's database lookups during normalisation then use the caller's PROJ context.
        GTIFAttachPROJContext(gt_, ctx);
        // GTIFGetDefn reports whether it found a definition; definition() hides the structure
        // otherwise.
        set_ = GTIFGetDefn(gt_, defn_) != 0;
    }
    // gt_ is null when construction stopped at the reader, so only it is checked. The definition
    // and tags always exist.
    ~Normalised() {
        if (gt_) GTIFFree(gt_);
        GTIFFreeDefn(defn_);
        ST_Destroy(tags_);
    }
    Normalised(const Normalised &) = delete;
    Normalised &operator=(const Normalised &) = delete;

    // Null when libgeotiff found no definition in the keys.
    const GTIFDefn *definition() const { return set_ ? defn_ : nullptr; }

private:
    ST_TIFF *tags_;
    GTIFDefn *defn_;
    GTIF *gt_ = nullptr;
    bool set_ = false;
};

// Codes go into reasons and PROJ lookups as plain decimal text.
std::string code_text(int code) { return std::to_string(code); }

// Relative tolerance of 1e-12 of a. 0.3048 against 0.3048006096 differs by 6.1e-7, well beyond
// 3e-13, so the two units are different. With a of 0, only equal values match.
bool same_factor(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::fabs(a); }

// A unit resolved for use in PROJ calls. An empty code makes the unit-altering calls pass no
// authority.
struct Unit {
    std::string name;
    double factor = 1;      // to metres, or to radians
    std::string code;       // EPSG code, empty for a unit of the keys' own
};

// Builds the parts of one system, keeping the first reason a part fails.
class Builder {
public:
    // Holds references to the declaration, PROJ's log text and the caller's reason, so it must not
    // outlive any of them.
    Builder(PJ_CONTEXT *ctx, const kelvane::CrsDeclaration &d, const std::string &proj_log, std::string &why)
        : ctx_(ctx), d_(d), proj_log_(proj_log), why_(why) {}

    // Without a usable model key, the kind of system is inferred from the other keys. A projection
    // or projected code makes it projected; a geographic code, a datum or a semi-major axis makes
    // it geographic.
    Pj horizontal(const GTIFDefn &g) {
        short model = g.Model;
        // 0 is GeoTIFF's "undefined", as good as no key.
        if (model == KvUserDefined || model == 0) {
            // Keys without GTModelTypeGeoKey still name a kind of system.
            if (g.PCS != KvUserDefined || g.ProjCode != KvUserDefined || g.CTProjection != KvUserDefined)
                model = ModelTypeProjected;
            else if (g.GCS != KvUserDefined || g.Datum != KvUserDefined || g.SemiMajor > 0)
                model = ModelTypeGeographic;
            else
                model = KvUserDefined;
        }
        // A geocentric model, or a model still unknown after inference, fails with its own reason.
        switch (model) {
        case ModelTypeProjected: return projected(g);
        case ModelTypeGeographic: return geographic(g, true);
        case ModelTypeGeocentric: return fail("the keys declare a geocentric system (GTModelTypeGeoKey 3)");
        case KvUserDefined: return fail("the keys name no projected or geographic system");
        default: return fail("GTModelTypeGeoKey " + code_text(model) + " names no kind of system");
        }
    }

    // The vertical part: none without VerticalCSTypeGeoKey or
    // VerticalDatumGeoKey; *failed where the keys name one PROJ cannot
    // build.
    Pj vertical(bool *failed) {
        // Only keys held in the directory count here; a key stored in another record is treated as
        // absent.
        const kelvane::GeoKey *system = code_key(VerticalCSTypeGeoKey);
        const kelvane::GeoKey *datum = code_key(VerticalDatumGeoKey);
        // A datum of KvUserDefined alone counts as no vertical part, and that is not a failure.
        if ((!system || system->code == 0) && (!datum || datum->code == 0 || datum->code == KvUserDefined))
            return nullptr;
        Pj v;
        // VerticalCSTypeGeoKey wins over the datum whenever it names a code.
        if (system && system->code != 0 && system->code != KvUserDefined) {
            v = from_database(system->code, PJ_CATEGORY_CRS, "VerticalCSTypeGeoKey");
            if (v && proj_get_type(v.get()) != PJ_TYPE_VERTICAL_CRS)
                v = fail("VerticalCSTypeGeoKey names EPSG " + code_text(system->code) + ", which is no vertical system");
        } else if (datum && datum->code != 0 && datum->code != KvUserDefined) {
            Pj frame = from_database(datum->code, PJ_CATEGORY_DATUM, "VerticalDatumGeoKey");
            if (frame && proj_get_type(frame.get()) != PJ_TYPE_VERTICAL_REFERENCE_FRAME)
                frame = fail("VerticalDatumGeoKey names EPSG " + code_text(datum->code) + ", which is no vertical datum");
            // VerticalUnitsGeoKey, or metres without it, gives the unit of a system built from the
            // datum alone.
            std::optional<Unit> unit = frame ? linear_unit_of(VerticalUnitsGeoKey) : std::nullopt;
            if (unit) {
                const std::string datum_code = code_text(datum->code);
                v.reset(proj_create_vertical_crs_ex(ctx_, proj_get_name(frame.get()), proj_get_name(frame.get()), "EPSG",
                                                    datum_code.c_str(), unit->name.c_str(), unit->factor, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr));
                // fail's return is dropped on purpose: v is already null, so *failed is set below.
                if (!v) fail("PROJ cannot build the vertical system of VerticalDatumGeoKey " + datum_code);
            }
        } else {
            v = fail("VerticalCSTypeGeoKey is user-defined, without a VerticalDatumGeoKey");
        }
        if (v) v = with_linear_unit(std::move(v), VerticalUnitsGeoKey);
        *failed = !v;
        return v;
    }

private:
    // Keeps only the first reason and returns null, so callers can write `return fail(...)`.
    Pj fail(const std::string &why) {
        if (why_.empty()) why_ = why;
        return nullptr;
    }

    // A key that holds a code in itself, or null.
    const kelvane::GeoKey *code_key(int id) const {
        // Location 0 means the value sits in the directory; keys stored in the doubles or text
        // records are not code keys.
        const kelvane::GeoKey *k = d_.key(static_cast<std::uint16_t>(id));
        return k && k->location == 0 ? k : nullptr;
    }

    Pj from_database(int code, PJ_CATEGORY category, const char *key) {
        const std::string text = code_text(code);
        // Lookup in the EPSG authority only, without PROJ's alternative grid names.
        Pj object(proj_create_from_database(ctx_, "EPSG", text.c_str(), category, 0, nullptr));
        if (!object) return fail(std::string(key) + " names EPSG " + text + ", which PROJ's database does not hold");
        return object;
    }

    std::optional<Unit> unit_from_database(int code, const char *kind, const char *key) {
        const std::string text = code_text(code);
        const char *name = nullptr, *category = nullptr;
        double factor = 0;
        // The database entry must be of the requested kind and have a positive, finite factor. A
        // linear key naming the degree (9102) therefore fails as "no linear unit".
        if (!proj_uom_get_info_from_database(ctx_, "EPSG", text.c_str(), &name, &factor, &category) || !name ||
            !category || std::string_view(category) != kind || !(factor > 0) || !std::isfinite(factor)) {
            fail(std::string(key) + " names EPSG " + text + ", which is no " + kind + " unit in PROJ's database");
            return std::nullopt;
        }
        return Unit{name, factor, text};
    }

    // The unit a key gives, metres without the key.
    std::optional<Unit> linear_unit_of(int id) {
        const kelvane::GeoKey *k = code_key(id);
        // An absent or user-defined key means metres, EPSG 9001.
        if (!k || k->code == KvUserDefined) return Unit{"metre", 1, "9001"};
        return unit_from_database(k->code, "linear", id == VerticalUnitsGeoKey ? "VerticalUnitsGeoKey"
                                                                                : "ProjLinearUnitsGeoKey");
    }

    // The unit of a system's first axis.
    std::optional<double> axis_factor(const PJ *crs) {
        // Only the first axis is read. It gives null where PROJ yields no coordinate system or no
        // axis information.
        Pj cs(proj_crs_get_coordinate_system(ctx_, crs));
        double factor = 0;
        if (!cs || !proj_cs_get_axis_info(ctx_, cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr,
                                          nullptr))
            return std::nullopt;
        return factor;
    }

    // The system in the unit that the key gives, where it gives one.
    Pj with_linear_unit(Pj crs, int id) {
        // Without the key, the system keeps the unit it already has.
        if (!code_key(id)) return crs;
        const std::optional<Unit> unit = linear_unit_of(id);
        if (!unit) return nullptr;
        const std::optional<double> factor = axis_factor(crs.get());
        // Matching factors mean no change. A system in metres with a key naming the foot (0.3048)
        // is altered below.
        if (factor && same_factor(*factor, unit->factor)) return crs;
        // The unit's code is passed as an EPSG code only when it came from the database.
        Pj altered(proj_crs_alter_cs_linear_unit(ctx_, crs.get(), unit->name.c_str(), unit->factor,
                                                 unit->code.empty() ? nullptr : "EPSG",
                                                 unit->code.empty() ? nullptr : unit->code.c_str()));
        if (!altered) return fail("PROJ cannot give the system the unit of the keys");
        return altered;
    }

    // The linear unit of a projected system as libgeotiff normalised it.
    std::optional<Unit> projected_unit(const GTIFDefn &g) {
        // A unit without a code is named "metre" only when its size is exactly one metre; any
        // other size is "unknown".
        if (g.UOMLength != KvUserDefined) return unit_from_database(g.UOMLength, "linear", "ProjLinearUnitsGeoKey");
        if (!(g.UOMLengthInMeters > 0) || !std::isfinite(g.UOMLengthInMeters)) {
            fail("the keys give no usable size of their linear unit");
            return std::nullopt;
        }
        return Unit{g.UOMLengthInMeters == 1 ? "metre" : "unknown", g.UOMLengthInMeters, {}};
    }

    // An EPSG projected code wins. Otherwise the system is built from its conversion, its base
    // geographic system (in degrees), the linear unit and a 2D Cartesian system, in that order,
    // stopping at the first part that fails.
    Pj projected(const GTIFDefn &g) {
        if (g.PCS != KvUserDefined) {
            Pj crs = from_database(g.PCS, PJ_CATEGORY_CRS, "ProjectedCSTypeGeoKey");
            if (crs && proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS)
                return fail("ProjectedCSTypeGeoKey names EPSG " + code_text(g.PCS) + ", which is no projected system");
            return crs ? with_linear_unit(std::move(crs), ProjLinearUnitsGeoKey) : nullptr;
        }
        Pj conversion = g.ProjCode != KvUserDefined ? conversion_from_database(g.ProjCode) : conversion_of(g);
        if (!conversion) return nullptr;
        Pj base = geographic(g, false);
        const std::optional<Unit> unit = base ? projected_unit(g) : std::nullopt;
        if (!unit) return nullptr;
        // The south-oriented Transverse Mercator counts west and south.
        const PJ_CARTESIAN_CS_2D_TYPE axes = g.ProjCode == KvUserDefined && g.CTProjection == CT_TransvMercator_SouthOriented
                                                 ? PJ_CART2D_WESTING_SOUTHING
                                                 : PJ_CART2D_EASTING_NORTHING;
        Pj cs(proj_create_cartesian_2D_cs(ctx_, axes, unit->name.c_str(), unit->factor));
        // Without a citation, a projection of the database's gives the
        // name the database would give the pair ("WGS 84 / UTM zone 12N").
        std::string name = d_.citation();
        if (name.empty() && g.ProjCode != KvUserDefined)
            name = std::string(proj_get_name(base.get())) + " / " + proj_get_name(conversion.get());
        Pj crs(cs ? proj_create_projected_crs(ctx_, name.empty() ? "unknown" : name.c_str(), base.get(),
                                              conversion.get(), cs.get())
                  : nullptr);
        if (!crs) return fail("PROJ cannot build the projected system of the keys");
        // PROJ builds some systems it cannot compute with.
        if (!proj_as_proj_string(ctx_, crs.get(), PJ_PROJ_5, nullptr))
            return fail("PROJ cannot compute with the projection of the keys" + last_message());
        return crs;
    }

    // The code must name a conversion; another kind of operation fails with its own reason.
    Pj conversion_from_database(int code) {
        Pj c = from_database(code, PJ_CATEGORY_COORDINATE_OPERATION, "ProjectionGeoKey");
        if (c && proj_get_type(c.get()) != PJ_TYPE_CONVERSION)
            return fail("ProjectionGeoKey names EPSG " + code_text(code) + ", which is no projection");
        return c;
    }

    // A projection given by its method (ProjCoordTransGeoKey) and
    // parameters, as libgeotiff normalised them: angles in degrees,
    // lengths in metres.
    Pj conversion_of(const GTIFDefn &g) {
        if (g.CTProjection == KvUserDefined) return fail("the keys name a projected system without its projection");
        // PROJ takes a NaN or an infinity as a parameter and computes as if
        // it were 0: no tile is placed by such a projection.
        for (int k = 0; k < g.nParms && k < MAX_GTIF_PROJPARMS; ++k)
            if (!std::isfinite(g.ProjParm[k])) return fail("a parameter of the keys' projection is not a finite number");
        auto value = [&g](std::initializer_list<int> ids, double otherwise) {
            for (int id : ids)
                for (int k = 0; k < g.nParms && k < MAX_GTIF_PROJPARMS; ++k)
                    if (g.ProjParmId[k] == id) return g.ProjParm[k];
            return otherwise;
        };
        // The NaN default marks a missing key. This works because the loop above has already
        // rejected any NaN value.
        auto has = [&value](int id) { return !std::isnan(value({id}, std::nan(""))); };
        const double lat = value({ProjNatOriginLatGeoKey, ProjFalseOriginLatGeoKey, ProjCenterLatGeoKey}, 0);
        const double lon = value({ProjNatOriginLongGeoKey, ProjFalseOriginLongGeoKey, ProjCenterLongGeoKey,
                                  ProjStraightVertPoleLongGeoKey},
                                 0);
        const double k = value({ProjScaleAtNatOriginGeoKey, ProjScaleAtCenterGeoKey}, 1);
        const double fe = value({ProjFalseEastingGeoKey, ProjFalseOriginEastingGeoKey, ProjCenterEastingGeoKey}, 0);
        const double fn = value({ProjFalseNorthingGeoKey, ProjFalseOriginNorthingGeoKey, ProjCenterNorthingGeoKey}, 0);
        const double sp1 = value({ProjStdParallel1GeoKey}, 0), sp2 = value({ProjStdParallel2GeoKey}, 0);
        // The rectified grid angle defaults to 90 and the azimuth to 0.
        const double azimuth = value({ProjAzimuthAngleGeoKey}, 0), skew = value({ProjRectifiedGridAngleGeoKey}, 90);
        const char *deg = "degree", *m = "metre";
        // Angles are given in degrees with this factor and lengths in metres with factor 1, as
        // libgeotiff normalised them.
        const double r = kRadiansPerDegree;
        PJ_CONTEXT *c = ctx_;
        PJ *p = nullptr;
        switch (g.CTProjection) {
        case CT_TransverseMercator: p = proj_create_conversion_transverse_mercator(c, lat, lon, k, fe, fn, deg, r, m, 1); break;
        case CT_TransvMercator_SouthOriented: {
            // By the database's method and parameters: PROJ's shortcut for
            // this method names its false easting in a way it cannot use.
            // (PROJ computes this method only without a false easting or
            // northing, as the database's systems have them.)
            const PJ_PARAM_DESCRIPTION parameters[] = {
                {"Latitude of natural origin", "EPSG", "8801", lat, deg, r, PJ_UT_ANGULAR},
                {"Longitude of natural origin", "EPSG", "8802", lon, deg, r, PJ_UT_ANGULAR},
                {"Scale factor at natural origin", "EPSG", "8805", k, "unity", 1, PJ_UT_SCALE},
                {"False easting", "EPSG", "8806", fe, m, 1, PJ_UT_LINEAR},
                {"False northing", "EPSG", "8807", fn, m, 1, PJ_UT_LINEAR}};
            p = proj_create_conversion(c, "unknown", nullptr, nullptr, "Transverse Mercator (South Orientated)", "EPSG",
                                       "9808", 5, parameters);
            break;
        }
        case CT_LambertConfConic_1SP: p = proj_create_conversion_lambert_conic_conformal_1sp(c, lat, lon, k, fe, fn, deg, r, m, 1); break;
        case CT_LambertConfConic_2SP:
            p = proj_create_conversion_lambert_conic_conformal_2sp(c, lat, lon, sp1, sp2, fe, fn, deg, r, m, 1);
            break;
        case CT_AlbersEqualArea: p = proj_create_conversion_albers_equal_area(c, lat, lon, sp1, sp2, fe, fn, deg, r, m, 1); break;
        case CT_EquidistantConic: p = proj_create_conversion_equidistant_conic(c, lat, lon, sp1, sp2, fe, fn, deg, r, m, 1); break;
        // With ProjStdParallel1GeoKey present, sp1 becomes the standard parallel of variant B and
        // the origin latitude and scale are not used.
        case CT_Mercator:
            // A standard parallel makes it the variant that has one.
            p = has(ProjStdParallel1GeoKey) ? proj_create_conversion_mercator_variant_b(c, sp1, lon, fe, fn, deg, r, m, 1)
                                            : proj_create_conversion_mercator_variant_a(c, lat, lon, k, fe, fn, deg, r, m, 1);
            break;
        case CT_ObliqueStereographic: p = proj_create_conversion_oblique_stereographic(c, lat, lon, k, fe, fn, deg, r, m, 1); break;
        case CT_Stereographic: p = proj_create_conversion_stereographic(c, lat, lon, k, fe, fn, deg, r, m, 1); break;
        // Exactly ±90 gives variant A with its scale. Any other latitude, such as 71, becomes
        // variant B's standard parallel, and k is not used.
        case CT_PolarStereographic:
            // At a pole the latitude is the origin's; elsewhere it is the
            // standard parallel of the variant without a scale.
            p = std::fabs(lat) == 90 ? proj_create_conversion_polar_stereographic_variant_a(c, lat, lon, k, fe, fn, deg, r, m, 1)
                                     : proj_create_conversion_polar_stereographic_variant_b(c, lat, lon, fe, fn, deg, r, m, 1);
            break;
        case CT_ObliqueMercator:
            p = proj_create_conversion_hotine_oblique_mercator_variant_a(c, lat, lon, azimuth, skew, k, fe, fn, deg, r, m, 1);
            break;
        case CT_HotineObliqueMercatorAzimuthCenter:
            p = proj_create_conversion_hotine_oblique_mercator_variant_b(c, lat, lon, azimuth, skew, k, fe, fn, deg, r, m, 1);
            break;
        case CT_ObliqueMercator_Laborde:
            p = proj_create_conversion_laborde_oblique_mercator(c, lat, lon, azimuth, k, fe, fn, deg, r, m, 1);
            break;
        case CT_CassiniSoldner: p = proj_create_conversion_cassini_soldner(c, lat, lon, fe, fn, deg, r, m, 1); break;
        case CT_Polyconic: p = proj_create_conversion_american_polyconic(c, lat, lon, fe, fn, deg, r, m, 1); break;
        case CT_AzimuthalEquidistant: p = proj_create_conversion_azimuthal_equidistant(c, lat, lon, fe, fn, deg, r, m, 1); break;
        case CT_LambertAzimEqualArea: p = proj_create_conversion_lambert_azimuthal_equal_area(c, lat, lon, fe, fn, deg, r, m, 1); break;
        case CT_Gnomonic: p = proj_create_conversion_gnomonic(c, lat, lon, fe, fn, deg, r, m, 1); break;
        case CT_Orthographic: p = proj_create_conversion_orthographic(c, lat, lon, fe, fn, deg, r, m, 1); break;
        case CT_NewZealandMapGrid: p = proj_create_conversion_new_zealand_mapping_grid(c, lat, lon, fe, fn, deg, r, m, 1); break;
        // Miller cylindrical takes only the central longitude with false easting and northing.
        case CT_MillerCylindrical: p = proj_create_conversion_miller_cylindrical(c, lon, fe, fn, deg, r, m, 1); break;
        // Here the standard parallel is sp1; the origin latitude read above is not used.
        case CT_Equirectangular: p = proj_create_conversion_equidistant_cylindrical(c, sp1, lon, fe, fn, deg, r, m, 1); break;
        case CT_CylindricalEqualArea: p = proj_create_conversion_lambert_cylindrical_equal_area(c, sp1, lon, fe, fn, deg, r, m, 1); break;
        case CT_Robinson: p = proj_create_conversion_robinson(c, lon, fe, fn, deg, r, m, 1); break;
        case CT_Sinusoidal: p = proj_create_conversion_sinusoidal(c, lon, fe, fn, deg, r, m, 1); break;
        case CT_VanDerGrinten: p = proj_create_conversion_van_der_grinten(c, lon, fe, fn, deg, r, m, 1); break;
        // Any method not listed fails rather than being guessed.
        default:
            return fail("ProjCoordTransGeoKey " + code_text(g.CTProjection) + " names a projection method PROJ is not given");
        }
        // PROJ can still refuse a listed method for its values.
        if (!p) return fail("PROJ cannot build the projection of the keys");
        return Pj(p);
    }

    // The geographic system of the keys: by its code, else from its datum
    // and ellipsoid. Only a geographic system of its own (model) gives the
    // unit of the coordinates; under a projection the angles are degrees.
    Pj geographic(const GTIFDefn &g, bool model) {
        std::optional<Unit> angle = Unit{"degree", kRadiansPerDegree, "9102"};
        if (model && g.UOMAngle != KvUserDefined) angle = unit_from_database(g.UOMAngle, "angular", "GeogAngularUnitsGeoKey");
        if (!angle) return nullptr;
        // The database path: a 2D geographic code, converted to the key's angular unit when its
        // factor differs (for example a grad against a degree).
        if (g.GCS != KvUserDefined) {
            Pj crs = from_database(g.GCS, PJ_CATEGORY_CRS, "GeographicTypeGeoKey");
            if (crs && proj_get_type(crs.get()) != PJ_TYPE_GEOGRAPHIC_2D_CRS)
                return fail("GeographicTypeGeoKey names EPSG " + code_text(g.GCS) + ", which is no geographic system");
            if (!crs || !model) return crs;
            const std::optional<double> factor = axis_factor(crs.get());
            if (factor && same_factor(*factor, angle->factor)) return crs;
            Pj altered(proj_crs_alter_cs_angular_unit(ctx_, crs.get(), angle->name.c_str(), angle->factor, "EPSG",
                                                      angle->code.c_str()));
            if (!altered) return fail("PROJ cannot give the geographic system the angular unit of the keys");
            return altered;
        }
        // Latitude first, in the angular unit chosen above.
        Pj cs(proj_create_ellipsoidal_2D_cs(ctx_, PJ_ELLPS2D_LATITUDE_LONGITUDE, angle->name.c_str(), angle->factor));
        if (!cs) return fail("PROJ cannot build an ellipsoidal coordinate system");
        std::string name;
        // The name is the citation up to its first '|', or the whole citation when there is none.
        if (const kelvane::GeoKey *k = d_.key(GeogCitationGeoKey)) name = k->text.substr(0, k->text.find('|'));
        if (name.empty()) name = "unknown";
        Pj datum;
        // A datum from the database is kept only when its ellipsoid matches the keys' axes.
        // Otherwise, or when PROJ cannot build the system, a datum of the keys' own is built
        // below.
        if (g.Datum != KvUserDefined) {
            datum = from_database(g.Datum, PJ_CATEGORY_DATUM, "GeogGeodeticDatumGeoKey");
            if (!datum) return nullptr;
            Pj crs(proj_create_geographic_crs_from_datum(ctx_, name.c_str(), datum.get(), cs.get()));
            // Ellipsoid keys that give other axes than the datum's make a
            // datum of their own.
            if (crs && same_ellipsoid(crs.get(), g)) return crs;
        }
        // The datum needs a positive, finite semi-major axis and a positive semi-minor axis no
        // larger than it; NaN fails the comparisons.
        if (!(g.SemiMajor > 0) || !(g.SemiMinor > 0) || !std::isfinite(g.SemiMajor) || g.SemiMinor > g.SemiMajor)
            return fail("the keys give no usable ellipsoid for their datum");
        if (!std::isfinite(g.PMLongToGreenwich)) return fail("the keys' prime meridian is not a finite number");
        // a / (a − b), with 0 for a sphere. a = 6378137 and b = 6356752.314245 give about 298.257.
        const double inverse_flattening = g.SemiMinor == g.SemiMajor ? 0 : g.SemiMajor / (g.SemiMajor - g.SemiMinor);
        // A database datum that fell through keeps its name with " (other ellipsoid)" added.
        const std::string datum_name = datum ? std::string(proj_get_name(datum.get())) + " (other ellipsoid)" : "unknown";
        Pj crs(proj_create_geographic_crs(ctx_, name.c_str(), datum_name.c_str(), "unknown", g.SemiMajor,
                                          inverse_flattening, g.PMLongToGreenwich == 0 ? "Greenwich" : "unknown",
                                          g.PMLongToGreenwich, "degree", kRadiansPerDegree, cs.get()));
        if (!crs) return fail("PROJ cannot build the geographic system of the keys");
        return crs;
    }

    // Both semi-axes must lie within 1e-9 of a of the keys' values: about 6.4 mm for a = 6378137.
    // False where PROJ gives no ellipsoid parameters.
    bool same_ellipsoid(const PJ *crs, const GTIFDefn &g) {
        Pj ellipsoid(proj_get_ellipsoid(ctx_, crs));
        double a = 0, b = 0, rf = 0;
        int computed = 0;
        if (!ellipsoid || !proj_ellipsoid_get_parameters(ctx_, ellipsoid.get(), &a, &b, &computed, &rf)) return false;
        return std::fabs(a - g.SemiMajor) <= 1e-9 * a && std::fabs(b - g.SemiMinor) <= 1e-9 * a;
    }

    // PROJ's last complaint, as the end of a reason.
    std::string last_message() const { return proj_log_.empty() ? "" : ": " + proj_log_; }

    // Borrowed, not owned; the caller's objects must outlive the Builder.
    PJ_CONTEXT *ctx_;
    const kelvane::CrsDeclaration &d_;
    const std::string &proj_log_;
    std::string &why_;
};

}  // namespace

// Order: write the records, normalise them with libgeotiff, build the horizontal part, then the
// vertical one, then join them. Each step that fails returns with s.why set and s.whole null.
GeoKeySystem system_from_geokeys(PJ_CONTEXT *ctx, const kelvane::CrsDeclaration &d, const std::string &proj_log) {
    GeoKeySystem s;
    Records records;
    // Nothing is handed to libgeotiff once the values cannot be encoded.
    if (!write_records(d.keys, records)) {
        s.why = "the keys' values do not fit one key directory";
        return s;
    }
    // Messages from libgeotiff go straight into s.why.
    Normalised normalised(ctx, records, s.why);
    const GTIFDefn *g = normalised.definition();
    // A reason from libgeotiff's handler takes precedence over the generic one.
    if (!g) {
        if (s.why.empty()) s.why = "libgeotiff finds no coordinate system in the keys";
        return s;
    }
    // The Builder writes its first failure into s.why as well.
    Builder build(ctx, d, proj_log, s.why);
    s.horizontal = build.horizontal(*g);
    bool vertical_failed = false;
    Pj vertical = build.vertical(&vertical_failed);
    // s.horizontal may be set while s.whole stays null, when only the vertical part failed.
    if (!s.horizontal || vertical_failed) return s;
    if (!vertical) {
        // A clone, so whole and horizontal are separate objects.
        s.whole.reset(proj_clone(ctx, s.horizontal.get()));
    } else {
        // The compound name joins the two parts' names with " + ".
        const std::string name = std::string(proj_get_name(s.horizontal.get())) + " + " + proj_get_name(vertical.get());
        s.whole.reset(proj_create_compound_crs(ctx, name.c_str(), s.horizontal.get(), vertical.get()));
        if (!s.whole) s.why = "PROJ cannot join the horizontal and vertical systems of the keys";
    }
    return s;
}

}  // namespace geo
