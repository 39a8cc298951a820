// Zandrel: merges the LAS files named in an ASCII list into one LAS file.
//
// Three passes check and prepare the merge (the list, the headers'
// consistency, the merged header); the copy then writes the merged header,
// the first file's bytes up to its point data (its variable-length records)
// and every file's point records, in list order. The output is written to a
// new file that replaces it only once complete, or, where that cannot keep
// the output's protections, in place. Every failure prints its message and
// ends the run with exit status -1, leaving every input as it was.
#include "Kelvane_LiDAR.h"

#include "file_io.h"
#include "las_core.h"
#include "las_crs.h"
#include "las_messages.h"
#include "merge_core.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

using kelvane::io::CopyResult;
using kelvane::io::File;
using kelvane::io::OutputFile;
using zandrel::NameReader;

// Process-wide values through which the passes meet.
int globalArgc = 0;
char **globalArgv = nullptr;
int _LASCount = 0;
LASType _LASType = 0;
LAS12Header *_ph12global = nullptr;

namespace {

// The copy buffer never exceeds this: larger blocks copy more slowly through
// the buffer (they no longer stay in the processor's caches) and grow the
// process. The buffer only serves where the kernel cannot copy.
constexpr std::size_t kMaxBlockSize = std::size_t{1} << 20;

// The four readings of the list; each names its failures in its own words.
enum class Pass { Check, Consistency, MergedHeader, Copy };

// The output being written, for fail() to undo.
OutputFile *pending_output = nullptr;

const char *list_name() { return globalArgv[1]; }
const char *output_name() { return globalArgv[2]; }

// What a run that ends early says of its output, around the output's name:
// a signal handler may not format, so each is written in three pieces.
struct Notice {
    const char *before;
    const char *after;
};
constexpr Notice kEmptied = {"\nOutput file ", " was not written; it is left empty\n"};
constexpr Notice kIncomplete = {"\nOutput file ", " was not written completely\n"};
constexpr Notice kWhole = {"\nOutput file ", " holds the whole merge\n"};
constexpr Notice kWholeNotSynced = {"\nOutput file ",
                                    " holds the whole merge, but its folder could not be synced: a power cut may "
                                    "bring back the old file\n"};

const Notice *notice_of(OutputFile::Left left) {
    switch (left) {
    case OutputFile::Left::Emptied: return &kEmptied;
    case OutputFile::Left::Incomplete: return &kIncomplete;
    case OutputFile::Left::Whole: return &kWhole;
    case OutputFile::Left::WholeNotSynced: return &kWholeNotSynced;
    case OutputFile::Left::Nothing:
    case OutputFile::Left::Removed: break;
    }
    return nullptr;
}

[[noreturn]] void fail() {
    OutputFile *out = pending_output;
    pending_output = nullptr;
    if (out) {
        if (const Notice *notice = notice_of(out->abandon()))
            std::printf("%s%s%s", notice->before, output_name(), notice->after);
    }
    std::fflush(stdout);
    std::exit(-1);
}

// Runs when the process is ended from outside (in a signal handler on
// POSIX): undoes the output and says what is left of it, as fail() would.
void undo_output_on_interrupt() {
    if (const Notice *notice = notice_of(kelvane::io::undo_after_interrupt())) {
        const char *name = output_name();
        kelvane::io::write_after_interrupt(notice->before, std::strlen(notice->before));
        kelvane::io::write_after_interrupt(name, std::strlen(name));
        kelvane::io::write_after_interrupt(notice->after, std::strlen(notice->after));
    }
}

// The handlers are in place before any output exists.
void undo_output_when_interrupted() {
    kelvane::io::on_interrupt(undo_output_on_interrupt);
#if defined(SIGXFSZ)
    // Past a file size limit the write fails with EFBIG and the run cleans up.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

[[noreturn]] void read_failed(const std::string &name, int err) {
    kelvane::report_read_failure(name.c_str(), err);
    fail();
}

[[noreturn]] void write_failed(int err) {
    std::printf("\nFailed to write %s: %s\n", output_name(), kelvane::io::error_text(err).c_str());
    fail();
}

[[noreturn]] void no_replacement(int err) {
    std::printf("\nCannot create a replacement for %s: %s; the existing file is left as it was\n", output_name(),
                kelvane::io::error_text(err).c_str());
    fail();
}

// The list file as one pass reads it: opened afresh, its names read from
// the first.
class List {
public:
    explicit List(Pass pass) : file_(open_or_fail(pass)), reader_(file_) {}
    ~List() { std::fclose(file_); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    // The next name; false at the end of the list.
    bool next(std::string &name) {
        switch (reader_.next(name)) {
        case NameReader::Status::Name: return true;
        case NameReader::Status::End: return false;
        case NameReader::Status::NulByte:
            std::printf("\nList file %s holds a NUL byte: it is not a text list of names\n", list_name());
            break;
        case NameReader::Status::ReadError: std::printf("\nFailed to read list file %s\n", list_name()); break;
        }
        fail();
    }

    // One of the _LASCount names that the first pass counted.
    std::string next_counted() {
        std::string name;
        if (next(name)) return name;
        std::printf("\nList file %s holds fewer names than the %d it held when first read\n", list_name(), _LASCount);
        fail();
    }

private:
    static std::FILE *open_or_fail(Pass pass) {
        // Opening a FIFO for reading waits for a writer, maybe for ever, and
        // a FIFO cannot be read once for each pass.
        if (kelvane::io::is_fifo(list_name())) {
            std::printf("\nList file %s is not a regular file\n", list_name());
            fail();
        }
        if (std::FILE *file = std::fopen(list_name(), "r")) return file;
        switch (pass) {
        case Pass::Check: std::printf("\nCannot open input ASCII file %s for reading\n", list_name()); break;
        case Pass::Consistency:
            std::printf("\nFailed to open file %s in check_scale_and_offset_consistency()\n", list_name());
            break;
        case Pass::MergedHeader: std::printf("Failed to open file %s in check_output_filesize()\n", list_name()); break;
        case Pass::Copy: std::printf("\nCannot open intput ASCII file %s for reading\n", list_name()); break;
        }
        fail();
    }

    std::FILE *file_;
    NameReader reader_;
};

struct Input {
    File file;
    LAS12Header header{};
    std::int64_t size = 0;
};

// Opens a listed file for the pass; its header is read apart, since the
// copy announces the file in between.
void open_input_or_fail(const std::string &name, Input &in, Pass pass) {
    if (in.file.open(name, File::Mode::Read) == 0) return;
    switch (pass) {
    case Pass::Consistency:
        std::printf("\nFailed to open %s for reading in check_output_filesize()\n", name.c_str());
        break;
    case Pass::MergedHeader:
        std::printf("Failed to open %s for reading in check_output_filesize()\n", name.c_str());
        break;
    case Pass::Check:
    case Pass::Copy: std::printf("Failed to open file %s\n", name.c_str()); break;
    }
    fail();
}

void read_header_or_fail(const std::string &name, Input &in) {
    if (!kelvane::read_las_header(in.file, name.c_str(), in.header, in.size)) fail();
}

void open_and_read_or_fail(const std::string &name, Input &in, Pass pass) {
    open_input_or_fail(name, in, pass);
    read_header_or_fail(name, in);
}

// Reports what keeps a listed file from being copied as its header says.
void report_layout(const std::string &name, const LAS12Header &h, std::int64_t size, const zandrel::LayoutProblem &p) {
    using K = zandrel::LayoutProblem::Kind;
    switch (p.kind) {
    case K::None: return;
    case K::DataInsideHeader:
        std::printf("\nOffsetToData of %s (%u) lies inside its 227-byte header\n", name.c_str(),
                    static_cast<unsigned>(h.OffsetToData));
        break;
    case K::ShorterThanRecords:
        std::printf("\n%s is shorter than its header says: %u point records of %u bytes from byte %u need "
                    "%lld bytes, the file holds %lld\n",
                    name.c_str(), static_cast<unsigned>(h.NumberOfPointReturns),
                    static_cast<unsigned>(h.PointDataRecordLength), static_cast<unsigned>(h.OffsetToData),
                    static_cast<long long>(p.needed), static_cast<long long>(size));
        break;
    }
    fail();
}

void check_layout_or_fail(const std::string &name, const Input &in, bool first) {
    report_layout(name, in.header, in.size, zandrel::check_layout(in.header, in.size, first));
}

void report_copy_failure(const std::string &input_name, const CopyResult &r) {
    switch (r.failure) {
    case CopyResult::Failure::None: return;
    case CopyResult::Failure::InputEnded:
        std::printf("\n%s ended before all its point records were copied: it changed during the merge\n",
                    input_name.c_str());
        fail();
    case CopyResult::Failure::Read: read_failed(input_name, r.err);
    case CopyResult::Failure::Write: write_failed(r.err);
    }
}

void report_mismatch(zandrel::Mismatch m, const std::string &name) {
    using M = zandrel::Mismatch;
    const char *field = nullptr;
    switch (m) {
    case M::None: return;
    case M::XScale: field = "XScaleFactor"; break;
    case M::YScale: field = "YScaleFactor"; break;
    case M::ZScale: field = "ZScaleFactor"; break;
    case M::XOffset: field = "XOffset"; break;
    case M::YOffset: field = "YOffset"; break;
    case M::ZOffset: field = "ZOffset"; break;
    case M::RecordLength: field = "Record length"; break;
    }
    std::printf("\n%s in %s differs from that in previous .las files included in %s\n", field, name.c_str(),
                list_name());
    fail();
}

}  // namespace

void usage() {
    std::puts("Usage:");
    std::puts("Zandrel <ASCII List> <LAS Output>\n");
    credits();
}

// First pass: every name is a LAS file that check_las accepts, all of one
// type code, and there are at least two.
void checkInput() {
    List list(Pass::Check);
    LASType first_type = 0;
    for (std::string name; list.next(name);) {
        _LASType = check_las(name.c_str());
        if (_LASType <= 0) {
            std::printf("%s (listed in %s) is not a valid LAS file\n", name.c_str(), list_name());
            fail();
        }
        if (++_LASCount == 1) {
            first_type = _LASType;
        } else if (_LASType != first_type) {
            std::printf("\nType of file %s differs from that of previous files in %s\n", name.c_str(), list_name());
            fail();
        }
    }
    if (_LASCount == 0) {
        std::printf("\nFile %s contains no valid .las files\n", list_name());
        fail();
    }
    if (_LASCount == 1) {
        std::printf("\nAt least two .las files required in %s\n", list_name());
        fail();
    }
}

// Second pass: every file carries the first file's scale factors, offsets
// and record length, so that its records mean the same behind one header.
void check_scale_offset_recordlength_consistency() {
    List list(Pass::Consistency);
    Input first;
    open_and_read_or_fail(list.next_counted(), first, Pass::Consistency);
    first.file.close();  // its header is all the pass needs of it
    for (int i = 1; i < _LASCount; ++i) {
        const std::string name = list.next_counted();
        Input in;
        open_and_read_or_fail(name, in, Pass::Consistency);
        report_mismatch(zandrel::first_mismatch(first.header, in.header), name);
    }
}

namespace {

// A listed file and the words for the coordinate system it declares.
struct NamedSystem {
    std::string name;
    std::string label;
};

// The coordinate systems of the listed files under the list rule, judged as
// the third pass reads each file: a file whose GeoKeys differ from those of
// the first file that has GeoKeys is refused; a file that declares no
// system where the first file declares one, or the reverse, and WKT texts
// that differ, draw warnings, printed only for a list that is merged.
class SystemCheck {
public:
    // Reads the next file's declaration and judges it; false when the file
    // is refused.
    bool add(const std::string &name, Input &in) {
        kelvane::CrsDeclaration crs;
        if (int err = kelvane::read_crs(in.file, in.header, in.size, crs)) read_failed(name, err);
        using Kind = kelvane::CrsListRule::Verdict::Kind;
        const std::size_t index = rule_.files();
        const kelvane::CrsListRule::Verdict v = rule_.add(crs);
        const NamedSystem file{name, kelvane::system_label(crs)};
        if (index == 0) first_ = file;
        if (rule_.geokey_reference_index() == index) geokey_reference_ = file;
        if (rule_.wkt_reference_index() == index) wkt_reference_ = file;
        switch (v.kind) {
        case Kind::Agrees: break;
        case Kind::Differs:
            refused_ = file;
            differing_key_ = v.key;
            return false;
        case Kind::Undeclared:
        case Kind::DeclaredAlone:
        case Kind::WktDiffers:
        case Kind::Incomparable:
            warnings_.push_back({v.kind, crs.state, file, crs.has_geokeys()});
            break;
        }
        return true;
    }

    [[noreturn]] void report_refusal() const {
        std::printf("\nCoordinate system of %s (%s) differs from that of %s (%s) in GeoKey %u\n", refused_.name.c_str(),
                    refused_.label.c_str(), geokey_reference_.name.c_str(), geokey_reference_.label.c_str(),
                    static_cast<unsigned>(differing_key_));
        fail();
    }

    void print_warnings() const {
        using Kind = kelvane::CrsListRule::Verdict::Kind;
        for (const Warning &w : warnings_) {
            const char *name = w.file.name.c_str();
            switch (w.kind) {
            case Kind::Undeclared:
                if (w.state == kelvane::CrsDeclaration::State::Unreadable)
                    std::printf("\nWARNING: The coordinate system of %s cannot be read; it is merged as if in that of "
                                "%s (%s)\n",
                                name, first_.name.c_str(), first_.label.c_str());
                else
                    std::printf("\nWARNING: %s declares no coordinate system; it is merged as if in that of %s (%s)\n",
                                name, first_.name.c_str(), first_.label.c_str());
                break;
            case Kind::DeclaredAlone:
                std::printf("\nWARNING: %s declares a coordinate system (%s), but the output will declare none: it "
                            "carries the records of %s\n",
                            name, w.file.label.c_str(), first_.name.c_str());
                break;
            case Kind::WktDiffers:
                std::printf("\nWARNING: The WKT coordinate system of %s differs from that of %s\n", name,
                            wkt_reference_.name.c_str());
                break;
            case Kind::Incomparable: {
                // A file with GeoKeys is compared with the WKT reference, a
                // WKT text with the GeoKey reference.
                const NamedSystem &other = w.has_geokeys ? wkt_reference_ : geokey_reference_;
                std::printf("\nWARNING: The coordinate system of %s (%s) cannot be compared with that of %s (%s): one is "
                            "a WKT text, the other GeoTIFF keys\n",
                            name, w.file.label.c_str(), other.name.c_str(), other.label.c_str());
                break;
            }
            case Kind::Agrees:
            case Kind::Differs: break;
            }
        }
    }

private:
    struct Warning {
        kelvane::CrsListRule::Verdict::Kind kind;
        kelvane::CrsDeclaration::State state;
        NamedSystem file;
        bool has_geokeys;
    };
    kelvane::CrsListRule rule_;
    NamedSystem first_, geokey_reference_, wkt_reference_, refused_;
    std::uint16_t differing_key_ = 0;
    std::vector<Warning> warnings_;
};

}  // namespace

// Third pass: the merged header, the point limit and the size estimate.
// The checks this version adds (inputs that hold what their headers
// announce, an output that is no input, files whose coordinate systems
// differ) refuse only what the pass lets through, after its own messages:
// the first refused file in list order, for the first of its checks in that
// order. The coordinate system warnings of a list that passes come last.
void calc_output_filesize_and_attributes() {
    const kelvane::io::FileId output_id = kelvane::io::id_of(output_name());
    const bool output_is_list = output_id == kelvane::io::id_of(list_name());
    struct Refusal {
        std::string name;
        LAS12Header header{};
        std::int64_t size = 0;
        zandrel::LayoutProblem layout;
        bool output_is_input = false;
        bool system_differs = false;
    };
    std::optional<Refusal> refusal;
    zandrel::HeaderMerge merge;
    SystemCheck systems;
    {
        List list(Pass::MergedHeader);
        for (int i = 0; i < _LASCount; ++i) {
            const std::string name = list.next_counted();
            Input in;
            open_and_read_or_fail(name, in, Pass::MergedHeader);
            if (!merge.add(in.header)) {
                std::puts("\nERROR: The number of points in the merged .las file exceeds 2,147,483,647,");
                std::fputs("the 32-bit limit, and cannot be stored in the file's header.", stdout);
                fail();
            }
            if (refusal) continue;
            const zandrel::LayoutProblem layout = zandrel::check_layout(in.header, in.size, i == 0);
            const bool output_is_input = in.file.id() == output_id;
            if (output_is_input || layout.kind != zandrel::LayoutProblem::Kind::None)
                refusal = Refusal{name, in.header, in.size, layout, output_is_input};
            else if (!systems.add(name, in))
                refusal = Refusal{name, in.header, in.size, layout, false, true};
        }
    }
    static LAS12Header merged;
    merged = merge.merged();
    _ph12global = &merged;
    std::printf("%llu points in all input .las files\n", static_cast<unsigned long long>(merge.total_points()));
    if (merge.estimated_size() >= zandrel::kSizeWarning)
        std::printf("\nWARNING: The output .las file will be %.3fMB, which excceds the 32-bit limit (2,147MB)\n\n",
                    merge.estimated_size() / 1000000.0);

    if (output_is_list) {
        std::printf("\nOutput file %s is the list file %s; it would be overwritten\n", output_name(), list_name());
        fail();
    }
    if (!refusal) {
        systems.print_warnings();
        return;
    }
    if (refusal->output_is_input) {
        std::printf("\nOutput file %s is the input file %s; an input is never overwritten\n", output_name(),
                    refusal->name.c_str());
        fail();
    }
    if (refusal->system_differs) systems.report_refusal();
    report_layout(refusal->name, refusal->header, refusal->size, refusal->layout);
}

namespace {

// The copy buffer: as large as granted up to kMaxBlockSize, halving on refusal.
std::unique_ptr<unsigned char[]> allocate_block(std::size_t *block_size) {
    for (std::size_t size = kMaxBlockSize; size >= _ph12global->PointDataRecordLength && size > 0; size /= 2) {
        if (unsigned char *p = new (std::nothrow) unsigned char[size]) {
            *block_size = size;
            return std::unique_ptr<unsigned char[]>(p);
        }
    }
    std::puts("Failed to allocate memory for the copy buffer");
    fail();
}

// Copies the first file's bytes from 227 up to its OffsetToData as they
// stand (header extension, variable-length records, signature, whatever a
// writer kept there); bytes that a file without points does not hold
// become zeros.
void copy_carried_bytes(const std::string &name, Input &in, File &out, unsigned char *block,
                        std::size_t block_size, bool *kernel_copy) {
    const std::int64_t carried = zandrel::carried_bytes(in.header, in.size);
    if (int err = in.file.seek(kelvane::kHeaderBytes)) read_failed(name, err);
    report_copy_failure(name, kelvane::io::copy_bytes(in.file, out, carried, block, block_size, kernel_copy));
    const std::int64_t room = static_cast<std::int64_t>(in.header.OffsetToData) - kelvane::kHeaderBytes;
    const std::int64_t zeros = std::max<std::int64_t>(room - carried, 0);
    const std::int64_t block_bytes = static_cast<std::int64_t>(block_size);
    // Only the bytes written are cleared: the block's other pages are never
    // touched when the kernel copies, which keeps them out of the process.
    std::memset(block, 0, static_cast<std::size_t>(std::min(zeros, block_bytes)));
    for (std::int64_t left = zeros; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min(left, block_bytes));
        if (int err = out.write_all(block, n)) write_failed(err);
        left -= static_cast<std::int64_t>(n);
    }
}

// Writes the output: the merged header, the first file's bytes up to its
// point data, then every file's point records in list order. The inputs'
// headers are merged once more on the way; if they no longer give the
// header written, an input changed since it was checked and the output is
// not kept.
void write_merged_output() {
    const std::string output = output_name();
    OutputFile out;
    const OutputFile::Opened opened = out.open(output);
    switch (opened.failure) {
    case OutputFile::Opened::Failure::None: break;
    case OutputFile::Opened::Failure::Refused:
        std::printf("\nCannot open binary file %s for writing\n", output.c_str());
        fail();
    case OutputFile::Opened::Failure::NoReplacement: no_replacement(opened.err);
    }
    pending_output = &out;

    unsigned char header_bytes[kelvane::kHeaderBytes];
    kelvane::encode_header(*_ph12global, header_bytes);
    if (int err = out.file().write_all(header_bytes, sizeof header_bytes)) write_failed(err);

    std::size_t block_size = 0;
    std::unique_ptr<unsigned char[]> block = allocate_block(&block_size);
    // Whole records a block, as the block copy has always moved them.
    block_size -= block_size % _ph12global->PointDataRecordLength;
    bool kernel_copy = true;
    zandrel::HeaderMerge recheck;
    {
        List list(Pass::Copy);
        for (int t = 1; t <= _LASCount; ++t) {
            const std::string name = list.next_counted();
            Input in;
            open_input_or_fail(name, in, Pass::Copy);
            std::printf("\r%s (%d / %d)%20s", name.c_str(), t, _LASCount, " ");
            std::fflush(stdout);
            read_header_or_fail(name, in);
            check_layout_or_fail(name, in, t == 1);
            if (!recheck.add(in.header) || in.header.PointDataRecordLength != _ph12global->PointDataRecordLength) {
                std::printf("\nInput files changed during the merge (%s); %s was not written\n", name.c_str(),
                            output.c_str());
                fail();
            }
            if (t == 1) copy_carried_bytes(name, in, out.file(), block.get(), block_size, &kernel_copy);
            if (int err = in.file.seek(in.header.OffsetToData)) read_failed(name, err);
            report_copy_failure(name, kelvane::io::copy_bytes(in.file, out.file(), zandrel::record_bytes(in.header),
                                                              block.get(), block_size, &kernel_copy));
        }
    }

    unsigned char recheck_bytes[kelvane::kHeaderBytes];
    kelvane::encode_header(recheck.merged(), recheck_bytes);
    if (std::memcmp(recheck_bytes, header_bytes, sizeof header_bytes) != 0) {
        std::printf("\nInput files changed during the merge; %s was not written\n", output.c_str());
        fail();
    }
    const OutputFile::Committed committed = out.commit();
    pending_output = nullptr;
    switch (committed.result) {
    case OutputFile::Committed::Result::Done: break;
    case OutputFile::Committed::Result::NotSynced:
        // The output has its name: the run did write it, and says only
        // what the failed sync may cost.
        std::printf("\nWARNING: Output file %s holds the whole merge, but its folder could not be synced: %s; a power "
                    "cut may bring back the old file\n",
                    output.c_str(), kelvane::io::error_text(committed.err).c_str());
        break;
    case OutputFile::Committed::Result::Failed: write_failed(committed.err);
    case OutputFile::Committed::Result::NoReplacement: no_replacement(committed.err);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Before anything is opened, so that no file the run opens can become
    // a standard stream and take the messages.
    if (kelvane::io::open_missing_standard_streams() != 0) return -1;
    if (argc != 3) {
        std::puts("\nMissing, or excessive number of, arguments");
        usage();
        return -1;
    }
    globalArgc = argc;
    globalArgv = argv;
    undo_output_when_interrupted();
    credits();
    checkInput();
    if (check_file_extension(output_name(), "las") < 0) {
        std::puts("\nOutput file should have .las extension");
        fail();
    }
    check_scale_offset_recordlength_consistency();
    calc_output_filesize_and_attributes();
    std::printf("\n%d files to be merged into %s\n", _LASCount, output_name());
    write_merged_output();
    std::fflush(stdout);
    return 0;
}
