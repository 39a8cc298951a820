// The optional calls of file_io_posix_optional.h, made with Linux's own:
// copy_file_range, O_TMPFILE and linkat, descriptors for reference only
// (O_PATH), fs.protected_symlinks, statx's attributes, extended attributes
// and the file flags of chattr, syncfs and rt_sigprocmask.
#if !defined(__linux__)
#error "file_io_linux.cpp holds Linux's own calls; other POSIX systems build file_io_posix_plain.cpp"
#endif
#if defined(KELVANE_PLAIN_POSIX)
#error "a build without Linux's own calls (KELVANE_PLAIN_POSIX) takes file_io_posix_plain.cpp instead"
#endif
#include "file_io_posix_optional.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvane::io::posix {

std::int64_t copy_in_kernel(int in, int out, std::size_t n) {
    return ::copy_file_range(in, nullptr, out, nullptr, n, 0);
}

int create_unnamed(int folder, unsigned mode, int *fd) {
    // The file is linked in through its entry under /proc, which must be
    // there to use.
    if (::access("/proc/self/fd", X_OK) != 0) return ENOTSUP;
    *fd = open_retrying(folder, ".", O_TMPFILE | O_WRONLY, static_cast<mode_t>(mode));
    if (*fd >= 0) return 0;
    // File systems without unnamed files, and kernels that do not know the
    // flag (and take it for O_DIRECTORY).
    if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR || errno == EINVAL) return ENOTSUP;
    return errno;
}

int link_unnamed(int fd, int folder, const char *name) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) != 0 ? errno : 0;
}

// Folders are walked through without being opened for reading.
int open_to_walk(int at, const char *name) { return open_retrying(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0); }

// The name is opened once, without following it, and everything is read
// from that descriptor: the link judged is the link followed.
int look_up(int at, const std::string &name, Entry &entry) {
    const int fd = open_retrying(at, name.c_str(), O_PATH | O_NOFOLLOW, 0);
    if (fd < 0) {
        if (errno != ENOENT) return errno;
        entry.kind = Entry::Kind::Missing;
        return 0;
    }
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && S_ISDIR(st.st_mode)) {
        entry.kind = Entry::Kind::Folder;
        entry.folder = fd;
        return 0;
    }
    if (err == 0 && S_ISLNK(st.st_mode)) {
        entry.kind = Entry::Kind::Link;
        entry.owner = st.st_uid;
        // A link's text never changes; its size is known, except for the
        // system's own links, which report none.
        entry.target.assign(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096, '\0');
        const ssize_t n = ::readlinkat(fd, "", entry.target.data(), entry.target.size());
        if (n < 0)
            err = errno;
        else
            entry.target.resize(static_cast<std::size_t>(n));
    } else if (err == 0) {
        entry.kind = Entry::Kind::Other;
    }
    ::close(fd);
    return err;
}

bool links_guarded() {
    const int fd = open_retrying(AT_FDCWD, "/proc/sys/fs/protected_symlinks", O_RDONLY, 0);
    // Where the setting cannot be read, the rule is kept.
    if (fd < 0) return true;
    char setting = '1';
    const ssize_t n = ::read(fd, &setting, 1);
    ::close(fd);
    return n != 1 || setting != '0';
}

bool keeps_its_names(int folder) {
#if defined(STATX_ATTR_APPEND)
    // Asked of the descriptor as walked, which a folder that may not be
    // listed answers too; a file system without these flags says nothing.
    struct statx st;
    if (::statx(folder, "", AT_EMPTY_PATH, 0, &st) != 0) return false;
    const std::uint64_t kept = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    return (st.stx_attributes & st.stx_attributes_mask & kept) != 0;
#else
    // A C library older than statx.
    (void)folder;
    return false;
#endif
}

namespace {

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

// Removes the ACL that a new file inherits from its folder's default ACL:
// the replacement carries the old file's ACL, or none.
int drop_inherited_acl(int fd) {
    if (::fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA || errno == ENOTSUP) return 0;
    return errno;
}

// The flags of a file (chattr) that its owner may set and that belong to
// the file rather than to where it lies: no dump (d), no access times (A),
// secure deletion (s), synchronous updates (S), undeletable (u),
// compression (c, m) and no copy on write (C, which only an empty file
// takes: the replacement is still empty here). Append-only and immutable
// files cannot be opened for writing at all.
constexpr int kCarriedFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SECRM_FL | FS_SYNC_FL | FS_UNRM_FL | FS_COMPR_FL |
                              FS_NOCOMP_FL | FS_NOCOW_FL;

// Gives the replacement exactly the old file's carried flags, also where
// the folder would have given it others.
int copy_file_flags(int from, int to) {
    int old_flags = 0, new_flags = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &old_flags) != 0)
        // A file system without such flags.
        return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL ? 0 : errno;
    if (::ioctl(to, FS_IOC_GETFLAGS, &new_flags) != 0) return errno == ENOTTY ? ENOTSUP : errno;
    const int wanted = (new_flags & ~kCarriedFlags) | (old_flags & kCarriedFlags);
    if (wanted == new_flags) return 0;
    if (::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0) return errno == ENOTTY ? ENOTSUP : errno;
    return 0;
}

}  // namespace

int carry_attributes(int from, int to) {
    if (int err = drop_inherited_acl(to)) return err;
    if (int err = copy_extended_attributes(from, to)) return err;
    return copy_file_flags(from, to);
}

// A folder held for reference only cannot be synced by itself (the system
// opens folders for reading only, which this user may not): the whole file
// system is, through a file in it.
int sync_file_system(int fd) {
    int rc;
    do {
        rc = ::syncfs(fd);
    } while (rc != 0 && errno == EINTR);
    return rc != 0 ? errno : 0;
}

// The C library keeps the signals from 32 up to SIGRTMIN for itself (32
// and 33 in glibc: thread cancellation and set-id calls) and refuses to
// let a program handle them; sent from outside, they would end the run
// with nothing undone and nothing said. They are held instead, through the
// system's own call, since the library's would not hold them either: such
// a signal waits, and is dropped when the run ends.
void hold_signals_of_the_library() {
    std::uint64_t held = 0;  // the system's set: bit n - 1 for signal n
    for (int signal_number = 32; signal_number < SIGRTMIN && signal_number <= 64; ++signal_number)
        held |= std::uint64_t{1} << (signal_number - 1);
    if (held != 0) ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &held, nullptr, sizeof held);
}

}  // namespace kelvane::io::posix
