/*
 * Reads the system clock into one clamped 64-bit nanosecond count.
 */
#include "shared/clock.h"

#include <ctime>
#include <limits>

namespace zelvora {

int64_t now_unix_nanos() {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);  // the standard library's reading of CLOCK_REALTIME
    if (ts.tv_sec < 0) return 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec);
    // Compares by division, because the multiplication below could otherwise overflow, which is
    // undefined for signed integers.
    if (seconds > (kMax - ts.tv_nsec) / 1000000000) return kMax;
    return seconds * 1000000000 + ts.tv_nsec;
}

}  // namespace zelvora
