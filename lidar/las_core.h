// The computing core of the LiDAR module: header decode and encode, the LAS
// classification, the record scan of a header rewrite, and the argument
// tests. It returns results and never prints or ends the process.
#ifndef KELVANE_LAS_CORE_H
#define KELVANE_LAS_CORE_H

#include "Kelvane_LiDAR.h"
#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvane {

constexpr std::size_t kHeaderBytes = sizeof(LAS12Header);
// check_las reads bytes 0 to 106: up to and including the record length.
constexpr std::size_t kClassifyBytes = 107;

// A variable-length record's header: reserved (2 bytes), user identifier
// (16), record identifier (2), payload length (2), description (32); the
// payload follows.
namespace vlr {
constexpr std::size_t kHeaderBytes = 54;
constexpr std::size_t kUserId = 2, kUserIdBytes = 16;
constexpr std::size_t kRecordId = 18, kLength = 20;
constexpr std::size_t kDescription = 22, kDescriptionBytes = 32;
}  // namespace vlr

// A little-endian field of one to eight bytes, integer or double, at any
// byte offset.
template <typename T>
T load(const unsigned char *p) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) bits |= std::uint64_t{p[k]} << (8 * k);
    if constexpr (std::is_floating_point_v<T>) {
        static_assert(sizeof(T) == sizeof bits, "IEEE-754 binary64 doubles");
        T value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    } else {
        return static_cast<T>(bits);
    }
}

template <typename T>
void store(unsigned char *p, T value) {
    std::uint64_t bits = 0;
    if constexpr (std::is_floating_point_v<T>)
        std::memcpy(&bits, &value, sizeof value);
    else
        bits = static_cast<std::uint64_t>(value);
    for (std::size_t k = 0; k < sizeof(T); ++k) p[k] = static_cast<unsigned char>(bits >> (8 * k));
}

inline std::uint16_t load_u16(const unsigned char *p) { return load<std::uint16_t>(p); }
inline std::uint32_t load_u32(const unsigned char *p) { return load<std::uint32_t>(p); }
inline std::int32_t load_i32(const unsigned char *p) { return load<std::int32_t>(p); }
inline void store_u16(unsigned char *p, std::uint16_t v) { store(p, v); }
inline void store_u32(unsigned char *p, std::uint32_t v) { store(p, v); }
inline void store_f64(unsigned char *p, double d) { store(p, d); }

// The 227 bytes of a header and the record, field by field.
LAS12Header decode_header(const unsigned char *bytes);
void encode_header(const LAS12Header &h, unsigned char *bytes);

// Whether the first n bytes of a file begin with the signature "LASF".
bool has_las_signature(const unsigned char *bytes, std::size_t n);

// The size and first 227 bytes of a LAS file just opened (read from its
// start). Only a regular file can be read again by position: a folder,
// FIFO or device has no header.
struct HeaderRead {
    enum class Outcome { Read, NotRegular, ReadFailed, TooShort };
    Outcome outcome = Outcome::NotRegular;
    int err = 0;            // ReadFailed: the errno value
    std::int64_t size = 0;  // the file's size
    std::int64_t got = 0;   // bytes read: 227 but for a file too short
    unsigned char bytes[sizeof(LAS12Header)] = {};
    LAS12Header header() const { return decode_header(bytes); }
};
HeaderRead read_header(io::File &file);

// The record length that a point format requires, or 0 outside formats 0-3.
std::uint16_t record_length_of_format(unsigned format);
// Whether a header's point format marks its records as compressed (LAZ):
// LASzip sets the format's high bit, so that LAS readers refuse the file,
// and keeps the format of the records it compressed in the low six bits.
constexpr bool laz_compressed(unsigned format) { return (format & 0x80) != 0; }
constexpr unsigned laz_record_format(unsigned format) { return format & 0x3F; }
// The record length of a file that check_las gave a type code of 1 to 8,
// or 0 for any other code.
std::uint16_t record_length_of_type(LASType code);
// The minor version (of LAS 1.x) and the point format that a type code of 1
// to 8 stands for; false for any other code.
bool version_and_format_of_type(LASType code, unsigned &minor, unsigned &format);

// A variable-length record as it stands in a file: its 54-byte header (user
// identifier, record identifier, payload length, description) and payload.
std::string vlr_bytes(std::string_view user_id, std::uint16_t record_id, std::string_view description,
                      std::string_view payload);

struct Classification {
    enum class Outcome {
        Accepted,         // code 1 to 8
        OldVersionColour, // 1.0 or 1.1 with format 2 or 3: code 0
        BadSignature,
        BadMajorVersion,
        BadMinorVersion,
        BadFormat,
        BadRecordLength,
        Truncated,        // the bytes end before the value to be tested
    };
    Outcome outcome = Outcome::Truncated;
    LASType code = -1;
    unsigned char major = 0, minor = 0, format = 0;
    std::uint16_t record_length = 0;
};

// Classifies the first n bytes of a file by the LAS type table.
Classification classify(const unsigned char *bytes, std::size_t n);

enum class ExtensionCheck { Matches, TooShort, NoDot, Differs };
ExtensionCheck check_extension(std::string_view name, std::string_view extension);

// Counts and raw extents of point records, as a header rewrite needs them.
struct PointScan {
    std::uint64_t records = 0;
    std::uint32_t by_return[5] = {0, 0, 0, 0, 0};
    std::int32_t min[3] = {0, 0, 0};
    std::int32_t max[3] = {0, 0, 0};

    // Takes whole records of record_length bytes (at least 15).
    void add(const unsigned char *records_bytes, std::size_t count, std::size_t record_length);
    // Writes the counts and the real-world extents into h. With no record the
    // extents are those of the module's traditional starting values.
    void apply(LAS12Header &h) const;
};

// Plain decimal number: digits, at most one dot and one dash, not a lone dot or dash.
bool is_numeric_argument(std::string_view s);
// The name of a floating-point DEM's companion header: "dem.flt" gives "dem.hdr".
std::string dem_header_name(std::string_view flt_name);

}  // namespace kelvane

#endif
