// The command handler and the machinery its table is built with.
//
// `dispatch_command` matches a call's name exactly against the command table (commands.cpp) and
// runs its row. A row is made with one of the builders below from the argument keys, in the order
// they are read, and a body whose parameters after the first give the argument types:
//
//   sync_row("list_images", Keys{"cursor", "limit"},
//            [](const CommandContext& ctx, std::optional<ImageCursor> cursor, int64_t limit)
//                -> Result<ImagePage> { ... });
//
// Argument types: bool, std::string, int64_t, uint64_t, uint32_t, uint8_t,
// std::vector<std::string>, ImageCursor, std::vector<EditorSessionMessage>, XaiEditArchiveEntry,
// nlohmann::json (any value). std::optional<T> makes the argument optional: absent or null reads
// as nothing. Arguments are read one by one; the first that cannot be read answers the call with
// "invalid args `KEY` for command `NAME`: " + reason, and the body does not run. A value that the
// bridge found nested too deeply (InvokePayload::too_deep) is such an argument, whatever its type.
//
// A body returns Result<T>, Status, or a plain T; T is written as compact JSON with
// write_json (records_json.h), Status success as null. A failure answers its text alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/runtime.h"
#include "shared/json_parse.h"
#include "shared/records.h"
#include "shared/records_json.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::app {

// The shell's command handler: true when the name is in the table (the call is then answered,
// or will be by its task); false, leaving the call unanswered, for any other name.
bool dispatch_command(shell::App& app, shell::Invoke& call);

// What a body gets besides its JSON arguments.
struct CommandContext {
    shell::App& app;
    shell::WindowPtr window;  // the window that hosts the calling web view
    std::string name;         // the command's name
};

struct CommandRow {
    std::string_view name;
    bool async = false;
    // Answers the call, at once (sync) or from the task it starts (async).
    std::function<void(shell::App&, shell::Invoke&)> run;
};

// The argument keys of a row, in reading order: Keys{"paths", "destinationPath"}, or Keys{}.
template <size_t N>
struct Keys {
    std::array<std::string_view, N> names;
};
template <class... S>
Keys(S...) -> Keys<sizeof...(S)>;

// ---- arguments that name files -------------------------------------------------------------------

// An argument naming a file or folder, and the answer when its text holds a NUL character.
struct PathArg {
    std::string_view key;
    std::string_view invalid_text = "Invalid path";
};

// The value under the key is a text holding a NUL, or a list with such a text. The operating
// system reads a path only up to its first NUL, so such a text names another file than it says.
bool holds_nul_path(const shell::InvokePayload& payload, std::string_view key);

// The row, answering a call whose path argument holds a NUL with that argument's invalid text, at
// once and before the body runs (so before any file-system call). The arguments are checked in
// the order given; a value that is not a text or a list of texts is left to the row's reader.
CommandRow refusing_nul_paths(CommandRow row, std::vector<PathArg> path_args);

// ---- argument reading ---------------------------------------------------------------------------

// "invalid args `KEY` for command `NAME`: " + reason.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command NAME missing required key KEY".
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command NAME expected a value for key KEY but the IPC call used a bytes payload".
std::string bytes_payload_reason(std::string_view command, std::string_view key);

template <class T>
struct ArgType {};

// Each reads one JSON value strictly, giving the reason text on a mismatch, e.g.
// "invalid type: floating point `2.5`, expected u32".
Result<bool> arg_from_value(const nlohmann::json& value, ArgType<bool>);
Result<std::string> arg_from_value(const nlohmann::json& value, ArgType<std::string>);
Result<int64_t> arg_from_value(const nlohmann::json& value, ArgType<int64_t>);
Result<uint64_t> arg_from_value(const nlohmann::json& value, ArgType<uint64_t>);
Result<uint32_t> arg_from_value(const nlohmann::json& value, ArgType<uint32_t>);
Result<uint8_t> arg_from_value(const nlohmann::json& value, ArgType<uint8_t>);
Result<std::vector<std::string>> arg_from_value(const nlohmann::json& value,
                                                ArgType<std::vector<std::string>>);
Result<ImageCursor> arg_from_value(const nlohmann::json& value, ArgType<ImageCursor>);
Result<std::vector<EditorSessionMessage>> arg_from_value(const nlohmann::json& value,
                                                         ArgType<std::vector<EditorSessionMessage>>);
Result<XaiEditArchiveEntry> arg_from_value(const nlohmann::json& value, ArgType<XaiEditArchiveEntry>);
Result<nlohmann::json> arg_from_value(const nlohmann::json& value, ArgType<nlohmann::json>);

// The value under the key in the argument object; null when the key is absent (or the arguments
// are not an object).
const nlohmann::json* find_arg(const shell::InvokePayload& payload, std::string_view key);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
    using inner = T;
};
template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {
    using inner = T;
};
}  // namespace detail

// Reads one argument of the command; the error is the whole "invalid args ..." text.
template <class T>
Result<T> read_arg(std::string_view command, const shell::InvokePayload& payload, std::string_view key) {
    if (payload.raw) return fail(invalid_args_text(key, command, bytes_payload_reason(command, key)));
    if (std::find(payload.too_deep.begin(), payload.too_deep.end(), key) != payload.too_deep.end())
        return fail(invalid_args_text(key, command, json_too_deep_text()));
    const nlohmann::json* value = find_arg(payload, key);
    if constexpr (detail::is_optional<T>::value) {
        if (!value || value->is_null()) return T{};
        auto read = arg_from_value(*value, ArgType<typename detail::is_optional<T>::inner>{});
        if (!read) return fail(invalid_args_text(key, command, read.error()));
        return T(std::move(*read));
    } else {
        if (!value) return fail(invalid_args_text(key, command, missing_key_reason(command, key)));
        auto read = arg_from_value(*value, ArgType<T>{});
        if (!read) return fail(invalid_args_text(key, command, read.error()));
        return std::move(*read);
    }
}

// Reads the arguments in order; the first failure ends the reading.
template <class... A, size_t N>
Result<std::tuple<A...>> read_args(std::string_view command, const shell::InvokePayload& payload,
                                   const Keys<N>& keys) {
    static_assert(sizeof...(A) == N, "one key per argument of the body");
    std::tuple<std::optional<A>...> slots;
    std::string error;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (([&] {
             if (!error.empty()) return;
             auto read = read_arg<A>(command, payload, keys.names[I]);
             if (read) {
                 std::get<I>(slots).emplace(std::move(*read));
             } else {
                 error = std::move(read.error());
             }
         }()),
         ...);
    }(std::index_sequence_for<A...>{});
    if (!error.empty()) return fail(std::move(error));
    return std::apply([](auto&... slot) { return std::tuple<A...>(std::move(*slot)...); }, slots);
}

// ---- answering ------------------------------------------------------------------------------------

// Answers with compact JSON text, or rejects with the error text as a JSON string (text that is
// not valid UTF-8 is repaired first).
void answer(const shell::ResponderPtr& responder, const Result<std::string>& reply);

// A body's result as reply text.
template <class R>
Result<std::string> reply_from(R&& result) {
    using D = std::decay_t<R>;
    if constexpr (detail::is_expected<D>::value) {
        if (!result) return fail(result.error());
        if constexpr (std::is_void_v<typename detail::is_expected<D>::inner>) {
            return std::string("null");
        } else {
            return write_json(*result);
        }
    } else {
        return write_json(result);
    }
}

// ---- body signatures ------------------------------------------------------------------------------

namespace detail {
template <class... T>
struct TypeList {};

template <class F>
struct BodyTraits : BodyTraits<decltype(&std::decay_t<F>::operator())> {};
template <class C, class R, class Ctx, class... A>
struct BodyTraits<R (C::*)(Ctx, A...) const> {
    using result = R;
    using args = TypeList<std::decay_t<A>...>;
};
template <class C, class R, class Ctx, class... A>
struct BodyTraits<R (C::*)(Ctx, A...)> {
    using result = R;
    using args = TypeList<std::decay_t<A>...>;
};
template <class R, class Ctx, class... A>
struct BodyTraits<R (*)(Ctx, A...)> {
    using result = R;
    using args = TypeList<std::decay_t<A>...>;
};
template <class R, class Ctx, class... A>
struct BodyTraits<R(Ctx, A...)> {
    using result = R;
    using args = TypeList<std::decay_t<A>...>;
};

// Reads the arguments and runs the body on the calling thread.
template <class F, size_t N, class... A>
Result<std::string> run_sync_body(TypeList<A...>, CommandContext& ctx,
                                  const shell::InvokePayload& payload, const Keys<N>& keys, F& body) {
    auto args = TRY(read_args<A...>(ctx.name, payload, keys));
    try {
        return reply_from(std::apply(
            [&](auto&... a) -> decltype(auto) { return body(ctx, std::move(a)...); }, args));
    } catch (...) {
        return fail(describe_exception(std::current_exception()));
    }
}
}  // namespace detail

using ReplyTask = Task<Result<std::string>>;
using TaskBody = std::function<ReplyTask(CommandContext ctx, shell::InvokePayload payload)>;

// Moves the call into a new command task on Runtime::global() and returns at once. The task runs
// the body and answers the call with its reply; an exception that escapes answers its text.
void start_command_task(shell::App& app, shell::Invoke& call, TaskBody body);

namespace detail {
template <class F, size_t N, class... A>
ReplyTask blocking_command(TypeList<A...>, CommandContext ctx, shell::InvokePayload payload,
                           std::string failure_prefix, Keys<N> keys, F body) {
    auto args = read_args<A...>(ctx.name, payload, keys);
    if (!args) co_return fail(std::move(args.error()));
    // Awaited through named objects: temporaries inside a co_await expression are not safe with
    // every compiler we build with.
    auto job = blocking([&ctx, &args, &body]() {
        return std::apply([&](auto&... a) { return body(ctx, std::move(a)...); }, *args);
    });
    auto outcome = co_await job;
    if (!outcome) co_return fail(failure_prefix + outcome.error());
    co_return reply_from(std::move(*outcome));
}

template <class F, size_t N, class... A>
ReplyTask window_command(TypeList<A...>, CommandContext ctx, shell::InvokePayload payload,
                         std::string action, Keys<N> keys, F body) {
    auto args = read_args<A...>(ctx.name, payload, keys);
    if (!args) co_return fail(std::move(args.error()));
    MainThreadJob job = [ctx, args = std::move(*args), body](shell::App&) mutable -> Status {
        return std::apply([&](auto&... a) -> Status { return body(ctx, a...); }, args);
    };
    auto waiting = run_on_main_thread(ctx.app, action, std::move(job));
    Status outcome = co_await waiting;
    if (!outcome) co_return fail(outcome.error());
    co_return std::string("null");
}

template <class F, size_t N, class... A>
ReplyTask coroutine_command(TypeList<A...>, CommandContext ctx, shell::InvokePayload payload,
                            Keys<N> keys, F body) {
    auto args = read_args<A...>(ctx.name, payload, keys);
    if (!args) co_return fail(std::move(args.error()));
    auto task = std::apply([&](auto&... a) { return body(ctx, std::move(a)...); }, *args);
    auto result = co_await std::move(task);
    co_return reply_from(std::move(result));
}

inline ReplyTask ready_reply(Result<std::string> reply) { co_return reply; }
}  // namespace detail

// ---- row builders -------------------------------------------------------------------------------------

// Synchronous: arguments read and the body run on the calling (main) thread inside the delivery.
// body: (const CommandContext&, A...) -> Result<T> | Status | T
template <size_t N, class F>
CommandRow sync_row(std::string_view name, Keys<N> keys, F body) {
    return {name, false, [keys, body](shell::App& app, shell::Invoke& call) mutable {
                CommandContext ctx{app, call.window, call.name};
                answer(call.responder,
                       detail::run_sync_body(typename detail::BodyTraits<F>::args{}, ctx,
                                             call.payload, keys, body));
            }};
}

// Asynchronous, the work a blocking job: the command task reads the arguments, runs the body on
// the blocking pool and awaits it. A body that throws answers failure_prefix + the exception's
// text (e.g. "Failed to run scan: " + cause); its own error texts pass unchanged.
// body: (const CommandContext&, A...) -> Result<T> | Status | T, run on a blocking-pool thread.
template <size_t N, class F>
CommandRow blocking_row(std::string_view name, std::string_view failure_prefix, Keys<N> keys, F body) {
    std::string prefix(failure_prefix);
    return {name, true, [keys, body, prefix](shell::App& app, shell::Invoke& call) {
                start_command_task(app, call,
                                   [keys, body, prefix](CommandContext ctx, shell::InvokePayload payload) {
                                       return detail::blocking_command(
                                           typename detail::BodyTraits<F>::args{}, std::move(ctx),
                                           std::move(payload), prefix, keys, body);
                                   });
            }};
}

// Asynchronous, the work a window operation: the command task reads the arguments and has the
// body run on the main thread through run_on_main_thread with the action text; answers null, or
// the body's error text, or one of run_on_main_thread's texts.
// body: (const CommandContext&, A...) -> Status, run on the main thread.
template <size_t N, class F>
CommandRow window_row(std::string_view name, std::string_view action, Keys<N> keys, F body) {
    std::string action_text(action);
    return {name, true, [keys, body, action_text](shell::App& app, shell::Invoke& call) {
                start_command_task(
                    app, call, [keys, body, action_text](CommandContext ctx, shell::InvokePayload payload) {
                        return detail::window_command(typename detail::BodyTraits<F>::args{},
                                                      std::move(ctx), std::move(payload), action_text,
                                                      keys, body);
                    });
            }};
}

// Asynchronous, the work done inside the command task itself (network exchanges and the file
// writes that follow them): the body runs on a runtime worker.
// body: (const CommandContext&, A...) -> Result<T> | Status | T
template <size_t N, class F>
CommandRow task_row(std::string_view name, Keys<N> keys, F body) {
    return {name, true, [keys, body](shell::App& app, shell::Invoke& call) {
                start_command_task(app, call,
                                   [keys, body](CommandContext ctx, shell::InvokePayload payload) mutable {
                                       return detail::ready_reply(detail::run_sync_body(
                                           typename detail::BodyTraits<F>::args{}, ctx, payload,
                                           keys, body));
                                   });
            }};
}

// Asynchronous with a coroutine body, for tasks of several steps (co_await blocking_job(...),
// co_await run_on_main_thread(...)).
// body: (CommandContext, A...) -> Task<Result<T>>; take every parameter by value. A coroutine
// lambda must capture nothing that dies before the task ends (captures of the table's lambdas
// live as long as the table).
template <size_t N, class F>
CommandRow async_row(std::string_view name, Keys<N> keys, F body) {
    return {name, true, [keys, body](shell::App& app, shell::Invoke& call) {
                start_command_task(app, call,
                                   [keys, body](CommandContext ctx, shell::InvokePayload payload) {
                                       return detail::coroutine_command(
                                           typename detail::BodyTraits<F>::args{}, std::move(ctx),
                                           std::move(payload), keys, body);
                                   });
            }};
}

}  // namespace zelvora::app
