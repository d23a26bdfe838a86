// Tests that need an outside program (ffmpeg, ImageMagick, jdupes, ...). Where one is missing the
// test is skipped, except under CI (the environment variable CI is set): the set-up script
// installs every such program there, so a missing one is a broken machine and the test fails.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace zelvora::testing {

inline bool have_tool(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

inline bool under_ci() { return std::getenv("CI") != nullptr; }

// The named programs that are not on the PATH, separated by blanks; empty when all are there.
inline std::string missing_tools(std::initializer_list<const char*> names) {
    std::string missing;
    for (const char* name : names) {
        if (have_tool(name)) continue;
        if (!missing.empty()) missing += ' ';
        missing += name;
    }
    return missing;
}

}  // namespace zelvora::testing

// Ends the test (or the fixture's SetUp) when one of the named programs is missing: a failure
// under CI, else a skip.
#define ZELVORA_REQUIRE_TOOLS(...)                                                               \
    do {                                                                                         \
        const std::string zelvora_missing_tools_ = ::zelvora::testing::missing_tools({__VA_ARGS__}); \
        if (!zelvora_missing_tools_.empty()) {                                                   \
            if (::zelvora::testing::under_ci()) FAIL() << "not installed: " << zelvora_missing_tools_; \
            GTEST_SKIP() << "not installed: " << zelvora_missing_tools_;                         \
        }                                                                                        \
    } while (0)
