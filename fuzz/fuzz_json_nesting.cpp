// Deep and wide JSON through the readers of text from outside: the image service's answer with
// the archive record written from it, a stored conversation segment, and a command's arguments.
//
// The input is a small program that builds one JSON value: each byte opens an array or an object,
// opens a run of up to 1,985 arrays (20,000 levels in all at most), closes one or more levels, or
// adds one or a row of scalars, so that inputs of a few bytes reach depths around the limit and
// far beyond it, narrow or wide. The value is put where each reader looks for it. What must hold
// besides no crash: each reader takes exactly the texts within the depth limit and refuses the
// others with the depth text, and the archive record of an answer stays within a bounded factor
// of the answer's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "editor/result_images.h"
#include "shared/json_parse.h"
#include "shared/records_json.h"

namespace {

using namespace zelvora;
using nlohmann::json;

// Beyond this the input only repeats what is refused already, more slowly.
constexpr size_t kMaxBuiltDepth = 20000;

struct Built {
    std::string text;
    size_t depth = 0;  // the most arrays and objects open at once
};

Built build(const uint8_t* data, size_t size) {
    Built out;
    std::vector<bool> object;      // per open container: an object (else an array)
    std::vector<bool> has_values;  // per open container: a value was written into it
    bool done = false;             // the top-level value is complete
    auto before_value = [&] {
        if (object.empty()) return;
        if (has_values.back()) out.text += ',';
        has_values.back() = true;
        if (object.back()) out.text += "\"k\":";
    };
    auto open = [&](bool is_object) {
        if (object.size() >= kMaxBuiltDepth) return;
        before_value();
        out.text += is_object ? '{' : '[';
        object.push_back(is_object);
        has_values.push_back(false);
        out.depth = std::max(out.depth, object.size());
    };
    auto close = [&] {
        out.text += object.back() ? '}' : ']';
        object.pop_back();
        has_values.pop_back();
        done = object.empty();
    };
    auto scalar = [&](bool text) {
        before_value();
        out.text += text ? "\"s\"" : "1";
        done = object.empty();
    };
    for (size_t i = 0; i < size && !done; ++i) {
        uint8_t op = data[i] >> 5, arg = data[i] & 31;
        switch (op) {
            case 0: open(false); break;
            case 1: open(true); break;
            case 2:
                for (size_t n = 0; n < 1 + arg * 64u; ++n) open(false);
                break;
            case 3:
                if (!object.empty()) close();
                break;
            case 4:
                for (size_t n = 0; n <= arg && !object.empty(); ++n) close();
                break;
            case 5: scalar(false); break;
            case 6: scalar(true); break;
            default:
                for (size_t n = 0; n <= arg && !done; ++n) scalar(n % 2 == 0);
                break;
        }
    }
    if (out.text.empty()) out.text = "null";
    while (!object.empty()) close();
    return out;
}

void check(bool holds) {
    if (!holds) std::abort();
}

// Within the limit when the value starts at `level` (1: it is the whole text).
bool fits(const Built& value, size_t level) { return level - 1 + value.depth <= kMaxJsonDepth; }

void answer_reader(const Built& deep) {
    std::string answer = R"({"data":[{"b64_json":"QUJD"}],"deep":)" + deep.text + "}";
    auto parsed = parse_json(answer);
    check(bool(parsed) == fits(deep, 2));
    if (!parsed) {
        check(parsed.error() == json_too_deep_text());
        return;
    }
    check(editor::extract_generated_images(*parsed) == std::vector<std::string>{"data:image/png;base64,QUJD"});
    XaiEditArchiveEntry entry{"/p/a.png", "a.png", "p", std::nullopt, std::nullopt, 1, std::nullopt, {},
                              std::move(*parsed), 1};
    // A line for each bracket or scalar, indented at most two blanks a level.
    std::string record = serialize_xai_edit_archive_entry(entry);
    check(record.size() <= 1024 + answer.size() * (2 * kMaxJsonDepth + 6));
}

void session_reader(const Built& deep) {
    std::string text = R"({"sessionId":"s","segmentIndex":0,"messages":[{"id":"m","role":"user","content":"",)"
                       R"("attachments":[],"x":)" +
                       deep.text + R"(}],"createdAt":0,"updatedAt":0})";
    auto segment = editor_session_segment_from_json(text);
    check(bool(segment) == fits(deep, 4));
    if (!segment) {
        check(segment.error().find(json_too_deep_text()) != std::string::npos);
        return;
    }
    check(segment->messages.size() == 1);
    auto again = editor_session_segment_from_json(serialize_editor_session_segment(*segment));
    check(again && again->messages == segment->messages);
}

void argument_reader(const Built& deep) {
    std::string text = R"({"entry":{"sourcePath":"/a.png","sourceLabel":"a.png","prompt":"p","imageCount":1,)"
                       R"("outputPaths":[],"createdAt":1,"response":)" +
                       deep.text + "},\"limit\":5}";
    auto parsed = parse_json_limiting_each(text, 2);
    check(bool(parsed));
    shell::InvokePayload payload =
        shell::payload_from_arguments(std::move(parsed->value), parsed->too_deep, json::json_pointer());
    auto entry = app::read_arg<XaiEditArchiveEntry>("archive_xai_edit", payload, "entry");
    check(bool(entry) == fits(deep, 2));  // the entry is the first level of its own limit
    check(app::read_arg<int64_t>("archive_xai_edit", payload, "limit").value_or(0) == 5);
    if (!entry) {
        check(entry.error() == app::invalid_args_text("entry", "archive_xai_edit", json_too_deep_text()));
        return;
    }
    (void)serialize_xai_edit_archive_entry(*entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Built deep = build(data, size);
    answer_reader(deep);
    session_reader(deep);
    argument_reader(deep);
    return 0;
}
