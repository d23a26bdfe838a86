// The path of the program file this process was started from.
#pragma once

#include <string>

namespace zelvora::platform {

// Read once, at the first call (made early at start-up), so that it still names the installed
// program after an update has replaced the file.
const std::string& executable_path();

}  // namespace zelvora::platform
