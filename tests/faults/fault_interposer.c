/*
 * Test-only LD_PRELOAD library: changes files at an exact moment of a
 * Zandrel run. Every pass opens the list with fopen(name, "r"): opening 1
 * is the list check, 2 the header consistency check, 3 the merged header,
 * 4 the copy. When the list (ZFAULT_LIST, compared as spelled) is opened
 * for the ZFAULT_AT-th time (default 4), the action ZFAULT_ACTION is done
 * once on ZFAULT_FILE before the real fopen:
 *   truncate  cut the file to ZFAULT_ARG bytes
 *   unlink    remove the file
 *   rename    rename ZFAULT_ARG over the file
 *   write     replace the file's bytes by the text ZFAULT_ARG
 *   fifo      replace the file by a FIFO
 *   signal    send the process the signal numbered ZFAULT_ARG
 *
 * Once the list has been opened ZFAULT_AT times, the reads of the file
 * ZFAULT_READ_FILE are counted, and the ZFAULT_READ_AT-th of them meets
 * ZFAULT_READ_ACTION:
 *   truncate  the file is cut to ZFAULT_READ_ARG bytes just before the read
 *   fail      the read fails with EIO
 *   signal    the process is sent the signal numbered ZFAULT_READ_ARG
 *             before the read
 *   reader-gone  the read waits until the reader of standard output (a
 *             pipe) has gone, so that the next write to it meets SIGPIPE
 *
 * ZFAULT_NO_KERNEL_COPY=1 makes copy_file_range refuse every pair of files
 * (EXDEV, as between two file systems), so that copies go through the
 * program's buffer.
 *
 * The making of new files (openat with O_TMPFILE, or with O_CREAT and
 * O_EXCL):
 *   ZFAULT_NO_TMPFILE=1         O_TMPFILE is refused (EOPNOTSUPP), as by a
 *                               file system without unnamed files
 *   ZFAULT_CREATE_ERROR=ENOSPC  every new file is refused with that error
 *                               (ENOSPC, EDQUOT, EEXIST)
 *   ZFAULT_SIGNAL_AFTER=link    the signal numbered ZFAULT_SIGNAL is sent
 *   ZFAULT_SIGNAL_AFTER=rename  just after the first linkat or renameat,
 *   ZFAULT_SIGNAL_AFTER=create  or the first new file made by name (O_CREAT
 *                               and O_EXCL); and
 *   ZFAULT_SIGNAL_AFTER=folder-sync  as the first fsync of a folder starts
 *   ZFAULT_LINK_ERROR=EEXIST    every linkat fails with that error, as if
 *                               every name drawn were taken
 *   ZFAULT_FOLDER_SYNC_ERROR=EIO  every fsync of a folder fails with that
 *                               error
 *   ZFAULT_TRACE=FILE           fsync, syncfs, linkat and renameat are
 *                               written to FILE, one line each, in the
 *                               order made: "fsync file|folder INODE",
 *                               "syncfs INODE", "link NAME", "rename FROM TO"
 *
 * ZFAULT_APPEND_ONLY=FOLDER makes the folder FOLDER act as an append-only
 * one (chattr +a): statx of a descriptor of it says STATX_ATTR_APPEND, and
 * renameat and unlinkat in it fail with EPERM; new files are made as ever.
 *
 * ZFAULT_PROTECTED_SYMLINKS=1 makes the setting fs.protected_symlinks read
 * as 1 (another user's link in a sticky folder open to all is not
 * followed), whatever this machine's setting is.
 */
/* It stands in for Linux's own calls (openat with O_TMPFILE,
   copy_file_range, glibc's 64-bit names) and is put before them by the
   loader's LD_PRELOAD: the suites that use it are built on Linux alone. */
#if !defined(__linux__)
#error "the fault interposer works on Linux only"
#endif
/* Both names are defined here, so neither may stand for the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int openings = 0;

/* Sends the process a signal, as raise() does, also those that the C
   library keeps for itself (32 and 33 in glibc), which raise() refuses. */
static int send_self(int signal_number) { return kill(getpid(), signal_number); }

static void act(void) {
    const char *action = getenv("ZFAULT_ACTION");
    const char *file = getenv("ZFAULT_FILE");
    const char *arg = getenv("ZFAULT_ARG");
    if (!action || !file) return;
    int rc = 0;
    if (strcmp(action, "truncate") == 0) {
        rc = truncate(file, arg ? atoll(arg) : 0);
    } else if (strcmp(action, "unlink") == 0) {
        rc = unlink(file);
    } else if (strcmp(action, "rename") == 0) {
        rc = arg ? rename(arg, file) : -1;
    } else if (strcmp(action, "write") == 0) {
        FILE *f = ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen"))(file, "wb");
        rc = f && fwrite(arg ? arg : "", 1, arg ? strlen(arg) : 0, f) == (arg ? strlen(arg) : 0) ? 0 : -1;
        if (f && fclose(f) != 0) rc = -1;
    } else if (strcmp(action, "fifo") == 0) {
        rc = unlink(file) == 0 ? mkfifo(file, 0600) : -1;
    } else if (strcmp(action, "signal") == 0) {
        rc = arg ? send_self(atoi(arg)) : -1;
    }
    if (rc != 0) {
        /* A fault that did not happen would make the test pass for nothing. */
        fprintf(stderr, "fault_interposer: %s %s failed\n", action, file);
        abort();
    }
}

static void count(const char *name) {
    const char *list = getenv("ZFAULT_LIST");
    const char *at = getenv("ZFAULT_AT");
    if (list && name && strcmp(name, list) == 0 && ++openings == (at ? atoi(at) : 4)) act();
}

FILE *fopen(const char *name, const char *mode) {
    count(name);
    return ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen"))(name, mode);
}

/* Programs built with 64-bit file positions call this name. */
FILE *fopen64(const char *name, const char *mode) {
    count(name);
    return ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64"))(name, mode);
}

/* Whether descriptor fd is the file named name. */
static int is_file(int fd, const char *name) {
    struct stat of_fd, of_name;
    return fstat(fd, &of_fd) == 0 && stat(name, &of_name) == 0 && of_fd.st_dev == of_name.st_dev &&
           of_fd.st_ino == of_name.st_ino;
}

static int reads = 0;

ssize_t read(int fd, void *buf, size_t n) {
    const char *file = getenv("ZFAULT_READ_FILE");
    const char *at = getenv("ZFAULT_AT");
    if (file && openings >= (at ? atoi(at) : 4) && is_file(fd, file)) {
        const char *nth = getenv("ZFAULT_READ_AT");
        const char *action = getenv("ZFAULT_READ_ACTION");
        const char *arg = getenv("ZFAULT_READ_ARG");
        if (++reads == (nth ? atoi(nth) : 1) && action) {
            if (strcmp(action, "fail") == 0) {
                errno = EIO;
                return -1;
            }
            if (strcmp(action, "signal") == 0 && (!arg || send_self(atoi(arg)) != 0)) {
                fprintf(stderr, "fault_interposer: signal %s failed\n", arg ? arg : "");
                abort();
            }
            if (strcmp(action, "reader-gone") == 0) {
                /* With no event asked for, poll waits for the error alone:
                   a pipe's write end reports it once no reader is left. */
                struct pollfd out = {1, 0, 0};
                while (poll(&out, 1, -1) < 0 && errno == EINTR) {
                }
                if (!(out.revents & POLLERR)) {
                    fprintf(stderr, "fault_interposer: standard output is no pipe whose reader went\n");
                    abort();
                }
            }
            if (strcmp(action, "truncate") == 0 && truncate(file, arg ? atoll(arg) : 0) != 0) {
                fprintf(stderr, "fault_interposer: truncate %s failed\n", file);
                abort();
            }
        }
    }
    return ((ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read"))(fd, buf, n);
}

ssize_t copy_file_range(int in, loff_t *in_at, int out, loff_t *out_at, size_t n, unsigned flags) {
    const char *refuse = getenv("ZFAULT_NO_KERNEL_COPY");
    if (refuse && strcmp(refuse, "1") == 0) {
        errno = EXDEV;
        return -1;
    }
    return ((ssize_t(*)(int, loff_t *, int, loff_t *, size_t, unsigned))dlsym(RTLD_NEXT, "copy_file_range"))(
        in, in_at, out, out_at, n, flags);
}

/* The error a name in ZFAULT_CREATE_ERROR and the like stands for. */
static int error_named(const char *name) {
    if (strcmp(name, "ENOSPC") == 0) return ENOSPC;
    if (strcmp(name, "EDQUOT") == 0) return EDQUOT;
    if (strcmp(name, "EEXIST") == 0) return EEXIST;
    if (strcmp(name, "EIO") == 0) return EIO;
    if (strcmp(name, "EPERM") == 0) return EPERM;
    fprintf(stderr, "fault_interposer: unknown error %s\n", name);
    abort();
}

/* Whether the making of a new file is refused, and with what error. */
static int refused_creation(int flags) {
    const int unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const char *no_tmpfile = getenv("ZFAULT_NO_TMPFILE");
    if (unnamed && no_tmpfile && strcmp(no_tmpfile, "1") == 0) return EOPNOTSUPP;
    const char *error = getenv("ZFAULT_CREATE_ERROR");
    if (error && (unnamed || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))) return error_named(error);
    return 0;
}

/* A pipe that reads as the text given, or -1. */
static int reading_as(const char *text) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const ssize_t n = write(fds[1], text, strlen(text));
    close(fds[1]);
    if (n != (ssize_t)strlen(text)) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

static void signal_after(const char *call);

static int interposed_openat(const char *real, int dirfd, const char *path, int flags, mode_t mode) {
    const char *guarded = getenv("ZFAULT_PROTECTED_SYMLINKS");
    if (guarded && strcmp(path, "/proc/sys/fs/protected_symlinks") == 0) return reading_as(guarded);
    const int err = refused_creation(flags);
    if (err) {
        errno = err;
        return -1;
    }
    const int fd = ((int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, real))(dirfd, path, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) signal_after("create");
    return fd;
}

static mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return interposed_openat("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return interposed_openat("openat64", dirfd, path, flags, mode);
}

/* Appends one line to the trace, if one is asked for. */
static void trace(const char *format, ...) {
    const char *file = getenv("ZFAULT_TRACE");
    if (!file) return;
    const int fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
    va_list args;
    va_start(args, format);
    const int rc = fd < 0 ? -1 : vdprintf(fd, format, args);
    va_end(args);
    if (fd >= 0) close(fd);
    if (rc < 0) {
        fprintf(stderr, "fault_interposer: cannot write the trace %s\n", file);
        abort();
    }
}

int fsync(int fd) {
    struct stat st;
    const int known = fstat(fd, &st) == 0;
    const int folder = known && S_ISDIR(st.st_mode);
    if (known) trace("fsync %s %llu\n", folder ? "folder" : "file", (unsigned long long)st.st_ino);
    if (folder) {
        signal_after("folder-sync");
        const char *error = getenv("ZFAULT_FOLDER_SYNC_ERROR");
        if (error) {
            errno = error_named(error);
            return -1;
        }
    }
    return ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd);
}

int syncfs(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) trace("syncfs %llu\n", (unsigned long long)st.st_ino);
    return ((int (*)(int))dlsym(RTLD_NEXT, "syncfs"))(fd);
}

/* Sends ZFAULT_SIGNAL once, after the call named in ZFAULT_SIGNAL_AFTER. */
static void signal_after(const char *call) {
    static int sent = 0;
    const char *after = getenv("ZFAULT_SIGNAL_AFTER");
    const char *signal_number = getenv("ZFAULT_SIGNAL");
    if (sent || !after || strcmp(after, call) != 0) return;
    sent = 1;
    if (!signal_number || send_self(atoi(signal_number)) != 0) {
        fprintf(stderr, "fault_interposer: signal after %s failed\n", call);
        abort();
    }
}

/* Whether a descriptor is the folder that ZFAULT_APPEND_ONLY names. */
static int append_only(int fd) {
    const char *folder = getenv("ZFAULT_APPEND_ONLY");
    return folder && is_file(fd, folder);
}

int statx(int dir, const char *name, int flags, unsigned mask, struct statx *st) {
    const int rc = ((int (*)(int, const char *, int, unsigned, struct statx *))dlsym(RTLD_NEXT, "statx"))(
        dir, name, flags, mask, st);
    if (rc == 0 && name[0] == '\0' && (flags & AT_EMPTY_PATH) && append_only(dir)) {
        st->stx_attributes |= STATX_ATTR_APPEND;
        st->stx_attributes_mask |= STATX_ATTR_APPEND;
    }
    return rc;
}

int unlinkat(int dir, const char *name, int flags) {
    if (append_only(dir)) {
        errno = EPERM;
        return -1;
    }
    return ((int (*)(int, const char *, int))dlsym(RTLD_NEXT, "unlinkat"))(dir, name, flags);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    trace("link %s\n", to);
    const char *error = getenv("ZFAULT_LINK_ERROR");
    if (error) {
        errno = error_named(error);
        return -1;
    }
    const int rc = ((int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat"))(
        from_dir, from, to_dir, to, flags);
    signal_after("link");
    return rc;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    trace("rename %s %s\n", from, to);
    if (append_only(from_dir) || append_only(to_dir)) {
        errno = EPERM;
        return -1;
    }
    const int rc =
        ((int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat"))(from_dir, from, to_dir, to);
    signal_after("rename");
    return rc;
}
