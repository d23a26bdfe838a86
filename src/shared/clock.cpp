#include "shared/clock.h"

#include <ctime>
#include <limits>

namespace zelvora {

int64_t now_unix_nanos() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec);
    if (seconds > (kMax - ts.tv_nsec) / 1000000000) return kMax;
    return seconds * 1000000000 + ts.tv_nsec;
}

}  // namespace zelvora
