// The coordinate system reader on any bytes, taken as a LAS file. The
// declaration read from memory equals the one read from the file on disk and
// the one read from the bytes up to OffsetToData alone; it holds what its
// state says; a file agrees with itself under the comparison and the list
// rule.
#include "file_io.h"
#include "fuzz_support.h"
#include "las_core.h"
#include "las_crs.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_blank_or_nul(char ch) { return ch == '\0' || ch == ' ' || (ch >= '\t' && ch <= '\r'); }

bool same_doubles(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same(const kelvane::CrsDeclaration &a, const kelvane::CrsDeclaration &b) {
    if (a.state != b.state || a.wkt != b.wkt || a.keys.size() != b.keys.size()) return false;
    for (std::size_t k = 0; k < a.keys.size(); ++k) {
        const kelvane::GeoKey &x = a.keys[k], &y = b.keys[k];
        if (x.id != y.id || x.location != y.location || x.code != y.code || x.text != y.text ||
            !same_doubles(x.doubles, y.doubles))
            return false;
    }
    return true;
}

void check_invariants(const kelvane::CrsDeclaration &d) {
    using State = kelvane::CrsDeclaration::State;
    const bool holds = !d.keys.empty() || !d.wkt.empty();
    if ((d.state == State::Declared) != holds) std::abort();
    if (!d.wkt.empty() && (is_blank_or_nul(d.wkt.front()) || is_blank_or_nul(d.wkt.back()))) std::abort();
    for (std::size_t k = 0; k < d.keys.size(); ++k) {
        const kelvane::GeoKey &key = d.keys[k];
        if (key.id == 0 || (k > 0 && d.keys[k - 1].id >= key.id)) std::abort();
        const bool in_doubles = key.location == kelvane::kGeoDoubleParamsRecord;
        const bool in_text = key.location == kelvane::kGeoAsciiParamsRecord;
        if ((!in_doubles && !key.doubles.empty()) || (!in_text && !key.text.empty())) std::abort();
        if (!in_doubles && !in_text && (key.location != 0 || key.doubles.size() + key.text.size() > 0)) std::abort();
        if (key.doubles.size() > 65535 || key.text.size() > 65535) std::abort();
    }
    if (const auto code = d.epsg(); code && (*code == 0 || *code >= kelvane::geokey::kUserDefined)) std::abort();
    if (kelvane::system_label(d).empty()) std::abort();
    if (kelvane::compare_crs(d, d).outcome != kelvane::CrsComparison::Outcome::Agree) std::abort();
    kelvane::CrsListRule rule;
    rule.add(d);
    if (rule.add(d).kind != kelvane::CrsListRule::Verdict::Kind::Agrees) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const kelvane::CrsDeclaration d = kelvane::parse_crs(data, size);
    check_invariants(d);
    if (size < kelvane::kHeaderBytes) return 0;
    const LAS12Header h = kelvane::decode_header(data);
    // Nothing at or past OffsetToData counts.
    if (h.OffsetToData < size && !same(kelvane::parse_crs(data, h.OffsetToData), d)) std::abort();

    const std::string path = fuzzing::write_scratch_file("crs.las", data, size);
    kelvane::io::File file;
    kelvane::CrsDeclaration from_file;
    const bool read = file.open(path, kelvane::io::File::Mode::Read) == 0 &&
                      kelvane::read_crs(file, h, static_cast<std::int64_t>(size), from_file) == 0;
    file.close();
    fuzzing::remove_scratch_file(path);
    if (!read || !same(from_file, d)) std::abort();
    return 0;
}
