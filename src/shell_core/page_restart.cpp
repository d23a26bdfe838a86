/*
 * Limits page reloads with a sliding window of past grants, and words the reasons why a web
 * process ended.
 */
#include "shell_core/page_restart.h"

namespace zelvora::shell_core {

bool PageRestartLimit::allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
    if (recent_.size() >= restarts_) return false;
    recent_.push_back(now);
    return true;
}

std::string page_end_reason(int reason) {
    switch (reason) {
        case 0: return "the web process crashed";
        case 1: return "the web process ran out of memory";
        case 2: return "the web process was ended by the program";
        default: return "the web process ended";
    }
}

}  // namespace zelvora::shell_core
