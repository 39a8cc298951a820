// The coordinate system that a LAS file declares in its variable-length
// records (VLRs), and the rule by which the files of a merge list may share
// one header. Nothing here prints or ends the process.
//
// What a file declares:
//   - GeoTIFF keys, in the LASF_Projection records 34735 (the key directory),
//     34736 (the doubles that keys refer to) and 34737 (their ASCII text);
//   - a WKT text, in record 2112 (user "LASF_Projection", or "liblas" as
//     older writers put it).
// The first record of each kind counts. The VLRs are walked as the file holds
// them: from the end of the public header (HeaderSize, at least 227), at most
// NumberOfVariableLengthRecords of them, and never past OffsetToData or the
// end of the file. A projection record that runs past those bounds, or a key
// directory whose keys do not all lie in it, refer to values that the
// doubles or ASCII records do not hold, or share values so often that they
// resolve to more than 1 MiB of them, makes the declaration unreadable,
// which the rule treats as no declaration. At most one record of each kind
// is held (each under 64 KiB), whatever the file's VLR count or size.
//
// Typical use, for each file of a list in order:
//   kelvane::CrsDeclaration crs;
//   if (int err = kelvane::read_crs(file, header, file_size, crs)) ...report err...
//   const kelvane::CrsListRule::Verdict v = rule.add(crs);
// then kelvane::system_label(crs) names the file's system in messages.
#ifndef KELVANE_LAS_CRS_H
#define KELVANE_LAS_CRS_H

#include "Kelvane_LiDAR.h"
#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

// Record ids of the projection records.
constexpr std::uint16_t kGeoKeyDirectoryRecord = 34735;
constexpr std::uint16_t kGeoDoubleParamsRecord = 34736;
constexpr std::uint16_t kGeoAsciiParamsRecord = 34737;
constexpr std::uint16_t kWktRecord = 2112;

// The GeoKeys that this module reads for itself.
namespace geokey {
constexpr std::uint16_t kRasterType = 1025;          // GTRasterTypeGeoKey: describes, does not place
constexpr std::uint16_t kCitation = 1026;            // GTCitationGeoKey
constexpr std::uint16_t kGeographicType = 2048;      // GeographicTypeGeoKey
constexpr std::uint16_t kGeogCitation = 2049;        // GeogCitationGeoKey
constexpr std::uint16_t kProjectedCSType = 3072;     // ProjectedCSTypeGeoKey
constexpr std::uint16_t kPCSCitation = 3073;         // PCSCitationGeoKey
constexpr std::uint16_t kProjLinearUnits = 3076;     // ProjLinearUnitsGeoKey
constexpr std::uint16_t kVerticalCitation = 4097;    // VerticalCitationGeoKey
// A code of this value means "user-defined" in every key that takes an EPSG code.
constexpr std::uint16_t kUserDefined = 32767;
}  // namespace geokey

// One GeoKey with its value resolved.
struct GeoKey {
    std::uint16_t id = 0;
    // Where the file keeps the value: 0 in the key itself (code), 34736 among
    // the doubles (doubles), 34737 in the ASCII text (text, as stored, with
    // its '|' separators).
    std::uint16_t location = 0;
    std::uint16_t code = 0;
    std::vector<double> doubles;
    std::string text;

    bool operator==(const GeoKey &) const = default;
};

// The linear unit of a projected system (ProjLinearUnitsGeoKey): EPSG 9001,
// 9002 (international foot) and 9003 (US survey foot); Other for any other
// value, Unstated without the key.
enum class LinearUnits { Unstated, Metre, Foot, UsSurveyFoot, Other };

struct CrsDeclaration {
    enum class State {
        None,        // neither GeoKeys nor a WKT text
        Unreadable,  // projection records that cannot be read whole: nothing is taken from them
        Declared,    // GeoKeys, a WKT text, or both
    };
    State state = State::None;
    // In increasing id order, one of each id (the first the directory holds);
    // empty without a readable directory.
    std::vector<GeoKey> keys;
    // The WKT text without leading and trailing blanks and NULs; empty
    // without a readable one.
    std::string wkt;

    bool declares() const { return state == State::Declared; }
    bool has_geokeys() const { return !keys.empty(); }
    bool has_wkt() const { return !wkt.empty(); }
    // The key of this id, or null.
    const GeoKey *key(std::uint16_t id) const;
    // The EPSG code of ProjectedCSTypeGeoKey where the file has that key,
    // else of GeographicTypeGeoKey; none for a user-defined system (32767),
    // a code out of the EPSG range, or without either key.
    std::optional<std::uint16_t> epsg() const;
    // The first citation the keys hold (GTCitationGeoKey, PCSCitationGeoKey,
    // GeogCitationGeoKey, in that order) without its trailing '|', blanks and
    // NULs; empty without one.
    std::string citation() const;
    LinearUnits linear_units() const;
    // The same content: state, keys and text (doubles compared as numbers).
    bool operator==(const CrsDeclaration &) const = default;
};

// The system in a few words, for messages and tables: "EPSG <code>",
// "user-defined" (GeoKeys without an EPSG code), "WKT" (a WKT text only),
// "none", or "unreadable".
std::string system_label(const CrsDeclaration &d);

// Reads the declaration from the first n bytes of a LAS file; n may end
// anywhere (fewer than 227 bytes hold no declaration). Bytes at or past
// OffsetToData are never looked at.
CrsDeclaration parse_crs(const unsigned char *file, std::size_t n);

// Reads the same declaration from an open file, given its header and size:
// one read for the usual few kilobytes of VLRs, none when the points follow
// the header, and reads of at most 128 KiB however large OffsetToData is.
// Returns 0, or the errno value of a failed seek or read (out is then None).
int read_crs(io::File &file, const LAS12Header &header, std::int64_t file_size, CrsDeclaration &out);

// How a file's declaration stands to a reference's.
struct CrsComparison {
    enum class Outcome {
        Agree,       // nothing found that differs
        KeysDiffer,  // both have GeoKeys, and a key both hold has other values, or they name two EPSG codes
        WktDiffers,  // neither has GeoKeys, both a WKT text, and the texts differ
    };
    Outcome outcome = Outcome::Agree;
    // KeysDiffer: the lowest key id whose values differ; 3072 for two EPSG
    // codes, held by ProjectedCSTypeGeoKey in one file only.
    std::uint16_t key = 0;
};

// Two declarations differ when both hold GeoKeys and some key that both hold
// has other values: another location, code, text, or other doubles
// (compared as numbers, +0.0 equal to -0.0, a NaN equal to the same NaN).
// The citation keys (1026, 2049, 3073, 4097) and GTRasterTypeGeoKey (1025)
// only name or describe a system and are left out; a key that only one holds
// is no difference, except that two EPSG codes (epsg()) that differ always
// differ: a projected code in one, a geographic code alone in the other,
// reported as ProjectedCSTypeGeoKey (3072). Where neither holds GeoKeys,
// WKT texts that differ are reported apart: texts cannot be compared as
// systems. Symmetric.
CrsComparison compare_crs(const CrsDeclaration &a, const CrsDeclaration &b);

// How a list rule compares two declarations: compare_crs, or a rule that
// knows more systems, which must report as compare_crs does.
using CrsCompare = std::function<CrsComparison(const CrsDeclaration &, const CrsDeclaration &)>;

// The rule of a merge list, file by file in list order. The output carries
// the first file's records, so:
//   - every file with GeoKeys is compared with the first file that has them
//     (the first file, or, where it has none, the first later one that has),
//     and is refused when they differ: no two files in different systems
//     share one header, whichever file comes first;
//   - a file that declares nothing (or nothing readable) in a list whose
//     first file declares a system, or the reverse, is merged with a
//     warning: its points are taken to be in the output's system, or its
//     own system is not the output's;
//   - a file with a WKT text and no GeoKeys is compared with the first such
//     file, and a difference is a warning;
//   - a WKT text cannot be compared with GeoKeys, so a file with a WKT text
//     alone in a list where an earlier file has GeoKeys draws a warning, and
//     so does the first file with GeoKeys after a file with a WKT text alone
//     (the later files with GeoKeys are compared with it).
// One verdict per file; a refusal comes before a warning, the warning about
// a missing declaration before those about a WKT text, and a WKT text that
// cannot be compared before one that differs. A refused
// file never becomes a reference, so a tool may go on adding files after a
// refusal and get the verdicts that the merge would give each of them.
class CrsListRule {
public:
    struct Verdict {
        enum class Kind {
            Agrees,
            Differs,        // refused: its GeoKeys differ from the reference's in key
            Undeclared,     // warning: declares nothing readable; the first file declares a system
            DeclaredAlone,  // warning: declares a system; the first file declares none readable
            WktDiffers,     // warning: its WKT text differs from the reference's
            Incomparable,   // warning: a WKT text alone where another file has GeoKeys, or the reverse
        };
        Kind kind = Kind::Agrees;
        // The file compared with, by its place in the list (0 for the first):
        // the GeoKey reference for Differs, the WKT reference for WktDiffers,
        // the first file for Undeclared and DeclaredAlone; for Incomparable,
        // the GeoKey reference of a file with a WKT text alone, and the WKT
        // reference of the first file with GeoKeys.
        std::size_t reference = 0;
        std::uint16_t key = 0;  // Differs: the lowest key id that differs
    };

    explicit CrsListRule(CrsCompare compare = compare_crs) : compare_(std::move(compare)) {}

    // Takes the next file of the list and returns its verdict.
    Verdict add(const CrsDeclaration &d);

    std::size_t files() const { return files_; }
    // The first file's declaration (None before any file is added).
    const CrsDeclaration &first() const { return first_; }
    // The GeoKey reference and its place in the list, once a file with GeoKeys was added.
    const CrsDeclaration *geokey_reference() const { return geokey_index_ ? &geokey_reference_ : nullptr; }
    std::optional<std::size_t> geokey_reference_index() const { return geokey_index_; }
    // The WKT reference and its place, once a file with WKT and no GeoKeys was added.
    const CrsDeclaration *wkt_reference() const { return wkt_index_ ? &wkt_reference_ : nullptr; }
    std::optional<std::size_t> wkt_reference_index() const { return wkt_index_; }

private:
    CrsCompare compare_;
    std::size_t files_ = 0;
    CrsDeclaration first_;
    CrsDeclaration geokey_reference_;
    std::optional<std::size_t> geokey_index_;
    CrsDeclaration wkt_reference_;
    std::optional<std::size_t> wkt_index_;
};

}  // namespace kelvane

#endif
