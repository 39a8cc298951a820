/*
 * Turns the raw bytes of a LAS file into results. read_header fills a HeaderRead with the file's
 * size and first header bytes, and decode_header and encode_header move the packed header between
 * those bytes and an LAS12Header, field by field. classify judges a file's leading bytes against
 * the type table kTypeCodes. PointScan gathers return counts and raw extents over batches of
 * records through add; apply then turns them into header fields through each axis's scale and
 * offset. The other functions test names and arguments and build a variable-length record,
 * returning every result to the caller.
 */
#include "las_core.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace kelvane {

namespace {

// load and store rebuild a double from its 64 bits through memcpy, so the header's doubles must be
// exactly eight bytes.
static_assert(sizeof(double) == 8, "IEEE-754 binary64 doubles");

// The LAS type codes 1 to 8, in order: the minor version and the point
// format that each stands for.
constexpr struct TypeCode {
    // A type code is one more than its index here: code 3 is kTypeCodes[2], minor version 1 with
    // point format 0.
    unsigned char minor, format;
} kTypeCodes[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};

// Raw values from which the extents of a file without records are written:
// two inside the 32-bit limits for X and Y, ten million for Z.
constexpr std::int32_t kEmptyMaxXY = -2147483646, kEmptyMinXY = 2147483646;
// Each minimum lies above its maximum, so a file without records gets extents whose Min is greater
// than its Max.
constexpr std::int32_t kEmptyMaxZ = -10000000, kEmptyMinZ = 10000000;

}  // namespace

// The header's fields in file order, for decoding and encoding alike: the
// numbers, then the byte strings, then the counts by return. Each field's
// place is its offset in the packed record, which is the file's layout.
#define KELVANE_NUMBER_FIELDS(X)                                                                                  \
    X(FileSourceID) X(GlobalEncoding) X(GUIDData1) X(GUIDData2) X(GUIDData3) X(VersionMajor) X(VersionMinor)      \
    X(FileCreationDay) X(FileCreationYear) X(HeaderSize) X(OffsetToData) X(NumberOfVariableLengthRecords)         \
    X(PointDataFormatID) X(PointDataRecordLength) X(NumberOfPointReturns) X(XScaleFactor) X(YScaleFactor)         \
    X(ZScaleFactor) X(XOffset) X(YOffset) X(ZOffset) X(MaxX) X(MinX) X(MaxY) X(MinY) X(MaxZ) X(MinZ)
#define KELVANE_BYTE_FIELDS(X) X(LASF) X(GUIDData4) X(SystemIdentifier) X(GeneratingSoftware)

// Each number is read little-endian at its offsetof in the struct, so the packed struct's layout
// must match the file's. The strings are copied byte for byte, and the five return counts are read
// four bytes apart. b must hold at least kHeaderBytes.
LAS12Header decode_header(const unsigned char *b) {
    LAS12Header h;
#define KELVANE_DECODE(field) h.field = load<decltype(h.field)>(b + offsetof(LAS12Header, field));
    KELVANE_NUMBER_FIELDS(KELVANE_DECODE)
#undef KELVANE_DECODE
#define KELVANE_COPY_IN(field) std::memcpy(h.field, b + offsetof(LAS12Header, field), sizeof h.field);
    KELVANE_BYTE_FIELDS(KELVANE_COPY_IN)
#undef KELVANE_COPY_IN
    for (int k = 0; k < 5; ++k)
        h.NumberOfPointsByReturn[k] = load<std::uint32_t>(b + offsetof(LAS12Header, NumberOfPointsByReturn) + 4 * k);
    return h;
}

// The mirror of decode_header: every listed field is written at the same offset and width that
// decoding reads.
void encode_header(const LAS12Header &h, unsigned char *b) {
#define KELVANE_ENCODE(field) store(b + offsetof(LAS12Header, field), h.field);
    KELVANE_NUMBER_FIELDS(KELVANE_ENCODE)
#undef KELVANE_ENCODE
#define KELVANE_COPY_OUT(field) std::memcpy(b + offsetof(LAS12Header, field), h.field, sizeof h.field);
    KELVANE_BYTE_FIELDS(KELVANE_COPY_OUT)
#undef KELVANE_COPY_OUT
    for (int k = 0; k < 5; ++k)
        store(b + offsetof(LAS12Header, NumberOfPointsByReturn) + 4 * k, h.NumberOfPointsByReturn[k]);
}

#undef KELVANE_NUMBER_FIELDS
#undef KELVANE_BYTE_FIELDS

// Each format's length is the sizeof of its packed record struct; any other format, including one
// with the LAZ bit set, gives 0.
std::uint16_t record_length_of_format(unsigned format) {
    switch (format) {
    case 0: return sizeof(LAS12fm0);
    case 1: return sizeof(LAS12fm1);
    case 2: return sizeof(LAS12fm2);
    case 3: return sizeof(LAS12fm3);
    default: return 0;
    }
}

bool version_and_format_of_type(LASType code, unsigned &minor, unsigned &format) {
    // A code outside 1 to 8 leaves minor and format untouched.
    if (code < 1 || code > static_cast<LASType>(std::size(kTypeCodes))) return false;
    minor = kTypeCodes[code - 1].minor;
    format = kTypeCodes[code - 1].format;
    return true;
}

std::uint16_t record_length_of_type(LASType code) {
    unsigned minor = 0, format = 0;
    // Any code outside 1 to 8, such as the -1 of an unclassified file, gives 0.
    return version_and_format_of_type(code, minor, format) ? record_length_of_format(format) : 0;
}

bool has_las_signature(const unsigned char *bytes, std::size_t n) {
    return n >= 4 && std::memcmp(bytes, "LASF", 4) == 0;
}

HeaderRead read_header(io::File &file) {
    HeaderRead r;
    // A file that is not regular keeps the outcome NotRegular, and nothing is read from it.
    if (!file.is_regular()) return r;
    r.size = file.size(&r.err);
    // If the size query fails, the read is skipped and got is set to -1, so the outcome is
    // ReadFailed with err from the size call.
    r.got = r.size < 0 ? -1 : file.read(r.bytes, sizeof r.bytes, &r.err);
    if (r.got < 0)
        r.outcome = HeaderRead::Outcome::ReadFailed;
    else if (r.got < static_cast<std::int64_t>(sizeof r.bytes))
        r.outcome = HeaderRead::Outcome::TooShort;
    else
        r.outcome = HeaderRead::Outcome::Read;
    return r;
}

std::string vlr_bytes(std::string_view user_id, std::uint16_t record_id, std::string_view description,
                      std::string_view payload) {
    // The header starts zero-filled, so the reserved bytes and the unused tail of a short
    // identifier or description stay zero; longer ones are cut to 16 and 32 bytes.
    unsigned char head[vlr::kHeaderBytes] = {};
    std::memcpy(head + vlr::kUserId, user_id.data(), std::min(user_id.size(), vlr::kUserIdBytes));
    store_u16(head + vlr::kRecordId, record_id);
    store_u16(head + vlr::kLength, static_cast<std::uint16_t>(payload.size()));
    std::memcpy(head + vlr::kDescription, description.data(), std::min(description.size(), vlr::kDescriptionBytes));
    std::string record(reinterpret_cast<const char *>(head), sizeof head);
    record.append(payload);
    return record;
}

Classification classify(const unsigned char *b, std::size_t n) {
    using O = Classification::Outcome;
    Classification c;
    // Each test first checks that its byte was given. Too few bytes leave the outcome Truncated
    // with code -1, so a short prefix is judged only as far as it reaches.
    if (n < 4) return c;
    if (!has_las_signature(b, n)) {
        c.outcome = O::BadSignature;
        return c;
    }
    if (n < 25) return c;
    c.major = b[24];
    if (c.major != 1) {
        c.outcome = O::BadMajorVersion;
        return c;
    }
    if (n < 26) return c;
    c.minor = b[25];
    if (c.minor > 2) {
        c.outcome = O::BadMinorVersion;
        return c;
    }
    if (n < 105) return c;
    c.format = b[104];
    if (c.format > 3) {
        c.outcome = O::BadFormat;
        return c;
    }
    if (n < kClassifyBytes) return c;
    // Bytes 105 and 106 hold the record length, which is why kClassifyBytes is 107.
    c.record_length = load_u16(b + 105);
    // kTypeCodes has no entry for minor 0 or 1 with format 2 or 3, so that case is reported with
    // code 0 before the record length is checked.
    if (c.minor < 2 && c.format >= 2) {
        c.outcome = O::OldVersionColour;
        c.code = 0;
        return c;
    }
    if (c.record_length != record_length_of_format(c.format)) {
        c.outcome = O::BadRecordLength;
        return c;
    }
    // Each pair that gets this far has exactly one entry; for example, minor 2 with format 3
    // matches index 7 and gives code 8.
    for (std::size_t k = 0; k < std::size(kTypeCodes); ++k) {
        if (kTypeCodes[k].minor == c.minor && kTypeCodes[k].format == c.format) {
            c.outcome = O::Accepted;
            c.code = static_cast<LASType>(k + 1);
        }
    }
    return c;
}

ExtensionCheck check_extension(std::string_view name, std::string_view extension) {
    // The name needs a dot, three characters after it, and at least one character before it:
    // "a.las" passes, while ".las" is TooShort. The comparison is case-sensitive.
    if (name.size() <= 4) return ExtensionCheck::TooShort;
    if (name[name.size() - 4] != '.') return ExtensionCheck::NoDot;
    return name.substr(name.size() - 3) == extension ? ExtensionCheck::Matches : ExtensionCheck::Differs;
}

void PointScan::add(const unsigned char *p, std::size_t count, std::size_t record_length) {
    if (count == 0) return;
    // The first batch seeds the extents from its first record, so the zeros the fields start with
    // never count as a coordinate.
    if (records == 0) {
        for (int a = 0; a < 3; ++a) min[a] = max[a] = load_i32(p + 4 * a);
    }
    // Two sets of extents, for even and odd records, halve the chains of
    // dependent comparisons; a count for every value of the three
    // return-number bits leaves the loop without a branch the data decide.
    std::int32_t lo[2][3], hi[2][3];
    for (int s = 0; s < 2; ++s) {
        for (int a = 0; a < 3; ++a) {
            lo[s][a] = min[a];
            hi[s][a] = max[a];
        }
    }
    std::uint32_t by_bits[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const auto take = [&](const unsigned char *q, int s) {
        for (int a = 0; a < 3; ++a) {
            const std::int32_t v = load_i32(q + 4 * a);
            hi[s][a] = v > hi[s][a] ? v : hi[s][a];
            lo[s][a] = v < lo[s][a] ? v : lo[s][a];
        }
        // The low three bits of byte 14 are the index into by_bits.
        ++by_bits[q[14] & 7u];
    };
    std::size_t r = 0;
    // With count 5 the loop takes records 0 to 3 in pairs and stops with r at 4; the last record
    // then goes to set 0.
    for (; r + 1 < count; r += 2, p += 2 * record_length) {
        take(p, 0);
        take(p + record_length, 1);
    }
    if (r < count) take(p, 0);
    for (int a = 0; a < 3; ++a) {
        min[a] = lo[0][a] < lo[1][a] ? lo[0][a] : lo[1][a];
        max[a] = hi[0][a] > hi[1][a] ? hi[0][a] : hi[1][a];
    }
    // Only bit values 1 to 5 are counted; records with 0, 6 or 7 add to records but to no
    // by_return entry.
    for (int k = 0; k < 5; ++k) by_return[k] += by_bits[k + 1];
    records += count;
}

void PointScan::apply(LAS12Header &h) const {
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = records ? min[a] : (a < 2 ? kEmptyMinXY : kEmptyMinZ);
        hi[a] = records ? max[a] : (a < 2 ? kEmptyMaxXY : kEmptyMaxZ);
    }
    h.NumberOfPointReturns = static_cast<std::uint32_t>(records);
    for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = by_return[k];
    // Each extent is offset + scale × raw: offset 1000, scale 0.01 and raw 12345 give 1123.45. h's
    // scale and offset must therefore be set before apply.
    h.MaxX = h.XOffset + h.XScaleFactor * static_cast<double>(hi[0]);
    h.MinX = h.XOffset + h.XScaleFactor * static_cast<double>(lo[0]);
    h.MaxY = h.YOffset + h.YScaleFactor * static_cast<double>(hi[1]);
    h.MinY = h.YOffset + h.YScaleFactor * static_cast<double>(lo[1]);
    h.MaxZ = h.ZOffset + h.ZScaleFactor * static_cast<double>(hi[2]);
    h.MinZ = h.ZOffset + h.ZScaleFactor * static_cast<double>(lo[2]);
}

bool is_numeric_argument(std::string_view s) {
    // Dots and dashes are counted, not placed, so "1-2", "5." and the empty string all pass.
    std::size_t dots = 0, dashes = 0;
    for (unsigned char ch : s) {
        if (ch == '.')
            ++dots;
        else if (ch == '-')
            ++dashes;
        else if (ch < '0' || ch > '9')
            return false;
    }
    if (dots > 1 || dashes > 1) return false;
    if (s.size() == 1 && (dots == 1 || dashes == 1)) return false;
    return true;
}

std::string dem_header_name(std::string_view flt_name) {
    // The last four characters are dropped whatever they are, so "dem.flt" gives "dem.hdr" and a
    // name shorter than four characters gives just ".hdr".
    std::string name(flt_name.substr(0, flt_name.size() >= 4 ? flt_name.size() - 4 : 0));
    name += ".hdr";
    return name;
}

}  // namespace kelvane
