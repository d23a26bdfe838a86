// Whole files for tests: written with their folder made first, and read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::testing {

inline void write_file(const std::string& path, std::string_view bytes) {
    // A folder that already exists is no error, so a test may write many files side by side.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // An existing file is emptied first, and the stream closes on return, so a later read sees
    // just these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline void write_text(const std::string& path, std::string_view text) { write_file(path, text); }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, the same as an empty file, so this
    // cannot show whether the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zelvora::testing
