/*
 * Writes timed trace lines to standard error when the environment variable asks for them.
 */
#include "gtk/gtk_trace.h"

#ifdef ZELVORA_TEST_BUILD

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvora::gtk {

void trace_step(std::string_view step, std::string_view detail) {
    // Read once, at the first call; changing the variable later has no effect.
    static const bool enabled = [] {
        const char* flag = std::getenv("ZELVORA_TRACE_WINDOWS");
        return flag && std::strcmp(flag, "1") == 0;
    }();
    if (!enabled) return;
    std::fprintf(stderr, "zelvora-trace %lld %.*s %.*s\n", static_cast<long long>(g_get_monotonic_time()),
                 int(step.size()), step.data(), int(detail.size()), detail.data());
    std::fflush(stderr);
}

}  // namespace zelvora::gtk

#endif
