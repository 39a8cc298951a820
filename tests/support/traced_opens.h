// A program run with some of its standard streams closed, its opens traced
// by strace: a program that reopens the missing streams first never opens
// one of its own files onto descriptor 0, 1 or 2, where the table, a
// message or another program's output meant for that stream would land.
#ifndef ZANDREL_TRACED_OPENS_H
#define ZANDREL_TRACED_OPENS_H

#include "test_support.h"

#include <cstdlib>
#include <sstream>

namespace testing_support {

inline bool have_strace() { return access("/usr/bin/strace", X_OK) == 0; }

struct TracedRun {
    int status = -1;
    // The files of the run's folder (names not starting with /) opened onto
    // descriptor 0, 1 or 2: "name = fd".
    std::vector<std::string> onto_standard_streams;
    std::string trace;
};

// Runs argv in the folder cwd with the descriptors closed shut.
inline TracedRun run_with_streams_closed(std::vector<std::string> argv, const std::string &cwd,
                                         const std::vector<int> &closed) {
    const std::string trace_path = cwd + "/.opens";
    argv.insert(argv.begin(),
                {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,creat", "-o", trace_path});
    const RunResult r = run(argv, cwd, [&] {
        for (int fd : closed) ::close(fd);
        // LeakSanitizer cannot work in a traced process (sanitizer builds).
        const char *asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    });
    TracedRun t;
    t.status = r.status;
    const Bytes bytes = read_file(trace_path);
    t.trace.assign(bytes.begin(), bytes.end());
    std::istringstream lines(t.trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t quote = line.find('"'), end = line.find('"', quote + 1), result = line.rfind(" = ");
        if (quote == std::string::npos || end == std::string::npos || result == std::string::npos) continue;
        const std::string name = line.substr(quote + 1, end - quote - 1);
        const int fd = std::atoi(line.c_str() + result + 3);
        if (!name.empty() && name[0] != '/' && fd >= 0 && fd <= 2)
            t.onto_standard_streams.push_back(name + " = " + std::to_string(fd));
    }
    return t;
}

}  // namespace testing_support

#endif
