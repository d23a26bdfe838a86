// The compiled-in application configuration the shell runs with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace zelvora::shell {

// One page file: the request path ("/index.html") and its Brotli-compressed bytes.
struct EmbeddedAsset {
    std::string_view path;
    std::string_view brotli;
};

// CSP hash sources ('sha256-...') computed by the build from the embedded files.
struct PageScriptHashes {
    std::vector<std::string> all_pages;                            // the script bundle
    std::map<std::string, std::vector<std::string>> per_page;      // "/index.html" -> theme script
};

struct AssetScopeConfig {
    std::vector<std::string> allowed;  // patterns with $APPDATA, $APPLOCALDATA, $HOME
    std::vector<std::string> denied;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of the two-line minisign public-key file
    std::string install_mode = "passive";
};

struct AllowedCommand {
    std::string key;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local_origin = true;
};

struct CommandAccessList {
    std::map<std::string, std::vector<AllowedCommand>> allowed;  // ascending byte order
    std::map<std::string, std::vector<AllowedCommand>> denied;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string csp;
    AssetScopeConfig asset_scope;
    UpdaterSettings updater;
    TrayIcon default_window_icon;  // 32x32 RGBA
    CommandAccessList access;
    std::vector<EmbeddedAsset> assets;
    PageScriptHashes script_hashes;
};

}  // namespace zelvora::shell
