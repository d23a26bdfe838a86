// Keep-awake through the session's screensaver service.
#pragma once

#include <memory>

#include "platform/keep_awake.h"

namespace zelvora::platform {

// The session's implementation: org.freedesktop.ScreenSaver Inhibit / UnInhibit on the session
// bus.
std::unique_ptr<KeepAwakeService> make_session_keep_awake_service();

}  // namespace zelvora::platform
