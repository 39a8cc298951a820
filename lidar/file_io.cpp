#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#endif

namespace kelvane::io {

static_assert(sizeof(std::int64_t) == 8, "64-bit file positions");

std::string error_text(int err) { return std::strerror(err); }

#if defined(_WIN32)

namespace {
// The CRT moves at most INT_MAX bytes a call.
constexpr std::size_t kMaxIo = 1u << 30;
}

static FileId id_of_handle(HANDLE h) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.valid = true;
    }
    return id;
}

FileId id_of(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileId id = id_of_handle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}

// The errno value closest to a Windows error code.
static int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
    }
}

// Opened through CreateFile, not _open, for two things POSIX gives: a folder
// opens too (and then fails is_regular, so it is reported as no regular
// file), and the file may be renamed or deleted while open, which lets an
// interrupted run remove its temporary output before closing it.
int File::open(const std::string &path, Mode mode, unsigned /*create_mode*/) {
    close();
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD attributes = FILE_FLAG_BACKUP_SEMANTICS;
    int flags = _O_BINARY;
    switch (mode) {
    case Mode::Read: flags |= _O_RDONLY; break;
    case Mode::ReadWrite: access |= GENERIC_WRITE; break;
    case Mode::WriteExisting:
        // Without backup semantics a folder is refused, as the C runtime's
        // open for writing refuses it; the read-only attribute refuses too.
        access = GENERIC_WRITE;
        attributes = FILE_ATTRIBUTE_NORMAL;
        break;
    case Mode::CreateNew:
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        attributes = FILE_ATTRIBUTE_NORMAL;
        break;
    }
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (mode == Mode::WriteExisting && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        // Refused by the system too, but for administrators under some
        // emulations: the attribute is the file owner's word.
        CloseHandle(h);
        return EACCES;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd_ < 0) {
        const int err = errno;
        CloseHandle(h);
        return err;
    }
    return 0;
}

namespace {
// One call of the system's read or write: bytes moved, or -1 with errno set.
std::int64_t read_some(int fd, void *buf, std::size_t n) {
    return _read(fd, buf, static_cast<unsigned>(std::min(n, kMaxIo)));
}
std::int64_t write_some(int fd, const void *buf, std::size_t n) {
    return _write(fd, buf, static_cast<unsigned>(std::min(n, kMaxIo)));
}
}  // namespace

int File::seek(std::int64_t position) { return _lseeki64(fd_, position, SEEK_SET) < 0 ? errno : 0; }

std::int64_t File::size(int *err) const {
    struct _stat64 st;
    if (_fstat64(fd_, &st) != 0) {
        *err = errno;
        return -1;
    }
    return st.st_size;
}

bool File::is_regular() const {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    BY_HANDLE_FILE_INFORMATION info;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileId File::id() const { return id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))); }

int File::empty() { return _chsize_s(fd_, 0); }

int File::close() {
    if (fd_ < 0) return 0;
    int rc = _close(fd_);
    fd_ = -1;
    return rc != 0 ? errno : 0;
}

namespace {

long process_id() { return static_cast<long>(_getpid()); }

// Links are not followed on Windows: a link named as the output is replaced.
std::string write_target(const std::string &path) { return path; }

std::string folder_of(const std::string &path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The replacement takes the old file's attributes and ACLs when it replaces
// it (ReplaceFile carries them), so nothing is given to it beforehand.
unsigned owner_only_mode(const File &) { return 0; }
int take_protections(const File &, File &) { return 0; }

std::string full_path(const std::string &path) {
    const DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::string full(n, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return path;
    full.resize(written);
    return full;
}

int put_in_place(const std::string &from, const std::string &to, bool replacing) {
    // ReplaceFile is given full names: some implementations refuse relative ones.
    const BOOL done = replacing ? ReplaceFileA(full_path(to).c_str(), full_path(from).c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                : MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return done ? 0 : errno_of(GetLastError());
}

}  // namespace

void empty_in_place(int descriptor) {
    if (descriptor >= 0) _chsize_s(descriptor, 0);
}

#else  // POSIX

FileId id_of(const std::string &path) {
    FileId id;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        id.volume = static_cast<std::uint64_t>(st.st_dev);
        id.index = static_cast<std::uint64_t>(st.st_ino);
        id.valid = true;
    }
    return id;
}

int File::open(const std::string &path, Mode mode, unsigned create_mode) {
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    // Non-blocking so that a FIFO or device among the inputs cannot hang the
    // open; regular files ignore the flag.
    case Mode::Read: flags |= O_RDONLY | O_NONBLOCK; break;
    case Mode::ReadWrite: flags |= O_RDWR | O_NONBLOCK; break;
    case Mode::WriteExisting: flags |= O_WRONLY | O_NOCTTY; break;
    case Mode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    do {
        fd_ = ::open(path.c_str(), flags, static_cast<mode_t>(create_mode));
    } while (fd_ < 0 && errno == EINTR);
    return fd_ < 0 ? errno : 0;
}

namespace {
// One call of the system's read or write: bytes moved, or -1 with errno set.
std::int64_t read_some(int fd, void *buf, std::size_t n) { return ::read(fd, buf, n); }
std::int64_t write_some(int fd, const void *buf, std::size_t n) { return ::write(fd, buf, n); }
}  // namespace

int File::seek(std::int64_t position) {
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? errno : 0;
}

std::int64_t File::size(int *err) const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        *err = errno;
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool File::is_regular() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

FileId File::id() const {
    FileId id;
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
        id.volume = static_cast<std::uint64_t>(st.st_dev);
        id.index = static_cast<std::uint64_t>(st.st_ino);
        id.valid = true;
    }
    return id;
}

int File::empty() { return ::ftruncate(fd_, 0) != 0 ? errno : 0; }

int File::close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; the data may not be.
    return rc != 0 ? errno : 0;
}

namespace {

long process_id() { return static_cast<long>(::getpid()); }

std::string folder_of(const std::string &path) {
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name that a write through path reaches: symbolic links followed to
// the end of the chain, whose last target need not exist yet; a relative
// target is taken from its link's folder. A chain too long is left to the
// open, which refuses it.
std::string write_target(const std::string &path) {
    std::string name = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        if (n <= 0) break;
        target.resize(static_cast<std::size_t>(n));
        name = target[0] == '/' ? target : folder_of(name) + target;
    }
    return name;
}

// The mode a replacement is made with: the old file's owner bits alone, so
// that until it has the old file's owner and group nobody else may open it.
unsigned owner_only_mode(const File &existing) {
    struct stat st;
    return ::fstat(existing.descriptor(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0700) : 0600u;
}

#if defined(__linux__)
// Copies the extended attributes (ACLs among them) of one file to another.
// The security namespace is left alone: the system labels a new file itself.
int copy_extended_attributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) return errno;
    names.resize(static_cast<std::size_t>(size));
    std::string value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        if (std::strncmp(name, "security.", 9) == 0) continue;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) return errno;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0) return errno;
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) return errno;
    }
    return 0;
}
#else
int copy_extended_attributes(int, int) { return 0; }
#endif

// Gives the replacement the old file's owner, group, extended attributes and
// mode, in this order: the mode comes last, once only those who may open
// the old file can open the new one.
int take_protections(const File &existing, File &replacement) {
    struct stat old_st, new_st;
    if (::fstat(existing.descriptor(), &old_st) != 0 || ::fstat(replacement.descriptor(), &new_st) != 0) return errno;
    if ((old_st.st_uid != new_st.st_uid || old_st.st_gid != new_st.st_gid) &&
        ::fchown(replacement.descriptor(), old_st.st_uid, old_st.st_gid) != 0)
        return errno;
    if (int err = copy_extended_attributes(existing.descriptor(), replacement.descriptor())) return err;
    return ::fchmod(replacement.descriptor(), old_st.st_mode & 07777) != 0 ? errno : 0;
}

int put_in_place(const std::string &from, const std::string &to, bool /*replacing*/) {
    return std::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

}  // namespace

void empty_in_place(int descriptor) {
    if (descriptor < 0) return;
    // A failure cannot be reported from a signal handler.
    const int ignored = ::ftruncate(descriptor, 0);
    (void)ignored;
}

#endif

// Short reads and writes are repeated, and calls interrupted by a signal
// are made again.
std::int64_t File::read(void *buf, std::size_t n, int *err) {
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t got = read_some(fd_, p + done, n - done);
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
        const std::int64_t put = write_some(fd_, p, n);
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

CopyResult copy_bytes(File &in, File &out, std::int64_t n, unsigned char *buf, std::size_t buf_size,
                      bool *kernel_copy) {
    CopyResult r;
#if defined(__linux__)
    while (*kernel_copy && r.copied < n) {
        // Large chunks keep the number of calls small; the kernel moves the
        // pages without a trip through user memory.
        std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(n - r.copied, 1 << 30));
        ssize_t moved = ::copy_file_range(in.descriptor(), nullptr, out.descriptor(), nullptr, chunk, 0);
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
#else
    *kernel_copy = false;
#endif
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

// A new file of a short name of our own in folder (so that a long output
// name cannot push it past the file system's limit).
int create_beside(const std::string &folder, unsigned mode, File &file, std::string &name) {
    for (unsigned attempt = 0;; ++attempt) {
        std::string candidate =
            folder + ".zandrel-" + std::to_string(process_id()) + "-" + std::to_string(attempt) + ".tmp";
        const int err = file.open(candidate, File::Mode::CreateNew, mode);
        if (err == 0) {
            name = std::move(candidate);
            return 0;
        }
        if (err != EEXIST || attempt >= 1000) return err;
    }
}

}  // namespace

int OutputFile::open(const std::string &path) {
    abandon();
    File existing;
    const int err = existing.open(path, File::Mode::WriteExisting);
    if (err == ENOENT) {
        // Nothing to replace: a new file, made beside the name that a
        // symbolic link leads to (or the name itself).
        target_ = write_target(path);
        replacing_ = false;
        way_ = Way::Replace;
        return create_beside(folder_of(target_), 0666, file_, temp_);
    }
    if (err != 0) return err;
    if (!existing.is_regular()) return write_in_place(existing);
    if (replace_existing(write_target(path), existing) == 0) return 0;
    return write_in_place(existing);
}

int OutputFile::replace_existing(const std::string &target, File &existing) {
    File replacement;
    std::string name;
    if (create_beside(folder_of(target), owner_only_mode(existing), replacement, name) != 0) return -1;
    if (take_protections(existing, replacement) != 0) {
        replacement.close();
        std::remove(name.c_str());
        return -1;
    }
    file_ = std::move(replacement);
    temp_ = std::move(name);
    target_ = target;
    replacing_ = true;
    way_ = Way::Replace;
    return 0;
}

int OutputFile::write_in_place(File &existing) {
    regular_ = existing.is_regular();
    if (regular_) {
        if (int err = existing.empty()) return err;
    }
    file_ = std::move(existing);
    way_ = Way::InPlace;
    temp_.clear();
    return 0;
}

int OutputFile::commit() {
    if (!file_.is_open()) return EBADF;
    int err = file_.close();
    if (way_ == Way::InPlace) return err;
    if (err == 0) err = put_in_place(temp_, target_, replacing_);
    if (err != 0) std::remove(temp_.c_str());
    temp_.clear();
    return err;
}

OutputFile::Undone OutputFile::abandon() {
    if (!file_.is_open()) return Undone::Nothing;
    if (way_ == Way::InPlace) {
        const bool emptied = regular_ && file_.empty() == 0;
        file_.close();
        return emptied ? Undone::Emptied : Undone::LeftIncomplete;
    }
    file_.close();
    std::remove(temp_.c_str());
    temp_.clear();
    return Undone::Removed;
}

}  // namespace kelvane::io
