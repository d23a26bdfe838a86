/*
 * Carries a page call from its name to its answer. The name selects a table row, and the row's
 * function either answers at once or hands the call to a task, which runs the body and then
 * answers. Both ways end in the same answer function, which resolves with JSON text or rejects
 * with an error string. The argument readers and reason texts here serve the row templates in the
 * header.
 */
#include "app/dispatch.h"

#include "app/commands.h"

#include <algorithm>
#include "shared/text.h"

namespace zelvora::app {

bool dispatch_command(shell::App& app, shell::Invoke& call) {
    const app::CommandRow* row = app::find_command(call.name);
    if (!row) return false;
    // An asynchronous row moves the payload and responder out of the call, so neither may be used
    // after this line.
    row->run(app, call);
    return true;
}

using nlohmann::json;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

// Only the reason part: read_arg wraps it with invalid_args_text, so the full answer names both
// the key and the command twice.
std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command).append(" missing required key ").append(key);
    return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return text;
}

// The pointer leads into the payload and is valid only while that JSON lives unchanged. A key
// holding JSON null gives a non-null pointer, which lets read_arg tell it from an absent key.
const json* find_arg(const shell::InvokePayload& payload, std::string_view key) {
    if (!payload.json.is_object()) return nullptr;
    auto it = payload.json.find(key);
    return it == payload.json.end() ? nullptr : &*it;
}

// The empty ArgType tag picks the overload, since C++ cannot overload on return type alone. A new
// argument type needs an overload here and in the header.
Result<bool> arg_from_value(const json& value, ArgType<bool>) { return bool_from_value(value); }
Result<std::string> arg_from_value(const json& value, ArgType<std::string>) {
    return string_from_value(value);
}
Result<int64_t> arg_from_value(const json& value, ArgType<int64_t>) { return i64_from_value(value); }
Result<uint64_t> arg_from_value(const json& value, ArgType<uint64_t>) { return u64_from_value(value); }
Result<uint32_t> arg_from_value(const json& value, ArgType<uint32_t>) { return u32_from_value(value); }
Result<uint8_t> arg_from_value(const json& value, ArgType<uint8_t>) { return u8_from_value(value); }
Result<std::vector<std::string>> arg_from_value(const json& value, ArgType<std::vector<std::string>>) {
    return string_list_from_value(value);
}
Result<ImageCursor> arg_from_value(const json& value, ArgType<ImageCursor>) {
    return image_cursor_from_value(value);
}
Result<std::vector<EditorSessionMessage>> arg_from_value(const json& value,
                                                         ArgType<std::vector<EditorSessionMessage>>) {
    return read_message_list_from_value(value);
}
Result<XaiEditArchiveEntry> arg_from_value(const json& value, ArgType<XaiEditArchiveEntry>) {
    return xai_edit_archive_entry_from_value(value);
}
// Accepts any value, so a required json argument may be JSON null; an optional one never gets here
// with null, as read_arg stops first.
Result<json> arg_from_value(const json& value, ArgType<json>) { return value; }

bool holds_nul_path(const shell::InvokePayload& payload, std::string_view key) {
    const json* value = find_arg(payload, key);
    if (!value) return false;
    auto has_nul = [](const json& text) {
        return text.is_string() && text.get_ref<const std::string&>().find('\0') != std::string::npos;
    };
    // Looks one level deep: a list inside the list is not searched, and an empty list gives false.
    if (value->is_array()) return std::any_of(value->begin(), value->end(), has_nul);
    return has_nul(*value);
}

CommandRow refusing_nul_paths(CommandRow row, std::vector<PathArg> path_args) {
    // The old function moves into the new closure before row.run is overwritten, so the wrapper
    // calls the original body. Name and async flag stay as they were, though a refusal is answered
    // at once even for an asynchronous row.
    row.run = [run = std::move(row.run), path_args = std::move(path_args)](shell::App& app, shell::Invoke& call) {
        for (const PathArg& arg : path_args) {
            if (holds_nul_path(call.payload, arg.key)) {
                answer(call.responder, fail(std::string(arg.invalid_text)));
                return;
            }
        }
        run(app, call);
    };
    return row;
}

void answer(const shell::ResponderPtr& responder, const Result<std::string>& reply) {
    if (!responder) return;
    if (reply) {
        // The reply is already JSON text and is passed on unquoted: a success without a value
        // arrives as null, not as the string "null".
        responder->resolve_json_text(*reply);
    } else {
        // The JSON library throws when it serializes a string with invalid UTF-8, so the text is
        // repaired first.
        responder->reject(json(sanitize_utf8(reply.error())));
    }
}

namespace {

// One command task: runs the body, answers once, ends.
Task<void> drive_command_task(CommandContext ctx, shell::InvokePayload payload,
                              shell::ResponderPtr responder, TaskBody body) {
    Result<std::string> reply = fail(std::string());
    try {
        // Calling the body inside the try also catches a throw made before its task exists, not
        // just one raised while awaiting it.
        ReplyTask task = body(ctx, std::move(payload));
        reply = co_await std::move(task);
    } catch (...) {
        reply = fail(describe_exception(std::current_exception()));
    }
    answer(responder, reply);
}

}  // namespace

void start_command_task(shell::App& app, shell::Invoke& call, TaskBody body) {
    // Window and name are copied, but the app is held by reference and must outlive the task. The
    // coroutine takes its parameters by value, so it does not depend on the call after this
    // function returns.
    CommandContext ctx{app, call.window, call.name};
    spawn_task(Runtime::global(), drive_command_task(std::move(ctx), std::move(call.payload),
                                                     std::move(call.responder), std::move(body)));
}

}  // namespace zelvora::app
