// What every fault case checks: the run ends by itself with exit status 255
// and a message on standard output, and the scratch folder holds exactly the
// files it held before (names, kinds, bytes, modes and owners): inputs and
// any earlier output unchanged, no temporary file left. A successful run may
// add or replace only its output.
#ifndef ZANDREL_FAULT_SUPPORT_H
#define ZANDREL_FAULT_SUPPORT_H

#include "test_support.h"

#include <csignal>
#include <map>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace faults {

using namespace testing_support;

struct Entry {
    char kind = '?';  // f file, d directory, l symbolic link, p FIFO, o other
    Bytes bytes;      // a file's contents or a link's target
    unsigned mode = 0;  // permission bits
    unsigned uid = 0, gid = 0;
    bool operator==(const Entry &o) const = default;
};
// Relative name to entry, for every name below a folder (links not followed).
using Snapshot = std::map<std::string, Entry>;

inline Snapshot snapshot(const fs::path &root) {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        Entry e;
        const fs::file_status st = it->symlink_status();
        const std::string path = it->path().string();
        struct stat meta;
        if (::lstat(path.c_str(), &meta) == 0) {
            e.mode = meta.st_mode & 07777;
            e.uid = meta.st_uid;
            e.gid = meta.st_gid;
        }
        if (fs::is_symlink(st)) {
            e.kind = 'l';
            const std::string target = fs::read_symlink(it->path()).string();
            e.bytes.assign(target.begin(), target.end());
        } else if (fs::is_regular_file(st)) {
            e.kind = 'f';
            e.bytes = read_file(path);
        } else if (fs::is_directory(st)) {
            e.kind = 'd';
        } else if (fs::is_fifo(st)) {
            e.kind = 'p';
        } else {
            e.kind = 'o';
        }
        s[it->path().lexically_relative(root).string()] = std::move(e);
    }
    return s;
}

// The permission bits of a new file under the process's umask.
inline unsigned new_file_mode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

// A file the test process creates now.
inline Entry new_entry(char kind, const Bytes &bytes, unsigned mode) {
    return Entry{kind, bytes, mode, static_cast<unsigned>(geteuid()), static_cast<unsigned>(getegid())};
}

// The differences between two snapshots, one line each, for failure messages.
inline std::string differences(const Snapshot &expected, const Snapshot &actual) {
    std::ostringstream out;
    for (const auto &[name, e] : expected) {
        auto it = actual.find(name);
        if (it == actual.end())
            out << "missing: " << name << "\n";
        else if (!(it->second == e))
            out << "changed: " << name << " (" << e.bytes.size() << " -> " << it->second.bytes.size() << " bytes, mode "
                << std::oct << e.mode << " -> " << it->second.mode << std::dec << ", owner " << e.uid << ":" << e.gid
                << " -> " << it->second.uid << ":" << it->second.gid << ")\n";
    }
    for (const auto &[name, e] : actual)
        if (!expected.count(name)) out << "added: " << name << " (" << e.bytes.size() << " bytes)\n";
    return out.str();
}

struct Limits {
    std::string cwd;
    std::vector<std::string> env;    // NAME=VALUE added to the environment
    long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
    unsigned timeout_seconds = 120;  // SIGALRM ends a run that hangs
    int umask = -1;                  // the run's umask, -1 for the test's own
    std::function<void()> in_child;  // done last in the child, just before the program starts
};

// What the child does before the program starts, for the limits.
inline std::function<void()> applying(const Limits &limits) {
    return [&limits] {
        if (limits.file_size_limit >= 0) {
            // Past the limit a write fails with EFBIG instead of killing the
            // writer; Zandrel ignores the signal as well.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limits.file_size_limit);
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
        }
        for (const std::string &kv : limits.env) putenv(const_cast<char *>(kv.c_str()));
        if (limits.umask >= 0) ::umask(static_cast<mode_t>(limits.umask));
        alarm(limits.timeout_seconds);
        if (limits.in_child) limits.in_child();
    };
}

// Runs a program as run() does, under a file size limit, a time limit, a
// umask and extra environment variables.
inline RunResult run_limited(const std::vector<std::string> &argv, const Limits &limits) {
    return run(argv, limits.cwd, applying(limits));
}

// Runs a program as run_limited() does, but reads only the first n bytes
// of its standard output and then closes the pipe, as `| head -c n` does.
inline RunResult run_read_closing(const std::vector<std::string> &argv, const Limits &limits, std::size_t n) {
    return run(argv, limits.cwd, applying(limits), n);
}

// A run under the fault interposer (fault_interposer.c) with its settings,
// NAME=VALUE each.
inline Limits interposed(std::vector<std::string> settings) {
    Limits limits;
    limits.env = std::move(settings);
    limits.env.push_back("LD_PRELOAD=" + reachable_by_ordinary_user(FAULT_INTERPOSER));
    // A sanitized build wants its runtime first among the libraries.
    const char *asan = std::getenv("ASAN_OPTIONS");
    limits.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    return limits;
}

inline bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline void expect_no_temporary_file(const Snapshot &after) {
    for (const auto &[name, e] : after) {
        const std::string base = fs::path(name).filename().string();
        EXPECT_FALSE(base.rfind(".zandrel-", 0) == 0 && ends_with(base, ".tmp")) << "temporary file left: " << name;
    }
}

// A refused run: its own end, status 255, the message last on standard
// output, and the folder as it was (expected: what it held before the run,
// with any change the fault itself made).
inline void expect_refused(const RunResult &r, const fs::path &root, const Snapshot &expected,
                           const std::string &message) {
    EXPECT_EQ(r.signal, 0) << (r.signal == SIGALRM ? "the run hung" : "the run was killed by a signal");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.out, message)) << "standard output:\n" << r.out << "\nexpected it to end with:\n" << message;
    const Snapshot after = snapshot(root);
    expect_no_temporary_file(after);
    EXPECT_TRUE(after == expected) << differences(expected, after);
}

// A successful run: status 0 and the folder as before with output (its
// name relative to root) holding output_bytes: a file that was there keeps
// its mode and owner, a new one has those of any new file of the test.
inline void expect_merged(const RunResult &r, const fs::path &root, Snapshot expected, const std::string &output,
                          const Bytes &output_bytes) {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << "standard output:\n" << r.out;
    if (expected.count(output))
        expected[output].bytes = output_bytes;
    else
        expected[output] = new_entry('f', output_bytes, new_file_mode());
    const Snapshot after = snapshot(root);
    expect_no_temporary_file(after);
    EXPECT_TRUE(after == expected) << differences(expected, after);
}

}  // namespace faults

#endif
