/*
 * Replaces the process through execv, which wants a null-terminated array of writable strings,
 * hence the copies; it returns only on failure, so errno is read without a check.
 */
#include "platform/exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvora::platform {

std::string exec_program(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    pointers.reserve(copies.size() + 1);
    for (auto& arg : copies) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ::execv(program.c_str(), pointers.data());
    return std::strerror(errno);
}

}  // namespace zelvora::platform
