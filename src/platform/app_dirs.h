// Where the program keeps its per-user data.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zelvora::platform {

// The application identifier; also the name of the application-data folder.
inline constexpr std::string_view kAppIdentifier = "com.nolt.zelvora2";

// The user's home folder: $HOME when it is set and not empty, else the home folder of the
// password database; empty when neither gives one.
std::string home_dir_from_env();

// The per-user data folder: $XDG_DATA_HOME when it is set to an absolute path, else
// $HOME/.local/share (the home folder from the password database when HOME is unset or empty).
std::string user_data_dir_from_env();

// The application-data folder: user_data_dir_from_env() + "/com.nolt.zelvora2". Not created.
std::string app_data_dir_from_env();

// Creates the folder with its missing parents. The folder itself, when it is made here, is open
// to this user alone (0700); parents get the usual permissions. An existing folder is fine.
// Gives 0 or the errno value (ENOTDIR when something else has the name).
int create_private_directory(const std::string& path);

// Takes from a file or folder of this user the permissions beyond `allowed` (0700 for a folder
// that must be private, 0600 for a file). A missing path, a link, or one of another owner is
// left as it is. Gives 0 or the errno value of the change.
int narrow_permissions(const std::string& path, mode_t allowed);

}  // namespace zelvora::platform
