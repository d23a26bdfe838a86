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

// TRY(expression) forwards an error: it evaluates the expression, a std::expected such as a
// Result or a Status, once; when that holds an error, the enclosing function returns the same
// error; otherwise TRY gives the value, moved out (nothing for a Status):
//     auto text = TRY(read_text(path));
//     TRY(write_text(path, text));
// A statement expression, which g++ and clang both take. Write it as a whole initializer or
// statement, not inside a braced initializer: there g++ 12 and clang 16 leave the members made
// before it undestroyed when TRY returns.
#define TRY(...)                                                                 \
    ({                                                                           \
        auto zelvora_try_result_ = (__VA_ARGS__);                                \
        if (!zelvora_try_result_)                                                \
            return std::unexpected(std::move(zelvora_try_result_).error());      \
        *std::move(zelvora_try_result_);                                         \
    })
