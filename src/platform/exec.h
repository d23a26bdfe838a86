// Replacing the running program with another start of a program file.
#pragma once

#include <string>
#include <vector>

namespace zelvora::platform {

// Replaces this process with `program` started with `argv` (its first element the program's name
// as started). Returns only when that failed, with the cause.
std::string exec_program(const std::string& program, const std::vector<std::string>& argv);

}  // namespace zelvora::platform
