// Keep-awake through the session's screensaver service.
#pragma once

#include <memory>

#include "platform/keep_awake.h"

namespace zelvora::gtk {

// The session's implementation: org.freedesktop.ScreenSaver Inhibit / UnInhibit on the session
// bus.
std::unique_ptr<platform::KeepAwakeService> make_session_keep_awake_service();

}  // namespace zelvora::gtk
