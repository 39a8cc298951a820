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
#include "judge.h"
#include "las_core.h"
#include "las_crs.h"
#include "las_messages.h"
#include "merge_core.h"
#include "merge_messages.h"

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

// Ends the run with the judge's refusal, in the merge's words.
[[noreturn]] void refuse(const zandrel::Finding &f) {
    zandrel::print_finding(f, list_name(), output_name());
    fail();
}

// Ends the run at the first refusal among a reading's findings.
void refuse_any(const std::vector<zandrel::Finding> &findings) {
    for (const zandrel::Finding &f : findings)
        if (f.refuses()) refuse(f);
}

void check_layout_or_fail(const std::string &name, const Input &in, bool first) {
    if (const std::optional<zandrel::Finding> f = zandrel::layout_finding(name, in.header, in.size, first)) refuse(*f);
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
    zandrel::Judge judge;
    for (std::string name; list.next(name);) {
        _LASType = check_las(name.c_str());
        refuse_any(judge.type({.name = name, .type = _LASType}));
        ++_LASCount;
    }
    refuse_any(judge.after_types());
}

// Second pass: every file carries the first file's scale factors, offsets
// and record length, so that its records mean the same behind one header.
void check_scale_offset_recordlength_consistency() {
    List list(Pass::Consistency);
    zandrel::Judge judge;
    for (int i = 0; i < _LASCount; ++i) {
        const std::string name = list.next_counted();
        Input in;
        open_and_read_or_fail(name, in, Pass::Consistency);
        refuse_any(judge.header({.name = name, .header = in.header}));
    }
}

// Third pass: the merged header, the point limit and the size estimate,
// then the checks this version adds (inputs that hold what their headers
// announce, an output that is no input, files whose coordinate systems
// differ), which refuse only what the pass lets through, after its own
// messages. The point limit ends the run as it is reached; the first file
// that the judge refuses is reported once the total is printed, and the
// files' warnings only for a list that is merged.
void calc_output_filesize_and_attributes() {
    zandrel::Judge judge(zandrel::rules_of_this_build(), kelvane::io::id_of(output_name()),
                         kelvane::io::id_of(list_name()));
    std::optional<zandrel::Finding> refusal;
    std::vector<zandrel::Finding> warnings;
    {
        List list(Pass::MergedHeader);
        for (int i = 0; i < _LASCount; ++i) {
            const std::string name = list.next_counted();
            Input in;
            open_and_read_or_fail(name, in, Pass::MergedHeader);
            const zandrel::ListedFile file{
                .name = name,
                .place = static_cast<std::size_t>(i),
                .type = _LASType,
                .header = in.header,
                .size = in.size,
                .id = in.file.id(),
                .read_system = [&](kelvane::CrsDeclaration &crs) {
                    // A failed read ends the run, as every read of the merge does.
                    if (int err = kelvane::read_crs(in.file, in.header, in.size, crs)) read_failed(name, err);
                    return 0;
                }};
            refuse_any(judge.points(file));
            if (refusal) continue;
            for (zandrel::Finding &f : judge.contents(file)) {
                if (f.refuses()) {
                    refusal = std::move(f);
                    break;
                }
                warnings.push_back(std::move(f));
            }
        }
    }
    static LAS12Header merged;
    merged = judge.merge().merged();
    _ph12global = &merged;
    std::printf("%llu points in all input .las files\n", static_cast<unsigned long long>(judge.merge().total_points()));
    const std::vector<zandrel::Finding> about_list = judge.after_contents();
    for (const zandrel::Finding &f : about_list)
        if (!f.refuses()) zandrel::print_finding(f, list_name(), output_name());
    refuse_any(about_list);
    if (refusal) refuse(*refusal);
    for (const zandrel::Finding &w : warnings) zandrel::print_finding(w, list_name(), output_name());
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
