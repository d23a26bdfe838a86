// Scripts that the library's jobs hand to the open windows when they have changed what the
// windows show.
#pragma once

#include <string>
#include <vector>

namespace zelvora::shell {
class App;
}

namespace zelvora::library {

// Hands the script to the web view of each open window with one of the labels, in their order;
// the windows are looked up on the main thread. Does not wait for the scripts; ignores failures.
void run_script_in_windows(shell::App& app, std::vector<std::string> labels, std::string script);

}  // namespace zelvora::library
