// What file_io_posix.cpp asks of a POSIX system beyond POSIX itself: the
// calls that make the output faster, safer or keep more of a replaced
// file, each of which a system may lack. This list is what a port to
// another POSIX system supplies; everything else file_io needs is plain
// POSIX, in file_io_posix.cpp.
//
// One file defines them for a system, and the build chooses it:
// file_io_linux.cpp with Linux's own calls, and file_io_posix_plain.cpp,
// which every other POSIX system builds, the portable way or answering
// ENOTSUP. A port starts from the plain file and makes with its system's own
// calls what it can. Each function returns 0 or an errno value unless it
// says otherwise; beside each is what file_io does where the system lacks
// it (ENOTSUP).
#ifndef KELVANE_FILE_IO_POSIX_OPTIONAL_H
#define KELVANE_FILE_IO_POSIX_OPTIONAL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane::io::posix {

// Copies n bytes from in's position to out's without the bytes passing
// through the process: bytes moved, 0 at in's end, or -1 with errno set.
// Lacking (ENOTSUP), or refused for a pair of files (EXDEV and the like),
// the copy goes on through the process's buffer.
std::int64_t copy_in_kernel(int in, int out, std::size_t n);

// A new file in the folder that has no name until link_unnamed gives it
// one, so that a run killed outright leaves nothing behind. Lacking
// (ENOTSUP), the replacement is created under a fresh random name, and
// removed if the run fails.
int create_unnamed(int folder, unsigned mode, int *fd);
int link_unnamed(int fd, int folder, const char *name);

// Opens a folder only to walk through it to the names in it, without
// following a link (O_DIRECTORY | O_NOFOLLOW): with the system's descriptor
// for reference only where it has one (O_PATH), otherwise for searching
// (O_SEARCH) or, lacking that too, for reading, which a folder that may be
// searched but not listed refuses (EACCES: the output's name is refused).
// The descriptor, or -1 with errno set.
int open_to_walk(int at, const char *name);

// What a name in a folder is, looked up without following it.
struct Entry {
    enum class Kind { Missing, Link, Folder, Other } kind = Kind::Missing;
    std::string target;  // a link's text
    uid_t owner = 0;     // a link's owner, where links_guarded()
    int folder = -1;     // a folder, as open_to_walk opens it; the caller closes it
};

// Looks the name up in the folder at, once and without following it: a
// link's text is read once and is what the walk follows, so that a link
// changed meanwhile cannot lead the output to a name that was not judged.
// No system lacks it: the portable way reads a link's text by name
// (readlinkat) and opens a folder without following it.
int look_up(int at, const std::string &name, Entry &entry);

// Whether the system follows a link in a sticky folder open to all (as
// /tmp) only for the link's owner or where the link belongs to the
// folder's owner (Linux's fs.protected_symlinks): the walk then keeps that
// rule itself, with the owners that look_up gives. false where the system
// has no such rule, and the walk follows every link.
bool links_guarded();

// Whether the folder refuses to rename or remove the files in it, as an
// append-only or immutable folder does (chattr +a, chflags uappend): the
// output is then written in place. false where the system cannot tell, and
// a replacement is made, whose rename such a folder would refuse.
bool keeps_its_names(int folder);

// Gives the file to exactly the extended attributes of the file from (its
// ACL among them, and none inherited from the folder's default ACL) and the
// flags a file's owner may set (chattr). Lacking (ENOTSUP: a system whose
// attributes and ACLs this module cannot read and write), an existing
// output is written in place rather than replaced by a file without them.
int carry_attributes(int from, int to);

// Syncs the whole file system that holds the file, for a folder that may
// be written but not listed, which cannot be opened to be synced. Lacking
// (ENOTSUP), the run warns that the output's folder could not be synced
// after the rename.
int sync_file_system(int fd);

// Holds the signals that the C library keeps for itself and lets no
// program handle (32 and 33 with glibc), so that one sent from outside
// waits instead of ending the run with nothing undone. Does nothing where
// the library keeps no such signals or they cannot be held.
void hold_signals_of_the_library();

// For the files above, from file_io_posix.cpp: openat with O_CLOEXEC, made
// again while a signal interrupts it; the descriptor, or -1 with errno set.
int open_retrying(int folder, const char *name, int flags, mode_t mode);

}  // namespace kelvane::io::posix

#endif
