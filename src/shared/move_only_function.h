// MoveOnlyFunction<R(A...)>: std::move_only_function where the standard library has it
// (libstdc++ 12), else a small stand-in with the part of its interface this program uses, for
// libc++ 16 (the library of the coverage-guided fuzz build), which does not have it yet.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zelvora {

#if defined(__cpp_lib_move_only_function)

template <class Signature>
using MoveOnlyFunction = std::move_only_function<Signature>;

#else

template <class Signature>
class MoveOnlyFunction;

template <class R, class... A>
class MoveOnlyFunction<R(A...)> {
public:
    MoveOnlyFunction() noexcept = default;
    MoveOnlyFunction(std::nullptr_t) noexcept {}
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFunction> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, A...>)
    MoveOnlyFunction(F&& f) : call_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}
    MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(std::nullptr_t) noexcept {
        call_.reset();
        return *this;
    }

    explicit operator bool() const noexcept { return call_ != nullptr; }
    R operator()(A... args) { return call_->call(std::forward<A>(args)...); }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual R call(A... args) = 0;
    };
    template <class F>
    struct Holder final : Callable {
        template <class G>
        explicit Holder(G&& g) : f(std::forward<G>(g)) {}
        R call(A... args) override { return std::invoke(f, std::forward<A>(args)...); }
        F f;
    };
    std::unique_ptr<Callable> call_;
};

#endif

}  // namespace zelvora
