// When a window's web process ends, its page is loaded again, but only a few times a minute: a
// page that keeps killing its process must not make the shell spin reloading it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace zelvora::shell_core {

class PageRestartLimit {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kDefaultRestarts = 3;
    static constexpr std::chrono::seconds kDefaultWindow{60};

    explicit PageRestartLimit(std::size_t restarts = kDefaultRestarts,
                              Clock::duration window = kDefaultWindow)
        : restarts_(restarts), window_(window) {}

    // True when a reload may happen at `now`, which then counts as one: at most `restarts`
    // reloads in any span of `window`.
    bool allow(Clock::time_point now);

private:
    std::size_t restarts_;
    Clock::duration window_;
    std::deque<Clock::time_point> recent_;
};

// Why the web engine ended a web process (its termination reason as a number), in the words of
// the standard-error line.
std::string page_end_reason(int reason);

}  // namespace zelvora::shell_core
