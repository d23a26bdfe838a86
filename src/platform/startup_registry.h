// Start with the system: one named entry that starts a command line at log-on.
// Status codes are errno values (0 is success); callers print them as decimal numbers.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zelvora::platform {

class StartupRegistry {
public:
    virtual ~StartupRegistry() = default;
    // Makes the place of the entries ready (created when missing).
    virtual int open() = 0;
    // Writes the entry `name` so that it runs `argv` (program first); replaces an older one.
    virtual int set_value(const std::string& name, const std::vector<std::string>& argv) = 0;
    // Deletes the entry; ENOENT when there is none.
    virtual int delete_value(const std::string& name) = 0;
    virtual int close() = 0;
};

// XDG autostart: "$XDG_CONFIG_HOME/autostart/<identifier>.desktop" (default ~/.config), written
// atomically, with the command quoted by the desktop-entry rules.
std::unique_ptr<StartupRegistry> make_xdg_startup_registry(std::string identifier);

// The Exec= value for argv by the desktop-entry rules (each argument quoted when it needs to be,
// then the string escapes of the key-file format).
std::string desktop_entry_exec(const std::vector<std::string>& argv);

// The path of the running program file, or errno.
int current_executable(std::string& path);

}  // namespace zelvora::platform
