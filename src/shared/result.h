// The value-or-error-text convention used across the program.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zelvora {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace zelvora
