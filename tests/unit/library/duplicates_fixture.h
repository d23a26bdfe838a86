// The duplicate job's test fixture: a library folder and a destination beside it in a test
// library, the job run on them, and the summaries it answers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "library/duplicates.h"
#include "shared/records_json.h"
#include "unit/library/maintenance_env.h"

namespace zelvora {
inline void PrintTo(const DedupeSummary& s, std::ostream* os) { *os << serialize_dedupe_summary(s); }
}  // namespace zelvora

namespace zelvora::testing {

namespace fs = std::filesystem;

inline DedupeSummary counts(uint64_t checked, uint64_t duplicates, uint64_t moved, uint64_t skipped, int64_t total) {
    return DedupeSummary{checked, duplicates, moved, skipped, total, 104857600};
}

// Waits until the files written so far changed some way back, as the files of a library at rest
// did: further back than a step of the clock the file system takes its times from.
inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// A file of `size` bytes that takes no room on disk.
inline void write_sparse(const std::string& path, uint64_t size) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class DuplicatesTest : public ::testing::Test {
protected:
    DuplicatesTest() {
        fs::create_directories(lib);
        fs::create_directories(dups);
    }

    Result<DedupeSummary> run(std::vector<std::string> paths, std::string destination) {
        return library::run_duplicate_detection(env.app, paths, destination);
    }
    Result<DedupeSummary> run() { return run({lib}, dups); }

    // A file with a record and a thumbnail record.
    void indexed(const std::string& path, const std::string& text) {
        write_text(path, text);
        env.insert(ImageRow{.path = path});
        env.insert_thumbnail(path, path + ".thumb.jpg", 1000, 1);
    }

    std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::LibraryEnv env;
    std::string lib = fs::canonical(env.dir.path()).string() + "/Lib";
    std::string dups = fs::canonical(env.dir.path()).string() + "/dups";
};

}  // namespace zelvora::testing
