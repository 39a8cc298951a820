// Helpers shared by the tests: scratch folders, LAS bytes made to measure,
// the built programs and the users who run them; with them, running a
// child and reading what it prints (child_process.h) and what the merge
// prints (expected_output.h).
#ifndef ZANDREL_TEST_SUPPORT_H
#define ZANDREL_TEST_SUPPORT_H

#include "Kelvane_LiDAR.h"
#include "child_process.h"
#include "expected_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A fresh folder below the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "zandrel-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        // Undo read-only folders a test may have made, then remove all.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline void write_text(const std::string &path, const std::string &text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

// Headers move between tests and files as the raw 227 bytes of the packed
// record, which is the file's own layout on a little-endian host: the tests
// write and read headers without the module's encoder and decoder.
static_assert(std::endian::native == std::endian::little, "the tests read LAS records in place");

// The value of a field of a packed record, for gtest's comparisons: they
// take their arguments by reference, which must not be bound to a field
// that may lie at any address.
template <typename T>
T field(T value) {
    return value;
}

// A double field of a packed record, named by its offset, read and written
// as bytes (a pointer to a member of a packed record would assume it aligned).
inline double double_at(const LAS12Header &h, std::size_t offset) {
    double v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(&h) + offset, sizeof v);
    return v;
}
inline void set_double_at(LAS12Header &h, std::size_t offset, double v) {
    std::memcpy(reinterpret_cast<unsigned char *>(&h) + offset, &v, sizeof v);
}

inline Bytes encoded(const LAS12Header &h) {
    Bytes b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

inline LAS12Header header_of(const Bytes &file_bytes) {
    LAS12Header h;
    if (file_bytes.size() < sizeof h) throw std::runtime_error("no header");
    std::memcpy(&h, file_bytes.data(), sizeof h);
    return h;
}

inline std::size_t record_length(int format) {
    static const std::size_t lengths[] = {20, 28, 26, 34};
    return lengths[format];
}

// What a reader finds in whole point records, one at a time: how many, how
// many of each return number 1 to 5, and the raw extremes of X, Y and Z.
struct RecordSummary {
    std::uint64_t count = 0;
    std::uint32_t by_return[5] = {0, 0, 0, 0, 0};
    std::int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

inline RecordSummary summarize_records(const unsigned char *data, std::size_t bytes, std::size_t length) {
    RecordSummary s;
    for (std::size_t at = 0; at + length <= bytes; at += length, ++s.count) {
        for (int axis = 0; axis < 3; ++axis) {
            std::int32_t v;
            std::memcpy(&v, data + at + 4 * axis, 4);
            if (s.count == 0 || v < s.lo[axis]) s.lo[axis] = v;
            if (s.count == 0 || v > s.hi[axis]) s.hi[axis] = v;
        }
        const int r = data[at + 14] & 7;
        if (r >= 1 && r <= 5) ++s.by_return[r - 1];
    }
    return s;
}

// A LAS file made to measure: the given version, format and scales,
// optional bytes between header and points, and records whose bytes are
// pseudo-random.
struct LasRecipe {
    int minor = 2;
    int format = 3;
    std::uint32_t points = 10;
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0.0, 0.0, 0.0};
    Bytes gap;                  // bytes 227 .. OffsetToData
    unsigned seed = 1;
};

struct LasFile {
    LAS12Header header{};
    Bytes gap;
    Bytes records;  // points × record length
    Bytes bytes() const {
        Bytes out(sizeof header + gap.size() + records.size());
        std::memcpy(out.data(), &header, sizeof header);
        std::copy(gap.begin(), gap.end(), out.begin() + sizeof header);
        std::copy(records.begin(), records.end(), out.begin() + static_cast<std::ptrdiff_t>(sizeof header + gap.size()));
        return out;
    }
};

// Makes the header's counts and extents those of the file's records
// (extents 0 without records, as writers leave them).
inline void fit_header(LasFile &f) {
    LAS12Header &h = f.header;
    const RecordSummary sum = summarize_records(f.records.data(), f.records.size(), h.PointDataRecordLength);
    h.NumberOfPointReturns = static_cast<std::uint32_t>(sum.count);
    for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = sum.by_return[k];
    h.MaxX = h.XOffset + h.XScaleFactor * sum.hi[0];
    h.MinX = h.XOffset + h.XScaleFactor * sum.lo[0];
    h.MaxY = h.YOffset + h.YScaleFactor * sum.hi[1];
    h.MinY = h.YOffset + h.YScaleFactor * sum.lo[1];
    h.MaxZ = h.ZOffset + h.ZScaleFactor * sum.hi[2];
    h.MinZ = h.ZOffset + h.ZScaleFactor * sum.lo[2];
    if (sum.count == 0) h.MaxX = h.MinX = h.MaxY = h.MinY = h.MaxZ = h.MinZ = 0;
}

// Builds a consistent file: the header's counts and extents are those of
// its records.
inline LasFile make_las(const LasRecipe &s) {
    LasFile f;
    LAS12Header &h = f.header;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.VersionMajor = 1;
    h.VersionMinor = static_cast<std::uint8_t>(s.minor);
    std::memcpy(h.GeneratingSoftware, "test fixture", 13);
    h.HeaderSize = 227;
    f.gap = s.gap;
    h.OffsetToData = static_cast<std::uint32_t>(227 + s.gap.size());
    h.PointDataFormatID = static_cast<std::uint8_t>(s.format);
    const std::size_t len = record_length(s.format);
    h.PointDataRecordLength = static_cast<std::uint16_t>(len);
    h.XScaleFactor = s.scale[0];
    h.YScaleFactor = s.scale[1];
    h.ZScaleFactor = s.scale[2];
    h.XOffset = s.offset[0];
    h.YOffset = s.offset[1];
    h.ZOffset = s.offset[2];
    std::mt19937 rng(s.seed);
    f.records.resize(static_cast<std::size_t>(s.points) * len);
    for (auto &b : f.records) b = static_cast<unsigned char>(rng());
    fit_header(f);
    return f;
}

// The merge of files that hold points, by the tests' own reckoning: the
// first file's header with the point counts summed and the box widened to
// take in every file's, its bytes up to its points, then every file's
// records in list order.
inline LasFile merged_las(const std::vector<LasFile> &files) {
    LasFile m{files.at(0).header, files[0].gap, {}};
    LAS12Header &h = m.header;
    std::uint32_t total = 0, by_return[5] = {0, 0, 0, 0, 0};
    for (const LasFile &f : files) {
        const LAS12Header &g = f.header;
        total += g.NumberOfPointReturns;
        for (int k = 0; k < 5; ++k) by_return[k] += g.NumberOfPointsByReturn[k];
        h.MinX = std::min(field(h.MinX), field(g.MinX)), h.MaxX = std::max(field(h.MaxX), field(g.MaxX));
        h.MinY = std::min(field(h.MinY), field(g.MinY)), h.MaxY = std::max(field(h.MaxY), field(g.MaxY));
        h.MinZ = std::min(field(h.MinZ), field(g.MinZ)), h.MaxZ = std::max(field(h.MaxZ), field(g.MaxZ));
        m.records.insert(m.records.end(), f.records.begin(), f.records.end());
    }
    h.NumberOfPointReturns = total;
    for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = by_return[k];
    return m;
}

// Permission cases run as an ordinary user, for whom the system checks
// permissions: when the tests run as root (as in CI), as nobody (through
// setpriv for a program, or in a child process that gives up root);
// otherwise as the test's own user.
constexpr unsigned kNobody = 65534;
inline bool running_as_root() { return geteuid() == 0; }
inline unsigned ordinary_uid() { return running_as_root() ? kNobody : static_cast<unsigned>(geteuid()); }
inline unsigned ordinary_gid() { return running_as_root() ? kNobody : static_cast<unsigned>(getegid()); }

// Whether others may read and run a file, through every folder above it.
inline bool others_may_run(const fs::path &file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0 || (st.st_mode & S_IXOTH) == 0) return false;
    for (fs::path up = fs::absolute(file).parent_path(); !up.empty(); up = up.parent_path()) {
        if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (up == up.root_path()) break;
    }
    return true;
}

// A program or library that nobody may run: the file itself where others
// may reach it, otherwise a copy in a folder open to them (made once for the
// test program, removed when it ends), as when the sources lie below a
// private home folder.
inline std::string reachable_by_ordinary_user(const std::string &file) {
    if (!running_as_root() || others_may_run(file)) return file;
    static const struct Folder {
        fs::path path;
        Folder() {
            std::string pattern = (fs::temp_directory_path() / "zandrel-programs-XXXXXX").string();
            if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
            path = pattern;
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    const fs::path copy = folder.path / fs::path(file).filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

// A command line that runs the program as another user (user and group
// id, no supplementary groups), which root alone may start.
inline std::vector<std::string> as_user(std::vector<std::string> argv, unsigned id) {
    argv[0] = reachable_by_ordinary_user(argv[0]);
    const std::string n = std::to_string(id);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid", n, "--regid", n, "--clear-groups"});
    return argv;
}

inline std::vector<std::string> as_ordinary_user(std::vector<std::string> argv) {
    return running_as_root() ? as_user(std::move(argv), kNobody) : argv;
}

// Hands a file, folder or link to the ordinary user.
inline void give_to_ordinary_user(const fs::path &p) {
    if (running_as_root() && ::lchown(p.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot hand " + p.string() + " to nobody");
}

// Lets the ordinary user pass through a scratch folder: every folder above
// it must let others pass already.
inline void open_to_ordinary_user(const fs::path &folder) {
    for (fs::path up = folder.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path())
        if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none)
            throw std::runtime_error("an ordinary user cannot reach " + up.string());
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// In a child process: gives up root, if the process has it, for nobody.
inline void become_ordinary_user() {
    if (running_as_root() && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(98);
}

// The built programs, as the build passes them in.
inline std::string zandrel_exe() { return ZANDREL_EXE; }
inline std::string lasgen_exe() { return LASGEN_EXE; }

// Runs Zandrel in a scratch folder on a list and an output named there.
inline RunResult merge(const ScratchDir &dir, const std::string &list = "list.txt",
                       const std::string &out = "out.las") {
    return run({zandrel_exe(), list, out}, dir.path().string());
}

// The same through the shell, after shell commands such as umask or ulimit.
inline RunResult merge_after(const ScratchDir &dir, const std::string &setup, const std::string &list = "list.txt",
                             const std::string &out = "out.las") {
    return run({"/bin/sh", "-c", setup + "; exec \"$0\" \"$@\"", zandrel_exe(), list, out}, dir.path().string());
}

// Writes list.txt naming the files, one a line, and merges it into out.las.
inline RunResult merge_list(const ScratchDir &dir, const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &name : names) list += name + "\n";
    write_text(dir / "list.txt", list);
    return merge(dir);
}

// The real LAS files of other projects, in ../shared/testdata/las beside
// the sources (a fresh clone has no such folder); empty if absent. A case
// that reads them asks here first, and the line printed says so: the test
// command counts these real-file cases, run and skipped.
inline const char kRealFilesAbsent[] = "real-file case: ../shared/testdata/las is absent";

inline std::string shared_testdata() {
    const fs::path p = fs::path(ZANDREL_SOURCE_DIR) / ".." / "shared" / "testdata" / "las";
    if (!fs::is_directory(p)) {
        std::printf("%s\n", kRealFilesAbsent);
        return "";
    }
    const std::string found = fs::canonical(p).string();
    std::printf("real-file case: reads %s\n", found.c_str());
    return found;
}

// Starts a real-file case: `data` names the folder of the real files, and
// the case is skipped, saying why, where it is absent.
#define TESTDATA_OR_SKIP()                                       \
    const std::string data = testing_support::shared_testdata(); \
    if (data.empty()) GTEST_SKIP() << testing_support::kRealFilesAbsent

// Standard output of a function run in this process, e.g. a module routine.
template <typename F>
std::string captured_stdout(F &&f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace testing_support

#endif
