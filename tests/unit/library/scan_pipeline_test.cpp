#include <cstddef>

#include <gtest/gtest.h>

#include "library/scan_pipeline.h"

namespace zelvora::library {
namespace {

// One inspector a CPU, at least one and at most four.
TEST(ScanInspectors, OneACpuFromOneToFour) {
    struct Case {
        unsigned cpus;
        size_t inspectors;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{8, 4}, Case{64, 4}})
        EXPECT_EQ(scan_inspector_count(c.cpus), c.inspectors) << c.cpus << " CPUs";
}

// The sort index of a large scan is made after the walk with a helper thread for each CPU beside
// the scan's own, at most three; none on one CPU.
TEST(ScanInspectors, IndexBuildHelpersForEachOtherCpu) {
    struct Case {
        unsigned cpus;
        unsigned helpers;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{4, 3}, Case{8, 3}})
        EXPECT_EQ(scan_index_build_threads(c.cpus), c.helpers) << c.cpus << " CPUs";
}

}  // namespace
}  // namespace zelvora::library
