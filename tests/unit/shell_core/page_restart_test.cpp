// The limit on reloading a page whose web process keeps ending.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell_core/page_restart.h"

using namespace zelvora::shell_core;
using namespace std::chrono_literals;

// At most three reloads are allowed within 60 seconds, and only allowed ones count. In the sliding
// case the end at 60s passes because the one at 0s is exactly a minute old; 89s is refused with
// 30s, 59s and 60s still counted, and 90s passes once 30s has dropped out.
TEST(PageRestartLimit, AllowsAFewReloadsInAnySpanOfAMinute) {
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> ends;  // since the start
        std::vector<bool> allowed;
    };
    const Case cases[] = {
        {"three quick ends reload, the fourth does not", {0ms, 100ms, 200ms, 300ms}, {true, true, true, false}},
        {"a refused end does not count", {0s, 1s, 2s, 3s, 60s, 61s, 62s}, {true, true, true, false, true, true, true}},
        {"the window slides: one more once the oldest is a minute old",
         {0s, 30s, 59s, 59999ms, 60s, 89s, 90s}, {true, true, true, false, true, false, true}},
        {"ends a minute apart always reload", {0s, 60s, 120s, 180s, 240s}, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        // The limit remembers earlier calls, so each case needs a new one.
        PageRestartLimit limit;
        const auto start = PageRestartLimit::Clock::time_point{} + 1h;
        std::vector<bool> got;
        for (auto at : c.ends) got.push_back(limit.allow(start + at));
        EXPECT_EQ(got, c.allowed) << c.what;
    }
}

// Codes 0 to 2 have their own texts; an unknown code such as 7 gets the general one instead of
// failing.
TEST(PageRestartLimit, ReasonsNameTheCause) {
    EXPECT_EQ(page_end_reason(0), "the web process crashed");
    EXPECT_EQ(page_end_reason(1), "the web process ran out of memory");
    EXPECT_EQ(page_end_reason(2), "the web process was ended by the program");
    EXPECT_EQ(page_end_reason(7), "the web process ended");
}
