// Keeping the display and the system awake: the screensaver and idle inhibition of the session.
#pragma once

#include "shared/result.h"

namespace zelvora::platform {

class KeepAwakeService {
public:
    virtual ~KeepAwakeService() = default;
    // Requests (true) or releases (false) the inhibition. An error means the session refused the
    // request and nothing changed. Called on the main thread.
    virtual Status set_active(bool on) = 0;
};

// The session's implementation is in src/gtk (gtk_keep_awake.h).

}  // namespace zelvora::platform
