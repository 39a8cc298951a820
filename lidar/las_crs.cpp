#include "las_crs.h"

#include "las_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace kelvane {

namespace {

// The file window of read_crs: room for a VLR's header and its largest
// payload at any place in it.
constexpr std::size_t kWindowBytes = std::size_t{128} << 10;
static_assert(kWindowBytes >= vlr::kHeaderBytes + 65535, "a whole record fits in the window");
// The most bytes of values that the keys of one directory may resolve to.
// Written as writers write them, each value belongs to one key and the
// values fit in the two 64 KiB records; keys that share values over and over
// could otherwise ask for gigabytes.
constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;

// The first payload of each projection record met in the walk.
struct ProjectionRecords {
    std::optional<std::string> directory, doubles, ascii, wkt;
    bool cut = false;  // a projection record runs past the bytes before the points
};

std::string_view user_id(const unsigned char *head) {
    const char *id = reinterpret_cast<const char *>(head + vlr::kUserId);
    std::size_t n = 0;
    while (n < vlr::kUserIdBytes && id[n] != '\0') ++n;
    return {id, n};
}

// Where a record's payload goes, or null for a record that declares nothing.
std::optional<std::string> *slot_for(ProjectionRecords &r, const unsigned char *head) {
    const std::string_view user = user_id(head);
    const std::uint16_t id = load_u16(head + vlr::kRecordId);
    if (user == "LASF_Projection") {
        switch (id) {
        case kGeoKeyDirectoryRecord: return &r.directory;
        case kGeoDoubleParamsRecord: return &r.doubles;
        case kGeoAsciiParamsRecord: return &r.ascii;
        case kWktRecord: return &r.wkt;
        default: return nullptr;
        }
    }
    return user == "liblas" && id == kWktRecord ? &r.wkt : nullptr;
}

// What a source's fetch returns besides 0 (the bytes were read) and an errno
// value: the file ended before them.
constexpr int kEnded = -1;

// Walks the VLRs in [start, end) of the file, at most count of them, reading
// through src.fetch(position, n, destination).
template <typename Source>
int walk_vlrs(Source &src, std::uint64_t start, std::uint64_t end, std::uint32_t count, ProjectionRecords &out) {
    unsigned char head[vlr::kHeaderBytes];
    std::uint64_t at = start;
    for (std::uint32_t k = 0; k < count && at < end && end - at >= vlr::kHeaderBytes; ++k) {
        if (int r = src.fetch(at, vlr::kHeaderBytes, head)) return r == kEnded ? 0 : r;
        const std::uint16_t length = load_u16(head + vlr::kLength);
        std::optional<std::string> *slot = slot_for(out, head);
        if (end - at - vlr::kHeaderBytes < length) {
            // Past here lie no records: a projection record cut short spoils
            // the declaration, anything else only ends the chain.
            out.cut = out.cut || slot != nullptr;
            return 0;
        }
        if (slot && !*slot) {
            std::string payload(length, '\0');
            if (int r = src.fetch(at + vlr::kHeaderBytes, length, reinterpret_cast<unsigned char *>(payload.data()))) {
                out.cut = true;
                return r == kEnded ? 0 : r;
            }
            *slot = std::move(payload);
        }
        at += vlr::kHeaderBytes + length;
    }
    return 0;
}

// The bytes of a file held in memory.
struct MemorySource {
    const unsigned char *bytes;
    int fetch(std::uint64_t at, std::size_t n, unsigned char *dst) const {
        std::memcpy(dst, bytes + at, n);
        return 0;
    }
};

// An open file read through a window of the bytes in [.., end): records that
// the walk skips are never read unless they share the window with others.
class FileSource {
public:
    FileSource(io::File &file, std::uint64_t start, std::uint64_t end)
        : file_(file), end_(end), capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, end - start))) {}

    int fetch(std::uint64_t at, std::size_t n, unsigned char *dst) {
        if (!(at >= from_ && at + n <= from_ + held_)) {
            if (!window_) window_ = std::make_unique<unsigned char[]>(capacity_);
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, end_ - at));
            if (int err = file_.seek(static_cast<std::int64_t>(at))) return err;
            int err = 0;
            const std::int64_t got = file_.read(window_.get(), want, &err);
            if (got < 0) return err;
            from_ = at;
            held_ = static_cast<std::size_t>(got);
            if (held_ < n) return kEnded;  // the file shrank since its size was taken
        }
        std::memcpy(dst, window_.get() + (at - from_), n);
        return 0;
    }

private:
    io::File &file_;
    std::uint64_t end_;
    std::size_t capacity_;
    std::unique_ptr<unsigned char[]> window_;
    std::uint64_t from_ = 0;
    std::size_t held_ = 0;
};

// The first byte of the VLRs, and the end of the bytes they may occupy.
struct VlrArea {
    std::uint64_t start, end;
};

VlrArea vlr_area(const LAS12Header &h, std::uint64_t bytes_held) {
    const std::uint64_t start = std::max<std::uint64_t>(h.HeaderSize, kHeaderBytes);
    const std::uint64_t end = std::min<std::uint64_t>(h.OffsetToData, bytes_held);
    return {start, end};
}

bool is_blank_or_nul(char ch) {
    return ch == '\0' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && is_blank_or_nul(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank_or_nul(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The keys of a directory with their values, or false when a key does not
// lie in the directory or refers to values that the records do not hold.
bool read_keys(const std::string &directory, const std::optional<std::string> &doubles,
               const std::optional<std::string> &ascii, std::vector<GeoKey> &keys) {
    // Header: version, revision, minor revision, number of keys; then four
    // unsigned shorts a key: id, location, count, value or index.
    const auto *d = reinterpret_cast<const unsigned char *>(directory.data());
    if (directory.size() < 8) return false;
    const std::size_t count = load_u16(d + 6);
    if (directory.size() < 8 + 8 * count) return false;
    std::size_t value_bytes = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned char *entry = d + 8 + 8 * k;
        GeoKey key;
        key.id = load_u16(entry);
        key.location = load_u16(entry + 2);
        const std::size_t values = load_u16(entry + 4);
        const std::uint16_t index = load_u16(entry + 6);
        switch (key.location) {
        case 0: key.code = index; break;
        case kGeoDoubleParamsRecord: {
            value_bytes += values * 8;
            if (!doubles || (std::size_t{index} + values) * 8 > doubles->size() || value_bytes > kMaxValueBytes)
                return false;
            const auto *p = reinterpret_cast<const unsigned char *>(doubles->data()) + std::size_t{index} * 8;
            for (std::size_t v = 0; v < values; ++v) key.doubles.push_back(load<double>(p + 8 * v));
            break;
        }
        case kGeoAsciiParamsRecord:
            value_bytes += values;
            if (!ascii || std::size_t{index} + values > ascii->size() || value_bytes > kMaxValueBytes) return false;
            key.text = ascii->substr(index, values);
            break;
        default: return false;
        }
        // Some writers fill the directory up with keys of id 0, which name nothing.
        if (key.id != 0) keys.push_back(std::move(key));
    }
    std::stable_sort(keys.begin(), keys.end(), [](const GeoKey &a, const GeoKey &b) { return a.id < b.id; });
    keys.erase(std::unique(keys.begin(), keys.end(), [](const GeoKey &a, const GeoKey &b) { return a.id == b.id; }),
               keys.end());
    return true;
}

CrsDeclaration declaration_of(const ProjectionRecords &r) {
    CrsDeclaration d;
    if (r.cut || (r.directory && !read_keys(*r.directory, r.doubles, r.ascii, d.keys))) {
        d.keys.clear();
        d.state = CrsDeclaration::State::Unreadable;
        return d;
    }
    if (r.wkt) d.wkt = trimmed(*r.wkt);
    d.state = d.keys.empty() && d.wkt.empty() ? CrsDeclaration::State::None : CrsDeclaration::State::Declared;
    return d;
}

bool same_double(double a, double b) {
    if (a == b) return true;
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

bool same_value(const GeoKey &a, const GeoKey &b) {
    if (a.location != b.location || a.code != b.code || a.text != b.text || a.doubles.size() != b.doubles.size())
        return false;
    for (std::size_t k = 0; k < a.doubles.size(); ++k)
        if (!same_double(a.doubles[k], b.doubles[k])) return false;
    return true;
}

// Keys that name or describe a system without placing its points.
bool names_only(std::uint16_t id) {
    return id == geokey::kRasterType || id == geokey::kCitation || id == geokey::kGeogCitation ||
           id == geokey::kPCSCitation || id == geokey::kVerticalCitation;
}

bool is_citation_end(char ch) { return ch == '|' || is_blank_or_nul(ch); }

}  // namespace

const GeoKey *CrsDeclaration::key(std::uint16_t id) const {
    auto it = std::lower_bound(keys.begin(), keys.end(), id, [](const GeoKey &k, std::uint16_t v) { return k.id < v; });
    return it != keys.end() && it->id == id ? &*it : nullptr;
}

std::optional<std::uint16_t> CrsDeclaration::epsg() const {
    const GeoKey *k = key(geokey::kProjectedCSType);
    if (!k) k = key(geokey::kGeographicType);
    if (!k || k->location != 0 || k->code == 0 || k->code >= geokey::kUserDefined) return std::nullopt;
    return k->code;
}

std::string CrsDeclaration::citation() const {
    for (std::uint16_t id : {geokey::kCitation, geokey::kPCSCitation, geokey::kGeogCitation}) {
        const GeoKey *k = key(id);
        if (!k || k->location != kGeoAsciiParamsRecord) continue;
        std::string_view text = k->text;
        while (!text.empty() && is_blank_or_nul(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_citation_end(text.back())) text.remove_suffix(1);
        if (!text.empty()) return std::string(text);
    }
    return {};
}

LinearUnits CrsDeclaration::linear_units() const {
    const GeoKey *k = key(geokey::kProjLinearUnits);
    if (!k) return LinearUnits::Unstated;
    if (k->location != 0) return LinearUnits::Other;
    switch (k->code) {
    case 9001: return LinearUnits::Metre;
    case 9002: return LinearUnits::Foot;
    case 9003: return LinearUnits::UsSurveyFoot;
    default: return LinearUnits::Other;
    }
}

std::string system_label(const CrsDeclaration &d) {
    switch (d.state) {
    case CrsDeclaration::State::None: return "none";
    case CrsDeclaration::State::Unreadable: return "unreadable";
    case CrsDeclaration::State::Declared: break;
    }
    if (!d.has_geokeys()) return "WKT";
    if (const auto code = d.epsg()) {
        // Written with snprintf: std::to_string would make the library
        // export a symbol of the C++ runtime's.
        char label[16];
        std::snprintf(label, sizeof label, "EPSG %u", static_cast<unsigned>(*code));
        return label;
    }
    return "user-defined";
}

CrsDeclaration parse_crs(const unsigned char *file, std::size_t n) {
    if (n < kHeaderBytes) return {};
    const LAS12Header h = decode_header(file);
    const VlrArea area = vlr_area(h, n);
    ProjectionRecords records;
    MemorySource src{file};
    walk_vlrs(src, area.start, area.end, h.NumberOfVariableLengthRecords, records);
    return declaration_of(records);
}

int read_crs(io::File &file, const LAS12Header &h, std::int64_t file_size, CrsDeclaration &out) {
    out = CrsDeclaration{};
    const VlrArea area = vlr_area(h, static_cast<std::uint64_t>(std::max<std::int64_t>(file_size, 0)));
    if (area.start >= area.end) return 0;
    ProjectionRecords records;
    FileSource src(file, area.start, area.end);
    if (int err = walk_vlrs(src, area.start, area.end, h.NumberOfVariableLengthRecords, records)) return err;
    out = declaration_of(records);
    return 0;
}

CrsComparison compare_crs(const CrsDeclaration &a, const CrsDeclaration &b) {
    CrsComparison c;
    if (a.has_geokeys() && b.has_geokeys()) {
        auto i = a.keys.begin(), j = b.keys.begin();
        while (i != a.keys.end() && j != b.keys.end()) {
            if (i->id < j->id) {
                ++i;
            } else if (j->id < i->id) {
                ++j;
            } else {
                if (!names_only(i->id) && !same_value(*i, *j)) {
                    c.outcome = CrsComparison::Outcome::KeysDiffer;
                    c.key = i->id;
                    return c;
                }
                ++i, ++j;
            }
        }
        // Keys that only one holds still place the points apart when each
        // file names a system by its EPSG code: a projected code in one, a
        // geographic code alone in the other (the keys both hold agree, or
        // the codes would differ in one key, found above).
        const std::optional<std::uint16_t> code_a = a.epsg(), code_b = b.epsg();
        if (code_a && code_b && *code_a != *code_b) {
            c.outcome = CrsComparison::Outcome::KeysDiffer;
            c.key = geokey::kProjectedCSType;
        }
    } else if (!a.has_geokeys() && !b.has_geokeys() && a.has_wkt() && b.has_wkt() && a.wkt != b.wkt) {
        c.outcome = CrsComparison::Outcome::WktDiffers;
    }
    return c;
}

CrsListRule::Verdict CrsListRule::add(const CrsDeclaration &d) {
    using Kind = Verdict::Kind;
    const std::size_t index = files_++;
    if (index == 0) first_ = d;
    // The file whose declaration this one cannot be compared with, if any.
    std::optional<std::size_t> incomparable;
    if (d.has_geokeys()) {
        if (!geokey_index_) {
            geokey_reference_ = d;
            geokey_index_ = index;
            incomparable = wkt_index_;
        } else {
            const CrsComparison c = compare_(geokey_reference_, d);
            if (c.outcome == CrsComparison::Outcome::KeysDiffer) return {Kind::Differs, *geokey_index_, c.key};
        }
    }
    bool wkt_differs = false;
    if (!d.has_geokeys() && d.has_wkt()) {
        incomparable = geokey_index_;
        if (!wkt_index_) {
            wkt_reference_ = d;
            wkt_index_ = index;
        } else {
            wkt_differs = compare_(wkt_reference_, d).outcome == CrsComparison::Outcome::WktDiffers;
        }
    }
    if (d.declares() != first_.declares()) return {d.declares() ? Kind::DeclaredAlone : Kind::Undeclared, 0, 0};
    if (incomparable) return {Kind::Incomparable, *incomparable, 0};
    if (wkt_differs) return {Kind::WktDiffers, *wkt_index_, 0};
    return {};
}

}  // namespace kelvane
