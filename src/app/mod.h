// Process start-up, the setup hook and the command dispatcher.
#pragma once

namespace zelvora {

// Runs the program: single-instance check, shared state, configuration, event loop.
// Returns only when the program is a second instance (silently).
void run(int argc, char** argv);

}  // namespace zelvora
