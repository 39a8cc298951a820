// Variable-length records that declare a coordinate system, written by the
// tests themselves: a VLR's 54-byte header and payload, and the three GeoTIFF
// records (key directory, doubles, ASCII) of a set of keys.
#ifndef ZANDREL_GEOKEY_WRITER_H
#define ZANDREL_GEOKEY_WRITER_H

#include "test_support.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline void put_u16(Bytes &b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

// A VLR: reserved, user id (16 bytes, NUL-padded), record id, payload
// length, description (32 bytes), payload. length_field, where given, is
// written instead of the payload's true length.
inline Bytes vlr_record(const std::string &user, std::uint16_t record_id, const Bytes &payload,
                        long length_field = -1) {
    Bytes b(2, 0);
    Bytes user_bytes(16, 0);
    std::memcpy(user_bytes.data(), user.data(), std::min<std::size_t>(user.size(), 16));
    b.insert(b.end(), user_bytes.begin(), user_bytes.end());
    put_u16(b, record_id);
    put_u16(b, static_cast<std::uint16_t>(length_field >= 0 ? length_field : static_cast<long>(payload.size())));
    b.resize(b.size() + 32, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// GeoKeys as a writer lays them out: each key's value in the key itself, in
// the doubles or in the ASCII text (with its '|' terminator).
struct GeoKeys {
    struct Entry {
        std::uint16_t id, location, count, value;
    };
    std::vector<Entry> entries;
    std::vector<double> doubles;
    std::string ascii;

    GeoKeys &code(std::uint16_t id, std::uint16_t value) {
        entries.push_back({id, 0, 1, value});
        return *this;
    }
    GeoKeys &reals(std::uint16_t id, const std::vector<double> &values) {
        entries.push_back({id, 34736, static_cast<std::uint16_t>(values.size()), static_cast<std::uint16_t>(doubles.size())});
        doubles.insert(doubles.end(), values.begin(), values.end());
        return *this;
    }
    GeoKeys &text(std::uint16_t id, const std::string &value) {
        const std::string stored = value + "|";
        entries.push_back({id, 34737, static_cast<std::uint16_t>(stored.size()), static_cast<std::uint16_t>(ascii.size())});
        ascii += stored;
        return *this;
    }
    // A key written as given, whatever it refers to.
    GeoKeys &raw(std::uint16_t id, std::uint16_t location, std::uint16_t count, std::uint16_t value) {
        entries.push_back({id, location, count, value});
        return *this;
    }

    // The directory's payload: version 1.1.0, the key count (or key_count
    // where given), then the keys.
    Bytes directory(long key_count = -1) const {
        Bytes b;
        put_u16(b, 1);
        put_u16(b, 1);
        put_u16(b, 0);
        put_u16(b, static_cast<std::uint16_t>(key_count >= 0 ? key_count : static_cast<long>(entries.size())));
        for (const Entry &e : entries) {
            put_u16(b, e.id);
            put_u16(b, e.location);
            put_u16(b, e.count);
            put_u16(b, e.value);
        }
        return b;
    }
    Bytes double_payload() const {
        Bytes b(doubles.size() * 8);
        if (!b.empty()) std::memcpy(b.data(), doubles.data(), b.size());
        return b;
    }

    // The projection records: the directory, then the doubles and the ASCII
    // text where there are any.
    std::vector<Bytes> records() const {
        std::vector<Bytes> r = {vlr_record("LASF_Projection", 34735, directory())};
        if (!doubles.empty()) r.push_back(vlr_record("LASF_Projection", 34736, double_payload()));
        if (!ascii.empty()) r.push_back(vlr_record("LASF_Projection", 34737, text_bytes(ascii)));
        return r;
    }
};

// A projected system as writers store one: model type, raster type, the
// citation, angular units, the EPSG code and linear units.
inline GeoKeys projected(std::uint16_t epsg, std::uint16_t units = 9001, const std::string &citation = "a citation") {
    GeoKeys k;
    k.code(1024, 1).code(1025, 1).text(1026, citation).code(2054, 9102).code(3072, epsg).code(3076, units);
    return k;
}

// GeoKey ids and codes, by GeoTIFF's names.
constexpr std::uint16_t kModel = 1024, kGeographic = 2048, kGeogCitation = 2049, kGeodeticDatum = 2050,
                        kSemiMajor = 2057, kInverseFlattening = 2059, kProjected = 3072, kProjection = 3074,
                        kCoordTrans = 3075, kLinearUnits = 3076, kStdParallel1 = 3078, kStdParallel2 = 3079,
                        kNatOriginLong = 3080, kNatOriginLat = 3081, kFalseEasting = 3082, kFalseNorthing = 3083,
                        kFalseOriginLong = 3084, kFalseOriginLat = 3085, kScale = 3092, kVerticalSystem = 4096,
                        kVerticalUnits = 4099;
constexpr std::uint16_t kUserDefined = 32767, kTransverseMercator = 1, kLambert2SP = 8, kSouthOrientedTM = 27;

// A Transverse Mercator by its parameters, as a writer that knows no codes
// stores one: UTM's scale, and its false easting unless another is given,
// on the given meridian, by the given method (ProjCoordTransGeoKey), on
// WGS 84 unless another geographic system is given.
inline GeoKeys tm_by_parameters(double meridian, const std::string &citation, std::uint16_t method = kTransverseMercator,
                         double false_easting = 500000, std::uint16_t geographic = 4326) {
    GeoKeys k;
    k.code(kModel, 1).text(1026, citation).code(kGeographic, geographic).code(kProjected, kUserDefined)
        .code(kCoordTrans, method).code(kLinearUnits, 9001).reals(kNatOriginLat, {0.0})
        .reals(kNatOriginLong, {meridian}).reals(kScale, {0.9996}).reals(kFalseEasting, {false_easting})
        .reals(kFalseNorthing, {0.0});
    return k;
}

// UTM in the northern hemisphere, zone 11 on meridian -117.
inline GeoKeys utm_by_parameters(int zone, const std::string &citation) { return tm_by_parameters(zone * 6.0 - 183, citation); }

// A projected system on WGS 84 in WKT 1, as older writers put it in record
// 2112: its name, projection, parameters (metres, degrees) and anything
// after its unit.
inline std::string wgs84_wkt(const std::string &name, const std::string &projection,
                      const std::vector<std::pair<std::string, double>> &parameters, const std::string &after = "") {
    std::ostringstream s;
    s << "PROJCS[\"" << name << "\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      << "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"" << projection << "\"]";
    for (const auto &[parameter, value] : parameters) s << ",PARAMETER[\"" << parameter << "\"," << value << "]";
    s << ",UNIT[\"metre\",1]" << after << "]";
    return s.str();
}

inline std::string utm_wkt(int zone) {
    return wgs84_wkt("WGS 84 / UTM zone " + std::to_string(zone) + "N", "Transverse_Mercator",
                     {{"latitude_of_origin", 0},
                      {"central_meridian", zone * 6 - 183},
                      {"scale_factor", 0.9996},
                      {"false_easting", 500000},
                      {"false_northing", 0}});
}

// The keys of thin1 and thin2 (real files) written out as WKT, for cs2cs:
// Lambert on NAD83(HARN) in feet, whose false easting the keys give as
// 400,000 feet.
inline const std::string kThinWkt =
    "PROJCS[\"thin\",GEOGCS[\"NAD83(HARN)\",DATUM[\"NAD83_High_Accuracy_Reference_Network\",SPHEROID["
    "\"GRS 1980\",6378137,298.257222101],AUTHORITY[\"EPSG\",\"6152\"]],PRIMEM[\"Greenwich\",0],UNIT["
    "\"degree\",0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER["
    "\"standard_parallel_1\",43],PARAMETER[\"standard_parallel_2\",45.5],PARAMETER[\"latitude_of_origin\","
    "41.75],PARAMETER[\"central_meridian\",-120.5],PARAMETER[\"false_easting\",400000],PARAMETER["
    "\"false_northing\",0],UNIT[\"foot\",0.3048]]";

// The bytes between a header and its points for a list of records, with the
// header's VLR count to go with them.
struct VlrArea {
    Bytes bytes;
    std::uint32_t count = 0;
};

inline VlrArea vlr_area(const std::vector<Bytes> &records) {
    VlrArea a;
    for (const Bytes &r : records) a.bytes.insert(a.bytes.end(), r.begin(), r.end());
    a.count = static_cast<std::uint32_t>(records.size());
    return a;
}

// A small LAS 1.2 format 3 file holding the given VLRs before its points.
inline LasFile las_with_vlrs(const VlrArea &area, std::uint32_t points = 3, unsigned seed = 1) {
    LasRecipe recipe;
    recipe.points = points;
    recipe.gap = area.bytes;
    recipe.seed = seed;
    LasFile f = make_las(recipe);
    f.header.NumberOfVariableLengthRecords = area.count;
    return f;
}

}  // namespace testing_support

#endif
