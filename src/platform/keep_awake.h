// Keeping the display and the system awake: the screensaver and idle inhibition of the session.
#pragma once

#include <memory>

#include "shared/result.h"

namespace zelvora::platform {

class KeepAwakeService {
public:
    virtual ~KeepAwakeService() = default;
    // Requests (true) or releases (false) the inhibition. An error means the session refused the
    // request and nothing changed. Called on the main thread.
    virtual Status set_active(bool on) = 0;
};

// The session's implementation: org.freedesktop.ScreenSaver Inhibit / UnInhibit on the session
// bus. Defined in the GTK build (gtk_keep_awake.cpp).
std::unique_ptr<KeepAwakeService> make_session_keep_awake_service();

}  // namespace zelvora::platform
