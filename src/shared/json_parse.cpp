#include "shared/json_parse.h"

#include <utility>

#include "shared/result.h"

namespace zelvora {
namespace {

using nlohmann::json;

// Builds the value as nlohmann's own parser does: objects keep the last of repeated keys.
class DomBuilder {
public:
    explicit DomBuilder(json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(json::string_t& name) {
        member_ = &(*stack_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

protected:
    // Where the next value goes, filled with it.
    json* put(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool open(json container) {
        stack_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> stack_;  // the open containers
    json* member_ = nullptr;    // the member of the innermost open object that the next value fills
};

// A DomBuilder that can drop the value at one level, for parse_json_limiting_each.
class LimitingDomBuilder : public DomBuilder {
public:
    LimitingDomBuilder(json& root, size_t level) : DomBuilder(root), keep_(level - 1), keys_(level - 1) {}

    bool key(json::string_t& name) {
        if (stack_.size() <= keep_) keys_[stack_.size() - 1] = name;
        return DomBuilder::key(name);
    }

    // The value at the limited level goes beyond the limit: it becomes null and is listed.
    size_t read_over() {
        json::json_pointer where;
        for (size_t i = 0; i < keep_; ++i) {
            const json& container = *stack_[i];
            where /= container.is_array() ? std::to_string(container.size() - 1) : keys_[i];
        }
        too_deep.push_back(std::move(where));
        *stack_[keep_] = nullptr;
        size_t dropped = stack_.size() - keep_;
        stack_.resize(keep_);
        return dropped;
    }

    std::vector<json::json_pointer> too_deep;

private:
    size_t keep_;                     // the containers around a limited value
    std::vector<std::string> keys_;   // the key being read in each of them that is an object
};

}  // namespace

std::string json_too_deep_text() {
    return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

Result<json> parse_json(std::string_view text) {
    json value;
    DomBuilder builder(value);
    TRY(sax_parse_json(text, builder));
    return value;
}

Result<JsonWithTooDeep> parse_json_limiting_each(std::string_view text, size_t level) {
    if (level < 1) level = 1;
    JsonWithTooDeep out;
    LimitingDomBuilder builder(out.value, level);
    TRY(sax_parse_json(text, builder, level - 1 + kMaxJsonDepth));
    out.too_deep = std::move(builder.too_deep);
    return out;
}

}  // namespace zelvora
