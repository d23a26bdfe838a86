// What the benchmark programs share: the options every one of them takes, and the clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace bench
