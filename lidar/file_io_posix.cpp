// The platform's calls of file_io on every POSIX system, in POSIX's own
// terms. What a system may make better with calls of its own, or may lack
// (the kernel's copy, unnamed files, the rules of its links, its folders'
// and files' attributes), is asked of the few functions of
// file_io_posix_optional.h, which file_io_linux.cpp or
// file_io_posix_plain.cpp defines.
#if defined(_WIN32)
#error "file_io_posix.cpp holds the calls of POSIX systems; Windows builds file_io_windows.cpp"
#endif
#include "file_io.h"

#include "file_io_platform.h"
#include "file_io_posix_optional.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

namespace kelvane::io::posix {

int open_retrying(int folder, const char *name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace kelvane::io::posix

namespace kelvane::io::platform {

int open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the one that is missing.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return errno;
        if (null != fd) {
            ::close(null);
            return EBADF;
        }
    }
    return 0;
}

namespace {
FileId id_of_stat(const struct stat &st) {
    FileId id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.valid = true;
    return id;
}
}  // namespace

FileId id_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? id_of_stat(st) : FileId{};
}

bool is_fifo(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int open(const std::string &path, File::Mode mode, unsigned create_mode, int *fd) {
    int flags = O_CLOEXEC;
    switch (mode) {
    // Non-blocking so that a FIFO or device among the inputs cannot hang the
    // open; regular files ignore the flag.
    case File::Mode::Read: flags |= O_RDONLY | O_NONBLOCK; break;
    case File::Mode::ReadWrite: flags |= O_RDWR | O_NONBLOCK; break;
    case File::Mode::WriteExisting: flags |= O_WRONLY | O_NOCTTY; break;
    case File::Mode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    do {
        *fd = ::open(path.c_str(), flags, static_cast<mode_t>(create_mode));
    } while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
}

std::int64_t read_some(int fd, void *buf, std::size_t n) { return ::read(fd, buf, n); }
std::int64_t write_some(int fd, const void *buf, std::size_t n) { return ::write(fd, buf, n); }

int seek(int fd, std::int64_t position) {
    return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0 ? errno : 0;
}

int size(int fd, std::int64_t *bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    *bytes = static_cast<std::int64_t>(st.st_size);
    return 0;
}

bool is_regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

FileId id_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? id_of_stat(st) : FileId{};
}

int empty(int fd) { return ::ftruncate(fd, 0) != 0 ? errno : 0; }

// After EINTR the descriptor is gone on Linux; the data may not be.
int close(int fd) { return ::close(fd) != 0 ? errno : 0; }

namespace {

// The signals that end the process by default and come from outside it.
// The faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS) are left to their core dump and to the
// sanitizers; SIGXFSZ is the program's to decide.
const int kInterruptions[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
#if defined(SIGXCPU)
    SIGXCPU,
#endif
#if defined(SIGVTALRM)
    SIGVTALRM,
#endif
#if defined(SIGPROF)
    SIGPROF,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

void (*interrupt_undo)() = nullptr;
// Every signal above, all held while one handler runs so that the undoing
// is done once; and those of them handled, which hold_interrupts() holds.
sigset_t interruptions;
sigset_t handled;
sigset_t held_before;

extern "C" void on_signal(int signal_number) {
    if (void (*undo)() = interrupt_undo) undo();
    // The signal again, with its default action: it arrives once the
    // handler returns and ends the process as it would have, so that the
    // exit status tells which signal it was.
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

void handle(int signal_number) {
    struct sigaction current;
    // A signal ignored at start (nohup, trap '' INT) stays ignored.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_mask = interruptions;
    if (::sigaction(signal_number, &action, nullptr) == 0) sigaddset(&handled, signal_number);
}

}  // namespace

void on_interrupt(void (*undo)()) {
    posix::hold_signals_of_the_library();
    interrupt_undo = undo;
    sigemptyset(&interruptions);
    for (int signal_number : kInterruptions) sigaddset(&interruptions, signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // Real-time signals end the process by default too.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&interruptions, signal_number);
#endif
    sigemptyset(&handled);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (sigismember(&interruptions, signal_number) == 1) handle(signal_number);
}

void write_now(const char *text, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t put = ::write(1, text, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        n -= static_cast<std::size_t>(put);
    }
}

std::int64_t kernel_copy(int in, int out, std::size_t n) { return posix::copy_in_kernel(in, out, n); }

using posix::open_retrying;

namespace {

// A descriptor closed when its holder goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The system's own limit on the links followed in one name (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Pushes the names of path onto a stack of names still to walk, the first
// on top; empty names (doubled or trailing slashes) are dropped.
void push_names(const std::string &path, std::vector<std::string> &to_walk) {
    std::string::size_type end = path.size();
    while (end > 0) {
        const std::string::size_type slash = path.rfind('/', end - 1);
        const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) to_walk.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        end = slash;
    }
}

// The rule for links in sticky folders, where the system guards them
// (posix::links_guarded): a link in a sticky folder open to all is
// followed only by its owner, or where it belongs to the folder's owner.
bool may_follow(int at, const posix::Entry &link) {
    if (link.owner == ::geteuid()) return true;
    struct stat folder;
    if (::fstat(at, &folder) != 0) return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return folder.st_uid == link.owner;
}

}  // namespace

// The name is walked one folder at a time from a folder held open, as the
// system walks it for a plain open, and each link is read once and
// followed from the folder that holds it: the name is never looked up
// twice, so a link changed during the walk cannot lead the output to a
// file that was not judged. The system's rule for links in sticky folders,
// where it has one, is applied here, as the system applies it to its own
// walk.
int open_folder(const std::string &path, Folder &folder, std::string &leaf) {
    close_folder(folder);
    if (path.empty()) return ENOENT;
    // A name that ends in a slash names a folder.
    if (path.back() == '/') return EISDIR;
    const bool guarded = posix::links_guarded();
    Descriptor at(posix::open_to_walk(AT_FDCWD, path[0] == '/' ? "/" : "."));
    if (at.get() < 0) return errno;
    std::vector<std::string> to_walk;
    push_names(path, to_walk);
    int links = 0;
    for (;;) {
        if (to_walk.empty()) return EISDIR;
        const std::string name = std::move(to_walk.back());
        to_walk.pop_back();
        const bool last = to_walk.empty();
        if (name == "." || name == "..") {
            if (last) return EISDIR;
            if (name == "..") {
                at.reset(posix::open_to_walk(at.get(), ".."));
                if (at.get() < 0) return errno;
            }
            continue;
        }
        posix::Entry step;
        if (int err = posix::look_up(at.get(), name, step)) return err;
        Descriptor found(step.folder);  // a folder, closed unless walked on
        if (step.kind == posix::Entry::Kind::Link) {
            if (++links > kMaxLinks) return ELOOP;
            if (guarded && !may_follow(at.get(), step)) return EACCES;
            if (step.target.empty()) return ENOENT;
            // A link to a folder, as the last name, names that folder.
            if (last && step.target.back() == '/') return EISDIR;
            if (step.target[0] == '/') {
                at.reset(posix::open_to_walk(AT_FDCWD, "/"));
                if (at.get() < 0) return errno;
            }
            push_names(step.target, to_walk);
            continue;
        }
        if (last) {
            // The name the output is written under: it may not exist yet.
            leaf = name;
            break;
        }
        if (step.kind == posix::Entry::Kind::Missing) return ENOENT;
        if (step.kind == posix::Entry::Kind::Other) return ENOTDIR;
        at.reset(found.release());
    }
    // The folder is opened for reading to be synced; one that may be
    // searched and written but not listed still takes new files, and is
    // held as walked.
    folder.descriptor = open_retrying(at.get(), ".", O_RDONLY | O_DIRECTORY, 0);
    if (folder.descriptor < 0) {
        if (errno != EACCES) return errno;
        folder.descriptor = at.release();
    }
    return 0;
}

bool keeps_its_names(const Folder &folder) { return posix::keeps_its_names(folder.descriptor); }

void close_folder(Folder &folder) {
    if (folder.descriptor >= 0) ::close(folder.descriptor);
    folder.descriptor = -1;
}

int open_existing(const Folder &folder, const std::string &leaf, File &file) {
    struct stat st;
    if (::fstatat(folder.descriptor, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // O_CREAT, for a name that exists, makes the system apply its rules for
    // files of others in sticky folders (fs.protected_regular,
    // fs.protected_fifos) as to a plain open for writing; O_NOFOLLOW
    // refuses a link put in the name's place since its links were followed.
    const int fd = open_retrying(folder.descriptor, leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) return errno;
    file.adopt(fd);
    return 0;
}

int create_unnamed(const Folder &folder, unsigned mode, File &file) {
    int fd = -1;
    if (int err = posix::create_unnamed(folder.descriptor, mode, &fd)) return err;
    file.adopt(fd);
    return 0;
}

int link_unnamed(const File &file, const Folder &folder, const std::string &name) {
    return posix::link_unnamed(file.descriptor(), folder.descriptor, name.c_str());
}

int create_named(const Folder &folder, const std::string &name, unsigned mode, File &file) {
    const int fd = open_retrying(folder.descriptor, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                 static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    file.adopt(fd);
    return 0;
}

// The old file's owner bits alone: until the replacement has the old file's
// owner and group nobody else may open it.
unsigned replacement_mode(const File &existing) {
    struct stat st;
    return ::fstat(existing.descriptor(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0700) : 0600u;
}

// The owner and group first, then the ACL and other attributes and the
// file's flags, the mode last, once only those who may open the old file
// can open the new one.
int take_protections(const File &existing, File &replacement) {
    struct stat old_st, new_st;
    if (::fstat(existing.descriptor(), &old_st) != 0 || ::fstat(replacement.descriptor(), &new_st) != 0) return errno;
    if ((old_st.st_uid != new_st.st_uid || old_st.st_gid != new_st.st_gid) &&
        ::fchown(replacement.descriptor(), old_st.st_uid, old_st.st_gid) != 0)
        return errno;
    if (int err = posix::carry_attributes(existing.descriptor(), replacement.descriptor())) return err;
    return ::fchmod(replacement.descriptor(), old_st.st_mode & 07777) != 0 ? errno : 0;
}

int sync(const File &file) {
    int rc;
    do {
        rc = ::fsync(file.descriptor());
    } while (rc != 0 && errno == EINTR);
    return rc != 0 ? errno : 0;
}

int sync_folder(const Folder &folder, const File &renamed) {
    int rc;
    do {
        rc = ::fsync(folder.descriptor);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    // File systems that do not sync folders: their rename is as durable as
    // they make it.
    if (errno == EINVAL) return 0;
    if (errno != EBADF) return errno;
    // A folder held for reference only cannot be synced by itself: the
    // whole file system is, through the renamed file, where it can be.
    return renamed.is_open() ? posix::sync_file_system(renamed.descriptor()) : ENOTSUP;
}

int put_in_place(const Folder &folder, File &, const std::string &from, const std::string &to, bool /*replacing*/) {
    return ::renameat(folder.descriptor, from.c_str(), folder.descriptor, to.c_str()) != 0 ? errno : 0;
}

int remove(const Folder &folder, const std::string &name) {
    return ::unlinkat(folder.descriptor, name.c_str(), 0) != 0 ? errno : 0;
}

int random_bytes(unsigned char *buf, std::size_t n) {
    // getentropy gives at most 256 bytes a call.
    for (std::size_t at = 0; at < n; at += 256)
        if (::getentropy(buf + at, n - at < 256 ? n - at : 256) != 0) return errno;
    return 0;
}

std::string removal_name(const Folder &, const std::string &name) { return name; }

void remove_now(int folder_descriptor, const char *name) noexcept { ::unlinkat(folder_descriptor, name, 0); }

bool empty_now(int descriptor) noexcept { return ::ftruncate(descriptor, 0) == 0; }

void hold_interrupts() noexcept { ::sigprocmask(SIG_BLOCK, &handled, &held_before); }

// Only what hold_interrupts() held is let through: setting the mask as it
// was would, through the C library, let its own signals through too.
void release_interrupts() noexcept {
    sigset_t release;
    sigemptyset(&release);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (sigismember(&handled, signal_number) == 1 && sigismember(&held_before, signal_number) != 1)
            sigaddset(&release, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &release, nullptr);
}

}  // namespace kelvane::io::platform
