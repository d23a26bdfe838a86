/*
 * Turns JSON into typed records and refuses whatever does not fit exactly. File text is first
 * built into a Doc tree, which keeps repeated keys visible, while already parsed arguments are
 * used in place; Node gives both the same interface, so each record needs only one reader. A
 * reader hands its static table of fields to read_record, which matches keys or array positions,
 * and nested records and lists go back through the same functions. The first failure ends the
 * whole read, and its reason text travels up unchanged through the Result values.
 */
#include "shared/records_json.h"

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "shared/json_parse.h"
#include "shared/result.h"

namespace zelvora {

using nlohmann::json;

namespace {

// How the readers describe a value that has the wrong type, e.g. "floating point `2.5`",
// "string \"50\"", "map", "sequence", "null".
std::string describe_json_value(const json& value) {
    // Containers are named by kind only, so the text stays short however large the value is;
    // scalars are shown with their content.
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded: return "null";
        case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        // Written as JSON, so quotes and control characters inside the string appear escaped in
        // the message.
        case json::value_t::string: return "string " + write_json(value);
        case json::value_t::binary: return "byte array";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
    }
    return "value";
}

// For a value of the wrong kind: true where text is wanted gives "invalid type: boolean `true`,
// expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(value) + ", expected ";
    text.append(expected);
    return text;
}

// For a value of the right kind but out of range; integer_from_value is what uses it.
std::string invalid_value(const json& value, std::string_view expected) {
    std::string text = "invalid value: " + describe_json_value(value) + ", expected ";
    text.append(expected);
    return text;
}

// The library keeps integers as signed or unsigned, and its parser picks unsigned for those
// without a minus sign. The unsigned test has to come first, because is_number_integer is true for
// both kinds.
template <class I>
Result<I> integer_from_value(const json& value, std::string_view type_name) {
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        // Compared as 64-bit unsigned, so nothing is narrowed before the check: for u8, 255 passes
        // and 256 fails.
        if (n > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
            return fail(invalid_value(value, type_name));
        }
        return static_cast<I>(n);
    }
    if (value.is_number_integer()) {
        int64_t n = value.get<int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            // The sign is tested before the cast, which would turn -1 into 18446744073709551615
            // and let it pass as a u64. A signed value that is not negative can arrive here when
            // the JSON was built in code.
            if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<I>::max()) {
                return fail(invalid_value(value, type_name));
            }
        } else {
            if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max()) {
                return fail(invalid_value(value, type_name));
            }
        }
        return static_cast<I>(n);
    }
    // Floats end here even when whole, so 2.0 is refused. So is an integer in the text too large
    // for 64 bits, since the parser stores it as a float.
    return fail(invalid_type(value, type_name));
}

}  // namespace

Result<bool> bool_from_value(const json& value) {
    // No conversion is made: 0, 1 and "true" are all refused.
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::string> string_from_value(const json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<int64_t> i64_from_value(const json& value) { return integer_from_value<int64_t>(value, "i64"); }
Result<uint64_t> u64_from_value(const json& value) { return integer_from_value<uint64_t>(value, "u64"); }
Result<uint32_t> u32_from_value(const json& value) { return integer_from_value<uint32_t>(value, "u32"); }
Result<uint8_t> u8_from_value(const json& value) { return integer_from_value<uint8_t>(value, "u8"); }

// One element that is not a string fails the list, and the message describes that element without
// giving its index.
Result<std::vector<std::string>> string_list_from_value(const json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        out.push_back(TRY(string_from_value(element)));
    }
    return out;
}

namespace {

// ---- a document as written, for the file regime -----------------------------------------------------

// Objects keep their members in document order, repeated keys included.
struct Doc {
    // The kind tells which of the fields below is in use; the others stay empty. A fresh Doc is a
    // null scalar.
    enum class Kind { Scalar, Array, Object };
    Kind kind = Kind::Scalar;
    json scalar;  // null, boolean, number or string
    std::vector<Doc> elements;
    std::vector<std::pair<std::string, Doc>> members;
};

// Builds the Doc; sax_parse_json keeps it within the depth limit.
class DocBuilder {
public:
    // The parser calls these in document order, and returning true lets it go on. Each scalar goes
    // through put, each container through open.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t&) { return false; }  // never in JSON text
    bool start_object(std::size_t) { return open(Doc::Kind::Object); }
    bool key(json::string_t& name) {
        // Adds the name with an empty Doc that the next value fills. Nothing is looked up or
        // merged, so {"a":1,"a":2} yields two members and read_record can notice the repetition.
        stack_.back()->members.emplace_back(std::move(name), Doc{});
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Doc::Kind::Array); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }

    // The top-level value; it is complete only once the parse has succeeded.
    Doc root;

private:
    // Where the next value goes.
    Doc* slot() {
        // With no container open, the value is the document itself. Otherwise it belongs to the
        // innermost open container: a new element for an array, the member added last for an
        // object.
        if (stack_.empty()) return &root;
        Doc* parent = stack_.back();
        if (parent->kind == Doc::Kind::Array) {
            parent->elements.emplace_back();
            return &parent->elements.back();
        }
        // The parser reports a key before its value, so there is a last member here and it is the
        // one waiting to be filled.
        return &parent->members.back().second;
    }
    bool put(json value) {
        Doc* target = slot();
        target->kind = Doc::Kind::Scalar;
        target->scalar = std::move(value);
        return true;
    }
    // The kind is set before the next event, because slot reads it to decide where a child goes.
    // For {"a":[1]} the root is pushed, then the Doc of "a", and 1 becomes an element of the
    // latter.
    bool open(Doc::Kind kind) {
        Doc* target = slot();
        target->kind = kind;
        stack_.push_back(target);
        return true;
    }
    // The open containers, outermost first. The pointers stay valid because only the innermost
    // container grows: the vector that holds an open container gets no new entry until that
    // container closes. The first one points into this object, so the builder must not be moved or
    // copied during a parse.
    std::vector<Doc*> stack_;
};

Result<Doc> parse_document(std::string_view text) {
    // The library would skip a byte-order mark; only JSON white space may precede the value.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected a JSON value, found a byte-order mark");
    DocBuilder builder;
    // The builder has no read_over, so nesting beyond kMaxJsonDepth refuses the whole document.
    // Text after the value is an error too.
    if (auto parsed = sax_parse_json(text, builder); !parsed) {
        // The error is empty when the handler itself stopped the parse, so a general text takes
        // its place.
        return fail(parsed.error().empty() ? std::string("the text is not a JSON document")
                                           : std::move(parsed.error()));
    }
    // The explicit move is needed: a member of a local object is not moved on return by itself,
    // and the whole tree would be copied.
    return std::move(builder.root);
}

// A view on either a document (file regime) or a parsed value (argument regime).
class Node {
public:
    // Only the address is kept, so the Doc or value has to outlive the Node and all Nodes taken
    // from it.
    explicit Node(const Doc& doc) : doc_(&doc) {}
    explicit Node(const json& value) : value_(&value) {}

    bool file_regime() const { return doc_ != nullptr; }
    bool is_object() const { return doc_ ? doc_->kind == Doc::Kind::Object : value_->is_object(); }
    bool is_array() const { return doc_ ? doc_->kind == Doc::Kind::Array : value_->is_array(); }
    bool is_null() const { return doc_ ? doc_->kind == Doc::Kind::Scalar && doc_->scalar.is_null()
                                       : value_->is_null(); }
    // Meant for containers: a scalar Doc counts 0 where a scalar json counts 1, so callers check
    // the kind first.
    size_t size() const {
        if (doc_) return doc_->kind == Doc::Kind::Array ? doc_->elements.size() : doc_->members.size();
        return value_->size();
    }
    // The index is not checked; it must be below size() and the node must be an array.
    Node element(size_t i) const { return doc_ ? Node(doc_->elements[i]) : Node((*value_)[i]); }

    // Members in document order (file) or ascending key order (value).
    template <class F>
    Status for_each_member(F&& visit) const {
        if (doc_) {
            for (const auto& [name, member] : doc_->members) {
                if (auto s = visit(std::string_view(name), Node(member)); !s) return s;
            }
        } else {
            for (auto it = value_->begin(); it != value_->end(); ++it) {
                if (auto s = visit(std::string_view(it.key()), Node(it.value())); !s) return s;
            }
        }
        return {};
    }

    // A scalar as a value; containers read as empty ones (only their type is looked at).
    const json& scalar() const {
        // Static, because a reference to them is returned and has to outlive the call.
        static const json empty_object = json::object();
        static const json empty_array = json::array();
        if (!doc_) return *value_;
        if (doc_->kind == Doc::Kind::Object) return empty_object;
        if (doc_->kind == Doc::Kind::Array) return empty_array;
        return doc_->scalar;
    }

    std::string describe() const { return describe_json_value(scalar()); }

    // The whole value; a repeated key in a document keeps its last value.
    json to_json() const {
        if (!doc_) return *value_;
        return doc_to_json(*doc_);
    }

private:
    // Calls itself once per level; the depth limit of the parse bounds how deep that goes.
    static json doc_to_json(const Doc& doc) {
        switch (doc.kind) {
            case Doc::Kind::Scalar: return doc.scalar;
            case Doc::Kind::Array: {
                json out = json::array();
                for (const auto& element : doc.elements) out.push_back(doc_to_json(element));
                return out;
            }
            case Doc::Kind::Object: {
                json out = json::object();
                // Assigning by name lets a later repetition replace the earlier value:
                // {"a":1,"a":2} becomes {"a":2}. Repeated keys inside such a free-form value are
                // therefore accepted, while those of a record's own fields are not.
                for (const auto& [name, member] : doc.members) out[name] = doc_to_json(member);
                return out;
            }
        }
        return nullptr;
    }

    // The constructors set exactly one of these two, and the methods test doc_ to tell which.
    const Doc* doc_ = nullptr;
    const json* value_ = nullptr;
};

// ---- field readers ----------------------------------------------------------------------------------

Result<std::string> read_string(Node n) { return string_from_value(n.scalar()); }
// For a container, scalar() gives an empty one of the same kind, so the strict reader fails with
// "map" or "sequence" in its message.
Result<int64_t> read_i64(Node n) { return i64_from_value(n.scalar()); }
Result<uint64_t> read_u64(Node n) { return u64_from_value(n.scalar()); }
Result<uint8_t> read_u8(Node n) { return u8_from_value(n.scalar()); }

// Applies the element reader in order and stops at the first failure, so a partly filled list is
// not returned. An empty array gives an empty list.
template <class T, class F>
Result<std::vector<T>> read_list(Node n, F&& read_element) {
    if (!n.is_array()) return fail(invalid_type(n.scalar(), "a sequence"));
    std::vector<T> out;
    out.reserve(n.size());
    for (size_t i = 0; i < n.size(); ++i) {
        out.push_back(TRY(read_element(n.element(i))));
    }
    return out;
}

Result<std::vector<std::string>> read_string_list(Node n) {
    return read_list<std::string>(n, [](Node e) { return read_string(e); });
}

// An optional field: null reads as nothing.
template <class T, class F>
Result<std::optional<T>> read_optional(Node n, F&& read_inner) {
    // Only null counts as nothing. Any other value has to satisfy the inner reader, so a number in
    // an optional text field fails instead of being dropped.
    if (n.is_null()) return std::optional<T>();
    return std::optional<T>(TRY(read_inner(n)));
}

template <class R>
struct Field {
    // A view, so the text must live as long as the table; the tables below pass string literals.
    std::string_view key;
    // Looked at only in the object form; the array form needs a value in each place, null for an
    // empty optional.
    bool required;
    // Hides the member's type, so that one array can hold the fields of a record whatever their
    // types are.
    std::function<Status(Node, R&)> read;
};

// Stores what a reader gave into the record's member.
template <class R, class T, class F>
Field<R> field(std::string_view key, bool required, T R::*member, F read) {
    // Captures by value, since the function is stored in a static table and outlives this call.
    // The member is assigned only after its reader has succeeded.
    return {key, required, [member, read](Node n, R& record) -> Status {
                record.*member = TRY(read(n));
                return {};
            }};
}

// Reads either form of a record. The table's order gives the positions in the array form, so
// moving, adding or removing a row changes which arrays are accepted.
template <class R>
Result<R> read_record(Node n, std::string_view name, std::span<const Field<R>> fields) {
    std::string expected = "struct ";
    expected.append(name);
    // Value-initialised, so an optional field whose key is absent keeps its default.
    R record{};
    if (n.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        Status status = n.for_each_member([&](std::string_view key, Node value) -> Status {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                // Tested before the second value is read, so the repetition is reported even if
                // that value is also wrong. Only a Doc can repeat a key; a parsed object holds
                // each one once.
                if (seen[i]) return fail("duplicate field `" + std::string(key) + "`");
                seen[i] = true;
                return fields[i].read(value, record);
            }
            return {};  // not a field of the record: skipped
        });
        if (!status) return fail(std::move(status.error()));
        // Runs after all members were read, so a bad value is reported before a missing key:
        // {"path":1} read as an ImageCursor complains about the integer, not about "modified".
        // Among several missing keys, the first in the table is named.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required) {
                return fail("missing field `" + std::string(fields[i].key) + "`");
            }
        }
        return record;
    }
    if (n.is_array()) {
        std::string with_length = expected + " with " + std::to_string(fields.size()) + " elements";
        // The length must match exactly, optional fields included: [5] read as an ImageCursor
        // gives "invalid length 1, expected struct ImageCursor with 2 elements".
        if (n.size() != fields.size()) {
            return fail("invalid length " + std::to_string(n.size()) + ", expected " + with_length);
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            TRY(fields[i].read(n.element(i), record));
        }
        return record;
    }
    return fail(invalid_type(n.scalar(), expected));
}

// ---- the records ---------------------------------------------------------------------------------------

Result<ImageCursor> read_cursor(Node n) {
    // Built once, on the first call, and shared by later ones. The entries are constant and hold
    // no data of any single read.
    static const Field<ImageCursor> fields[] = {
        field("modified", true, &ImageCursor::modified, read_i64),
        field("path", true, &ImageCursor::path, read_string),
    };
    return read_record<ImageCursor>(n, "ImageCursor", fields);
}

Result<EditorSessionAttachment> read_attachment(Node n) {
    static const Field<EditorSessionAttachment> fields[] = {
        field("path", true, &EditorSessionAttachment::path, read_string),
        field("label", true, &EditorSessionAttachment::label, read_string),
    };
    return read_record<EditorSessionAttachment>(n, "EditorSessionAttachment", fields);
}

// Also serves as the reader of the attachments field in read_message, which is how the records
// nest.
Result<std::vector<EditorSessionAttachment>> read_attachments(Node n) {
    return read_list<EditorSessionAttachment>(n, read_attachment);
}

Result<std::optional<std::string>> read_optional_string(Node n) {
    return read_optional<std::string>(n, read_string);
}

Result<EditorSessionMessage> read_message(Node n) {
    // The first four rows are required. In the array form a message still needs all eight places.
    static const Field<EditorSessionMessage> fields[] = {
        field("id", true, &EditorSessionMessage::id, read_string),
        field("role", true, &EditorSessionMessage::role, read_string),
        field("content", true, &EditorSessionMessage::content, read_string),
        field("attachments", true, &EditorSessionMessage::attachments, read_attachments),
        field("tone", false, &EditorSessionMessage::tone, read_optional_string),
        field("aspectRatio", false, &EditorSessionMessage::aspectRatio, read_optional_string),
        field("resolution", false, &EditorSessionMessage::resolution, read_optional_string),
        field("imageCount", false, &EditorSessionMessage::imageCount,
              [](Node v) { return read_optional<uint8_t>(v, read_u8); }),
    };
    return read_record<EditorSessionMessage>(n, "EditorSessionMessage", fields);
}

Result<std::vector<EditorSessionMessage>> read_messages(Node n) {
    return read_list<EditorSessionMessage>(n, read_message);
}

Result<EditorSessionMeta> read_meta(Node n) {
    static const Field<EditorSessionMeta> fields[] = {
        field("currentSessionId", true, &EditorSessionMeta::currentSessionId, read_string),
        field("updatedAt", true, &EditorSessionMeta::updatedAt, read_i64),
    };
    return read_record<EditorSessionMeta>(n, "EditorSessionMeta", fields);
}

Result<EditorSessionSegment> read_segment(Node n) {
    // A faulty message anywhere in the list fails the segment as a whole; there is no partial
    // result.
    static const Field<EditorSessionSegment> fields[] = {
        field("sessionId", true, &EditorSessionSegment::sessionId, read_string),
        field("segmentIndex", true, &EditorSessionSegment::segmentIndex, read_u64),
        field("messages", true, &EditorSessionSegment::messages, read_messages),
        field("createdAt", true, &EditorSessionSegment::createdAt, read_i64),
        field("updatedAt", true, &EditorSessionSegment::updatedAt, read_i64),
    };
    return read_record<EditorSessionSegment>(n, "EditorSessionSegment", fields);
}

Result<XaiEditArchiveEntry> read_archive_entry(Node n) {
    // The response row copies any JSON value as it is, null included, yet its key must be present.
    // A null imageCount fails with "invalid type: null, expected u8".
    static const Field<XaiEditArchiveEntry> fields[] = {
        field("sourcePath", true, &XaiEditArchiveEntry::sourcePath, read_string),
        field("sourceLabel", true, &XaiEditArchiveEntry::sourceLabel, read_string),
        field("prompt", true, &XaiEditArchiveEntry::prompt, read_string),
        field("aspectRatio", false, &XaiEditArchiveEntry::aspectRatio, read_optional_string),
        field("resolution", false, &XaiEditArchiveEntry::resolution, read_optional_string),
        field("imageCount", true, &XaiEditArchiveEntry::imageCount, read_u8),
        field("outputPath", false, &XaiEditArchiveEntry::outputPath, read_optional_string),
        field("outputPaths", true, &XaiEditArchiveEntry::outputPaths, read_string_list),
        field("response", true, &XaiEditArchiveEntry::response,
              [](Node v) -> Result<json> { return v.to_json(); }),
        field("createdAt", true, &XaiEditArchiveEntry::createdAt, read_i64),
    };
    return read_record<XaiEditArchiveEntry>(n, "XaiEditArchiveEntry", fields);
}

template <class T, class F>
Result<T> from_text(std::string_view text, F&& read) {
    // The tree has to stay in a named local while the reader runs, because Nodes only point into
    // it. The record returned owns its strings and values, so the tree can go afterwards.
    auto doc = TRY(parse_document(text));
    return read(Node(doc));
}

}  // namespace

// Reads the caller's value in place, without the document step or its depth check.
Result<ImageCursor> image_cursor_from_value(const json& value) { return read_cursor(Node(value)); }

// A syntax error and a field that does not fit come back the same way, told apart only by their
// text.
Result<EditorSessionMeta> editor_session_meta_from_json(std::string_view text) {
    return from_text<EditorSessionMeta>(text, read_meta);
}
Result<EditorSessionSegment> editor_session_segment_from_json(std::string_view text) {
    return from_text<EditorSessionSegment>(text, read_segment);
}
Result<EditorSessionMessage> editor_session_message_from_json(std::string_view text) {
    return from_text<EditorSessionMessage>(text, read_message);
}
Result<EditorSessionAttachment> editor_session_attachment_from_json(std::string_view text) {
    return from_text<EditorSessionAttachment>(text, read_attachment);
}
// The top level must be an array here: [] gives an empty list, and {} fails with "invalid type:
// map, expected a sequence".
Result<std::vector<EditorSessionMessage>> read_message_list_from_json(std::string_view text) {
    return from_text<std::vector<EditorSessionMessage>>(text, read_messages);
}
Result<std::vector<EditorSessionAttachment>> read_attachment_list_from_json(std::string_view text) {
    return from_text<std::vector<EditorSessionAttachment>>(text, read_attachments);
}

// Shares its field table with the file form; only the order in which members are visited differs,
// and with it which of several faults is reported.
Result<EditorSessionMessage> editor_session_message_from_value(const json& value) {
    return read_message(Node(value));
}
Result<EditorSessionAttachment> editor_session_attachment_from_value(const json& value) {
    return read_attachment(Node(value));
}
Result<std::vector<EditorSessionMessage>> read_message_list_from_value(const json& value) {
    return read_messages(Node(value));
}
Result<std::vector<EditorSessionAttachment>> read_attachment_list_from_value(const json& value) {
    return read_attachments(Node(value));
}
// The response is copied out of the argument, so the entry does not depend on the value
// afterwards.
Result<XaiEditArchiveEntry> xai_edit_archive_entry_from_value(const json& value) {
    return read_archive_entry(Node(value));
}

}  // namespace zelvora
