// Files with 64-bit positions on the operating system's own calls, every read
// and write checked. Nothing here prints or ends the process: failures come
// back as errno values for the caller to report.
//
// Everything here is written once (file_io.cpp) over the platform's calls,
// which file_io_platform.h declares: file_io_windows.cpp defines them for
// Windows, and file_io_posix.cpp for POSIX systems, over the few calls a
// system may lack (file_io_posix_optional.h), made with Linux's own calls
// (file_io_linux.cpp) or the plain way (file_io_posix_plain.cpp). No call of
// the operating system is made anywhere else.
#ifndef KELVANE_FILE_IO_H
#define KELVANE_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvane::io {

// The text of an errno value, for messages.
std::string error_text(int err);

// Opens the null device onto any of the standard descriptors 0, 1 and 2
// that is closed, so that no file opened later can become a standard
// stream (and receive the messages). Call it before anything else is
// opened. Returns 0 or the errno value.
int open_missing_standard_streams();

// Identity of a file on its volume: two names denote the same file exactly
// when both identities are valid and equal (hard and symbolic links included).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool valid = false;
    bool operator==(const FileId &o) const { return valid && o.valid && volume == o.volume && index == o.index; }
};

FileId id_of(const std::string &path);

// Whether a name leads to a FIFO (symbolic links followed). Opening one for
// reading waits for a writer, and what it gives can be read only once.
bool is_fifo(const std::string &path);

class File {
public:
    enum class Mode { Read, ReadWrite, WriteExisting, CreateNew };

    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    File &operator=(File &&o) noexcept;
    ~File() { close(); }

    // Opens without blocking on FIFOs or devices, except WriteExisting on a
    // FIFO, which waits for a reader as any writer of a FIFO does.
    // WriteExisting opens for writing without truncating or creating;
    // CreateNew fails if the name exists and gives the new file
    // create_mode less the umask. Returns 0 or the errno value.
    int open(const std::string &path, Mode mode, unsigned create_mode = 0666);
    bool is_open() const { return fd_ >= 0; }

    // Reads up to n bytes, repeating short reads: returns the bytes read
    // (fewer than n only at the end of the file), or -1 with *err set.
    std::int64_t read(void *buf, std::size_t n, int *err);
    // Writes all n bytes; returns 0 or the errno value (ENOSPC for a short write).
    int write_all(const void *buf, std::size_t n);
    int seek(std::int64_t position);
    // Size in bytes, or -1 with *err set.
    std::int64_t size(int *err) const;
    bool is_regular() const;
    FileId id() const;
    // Cuts the file to length 0; returns 0 or the errno value.
    int empty();
    // Returns 0 or the errno value of the close.
    int close();

    int descriptor() const { return fd_; }
    // Takes over an open descriptor.
    void adopt(int descriptor);

private:
    int fd_ = -1;
};

// Outcome of copying a byte range from one file's position to another's.
struct CopyResult {
    enum class Failure { None, InputEnded, Read, Write };
    std::int64_t copied = 0;
    Failure failure = Failure::None;
    int err = 0;
};

// Copies n bytes from in's position to out's, through the kernel where it
// can (copy_file_range on Linux) and otherwise through buf. *kernel_copy says
// whether to try the kernel; it is cleared once the kernel refuses the pair of
// files, and the copy goes on through the buffer.
CopyResult copy_bytes(File &in, File &out, std::int64_t n, unsigned char *buf, std::size_t buf_size,
                      bool *kernel_copy);

// The folder that holds the output's final name, opened once: the output
// is judged, made and put in place relative to it, so that a link changed
// during the run cannot send any of these steps elsewhere.
struct Folder {
    int descriptor = -1;  // the open folder, where the system names files relative to one
    std::string prefix;   // otherwise its name with a trailing separator ("" for the working folder)
};

// The file a program writes under a name, with the protections that a plain
// open for writing respects: open() judges the name as that open would
// (symbolic links followed, an existing file opened for writing without
// being truncated, so that permissions, ACLs, read-only file systems,
// attributes and the rules of sticky folders are the system's to judge)
// and changes nothing.
//
// The output is written to a replacement in the folder of its final name,
// which nobody else can open, name or predict: a file without a name where
// the system makes one (linked in only when complete), otherwise a name of
// random characters created exclusively. A replacement for an existing file
// takes that file's mode, owner, group, extended attributes and ACL (not
// the folder's default ACL), is never more open than it at any moment, and
// is synced before it takes its name; the folder is synced after, and the
// interruptions that on_interrupt() handles wait from the naming of the
// replacement until then. Until commit() the old file is untouched, and
// other hard links to it keep the old content. A new output gets the mode
// of any new file (0666 less the umask) and is not synced.
//
// The output is written in place, emptied first as the plain open would,
// only where the replacement is refused for permission (the folder may not
// be written: EACCES, EPERM, EROFS), where it cannot be given the old file's
// owner, group or attributes (another user's file that this user may
// write; a system on which this module cannot carry extended attributes and
// ACLs: ENOTSUP), and for FIFOs and devices, which are written through. Any other
// failure to make the replacement (no space, no inode, quota, every name
// taken) leaves the old output as it was and fails the open.
class OutputFile {
public:
    struct Opened {
        // Refused: as a plain open for writing would refuse the name (err
        // says why). NoReplacement: an existing output that could be
        // written, but no replacement could be made and it may not be
        // written in place; it is left as it was.
        enum class Failure { None, Refused, NoReplacement };
        Failure failure = Failure::None;
        int err = 0;
    };
    struct Committed {
        // Done: the output holds the whole content under its name (synced
        // where it replaced a file). NotSynced: it does, but its folder
        // could not be synced after the rename (err says why), so a power
        // cut may yet bring back the old file. Failed: the output was not
        // completed and is undone as by abandon() (err says why).
        // NoReplacement: every fresh name drawn for the replacement of an
        // existing output was taken; the replacement is removed and the
        // output left as it was.
        enum class Result { Done, NotSynced, Failed, NoReplacement };
        Result result = Result::Done;
        int err = 0;
    };
    // What is left of the output once abandon() or an interruption has
    // undone what it could: Nothing (no output underway), Removed (the
    // replacement; the old output is as it was), Emptied or Incomplete (an
    // output written in place, which a device or FIFO cannot be emptied
    // of), Whole and WholeNotSynced (commit() had given the output its whole
    // content under its name; see Committed).
    enum class Left { Nothing, Removed, Emptied, Incomplete, Whole, WholeNotSynced };

    OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    Opened open(const std::string &path);
    // The file to write, between a successful open() and commit() or abandon().
    File &file();
    // Completes the output.
    Committed commit();
    // Undoes an unfinished output: removes the replacement, or empties an
    // output written in place (a device or FIFO keeps what it was sent).
    Left abandon();

    // The two ways of writing, one class each (file_io.cpp): a replacement,
    // or the output itself. open() chooses one.
    class Way;

private:
    std::unique_ptr<Way> way_;
};

// Calls undo() when the process is ended from outside, then lets it end as
// it would have: on POSIX every signal whose default ends the process and
// that is sent from outside (not the faults of the program itself), except
// those ignored when the process started; on Windows Ctrl-C, Ctrl-Break and
// the console's closing. Install it before any output is opened. undo()
// runs in a signal handler: it may call undo_after_interrupt() and
// write_after_interrupt() and nothing else of this interface.
void on_interrupt(void (*undo)());

// Undoes the unfinished OutputFile, making only calls that are safe in a
// signal handler, and says what is left of it.
OutputFile::Left undo_after_interrupt() noexcept;

// Writes text on standard output, making only calls that are safe in a
// signal handler.
void write_after_interrupt(const char *text, std::size_t n) noexcept;

}  // namespace kelvane::io

#endif
