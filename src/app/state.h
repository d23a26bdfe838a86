// The shared values registered at start-up, each behind its own mutex.
#pragma once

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
};

struct KeepAwake {
    std::mutex mutex;
    bool active = false;
};

struct UpdaterInitState {
    std::optional<std::string> error;
};

}  // namespace zelvora
