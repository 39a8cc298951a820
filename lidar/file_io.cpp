// The portable part of file_io: the checked reads and writes, the copy and
// the output's policy (when to replace, when to write in place, what the
// replacement carries), over the platform's calls of file_io_platform.h.
#include "file_io.h"

#include "file_io_platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace kelvane::io {

static_assert(sizeof(std::int64_t) == 8, "64-bit file positions");

std::string error_text(int err) { return std::strerror(err); }

// Short reads and writes are repeated, and calls interrupted by a signal
// are made again.
std::int64_t File::read(void *buf, std::size_t n, int *err) {
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t got = platform::read_some(fd_, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

int File::write_all(const void *buf, std::size_t n) {
    auto *p = static_cast<const unsigned char *>(buf);
    while (n > 0) {
        const std::int64_t put = platform::write_some(fd_, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return ENOSPC;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

File &File::operator=(File &&o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void File::adopt(int descriptor) {
    close();
    fd_ = descriptor;
}

int File::open(const std::string &path, Mode mode, unsigned create_mode) {
    close();
    return platform::open(path, mode, create_mode, &fd_);
}

int File::seek(std::int64_t position) { return platform::seek(fd_, position); }

std::int64_t File::size(int *err) const {
    std::int64_t bytes = 0;
    if (const int size_err = platform::size(fd_, &bytes)) {
        *err = size_err;
        return -1;
    }
    return bytes;
}

bool File::is_regular() const { return platform::is_regular(fd_); }

FileId File::id() const { return platform::id_of(fd_); }

int File::empty() { return platform::empty(fd_); }

int File::close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return platform::close(fd);
}

FileId id_of(const std::string &path) { return platform::id_of(path); }

bool is_fifo(const std::string &path) { return platform::is_fifo(path); }

int open_missing_standard_streams() { return platform::open_missing_standard_streams(); }

CopyResult copy_bytes(File &in, File &out, std::int64_t n, unsigned char *buf, std::size_t buf_size,
                      bool *kernel_copy) {
    CopyResult r;
    while (*kernel_copy && r.copied < n) {
        // Large chunks keep the number of calls small; the kernel moves the
        // pages without a trip through user memory.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(n - r.copied, 1 << 30));
        const std::int64_t moved = platform::kernel_copy(in.descriptor(), out.descriptor(), chunk);
        if (moved > 0) {
            r.copied += moved;
            continue;
        }
        if (moved == 0) {
            r.failure = CopyResult::Failure::InputEnded;
            return r;
        }
        if (errno == EINTR) continue;
        // The kernel refuses this pair of files (another file system, no
        // support) or met an error: the buffer carries on, and reports which
        // side failed if the error is real.
        *kernel_copy = false;
    }
    while (r.copied < n) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n - r.copied, static_cast<std::int64_t>(buf_size)));
        int err = 0;
        std::int64_t got = in.read(buf, want, &err);
        if (got < 0) {
            r.failure = CopyResult::Failure::Read;
            r.err = err;
            return r;
        }
        if (got > 0) {
            if (int werr = out.write_all(buf, static_cast<std::size_t>(got))) {
                r.failure = CopyResult::Failure::Write;
                r.err = werr;
                return r;
            }
            r.copied += got;
        }
        if (static_cast<std::size_t>(got) < want) {
            r.failure = CopyResult::Failure::InputEnded;
            return r;
        }
    }
    return r;
}

namespace {

// What undo_after_interrupt() must undo, where a signal handler can read it:
// the folder, the replacement's name while it has one, and the descriptor
// of an output written in place; and, once the output is complete, that
// it is.
struct Pending {
    std::atomic<int> folder{-1};
    std::atomic<const char *> name{nullptr};
    std::atomic<int> in_place{-1};
    std::atomic<bool> in_place_regular{false};
    std::atomic<OutputFile::Left> left{OutputFile::Left::Nothing};
};
Pending pending;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char *>::is_always_lock_free &&
                  std::atomic<OutputFile::Left>::is_always_lock_free,
              "a signal handler reads the record without locks");
// The text that pending.name points to while it is set.
std::string pending_name;

void publish_name(const Folder &folder, const std::string &name) {
    pending.name.store(nullptr);
    pending_name = platform::removal_name(folder, name);
    pending.name.store(pending_name.c_str());
}

void forget_name() { pending.name.store(nullptr); }

// Failures that mean this user may not make a file in the folder, or give
// it the old file's protections, where a plain open for writing would still
// write the old file.
bool refused_for_permission(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENOTSUP || err == EOPNOTSUPP;
}

// A name of 12 random characters, which nobody can predict and take first.
int random_name(std::string &name) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    if (int err = platform::random_bytes(bytes, sizeof bytes)) return err;
    name = ".zandrel-";
    for (unsigned char b : bytes) name += kAlphabet[b % 36];
    name += ".tmp";
    return 0;
}

// Names are drawn afresh while they are taken; so many taken names mean
// something takes every name.
constexpr int kNameAttempts = 100;

// The folder of the output, closed when its holder goes.
class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    ~HeldFolder() { close(); }
    Folder &get() { return folder_; }
    void take(HeldFolder &other) {
        close();
        std::swap(folder_, other.folder_);
    }
    void close() {
        if (pending.folder.load() == folder_.descriptor) pending.folder.store(-1);
        platform::close_folder(folder_);
    }

private:
    Folder folder_;
};

}  // namespace

class OutputFile::Way {
public:
    virtual ~Way() = default;
    virtual File &file() = 0;
    virtual Committed commit() = 0;
    virtual Left discard() = 0;
};

namespace {

// A new file beside the output that takes its name only when complete.
// Until then the output is untouched; the file is removed if the run does
// not complete.
class Replacement final : public OutputFile::Way {
public:
    // replacing: an existing file of the leaf's name is replaced.
    Replacement(HeldFolder &folder, std::string leaf, bool replacing) : leaf_(std::move(leaf)), replacing_(replacing) {
        folder_.take(folder);
        pending.left.store(OutputFile::Left::Nothing);
        pending.folder.store(folder_.get().descriptor);
    }
    ~Replacement() override { discard(); }

    // Makes the file, with the given mode: without a name where the system
    // makes such files, otherwise under a fresh random name.
    int make(unsigned mode) {
        const int err = platform::create_unnamed(folder_.get(), mode, file_);
        if (err != ENOTSUP) return err;
        platform::hold_interrupts();
        const int named_err = name_freshly(
            [&](const std::string &name) { return platform::create_named(folder_.get(), name, mode, file_); });
        platform::release_interrupts();
        return named_err;
    }

    File &file() override { return file_; }

    OutputFile::Committed commit() override {
        using Result = OutputFile::Committed::Result;
        // The replacement's data reach the disk before it takes an existing
        // file's name, so that a power cut leaves the old file or the new one.
        if (int err = replacing_ ? platform::sync(file_) : 0) {
            discard();
            return {Result::Failed, err};
        }
        // From the naming of the file until its folder is synced the
        // interruptions wait, so that one that comes meanwhile finds either
        // a replacement to remove or the whole output, on the disk.
        platform::hold_interrupts();
        // An unnamed file is given a fresh name of its own, from which it
        // is renamed over the output: the rename is what replaces a file
        // atomically.
        int err = 0;
        if (temp_.empty())
            err = name_freshly(
                [&](const std::string &name) { return platform::link_unnamed(file_, folder_.get(), name); });
        const bool named = err == 0;
        // A new output is closed before it takes its name, so that a
        // failure that only the close reports (a network file system)
        // fails the run; a replacement, synced already, stays open until
        // its folder is synced, through it if need be.
        if (!replacing_) {
            const int close_err = file_.close();
            if (err == 0) err = close_err;
        }
        if (err == 0) err = platform::put_in_place(folder_.get(), file_, temp_, leaf_, replacing_);
        if (err != 0) {
            file_.close();
            remove_named();
            platform::release_interrupts();
            folder_.close();
            return {!named && err == EEXIST && replacing_ ? Result::NoReplacement : Result::Failed, err};
        }
        forget_name();
        temp_.clear();
        // The rename itself is made durable with the folder.
        const int sync_err = replacing_ ? platform::sync_folder(folder_.get(), file_) : 0;
        pending.left.store(sync_err == 0 ? OutputFile::Left::Whole : OutputFile::Left::WholeNotSynced);
        platform::release_interrupts();
        // Whatever the close says now, the data were synced before the rename.
        file_.close();
        folder_.close();
        return {sync_err == 0 ? Result::Done : Result::NotSynced, sync_err};
    }

    OutputFile::Left discard() override {
        if (!file_.is_open() && temp_.empty()) {
            folder_.close();
            return OutputFile::Left::Nothing;
        }
        file_.close();
        platform::hold_interrupts();
        remove_named();
        platform::release_interrupts();
        folder_.close();
        return OutputFile::Left::Removed;
    }

private:
    // Removes the replacement's name, if it has one; interruptions are held.
    void remove_named() {
        if (!temp_.empty()) platform::remove(folder_.get(), temp_);
        forget_name();
        temp_.clear();
    }

    // Makes a file of a random name with make (0 or an errno value),
    // drawing names afresh while they are taken. The name is recorded for
    // the signal handler in the same step as the file is made; the caller
    // holds interruptions.
    template <typename Make>
    int name_freshly(Make make) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string name;
            if (int name_err = random_name(name)) return name_err;
            const int err = make(name);
            if (err == 0) {
                temp_ = std::move(name);
                publish_name(folder_.get(), temp_);
            }
            if (err != EEXIST) return err;
        }
        return EEXIST;
    }

    HeldFolder folder_;
    File file_;
    std::string leaf_;  // the output's name in its folder
    std::string temp_;  // the replacement's name while it has one
    bool replacing_;
};

// The output itself, written through: emptied first, as a plain open for
// writing empties it, and emptied again if the run does not complete (a
// FIFO or a device keeps what it was sent).
class InPlace final : public OutputFile::Way {
public:
    explicit InPlace(File existing) : file_(std::move(existing)), regular_(file_.is_regular()) {
        pending.left.store(OutputFile::Left::Nothing);
        pending.in_place_regular.store(regular_);
        pending.in_place.store(file_.descriptor());
    }
    ~InPlace() override { discard(); }

    int empty() { return regular_ ? file_.empty() : 0; }

    File &file() override { return file_; }

    OutputFile::Committed commit() override {
        // Everything is written: an interruption from here on leaves the
        // whole output, and the descriptor, once closed, is no longer this
        // output's to empty.
        pending.left.store(OutputFile::Left::Whole);
        pending.in_place.store(-1);
        if (int err = file_.close()) {
            pending.left.store(OutputFile::Left::Nothing);
            return {OutputFile::Committed::Result::Failed, err};
        }
        return {};
    }

    OutputFile::Left discard() override {
        if (!file_.is_open()) return OutputFile::Left::Nothing;
        const bool emptied = regular_ && file_.empty() == 0;
        pending.in_place.store(-1);
        file_.close();
        return emptied ? OutputFile::Left::Emptied : OutputFile::Left::Incomplete;
    }

private:
    File file_;
    bool regular_;
};

}  // namespace

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { abandon(); }

OutputFile::Opened OutputFile::open(const std::string &path) {
    using Failure = Opened::Failure;
    abandon();
    HeldFolder folder;
    std::string leaf;
    if (int err = platform::open_folder(path, folder.get(), leaf)) return {Failure::Refused, err};
    File existing;
    const int err = platform::open_existing(folder.get(), leaf, existing);
    if (err != 0 && err != ENOENT) return {Failure::Refused, err};
    // A folder that keeps its names (append-only) would refuse the rename
    // and then the removal of the replacement, which would stay beside the
    // output for good: the output is written in place there, a new one
    // created under its own name.
    if (platform::keeps_its_names(folder.get())) {
        if (err == ENOENT) {
            if (int create_err = platform::create_named(folder.get(), leaf, 0666, existing))
                return {Failure::Refused, create_err};
        }
        auto in_place = std::make_unique<InPlace>(std::move(existing));
        if (int in_place_err = in_place->empty()) return {Failure::Refused, in_place_err};
        way_ = std::move(in_place);
        return {};
    }
    if (err == ENOENT) {
        // Nothing to replace: a new file, refused as a plain open would
        // refuse to create it.
        auto fresh = std::make_unique<Replacement>(folder, leaf, false);
        if (int create_err = fresh->make(0666)) return {Failure::Refused, create_err};
        way_ = std::move(fresh);
        return {};
    }
    // A FIFO or a device is written through, as any program writes to it.
    if (!existing.is_regular()) {
        way_ = std::make_unique<InPlace>(std::move(existing));
        return {};
    }
    auto replacement = std::make_unique<Replacement>(folder, leaf, true);
    int replace_err = replacement->make(platform::replacement_mode(existing));
    if (replace_err == 0) replace_err = platform::take_protections(existing, replacement->file());
    if (replace_err == 0) {
        way_ = std::move(replacement);
        return {};
    }
    replacement.reset();
    if (!refused_for_permission(replace_err)) return {Failure::NoReplacement, replace_err};
    auto in_place = std::make_unique<InPlace>(std::move(existing));
    if (int in_place_err = in_place->empty()) return {Failure::Refused, in_place_err};
    way_ = std::move(in_place);
    return {};
}

File &OutputFile::file() { return way_->file(); }

OutputFile::Committed OutputFile::commit() {
    if (!way_) return {Committed::Result::Failed, EBADF};
    const Committed committed = way_->commit();
    way_.reset();
    return committed;
}

OutputFile::Left OutputFile::abandon() {
    if (!way_) return Left::Nothing;
    const Left left = way_->discard();
    way_.reset();
    return left;
}

OutputFile::Left undo_after_interrupt() noexcept {
    OutputFile::Left left = pending.left.load();
    if (const char *name = pending.name.exchange(nullptr)) {
        platform::remove_now(pending.folder.load(), name);
        left = OutputFile::Left::Removed;
    }
    const int in_place = pending.in_place.exchange(-1);
    if (in_place >= 0)
        left = pending.in_place_regular.load() && platform::empty_now(in_place) ? OutputFile::Left::Emptied
                                                                                 : OutputFile::Left::Incomplete;
    return left;
}

void on_interrupt(void (*undo)()) { platform::on_interrupt(undo); }

void write_after_interrupt(const char *text, std::size_t n) noexcept { platform::write_now(text, n); }

}  // namespace kelvane::io
