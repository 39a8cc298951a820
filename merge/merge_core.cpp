/*
 * Reads whitespace-separated names from a list stream, compares an input header with a reference
 * on seven fields, builds the merged header and its size estimate, and checks whether an input's
 * data offset and size let its records be copied. NameReader keeps any bytes read while looking
 * for a byte-order mark in ahead_, and get hands those back before it reads the stream again.
 * HeaderMerge must see the files in list order: the first header added becomes the merged one, and
 * later ones only add counts and widen the box. The layout functions keep no state.
 */
#include "merge_core.h"

#include "las_core.h"

namespace zandrel {

namespace {
// The white space of the C locale, by which names are separated.
bool is_separator(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }
}  // namespace

// Bytes left over from the mark check come first, each returned as an unsigned char value, so a
// byte such as 0xEF is positive and cannot be taken for EOF.
int NameReader::get() {
    if (ahead_.empty()) return std::getc(list_);
    const int ch = static_cast<unsigned char>(ahead_.front());
    ahead_.erase(0, 1);
    return ch;
}

// Each byte is kept in ahead_ before it is compared. At the first byte that differs, or at EOF,
// the bytes read so far are handed back as the start of the first name; only three matching bytes
// clear them. A list starting "a.las" leaves "a" in ahead_.
void NameReader::skip_byte_order_mark() {
    static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
    for (unsigned char expected : kMark) {
        const int ch = std::getc(list_);
        if (ch == EOF) return;
        ahead_.push_back(static_cast<char>(ch));
        if (ch != expected) return;
    }
    ahead_.clear();
}

// The mark is looked for once, on the first call. Leading separators are skipped, then bytes are
// gathered up to the next separator or EOF.
NameReader::Status NameReader::next(std::string &name) {
    if (at_start_) {
        at_start_ = false;
        skip_byte_order_mark();
    }
    name.clear();
    int ch;
    do {
        ch = get();
    } while (ch != EOF && is_separator(ch));
    while (ch != EOF && !is_separator(ch)) {
        // A NUL would cut the name short when it is opened: no text list holds one.
        if (ch == '\0') return Status::NulByte;
        name.push_back(static_cast<char>(ch));
        ch = get();
    }
    // Tested before the empty check, so a failed read is never taken for the end of the list, and
    // a name cut short by it is not returned as a name.
    if (std::ferror(list_)) return Status::ReadError;
    return name.empty() ? Status::End : Status::Name;
}

// The negated == makes a NaN on either side a mismatch; the record length compares as an integer.
std::vector<Mismatch> mismatches(const LAS12Header &ref, const LAS12Header &h) {
    std::vector<Mismatch> m;
    if (!(h.XScaleFactor == ref.XScaleFactor)) m.push_back(Mismatch::XScale);
    if (!(h.YScaleFactor == ref.YScaleFactor)) m.push_back(Mismatch::YScale);
    if (!(h.ZScaleFactor == ref.ZScaleFactor)) m.push_back(Mismatch::ZScale);
    if (!(h.XOffset == ref.XOffset)) m.push_back(Mismatch::XOffset);
    if (!(h.YOffset == ref.YOffset)) m.push_back(Mismatch::YOffset);
    if (!(h.ZOffset == ref.ZOffset)) m.push_back(Mismatch::ZOffset);
    if (h.PointDataRecordLength != ref.PointDataRecordLength) m.push_back(Mismatch::RecordLength);
    return m;
}

Mismatch first_mismatch(const LAS12Header &ref, const LAS12Header &h) {
    const std::vector<Mismatch> m = mismatches(ref, h);
    return m.empty() ? Mismatch::None : m.front();
}

// The running total grows before the limit test, so after a refusal total_points() includes the
// refused file while merged_ and files_ stay as they were. With 2147483640 points so far, a file
// of 7 reaches 2147483647 and is refused.
bool HeaderMerge::add(const LAS12Header &h) {
    total_ += h.NumberOfPointReturns;
    if (total_ >= kPointLimit) return false;
    last_header_size_ = h.HeaderSize;
    last_record_length_ = h.PointDataRecordLength;
    const bool has_points = h.NumberOfPointReturns > 0;
    // The first header is copied whole, box included; has_box_ records whether that box comes from
    // points.
    if (files_++ == 0) {
        merged_ = h;
        has_box_ = has_points;
        return true;
    }
    // A file without points has no box: its extents (0.0 in real files)
    // would stretch the merged box to the origin.
    if (has_points && !has_box_) {
        // The first file with points after files without them replaces the box instead of widening
        // it.
        merged_.MinX = h.MinX;
        merged_.MinY = h.MinY;
        merged_.MinZ = h.MinZ;
        merged_.MaxX = h.MaxX;
        merged_.MaxY = h.MaxY;
        merged_.MaxZ = h.MaxZ;
        has_box_ = true;
    } else if (has_points) {
        if (merged_.MinX > h.MinX) merged_.MinX = h.MinX;
        if (merged_.MinY > h.MinY) merged_.MinY = h.MinY;
        if (merged_.MinZ > h.MinZ) merged_.MinZ = h.MinZ;
        if (h.MaxX > merged_.MaxX) merged_.MaxX = h.MaxX;
        if (h.MaxY > merged_.MaxY) merged_.MaxY = h.MaxY;
        if (h.MaxZ > merged_.MaxZ) merged_.MaxZ = h.MaxZ;
    }
    // The first file's counts come with the copy, so summing starts with the second file.
    for (int k = 0; k < 5; ++k) merged_.NumberOfPointsByReturn[k] += h.NumberOfPointsByReturn[k];
    merged_.NumberOfPointReturns += h.NumberOfPointReturns;
    return true;
}

// In double, so a total near the point limit times the record length cannot overflow: 1000 points
// of 34 bytes behind a 227-byte header give 34227.
double HeaderMerge::estimated_size() const {
    return static_cast<double>(total_) * last_record_length_ + last_header_size_;
}

// The header test comes first and returns at once; the first file is tested even without points,
// since its bytes up to OffsetToData are copied.
LayoutProblem check_layout(const LAS12Header &h, std::int64_t file_size, bool first) {
    LayoutProblem p;
    const bool has_points = h.NumberOfPointReturns > 0;
    // Records that start inside the 227-byte header would be read from the
    // header, and in the output would overwrite it.
    if (h.OffsetToData < kelvane::kHeaderBytes && (first || has_points)) {
        p.kind = LayoutProblem::Kind::DataInsideHeader;
        p.needed = kelvane::kHeaderBytes;
        return p;
    }
    // Summed in 64 bits so the offset plus record bytes cannot wrap: an offset of 1000 with 4
    // records of 34 bytes needs 1136, and a 1135-byte file is reported short with needed 1136.
    const std::int64_t end = static_cast<std::int64_t>(h.OffsetToData) + record_bytes(h);
    if (has_points && file_size < end) {
        p.kind = LayoutProblem::Kind::ShorterThanRecords;
        p.needed = end;
    }
    return p;
}

std::int64_t carried_bytes(const LAS12Header &h, std::int64_t file_size) {
    // The smaller of the file size and OffsetToData, less the 227 header bytes and never below 0:
    // OffsetToData 400 in a 300-byte file gives 73, in a 200-byte file 0.
    const std::int64_t end = file_size < h.OffsetToData ? file_size : h.OffsetToData;
    const std::int64_t header = kelvane::kHeaderBytes;
    return end > header ? end - header : 0;
}

}  // namespace zandrel
