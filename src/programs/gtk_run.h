// Start-up on the GTK shell, which the program's main() calls.
#pragma once

namespace zelvora::programs {

// Runs the program: single-instance check, shared state, configuration, event loop.
// Returns only when the program is a second instance (silently).
void run(int argc, char** argv);

}  // namespace zelvora::programs
