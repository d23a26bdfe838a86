// The progress of thumbnail generation, shared between the commands that report it.
#pragma once

#include <mutex>

#include "shared/records.h"

namespace zelvora::library {

struct ThumbnailProgressState {
    std::mutex mutex;
    ThumbnailProgress progress;
};

}  // namespace zelvora::library
