// Small helpers for the library tests: files, and media made by ffmpeg and
// ImageMagick at test time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zelvora::testing {

namespace fs = std::filesystem;

// Runs a shell command quietly; true on exit status 0.
inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Media makers. Each returns false when the tool fails.
inline bool make_image(const std::string& path, int width, int height,
                       const std::string& options = "") {
    fs::create_directories(fs::path(path).parent_path());
    return run("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
               " xc:red " + options + " '" + path + "'");
}

inline bool ffmpeg(const std::string& args) {
    return run("ffmpeg -nostdin -v error -y " + args);
}

// A short test-pattern video of the given size, encoded with the codec options.
inline bool make_video(const std::string& path, int width, int height, const std::string& codec,
                       const std::string& extra = "", double seconds = 0.2) {
    fs::create_directories(fs::path(path).parent_path());
    return ffmpeg("-f lavfi -i testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) +
                  ":d=" + std::to_string(seconds) + " " + codec + " " + extra + " '" + path + "'");
}

// A media file made once per build tree and kept for later runs: `make` writes it to the path
// it is given, and the result is moved into place whole, so parallel tests never see half a file.
template <class Make>
std::string cached_fixture(const std::string& name, Make make) {
    std::string dir = std::string(ZELVORA_BINARY_DIR) + "/library-fixtures";
    std::string path = dir + "/" + name;
    if (fs::exists(path)) return path;
    fs::create_directories(dir);
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    std::string tmp = dir + "/tmp-" + std::to_string(::getpid()) + "-" + name + ext;
    if (!make(tmp)) {
        fs::remove(tmp);
        return {};
    }
    fs::rename(tmp, path);
    return path;
}

// ffmpeg and ImageMagick make the fixtures.
#define ZELVORA_REQUIRE_MEDIA_TOOLS() ZELVORA_REQUIRE_TOOLS("ffmpeg", "convert")

}  // namespace zelvora::testing
