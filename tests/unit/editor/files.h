// The whole content of a file, for the editor tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zelvora::test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zelvora::test
