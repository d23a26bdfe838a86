// The shared state that the program registers before any command can arrive.
#pragma once

#include "shell/app.h"

namespace zelvora::app {

// Registers, in this order, the thumbnail progress record, the set of windows whose return from
// fullscreen is in progress and the keep-awake flag, each fresh. The program and the command
// driver both call it at start-up; the commands find the state registered.
void register_shared_state(shell::App& app);

}  // namespace zelvora::app
