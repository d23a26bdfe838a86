// Where the program keeps its per-user data.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::platform {

// The application identifier; also the name of the application-data folder.
inline constexpr std::string_view kAppIdentifier = "com.nolt.zelvora2";

// The per-user data folder: $XDG_DATA_HOME when it is set to an absolute path, else
// $HOME/.local/share (the home folder from the password database when HOME is unset or empty).
std::string user_data_dir_from_env();

// The application-data folder: user_data_dir_from_env() + "/com.nolt.zelvora2". Not created.
std::string app_data_dir_from_env();

}  // namespace zelvora::platform
