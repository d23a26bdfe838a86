// Reading JSON text that comes from outside the program: the image service's answers, the page's
// command arguments, the stored records, the release description.
//
// nlohmann's parser keeps its own stack, but copying, comparing and writing a value recurse once
// per level of nesting, so a text nested tens of thousands of levels deep would overflow the stack
// long after it was read, and its pretty form grows with the square of its depth. Every parse of
// such text therefore counts the open arrays and objects while it reads and refuses nesting beyond
// kMaxJsonDepth before anything is built from it. No answer, record or argument of the program
// comes near that depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/result.h"

namespace zelvora {

// The deepest nesting of arrays and objects accepted in JSON from outside: "[]" is one level,
// "[[]]" two.
inline constexpr size_t kMaxJsonDepth = 256;

// Why a text nested deeper than that was refused.
std::string json_too_deep_text();

// One JSON document (only JSON white space around it, a leading byte-order mark skipped, as
// nlohmann::json::parse does), its arrays and objects at most kMaxJsonDepth levels deep. The error
// is the parser's own text (as in its exception) or json_too_deep_text().
Result<nlohmann::json> parse_json(std::string_view text);

// A document of named values, such as a command's argument object, read with each value at
// `level` (2: the members or elements of the top-level value; 3: theirs) held to kMaxJsonDepth
// on its own. Such a value nested deeper is read over without being built: it stands as null in
// `value`, and its JSON Pointer is listed in `too_deep`, in document order. The rest of the
// document is kept, so the reader can name the value it refuses.
struct JsonWithTooDeep {
    nlohmann::json value;
    std::vector<nlohmann::json::json_pointer> too_deep;
};
Result<JsonWithTooDeep> parse_json_limiting_each(std::string_view text, size_t level);

namespace json_parse_detail {

// Forwards nlohmann's SAX events to `handler`, counting the open arrays and objects. The first
// that would go beyond max_depth stops the parse with json_too_deep_text(), unless the handler
// has `size_t read_over()`: then it is asked to drop what it is building down to the level it
// limits on its own, tells how many open containers it dropped, and the events of those and of
// the new one are swallowed until they close.
template <class Handler>
struct DepthLimitedSax {
    using json = nlohmann::json;

    Handler& handler;
    size_t max_depth;
    size_t depth = 0;
    size_t skipping = 0;  // open containers being read over
    std::string error;

    bool null() { return skipping || handler.null(); }
    bool boolean(bool v) { return skipping || handler.boolean(v); }
    bool number_integer(json::number_integer_t v) { return skipping || handler.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return skipping || handler.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        return skipping || handler.number_float(v, s);
    }
    bool string(json::string_t& v) { return skipping || handler.string(v); }
    bool binary(json::binary_t& v) { return skipping || handler.binary(v); }
    bool key(json::string_t& v) { return skipping || handler.key(v); }
    bool start_object(std::size_t n) {
        if (!open()) return false;
        return skipping || handler.start_object(n);
    }
    bool start_array(std::size_t n) {
        if (!open()) return false;
        return skipping || handler.start_array(n);
    }
    bool end_object() { return close() || handler.end_object(); }
    bool end_array() { return close() || handler.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        error = ex.what();
        return false;
    }

private:
    // False ends the parse; `skipping` set means the new container is read over.
    bool open() {
        if (skipping) {
            ++skipping;
            return true;
        }
        if (depth < max_depth) {
            ++depth;
            return true;
        }
        if constexpr (requires { handler.read_over(); }) {
            size_t dropped = handler.read_over();
            depth -= dropped;
            skipping = dropped + 1;
            return true;
        } else {
            error = json_too_deep_text();
            return false;
        }
    }
    // True when the container that closes was read over.
    bool close() {
        if (skipping) {
            --skipping;
            return true;
        }
        --depth;
        return false;
    }
};

}  // namespace json_parse_detail

// Runs nlohmann's SAX parser over one JSON document with the depth limit. `handler` gets every
// event but parse_error, as nlohmann's json_sax describes them (returning false ends the parse).
// The error is the parser's text, json_too_deep_text(), or empty when the handler ended the parse.
template <class Handler>
Status sax_parse_json(std::string_view text, Handler& handler, size_t max_depth = kMaxJsonDepth) {
    json_parse_detail::DepthLimitedSax<Handler> sax{handler, max_depth};
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true))
        return {};
    return fail(std::move(sax.error));
}

}  // namespace zelvora
