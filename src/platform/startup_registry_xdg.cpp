/*
 * Starts the program at log-on by keeping a .desktop file in the user's autostart folder. open()
 * must come first: it works out the folder, creates it and stores it in dir_, from which
 * entry_path() builds the file name for set_value() and delete_value(). set_value() has
 * desktop_entry_exec() turn the argument list into the Exec line, then writes the whole file anew.
 * Failures come back as errno values.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/startup_registry.h"

namespace zelvora::platform {
namespace {

// Creates each missing folder along the path, as mkdir makes just one level. For "/a/b" the search
// from position 1 skips the leading slash and gives "/a", then "/a/b" when no slash is left.
int make_dirs(const std::string& path) {
    if (path.empty()) return 0;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    // EEXIST also comes back when a plain file has the name, so the result is checked to be a
    // folder.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// An argument needs quotes when it holds a reserved character of the Exec key or is empty.
bool needs_quotes(const std::string& arg) {
    if (arg.empty()) return true;
    for (char c : arg)
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) return true;
    return false;
}

class XdgStartupRegistry : public StartupRegistry {
public:
    explicit XdgStartupRegistry(std::string identifier) : identifier_(std::move(identifier)) {}

    int open() override {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        std::string base;
        // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
        if (config && *config == '/') {
            base = config;
        } else {
            const char* home = std::getenv("HOME");
            if (!home || !*home) return ENOENT;
            base = std::string(home) + "/.config";
        }
        dir_ = base + "/autostart";
        return make_dirs(dir_);
    }

    int set_value(const std::string& name, const std::vector<std::string>& argv) override {
        // `name` is only shown text: the file is named after identifier_, so a call with another
        // name replaces the same entry.
        std::string text = "[Desktop Entry]\nType=Application\nName=" + name +
                           "\nExec=" + desktop_entry_exec(argv) +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
        // Permissions as a desktop entry usually has them, less the umask.
        auto written = write_file_atomically(entry_path(), text, 0644);
        return written ? 0 : written.error().code;
    }

    // The name is not needed, as one registry keeps one file.
    int delete_value(const std::string&) override {
        return unlink(entry_path().c_str()) == 0 ? 0 : errno;
    }

    int close() override { return 0; }

private:
    std::string entry_path() const { return dir_ + "/" + identifier_ + ".desktop"; }

    std::string identifier_;
    std::string dir_;
};

}  // namespace

// Escapes in two layers, since a reader undoes the key-file escapes first and the Exec quoting
// second. The argument a$b needs quotes and becomes "a\$b"; the second pass doubles the backslash,
// which gives "a\\$b" in the file. A literal backslash ends up as four.
std::string desktop_entry_exec(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        // The separating space goes straight into `line`, outside the quotes, so it parts
        // arguments.
        if (i) line += ' ';
        const std::string& arg = argv[i];
        std::string quoted;
        if (needs_quotes(arg)) {
            // Inside double quotes these four characters keep a special meaning unless a backslash
            // stands before them.
            quoted += '"';
            for (char c : arg) {
                if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
                quoted += c;
            }
            quoted += '"';
        } else {
            quoted = arg;
        }
        // Field codes start with "%"; a literal one is doubled. Then the key-file string escapes.
        for (char c : quoted) {
            switch (c) {
                case '%': line += "%%"; break;
                case '\\': line += "\\\\"; break;
                case '\n': line += "\\n"; break;
                case '\t': line += "\\t"; break;
                case '\r': line += "\\r"; break;
                default: line += c;
            }
        }
    }
    return line;
}

int current_executable(std::string& path) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return errno;
    // readlink adds no terminating zero, so the length must come from `n`.
    path.assign(buf, static_cast<size_t>(n));
    return 0;
}

std::unique_ptr<StartupRegistry> make_xdg_startup_registry(std::string identifier) {
    return std::make_unique<XdgStartupRegistry>(std::move(identifier));
}

}  // namespace zelvora::platform
