/*
^ * Test-only LD_PRELOAD library: changes files at an exact moment of a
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
 *
 * ZFAULT_NO_KERNEL_COPY=1 makes copy_file_range refuse every pair of files
 * (EXDEV, as between two file systems), so that copies go through the
 * program's buffer.
 */
/* Both names are defined here, so neither may stand for the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int openings = 0;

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
        rc = arg ? raise(atoi(arg)) : -1;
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
