// The platform's calls of file_io on Windows: files through CreateFile and
// the C runtime's descriptors, the replacement swapped in by ReplaceFile,
// interruptions through a console control handler.
#if !defined(_WIN32)
#error "file_io_windows.cpp holds the calls of Windows; POSIX systems build file_io_posix.cpp"
#endif
#define _CRT_RAND_S
#include "file_io.h"

#include "file_io_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace kelvane::io::platform {

namespace {

// The CRT moves at most INT_MAX bytes a call.
constexpr std::size_t kMaxIo = 1u << 30;

FileId id_of_handle(HANDLE h) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.valid = true;
    }
    return id;
}

// The errno value closest to a Windows error code.
int errno_of(DWORD error) {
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

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

// The C runtime marks descriptors 0, 1 and 2 as open at start even without
// a console or standard handle, so no file opened later can take them.
int open_missing_standard_streams() { return 0; }

FileId id_of(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileId id = id_of_handle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}

bool is_fifo(const std::string &path) {
    struct _stat64 st;
    return _stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFIFO;
}

// Opened through CreateFile, not _open, for two things POSIX gives: a folder
// opens too (and then fails is_regular, so it is reported as no regular
// file), and the file may be renamed or deleted while open, which lets an
// interrupted run remove its replacement before closing it.
int open(const std::string &path, File::Mode mode, unsigned /*create_mode*/, int *fd) {
    *fd = -1;
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD attributes = FILE_FLAG_BACKUP_SEMANTICS;
    int flags = _O_BINARY;
    switch (mode) {
    case File::Mode::Read: flags |= _O_RDONLY; break;
    case File::Mode::ReadWrite: access |= GENERIC_WRITE; break;
    case File::Mode::WriteExisting:
        // Without backup semantics a folder is refused, as the C runtime's
        // open for writing refuses it; the read-only attribute refuses too.
        access = GENERIC_WRITE;
        attributes = FILE_ATTRIBUTE_NORMAL;
        break;
    case File::Mode::CreateNew:
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        attributes = FILE_ATTRIBUTE_NORMAL;
        break;
    }
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (mode == File::Mode::WriteExisting && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        // Refused by the system too, but for administrators under some
        // emulations: the attribute is the file owner's word.
        CloseHandle(h);
        return EACCES;
    }
    *fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (*fd < 0) {
        const int err = errno;
        CloseHandle(h);
        return err;
    }
    return 0;
}

// One call of the system's read or write: bytes moved, or -1 with errno set.
std::int64_t read_some(int fd, void *buf, std::size_t n) {
    return _read(fd, buf, static_cast<unsigned>(std::min(n, kMaxIo)));
}
std::int64_t write_some(int fd, const void *buf, std::size_t n) {
    return _write(fd, buf, static_cast<unsigned>(std::min(n, kMaxIo)));
}

int seek(int fd, std::int64_t position) { return _lseeki64(fd, position, SEEK_SET) < 0 ? errno : 0; }

int size(int fd, std::int64_t *bytes) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return errno;
    *bytes = st.st_size;
    return 0;
}

bool is_regular(int fd) {
    const HANDLE h = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileId id_of(int fd) { return id_of_handle(handle_of(fd)); }

int empty(int fd) { return _chsize_s(fd, 0); }

int close(int fd) { return _close(fd) != 0 ? errno : 0; }

namespace {

void (*interrupt_undo)() = nullptr;
bool installed = false;
HANDLE main_thread = nullptr;
// Held by the main thread while a file and the handler's record of it
// change together; the handler takes it before it stops the main thread.
CRITICAL_SECTION held;

// Runs on a thread of its own. The main thread is stopped first, so that
// nothing writes to the output once it is undone; the process then ends at
// once, as Ctrl-C would end it, without running the C runtime's exit (whose
// locks the stopped thread may hold).
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    EnterCriticalSection(&held);
    if (main_thread) SuspendThread(main_thread);
    if (void (*undo)() = interrupt_undo) undo();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

// A process started with Ctrl-C ignored (a new process group) is not
// called for it: what was ignored stays ignored.
void on_interrupt(void (*undo)()) {
    InitializeCriticalSection(&held);
    installed = true;
    interrupt_undo = undo;
    main_thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId());
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Straight to the standard output's handle, with the C runtime's text-mode
// line ends, without its locks.
void write_now(const char *text, std::size_t n) noexcept {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    char buf[256];
    std::size_t used = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        if (i == n || used + 2 > sizeof buf) {
            DWORD written;
            if (used > 0) WriteFile(out, buf, static_cast<DWORD>(used), &written, nullptr);
            used = 0;
            if (i == n) break;
        }
        if (text[i] == '\n') buf[used++] = '\r';
        buf[used++] = text[i];
    }
}

// No kernel copy: the records go through the buffer.
std::int64_t kernel_copy(int, int, std::size_t) {
    errno = ENOSYS;
    return -1;
}

namespace {

std::string full_path(const std::string &path) {
    const DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::string full(n, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return path;
    full.resize(written);
    return full;
}

}  // namespace

// Links are not followed: a link named as the output is replaced. Files
// are named by path, from the folder's name.
int open_folder(const std::string &path, Folder &folder, std::string &leaf) {
    const std::string::size_type slash = path.find_last_of("/\\");
    folder.descriptor = -1;
    folder.prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    leaf = path.substr(folder.prefix.size());
    return leaf.empty() ? EISDIR : 0;
}

void close_folder(Folder &folder) { folder.prefix.clear(); }

// Windows has no folders that keep their names.
bool keeps_its_names(const Folder &) { return false; }

int open_existing(const Folder &folder, const std::string &leaf, File &file) {
    return file.open(folder.prefix + leaf, File::Mode::WriteExisting);
}

int create_unnamed(const Folder &, unsigned, File &) { return ENOTSUP; }
int link_unnamed(const File &, const Folder &, const std::string &) { return ENOTSUP; }

int create_named(const Folder &folder, const std::string &name, unsigned, File &file) {
    return file.open(folder.prefix + name, File::Mode::CreateNew);
}

// The replacement takes the old file's attributes and ACLs when it replaces
// it (ReplaceFile carries them), so nothing is given to it beforehand.
unsigned replacement_mode(const File &) { return 0; }
int take_protections(const File &, File &) { return 0; }

int sync(const File &file) { return FlushFileBuffers(handle_of(file.descriptor())) ? 0 : errno_of(GetLastError()); }

// The rename below writes through.
int sync_folder(const Folder &, const File &) { return 0; }

int put_in_place(const Folder &folder, File &replacement, const std::string &from, const std::string &to,
                 bool replacing) {
    // The replacement is swapped in closed.
    if (int err = replacement.close()) return err;
    const std::string source = folder.prefix + from, target = folder.prefix + to;
    // ReplaceFile is given full names: some implementations refuse relative ones.
    const BOOL done = replacing ? ReplaceFileA(full_path(target).c_str(), full_path(source).c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                : MoveFileExA(source.c_str(), target.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return done ? 0 : errno_of(GetLastError());
}

int remove(const Folder &folder, const std::string &name) {
    return DeleteFileA((folder.prefix + name).c_str()) ? 0 : errno_of(GetLastError());
}

int random_bytes(unsigned char *buf, std::size_t n) {
    for (std::size_t at = 0; at < n; at += 4) {
        unsigned int value;
        if (int err = rand_s(&value)) return err;
        for (std::size_t k = 0; k < 4 && at + k < n; ++k) buf[at + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    return 0;
}

std::string removal_name(const Folder &folder, const std::string &name) { return folder.prefix + name; }

void remove_now(int, const char *name) noexcept { DeleteFileA(name); }

// Through the handle: the C runtime's own calls take locks that the
// stopped main thread may hold.
bool empty_now(int descriptor) noexcept {
    const HANDLE h = handle_of(descriptor);
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

void hold_interrupts() noexcept {
    if (installed) EnterCriticalSection(&held);
}

void release_interrupts() noexcept {
    if (installed) LeaveCriticalSection(&held);
}

}  // namespace kelvane::io::platform
