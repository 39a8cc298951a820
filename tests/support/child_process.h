// The one way the tests start a child process and read what it prints: a
// built program (run), or a piece of this test program, so that routines
// which end the process can be checked for their exact messages and exit
// status (in_child). The child's standard output goes through a pipe to the
// test; standard error passes through.
#ifndef ZANDREL_CHILD_PROCESS_H
#define ZANDREL_CHILD_PROCESS_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

struct RunResult {
    int status = -1;    // exit status, 0-255; -1 if killed by a signal
    int signal = 0;
    std::string out;    // standard output
    pid_t pid = 0;      // the child's process id
    long peak_kib = 0;  // the child's peak resident set, in KiB
};

// Forks a child that runs child() with its standard output into a pipe;
// reads the pipe until the child closes it, or until read_at_most bytes
// have come and the test closes it, as `| head -c n` closes it; then waits
// for the child's end. child() ends the process: should it return or
// throw, the child exits with status 127 rather than go on as the test.
inline RunResult run_child(const std::function<void()> &child,
                           std::size_t read_at_most = std::numeric_limits<std::size_t>::max()) {
    // Output the test has not yet written would be written twice.
    std::fflush(stdout);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        try {
            child();
        } catch (...) {
        }
        _exit(127);
    }
    close(pipe_fds[1]);
    RunResult r;
    r.pid = pid;
    char buf[65536];
    for (ssize_t n; r.out.size() < read_at_most &&
                    (n = read(pipe_fds[0], buf, std::min(sizeof buf, read_at_most - r.out.size()))) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int wstatus = 0;
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    // Linux counts the peak in KiB, macOS in bytes.
#if defined(__APPLE__)
    r.peak_kib = static_cast<long>(usage.ru_maxrss / 1024);
#else
    r.peak_kib = static_cast<long>(usage.ru_maxrss);
#endif
    return r;
}

// Runs a program with arguments (argv[0] its path) in a folder. in_child,
// if given, runs in the child just before the program starts (limits,
// environment, signals). Exit status 127: the program could not start.
inline RunResult run(const std::vector<std::string> &argv, const std::string &cwd = "",
                     const std::function<void()> &in_child = {},
                     std::size_t read_at_most = std::numeric_limits<std::size_t>::max()) {
    // Made before the fork: the child of a test with threads must not allocate.
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return run_child(
        [&] {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
            if (in_child) in_child();
            execv(args[0], args.data());
        },
        read_at_most);
}

struct ChildResult {
    bool returned = false;  // the code under test came back to its caller
    int status = -1;        // exit status 0-255, -1 if killed by a signal
    std::string out;        // everything written to standard output
    bool operator==(const ChildResult &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const ChildResult &r) {
    return os << "{returned " << r.returned << ", status " << r.status << ", out \"" << r.out << "\"}";
}

// Runs f in a child. A child that returns from f exits with status 0 after
// writing one byte to a second pipe, which tells a return apart from a
// call of exit(0).
template <typename F>
ChildResult in_child(F &&f) {
    int ret_pipe[2];
    if (pipe(ret_pipe) != 0) throw std::runtime_error("pipe failed");
    const RunResult r = run_child([&] {
        close(ret_pipe[0]);
        f();
        std::fflush(stdout);
        if (write(ret_pipe[1], "r", 1) != 1) _exit(99);
        _exit(0);
    });
    close(ret_pipe[1]);
    char c;
    const bool returned = read(ret_pipe[0], &c, 1) == 1;
    close(ret_pipe[0]);
    return {returned, r.status, r.out};
}

inline ChildResult returned_with(std::string out) { return {true, 0, std::move(out)}; }
// exit(-1) appears to the parent as status 255.
inline ChildResult failed_with(std::string out) { return {false, 255, std::move(out)}; }

}  // namespace testing_support

#endif
