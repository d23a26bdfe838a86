// The shared values registered at start-up, each behind its own mutex.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shared/records.h"

namespace zelvora {

struct ThumbnailProgressState {
    std::mutex mutex;
    ThumbnailProgress progress;
};

struct FullscreenRestoreState {
    std::mutex mutex;
    std::set<std::string> labels;
    // Labels whose leaving has returned while the window manager may still report the old state:
    // each stays in `labels` until its window reports the settled state or its deadline passes.
    std::map<std::string, std::chrono::steady_clock::time_point> settling;
};

struct KeepAwake {
    std::mutex mutex;
    bool active = false;
};

struct UpdaterInitState {
    std::optional<std::string> error;
};

}  // namespace zelvora
