// The computing core of the merge: reading names from the list, the header
// consistency rule, the merged header and its size estimate, and the layout
// rules that an input must meet to be copied. Nothing here prints or exits.
#ifndef ZANDREL_MERGE_CORE_H
#define ZANDREL_MERGE_CORE_H

#include "Kelvane_LiDAR.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zandrel {

// Whitespace-separated names of any length from a text stream. A UTF-8
// byte-order mark at the very start (Notepad writes one) is no part of the
// first name and is skipped; anywhere else its bytes belong to a name.
class NameReader {
public:
    enum class Status { Name, End, ReadError, NulByte };
    explicit NameReader(std::FILE *list) : list_(list) {}
    Status next(std::string &name);

private:
    int get();
    void skip_byte_order_mark();

    std::FILE *list_;
    bool at_start_ = true;
    std::string ahead_;  // bytes read at the start that turned out to be no mark
};

// The seven fields that must agree in every listed file, in the order they
// are compared.
enum class Mismatch { None, XScale, YScale, ZScale, XOffset, YOffset, ZOffset, RecordLength };
// The fields in which h differs from the reference ref, in that order;
// doubles compare exactly (+0.0 equals -0.0, a NaN equals nothing).
std::vector<Mismatch> mismatches(const LAS12Header &ref, const LAS12Header &h);
// The first of them, or None.
Mismatch first_mismatch(const LAS12Header &ref, const LAS12Header &h);

// A merged header must count fewer points than this.
constexpr std::uint64_t kPointLimit = 2147483647u;
// An output of this many bytes or more draws the size warning.
constexpr double kSizeWarning = 2147483647.0;

// The merged header: the first file's header with the point counts summed
// and the bounding box widened by every file that holds points.
class HeaderMerge {
public:
    // Adds the next file in list order; false once the running total reaches
    // the point limit (the file is then not merged).
    bool add(const LAS12Header &h);
    const LAS12Header &merged() const { return merged_; }
    std::uint64_t total_points() const { return total_; }
    std::size_t files() const { return files_; }
    // Whether a file added holds points: the merged extents are theirs.
    bool has_box() const { return has_box_; }
    // Header and point records of the merged file, from the last header added.
    double estimated_size() const;

private:
    LAS12Header merged_{};
    std::uint64_t total_ = 0;
    std::size_t files_ = 0;
    bool has_box_ = false;
    std::uint16_t last_header_size_ = 0;
    std::uint16_t last_record_length_ = 0;
};

// What keeps an input from being copied as its header describes it.
struct LayoutProblem {
    enum class Kind { None, DataInsideHeader, ShorterThanRecords };
    Kind kind = Kind::None;
    std::int64_t needed = 0;  // bytes the header calls for
};
// first: the first listed file, whose bytes from 227 to OffsetToData go to
// the output. A later file without points has nothing to copy and passes
// whatever its OffsetToData.
LayoutProblem check_layout(const LAS12Header &h, std::int64_t file_size, bool first);

// How many of the bytes from 227 up to its OffsetToData the first file
// holds: all of them, unless a file without points ends before its
// OffsetToData (the output holds zeros for the rest).
std::int64_t carried_bytes(const LAS12Header &h, std::int64_t file_size);

// Byte count of an input's point records.
inline std::int64_t record_bytes(const LAS12Header &h) {
    return static_cast<std::int64_t>(h.NumberOfPointReturns) * h.PointDataRecordLength;
}

}  // namespace zandrel

#endif
