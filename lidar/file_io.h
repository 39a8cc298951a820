// Files with 64-bit positions on the operating system's own calls, every read
// and write checked. Nothing here prints or ends the process: failures come
// back as errno values for the caller to report.
#ifndef KELVANE_FILE_IO_H
#define KELVANE_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane::io {

// The text of an errno value, for messages.
std::string error_text(int err);

// Identity of a file on its volume: two names denote the same file exactly
// when both identities are valid and equal (hard and symbolic links included).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool valid = false;
    bool operator==(const FileId &o) const { return valid && o.valid && volume == o.volume && index == o.index; }
};

FileId id_of(const std::string &path);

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

// The file a program writes under a name, with the protections that a plain
// open for writing respects: open() judges the name as that open would
// (symbolic links followed, an existing file opened for writing without
// being truncated, so that permissions, ACLs, read-only file systems and
// attributes are the system's to judge) and changes nothing.
//
// Where it can, the output is written to a new file in the folder of the
// file it replaces, made with that file's mode, owner, group and extended
// attributes (never more open than it at any moment), and renamed over it
// by commit(): until then the old file is untouched, and other hard links
// to it keep the old content. Otherwise it is written in place, emptied
// first, as the plain open would: when no new file can be made in that
// folder, when the new file cannot be given the old one's owner, group or
// attributes, and for devices and FIFOs. A new output gets the mode of any
// new file (0666 less the umask). A symbolic link is kept and its target
// written, also a target that does not exist yet.
class OutputFile {
public:
    enum class Way { Replace, InPlace };

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { abandon(); }

    // Returns 0, or the errno value of the open that was refused.
    int open(const std::string &path);
    File &file() { return file_; }
    Way way() const { return way_; }
    // The new file's name while one is pending (else empty), and the
    // descriptor of an output written in place (else -1): what a signal
    // handler needs to undo the output.
    const char *temp_path() const { return temp_.c_str(); }
    int in_place_descriptor() const { return way_ == Way::InPlace ? file_.descriptor() : -1; }
    // Completes the output; on failure it is undone as by abandon().
    int commit();
    // Undoes an unfinished output: removes the new file, or empties an
    // output written in place (a device or FIFO keeps what it was sent).
    enum class Undone { Nothing, Removed, Emptied, LeftIncomplete };
    Undone abandon();

private:
    int replace_existing(const std::string &target, File &existing);
    int write_in_place(File &existing);

    File file_;
    Way way_ = Way::Replace;
    std::string temp_;
    std::string target_;
    bool replacing_ = false;
    bool regular_ = true;
};

// Empties an output written in place; safe in a signal handler.
void empty_in_place(int descriptor);

}  // namespace kelvane::io

#endif
