// What the benchmark programs share: the options every one of them takes, and the clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Options {
    std::string dir;  // where the program keeps its data between runs
    int repeat = 3;   // runs of each timed step; the best one counts
};

// Reads `--dir PATH` and `--repeat N` (at least 1); other flags and their values are passed over.
// The folder defaults to `name` in $TMPDIR, or in /tmp when that is not set, and is created.
inline Options read_options(int argc, char** argv, const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    Options options{std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0) options.dir = argv[i + 1];
        if (std::strcmp(argv[i], "--repeat") == 0) options.repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    std::filesystem::create_directories(options.dir);
    return options;
}

// Resident memory of the process, in KiB: the peak since the last `reset_peak_rss`, and now.
inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}
inline long peak_rss_kib() { return status_kib("VmHWM:"); }
inline long current_rss_kib() { return status_kib("VmRSS:"); }
inline void reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Writes dirty pages out and drops the page cache; false when the kernel refuses (not root).
inline bool drop_caches() {
    ::sync();
    std::ofstream out("/proc/sys/vm/drop_caches");
    out << "3\n";
    out.flush();
    return static_cast<bool>(out);
}

// The bytes this process has read from disk so far, by the kernel's count (`read_bytes`).
inline uint64_t self_read_bytes() {
    std::ifstream in("/proc/self/io");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("read_bytes:", 0) == 0) return std::stoull(line.substr(11));
    return 0;
}

struct ChildRun {
    double seconds = -1;      // negative: it could not run, or failed
    uint64_t read_bytes = 0;  // from disk
    long peak_kib = 0;
};

// Runs a program with its output to `out` and its errors thrown away; the wall time, the bytes
// it read from disk and its resident peak come from the kernel's account of the child.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::dup2(fd, 1);
        if (null >= 0) ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = seconds_since(start);
    run.read_bytes = static_cast<uint64_t>(usage.ru_inblock) * 512;
    run.peak_kib = usage.ru_maxrss;
    return run;
}

}  // namespace bench
