// The shell's updater: fetches the release description over HTTPS, compares versions, downloads
// the package, verifies its minisign signature and installs it in place of the program.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace zelvora::update {

enum class ErrorKind {
    EmptyEndpoints,     // no endpoint configured
    ReleaseNotFound,    // no valid release description could be fetched
    UnsupportedArch,
    UnsupportedOs,
    InsecureTransport,  // an endpoint is not HTTPS
    Other,
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string text;
};

template <class T>
using UpdaterResult = std::expected<T, Error>;

struct Options {
    // The key under "platforms" naming this build ("linux-x86_64" and the like); empty: derived
    // from the build's operating system and processor.
    std::string target;
    // A CA bundle trusted for the requests in place of the system's (test builds only).
    std::string extra_ca_file;
    // The installed program that an update replaces; empty: the running executable.
    std::string executable_path;
    long timeout_seconds = 60;
};

struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  // the publication date in display form
    std::optional<std::string> body;
    std::string download_url;
    std::string signature;
};

class Updater {
public:
    static UpdaterResult<Updater> build(const shell::UpdaterSettings& settings, Options options);

    // Nothing when the described release is not newer than current_version.
    UpdaterResult<std::optional<Update>> check(const std::string& current_version) const;
    UpdaterResult<std::string> download(const Update& update) const;
    UpdaterResult<void> verify(const Update& update, std::string_view package) const;
    // Replaces the installed program with the verified package, atomically.
    UpdaterResult<void> install(std::string_view package) const;

    const shell::UpdaterSettings& settings() const { return settings_; }
    const Options& options() const { return options_; }

private:
    shell::UpdaterSettings settings_;
    Options options_;
};

// The text the page shows for an updater failure.
std::string describe_update_error(const Error& error);

// ---- pieces, exposed for tests ------------------------------------------------------------

// Semantic version precedence: negative, zero or positive. Nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 date-time in display form: "2024-05-01 9:05:07.5 +02:00:00".
std::optional<std::string> format_release_date(std::string_view rfc3339);

// Reads a release description for the target.
UpdaterResult<Update> parse_release(std::string_view json_text, const std::string& target,
                                    const std::string& current_version);

}  // namespace zelvora::update
