// The opening of windows, step by step, for the window-opening benchmark (bench/window_open.py).
//
// In test builds, with ZELVORA_TRACE_WINDOWS=1, each step writes one line to standard error:
// "zelvora-trace MICROSECONDS STEP DETAIL", the time read from the monotonic clock (the clock of
// Python's time.monotonic). Other builds write nothing.
#pragma once

#include <string_view>

namespace zelvora::gtk {

#ifdef ZELVORA_TEST_BUILD
void trace_step(std::string_view step, std::string_view detail);
#else
inline void trace_step(std::string_view, std::string_view) {}
#endif

}  // namespace zelvora::gtk
