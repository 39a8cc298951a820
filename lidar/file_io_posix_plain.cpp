// The optional calls of file_io_posix_optional.h on a POSIX system that
// this module knows no calls of its own for: the portable way where there
// is one, ENOTSUP where there is none. A port replaces here what its
// system can do better. Linux builds it too, in place of
// file_io_linux.cpp, for the tests alone (KELVANE_PLAIN_POSIX), so that
// what other systems run is tested.
#if defined(_WIN32) || (!defined(__unix__) && !defined(__APPLE__))
#error "file_io_posix_plain.cpp holds the calls of POSIX systems; Windows builds file_io_windows.cpp"
#endif
#if defined(__linux__) && !defined(KELVANE_PLAIN_POSIX)
#error "Linux builds file_io_linux.cpp, and this file for the tests alone (KELVANE_PLAIN_POSIX)"
#endif
#include "file_io_posix_optional.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::io::posix {

std::int64_t copy_in_kernel(int, int, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

int create_unnamed(int, unsigned, int *) { return ENOTSUP; }
int link_unnamed(int, int, const char *) { return ENOTSUP; }

int open_to_walk(int at, const char *name) {
#if defined(O_SEARCH)
    constexpr int kWalkFlags = O_SEARCH;
#else
    constexpr int kWalkFlags = O_RDONLY;
#endif
    return open_retrying(at, name, kWalkFlags | O_DIRECTORY | O_NOFOLLOW, 0);
}

// Without a descriptor for the name itself: the link's text is read once
// and what it says is followed; the folder is opened without following.
int look_up(int at, const std::string &name, Entry &entry) {
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(at, name.c_str(), target.data(), target.size());
        if (n >= 0 && static_cast<std::size_t>(n) < target.size()) {
            entry.kind = Entry::Kind::Link;
            entry.target.assign(target.data(), static_cast<std::size_t>(n));
            return 0;
        }
        if (n < 0) break;
        target.resize(target.size() * 2);
    }
    if (errno == ENOENT) {
        entry.kind = Entry::Kind::Missing;
        return 0;
    }
    if (errno != EINVAL) return errno;
    const int fd = open_to_walk(at, name.c_str());
    if (fd >= 0) {
        entry.kind = Entry::Kind::Folder;
        entry.folder = fd;
        return 0;
    }
    if (errno != ENOTDIR) return errno;
    entry.kind = Entry::Kind::Other;
    return 0;
}

// These systems have no rule of their own for links in sticky folders.
bool links_guarded() { return false; }

bool keeps_its_names(int folder) {
#if defined(UF_APPEND) && defined(SF_APPEND)
    // The BSDs and macOS keep a file's flags (chflags) in its status.
    struct stat st;
    return ::fstat(folder, &st) == 0 && (st.st_flags & (UF_APPEND | SF_APPEND | UF_IMMUTABLE | SF_IMMUTABLE)) != 0;
#else
    (void)folder;
    return false;
#endif
}

// Each system reads and writes extended attributes and ACLs its own way,
// which this module does not know: a replacement could not carry them.
int carry_attributes(int, int) { return ENOTSUP; }

int sync_file_system(int) { return ENOTSUP; }

void hold_signals_of_the_library() {}

}  // namespace kelvane::io::posix
