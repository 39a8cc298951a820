// The calls that file_io makes of the operating system, and the only
// place where it makes them: file_io.cpp is written once over these, and
// file_io_windows.cpp and file_io_posix.cpp define them, the latter over the
// few calls that a POSIX system may lack (file_io_posix_optional.h).
// Every function returns 0 or an errno value unless it says otherwise;
// names of files are relative to a Folder (see file_io.h). A capability
// that a platform lacks answers ENOTSUP, and file_io.cpp decides what to do
// without it.
#ifndef KELVANE_FILE_IO_PLATFORM_H
#define KELVANE_FILE_IO_PLATFORM_H

#if !defined(_WIN32) && !defined(__unix__) && !defined(__APPLE__)
#error "file_io knows the calls of POSIX systems and of Windows only: a port defines those declared here"
#endif

#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane::io::platform {

// Files by descriptor (see File in file_io.h).
int open(const std::string &path, File::Mode mode, unsigned create_mode, int *fd);
// One call of the system's read or write: bytes moved, or -1 with errno set.
std::int64_t read_some(int fd, void *buf, std::size_t n);
std::int64_t write_some(int fd, const void *buf, std::size_t n);
int seek(int fd, std::int64_t position);
int size(int fd, std::int64_t *bytes);
bool is_regular(int fd);
FileId id_of(int fd);
// Cuts the file to length 0.
int empty(int fd);
int close(int fd);

// Files by name, links followed.
FileId id_of(const std::string &path);
bool is_fifo(const std::string &path);

int open_missing_standard_streams();

// Copies through the kernel, without the bytes passing through the
// process: bytes moved, 0 at the input's end, or -1 with errno set (EXDEV,
// ENOSYS and the like where the kernel does not copy these files).
std::int64_t kernel_copy(int in, int out, std::size_t n);

// Follows path's symbolic links to the name a write reaches (whose last
// target need not exist), opens that name's folder and gives the name
// within it.
int open_folder(const std::string &path, Folder &folder, std::string &leaf);
void close_folder(Folder &folder);

// Whether the folder refuses to rename or remove the files in it, as an
// append-only or immutable folder does (chattr +a, chflags uappend); false
// where the system cannot tell.
bool keeps_its_names(const Folder &folder);

// Opens an existing name for writing without truncating it, as a plain
// open for writing would judge it; ENOENT when there is no such name.
int open_existing(const Folder &folder, const std::string &leaf, File &file);

// A new file in the folder that has no name until link_unnamed gives it
// one; ENOTSUP where the system or the file system makes none.
int create_unnamed(const Folder &folder, unsigned mode, File &file);
int link_unnamed(const File &file, const Folder &folder, const std::string &name);
// A new file of the given name, which must not exist yet (EEXIST).
int create_named(const Folder &folder, const std::string &name, unsigned mode, File &file);

// The mode a replacement is made with, so that nobody but the old file's
// owner may open it until it has the old file's protections.
unsigned replacement_mode(const File &existing);
// Gives the replacement the old file's owner, group, extended attributes
// (its ACL and none inherited from the folder), the flags a file's owner
// may set (chattr) and mode; ENOTSUP where this module cannot carry
// extended attributes and ACLs on the system.
int take_protections(const File &existing, File &replacement);

// Puts the file's data on the disk.
int sync(const File &file);
// Makes a rename in the folder durable: syncs the folder, or where it is
// held for reference only (one that may be written but not listed), the
// file system that holds it, through renamed (open); ENOTSUP where neither
// can be done.
int sync_folder(const Folder &folder, const File &renamed);
// Renames the replacement from over to (replacing: an existing file of
// that name). A system that renames only closed files closes it first.
int put_in_place(const Folder &folder, File &replacement, const std::string &from, const std::string &to,
                 bool replacing);
int remove(const Folder &folder, const std::string &name);

// Fills buf with unpredictable bytes.
int random_bytes(unsigned char *buf, std::size_t n);

// Calls undo() when the process is ended from outside (see on_interrupt()
// in file_io.h).
void on_interrupt(void (*undo)());

// What a signal handler may call: removes a file (its name as
// removal_name() gives it, relative to the folder's descriptor), empties a
// file by its descriptor (true if it was emptied), and writes on standard
// output.
std::string removal_name(const Folder &folder, const std::string &name);
void remove_now(int folder_descriptor, const char *name) noexcept;
bool empty_now(int descriptor) noexcept;
void write_now(const char *text, std::size_t n) noexcept;

// Keep the interruptions that on_interrupt() handles waiting, and let them
// through again, so that a file and the handler's record of it come and go
// together. Not nested.
void hold_interrupts() noexcept;
void release_interrupts() noexcept;

}  // namespace kelvane::io::platform

#endif
