// The strict readers: file texts (document order, repeated keys refused) and parsed arguments
// (ascending key order, last repeated key wins).
#include <gtest/gtest.h>

#include <string>

#include "shared/records_json.h"

namespace zelvora {
namespace {

using nlohmann::json;

// Expects a failure whose text contains `part`.
template <class T>
void expect_failure(const Result<T>& read, const std::string& part) {
    // A fatal check leaves only this helper, so the calling test runs on after it. It also keeps
    // error() from being asked of a read that succeeded.
    ASSERT_FALSE(read) << "read succeeded; expected a failure containing: " << part;
    // Only a part of the text is compared, so wording around it may change without breaking the
    // callers.
    EXPECT_NE(read.error().find(part), std::string::npos) << read.error();
}

// ---- ImageCursor --------------------------------------------------------------------------------

TEST(CursorReader, ArrayFormReadsLikeTheObject) {
    auto from_object = image_cursor_from_value(json::parse(R"({"path":"/x","modified":1})"));
    // Without names the position decides: `modified` is element 0 and `path` element 1, although
    // the object above lists them the other way round.
    auto from_array = image_cursor_from_value(json::parse(R"([1,"/x"])"));
    ASSERT_TRUE(from_object) << from_object.error();
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_object, (ImageCursor{1, "/x"}));
    EXPECT_EQ(*from_array, *from_object);
}

TEST(CursorReader, ExtraKeysAndNegativeTimesAreAccepted) {
    // The time is the lowest int64_t, so a reader that went through an unsigned or floating type
    // would show here. The unknown member is skipped whatever it holds, and an empty path is no
    // fault.
    auto read = image_cursor_from_value(json::parse(R"({"extra":[1,{}],"modified":-9223372036854775808,"path":""})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->modified, std::numeric_limits<int64_t>::min());
}

// One value that must be refused. `name` becomes part of the test's name, so it has to be unique
// in its table and made of letters, digits and underscores only.
struct Rejected {
    const char* name;
    const char* value;
    const char* part;  // part of the error text
};

class CursorRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(CursorRejects, WithItsReason) {
    // json::parse throws on malformed text, so each value must be valid JSON; the refusal tested
    // is the reader's, not the parser's.
    expect_failure(image_cursor_from_value(json::parse(GetParam().value)), GetParam().part);
}

// Missing fields are reported in the record's own order, so `{}` names `modified` although `path`
// is absent as well. A number written with a fraction or an exponent is floating point to the
// parser, which is why 1e3 is refused even though it equals 1000. 9223372036854775808 is one more
// than the largest int64_t; the parser still holds it as an unsigned integer, so the range check
// is the reader's.
INSTANTIATE_TEST_SUITE_P(
    Values, CursorRejects,
    ::testing::Values(
        Rejected{"empty_object_names_modified_first", "{}", "missing field `modified`"},
        Rejected{"only_modified_names_path", R"({"modified":1})", "missing field `path`"},
        Rejected{"one_element_array", "[1]", "struct ImageCursor with 2 elements"},
        Rejected{"three_element_array", R"([1,"/x",2])", "struct ImageCursor with 2 elements"},
        Rejected{"text", R"("/x")", "expected struct ImageCursor"},
        Rejected{"number", "5", "expected struct ImageCursor"},
        Rejected{"fraction", R"({"modified":1.5,"path":"/x"})", "floating point `1.5`, expected i64"},
        Rejected{"exponent", R"({"modified":1e3,"path":"/x"})", "expected i64"},
        Rejected{"one_above_i64", R"({"modified":9223372036854775808,"path":"/x"})",
                 "invalid value: integer `9223372036854775808`, expected i64"},
        Rejected{"path_not_text", R"({"modified":1,"path":7})", "invalid type: integer `7`, expected a string"},
        Rejected{"array_element_types", R"(["/x",1])", "expected i64"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- file texts -----------------------------------------------------------------------------------------

constexpr const char* kSegment =
    R"({"sessionId":"s","segmentIndex":2,"messages":[],"createdAt":1,"updatedAt":2})";

// The three texts carry the same record: in its usual order, shuffled with an unknown nested
// member between, and by position as sessionId, segmentIndex, messages, createdAt, updatedAt.
TEST(SegmentFile, MembersInAnyOrderAndTheArrayFormReadAlike) {
    auto ordered = editor_session_segment_from_json(kSegment);
    auto shuffled = editor_session_segment_from_json(
        R"({"updatedAt":2,"messages":[],"unknown":{"deep":[1,2]},"createdAt":1,"segmentIndex":2,"sessionId":"s"})");
    auto array = editor_session_segment_from_json(R"(["s",2,[],1,2])");
    // Pointers avoid copying the results; the fatal check in the loop comes before the record is
    // reached through them.
    for (const auto* read : {&ordered, &shuffled, &array}) {
        ASSERT_TRUE(*read) << read->error();
        EXPECT_EQ((*read)->sessionId, "s");
        EXPECT_EQ((*read)->segmentIndex, 2u);
        EXPECT_EQ((*read)->createdAt, 1);
        EXPECT_EQ((*read)->updatedAt, 2);
    }
}

// A file text with its outcome. `text` is a std::string because many rows join kSegment with
// something before or after it.
struct FileCase {
    const char* name;
    std::string text;
    const char* part;  // nullptr: the read succeeds
};

class SegmentFileText : public ::testing::TestWithParam<FileCase> {};

TEST_P(SegmentFileText, IsReadOrRefused) {
    auto read = editor_session_segment_from_json(GetParam().text);
    // A row without `part` asks only that the read succeeds; the values read are not compared.
    if (GetParam().part) {
        expect_failure(read, GetParam().part);
    } else {
        EXPECT_TRUE(read) << read.error();
    }
}

// JSON white space is blank, tab, line feed and carriage return, so those may surround the record
// while a form feed may not. A repeated key is refused when the record knows it and skipped when
// it does not. 18446744073709551615 is the largest u64 and passes; one more does not fit and is
// refused. Faults inside a message, such as an imageCount of 256, fail the whole segment instead
// of dropping that message.
INSTANTIATE_TEST_SUITE_P(
    Texts, SegmentFileText,
    ::testing::Values(
        FileCase{"trailing_line_break", std::string(kSegment) + "\n", nullptr},
        FileCase{"surrounding_json_white_space", " \t\r\n" + std::string(kSegment) + "\r\n\t ", nullptr},
        FileCase{"trailing_character", std::string(kSegment) + "x", "parse"},
        FileCase{"second_document", std::string(kSegment) + kSegment, "parse"},
        FileCase{"form_feed_after", std::string(kSegment) + "\f", "parse"},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF" + std::string(kSegment), "byte-order mark"},
        FileCase{"empty_text", "", "parse"},
        FileCase{"repeated_session_id",
                 R"({"sessionId":"s","segmentIndex":2,"messages":[],"createdAt":1,"updatedAt":2,"sessionId":"t"})",
                 "duplicate field `sessionId`"},
        FileCase{"repeated_unknown_key_is_skipped",
                 R"({"x":1,"x":"two","sessionId":"s","segmentIndex":2,"messages":[],"createdAt":1,"updatedAt":2})",
                 nullptr},
        FileCase{"four_element_array", R"(["s",2,[],1])", "struct EditorSessionSegment with 5 elements"},
        FileCase{"six_element_array", R"(["s",2,[],1,2,3])", "struct EditorSessionSegment with 5 elements"},
        FileCase{"not_a_record", R"("s")", "expected struct EditorSessionSegment"},
        FileCase{"negative_index", R"({"sessionId":"s","segmentIndex":-1,"messages":[],"createdAt":1,"updatedAt":2})",
                 "invalid value: integer `-1`, expected u64"},
        FileCase{"largest_index",
                 R"({"sessionId":"s","segmentIndex":18446744073709551615,"messages":[],"createdAt":1,"updatedAt":2})",
                 nullptr},
        FileCase{"index_above_u64",
                 R"({"sessionId":"s","segmentIndex":18446744073709551616,"messages":[],"createdAt":1,"updatedAt":2})",
                 "expected u64"},
        FileCase{"fractional_time", R"({"sessionId":"s","segmentIndex":0,"messages":[],"createdAt":1.0,"updatedAt":2})",
                 "floating point `1.0`, expected i64"},
        FileCase{"time_above_i64",
                 R"({"sessionId":"s","segmentIndex":0,"messages":[],"createdAt":9223372036854775808,"updatedAt":2})",
                 "expected i64"},
        FileCase{"negative_time_is_fine",
                 R"({"sessionId":"s","segmentIndex":0,"messages":[],"createdAt":-7,"updatedAt":-8})", nullptr},
        FileCase{"missing_messages", R"({"sessionId":"s","segmentIndex":0,"createdAt":1,"updatedAt":2})",
                 "missing field `messages`"},
        FileCase{"bad_message_fails_the_segment",
                 R"({"sessionId":"s","segmentIndex":0,"messages":[{"id":"m","role":"user","content":"c",)"
                 R"("attachments":[],"imageCount":256}],"createdAt":1,"updatedAt":2})",
                 "invalid value: integer `256`, expected u8"},
        FileCase{"repeated_key_inside_a_message",
                 R"({"sessionId":"s","segmentIndex":0,"messages":[{"id":"m","id":"n","role":"user","content":"c",)"
                 R"("attachments":[]}],"createdAt":1,"updatedAt":2})",
                 "duplicate field `id`"},
        FileCase{"invalid_utf8", "{\"sessionId\":\"\xff\"}", "parse"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetaFile, EmptyObjectNamesTheFirstKey) {
    expect_failure(editor_session_meta_from_json("{}"), "missing field `currentSessionId`");
    // The array form has no names, so a short array is refused by its element count and not by a
    // missing field.
    expect_failure(editor_session_meta_from_json("[\"s\"]"), "struct EditorSessionMeta with 2 elements");
    expect_failure(editor_session_meta_from_json("null"), "expected struct EditorSessionMeta");
    auto read = editor_session_meta_from_json(R"(["s",5])");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->currentSessionId, "s");
    EXPECT_EQ(read->updatedAt, 5);
}

TEST(MetaFile, DeepNestingIsRefusedNotFollowed) {
    // The deep part sits in an unknown member. Skipped content must obey the limit as well, or
    // 100000 levels would be followed just to find the end of a value nobody keeps.
    std::string deep = R"({"currentSessionId":"s","updatedAt":1,"x":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    expect_failure(editor_session_meta_from_json(deep), "JSON nested deeper than 256 levels");

    // The limit counts every level of the file: within segment, messages and message, a skipped
    // member may hold 253 more.
    auto segment = [](size_t depth) {
        return R"({"sessionId":"s","segmentIndex":0,"messages":[{"id":"m","role":"user","content":"c",)"
               R"("attachments":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') +
               R"(}],"createdAt":1,"updatedAt":2})";
    };
    // Segment, messages and message take 3 levels: 3 + 253 = 256 is the last depth accepted, and
    // 254 would make 257. The message around the skipped member is still read.
    auto at_limit = editor_session_segment_from_json(segment(253));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->messages.size(), 1u);
    expect_failure(editor_session_segment_from_json(segment(254)), "JSON nested deeper than 256 levels");
}

// ---- messages in both regimes -------------------------------------------------------------------

TEST(MessageReader, AbsentAndNullOptionalsGiveTheSameRecord) {
    const char* absent = R"({"id":"m","role":"user","content":"c","attachments":[]})";
    const char* nulls =
        R"({"id":"m","role":"user","content":"c","attachments":[],"tone":null,"aspectRatio":null,)"
        R"("resolution":null,"imageCount":null})";
    // Three ways to the same record: a file without the optional keys, a file with them as null,
    // and a parsed value without them. All must have been read before any is dereferenced below.
    auto a = editor_session_message_from_json(absent);
    auto b = editor_session_message_from_json(nulls);
    auto c = editor_session_message_from_value(json::parse(absent));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_FALSE(a->imageCount);
}

TEST(MessageReader, OptionalKeyRepeatedAfterNullIsRefusedInAFile) {
    // The first `tone` is null and leaves the field unset, yet it counts as seen. Detecting
    // repeats by asking whether the field already holds a value would miss this case.
    expect_failure(editor_session_message_from_json(
                       R"({"id":"m","role":"user","content":"c","attachments":[],"tone":null,"tone":"x"})"),
                   "duplicate field `tone`");
}

TEST(MessageReader, AttachmentsAreRequiredButMayBeEmpty) {
    // Unlike the optional fields, `attachments` has no default: leaving it out is a fault, while
    // an empty array is a valid list.
    expect_failure(editor_session_message_from_value(json::parse(R"({"id":"m","role":"user","content":"c"})")),
                   "missing field `attachments`");
    EXPECT_TRUE(editor_session_message_from_value(
        json::parse(R"({"id":"m","role":"user","content":"c","attachments":[]})")));
    // A fault in one attachment comes out as the error of the whole message, naming the
    // attachment's missing field.
    expect_failure(editor_session_message_from_value(
                       json::parse(R"({"id":"m","role":"user","content":"c","attachments":[{"path":"/a"}]})")),
                   "missing field `label`");
}

TEST(MessageReader, ImageCountRange) {
    // The count is held in 8 bits, so both ends of 0 to 255 are tried. The digits are spliced into
    // the text because a number must stand there without quotes.
    for (const char* ok : {"0", "255"}) {
        auto read = editor_session_message_from_value(json::parse(
            std::string(R"({"id":"m","role":"user","content":"c","attachments":[],"imageCount":)") + ok + "}"));
        EXPECT_TRUE(read) << ok;
    }
    // One above the range, one below it, and one that is not whole: none may be wrapped, clamped
    // or rounded into a count.
    for (const char* bad : {"256", "-1", "2.5"}) {
        auto read = editor_session_message_from_value(json::parse(
            std::string(R"({"id":"m","role":"user","content":"c","attachments":[],"imageCount":)") + bad + "}"));
        EXPECT_FALSE(read) << bad;
    }
}

TEST(MessageReader, ExtraKeyIsGoneWhenWrittenBack) {
    // `pending` is not part of the record, so reading drops it and writing cannot bring it back.
    // The written text also shows the reverse: optional keys absent from the input appear as null.
    auto read = editor_session_message_from_value(
        json::parse(R"({"id":"m","role":"user","content":"c","attachments":[],"pending":true})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(serialize_editor_session_message_compact(*read),
              R"({"id":"m","role":"user","content":"c","attachments":[],"tone":null,)"
              R"("aspectRatio":null,"resolution":null,"imageCount":null})");
}

TEST(MessageReader, EightElementArrayForm) {
    // The positions are id, role, content, attachments, tone, aspectRatio, resolution, imageCount.
    // The attachment inside is in array form too, path before label, and the two nulls stand for
    // tone and resolution.
    auto read = editor_session_message_from_json(R"(["m","user","c",[["/a","a"]],null,"16:9",null,3])");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->attachments, (std::vector<EditorSessionAttachment>{{"/a", "a"}}));
    EXPECT_EQ(read->aspectRatio, "16:9");
    EXPECT_EQ(read->imageCount, 3);
    // Trailing optional fields may not be left off in the array form: four elements are refused
    // although the missing four could all be null.
    expect_failure(editor_session_message_from_json(R"(["m","user","c",[]])"),
                   "struct EditorSessionMessage with 8 elements");
}

// The same text in the two regimes: a file refuses the repeated key; the parsed argument holds
// only its last occurrence. Faults are met in document order in a file and in ascending key order
// in an argument.
TEST(TwoRegimes, RepeatedKeysAndTheOrderFaultsAreMet) {
    // The repeated `id` has a different value each time, so the result shows which occurrence was
    // kept.
    const std::string repeated =
        R"({"id":"first","role":"user","content":"c","attachments":[],"id":"last"})";
    expect_failure(editor_session_message_from_json(repeated), "duplicate field `id`");
    // The parser has already dropped the first `id` when the reader gets the value, so the
    // repetition can no longer be noticed there.
    auto from_value = editor_session_message_from_value(json::parse(repeated));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(from_value->id, "last");

    // The faulty values differ so that the error tells which was met first. In the text `role`
    // comes first, giving 1; the parsed object is walked as attachments, content, id, role, so
    // `content` gives 2.
    const std::string two_faults = R"({"role":1,"content":2,"id":"m","attachments":[]})";
    expect_failure(editor_session_message_from_json(two_faults), "integer `1`");   // role, first in the text
    expect_failure(editor_session_message_from_value(json::parse(two_faults)), "integer `2`");  // content < role
}

TEST(MessageList, MustBeAnArray) {
    // Null is not taken for an empty list, in contrast to the optional fields of a message, where
    // null is allowed.
    expect_failure(read_message_list_from_value(json(nullptr)), "invalid type: null, expected a sequence");
    expect_failure(read_message_list_from_value(json::object()), "invalid type: map, expected a sequence");
    auto empty = read_message_list_from_value(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // One bad element fails the whole list; the valid attachment before it is not returned.
    expect_failure(read_attachment_list_from_json(R"([{"path":"/a","label":"a"},5])"),
                   "expected struct EditorSessionAttachment");
}

// ---- archive entries ------------------------------------------------------------------------------------

json entry_json() {
    // Built anew on each call, so a test can erase or change keys without affecting another. The
    // keys inside `response` are out of order on purpose for the sorting check.
    return json::parse(R"({"sourcePath":"/a.png","sourceLabel":"a","prompt":"p","aspectRatio":"1:1",)"
                       R"("resolution":null,"imageCount":2,"outputPath":"/g/1.png","outputPaths":["/g/1.png"],)"
                       R"("response":{"z":{"b":1,"a":2},"a":[]},"createdAt":100})");
}

TEST(ArchiveEntryReader, ReadsAndWritesBackSorted) {
    auto read = xai_edit_archive_entry_from_value(entry_json());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->imageCount, 2);
    EXPECT_FALSE(read->resolution);
    // Keys come out ascending at both levels: `a` before `z`, and inside `z` again `a` before `b`.
    EXPECT_EQ(write_json(read->response), R"({"a":[],"z":{"a":2,"b":1}})");
}

TEST(ArchiveEntryReader, RequiredAndOptionalKeys) {
    // The keys fall into three groups: imageCount must be present and a number, response must be
    // present but may be null, and outputPath and aspectRatio may be absent. Each variant starts
    // from a fresh entry, so a failure has a single cause.
    json no_count = entry_json();
    no_count.erase("imageCount");
    expect_failure(xai_edit_archive_entry_from_value(no_count), "missing field `imageCount`");

    json null_count = entry_json();
    // A null count is reported as a wrong type, not as a missing field.
    null_count["imageCount"] = nullptr;
    expect_failure(xai_edit_archive_entry_from_value(null_count), "invalid type: null, expected u8");

    json no_response = entry_json();
    no_response.erase("response");
    expect_failure(xai_edit_archive_entry_from_value(no_response), "missing field `response`");

    json null_response = entry_json();
    null_response["response"] = nullptr;
    auto with_null = xai_edit_archive_entry_from_value(null_response);
    ASSERT_TRUE(with_null) << with_null.error();
    // The blank after the colon belongs to the indented form this writer uses; the compact form
    // would not match.
    EXPECT_NE(serialize_xai_edit_archive_entry(*with_null).find("\"response\": null"), std::string::npos);

    // Two keys are removed at once, which works because neither absence is a fault. Writing then
    // puts both back as null.
    json no_output = entry_json();
    no_output.erase("outputPath");
    no_output.erase("aspectRatio");
    auto without = xai_edit_archive_entry_from_value(no_output);
    ASSERT_TRUE(without) << without.error();
    std::string written = serialize_xai_edit_archive_entry(*without);
    EXPECT_NE(written.find("\"outputPath\": null"), std::string::npos) << written;
    EXPECT_NE(written.find("\"aspectRatio\": null"), std::string::npos) << written;
}

TEST(ArchiveEntryReader, TenElementArrayForm) {
    // The positions are sourcePath, sourceLabel, prompt, aspectRatio, resolution, imageCount,
    // outputPath, outputPaths, response, createdAt. A count of 0 and a negative time are both
    // accepted.
    auto read = xai_edit_archive_entry_from_value(
        json::parse(R"(["/a","a","p",null,null,0,null,[],{"k":1},-1])"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->createdAt, -1);
    EXPECT_EQ(read->response, json::parse(R"({"k":1})"));
    // Nine elements, with createdAt left off, fail on the count; the next text has all ten, so its
    // 256 in the sixth place is judged by range.
    expect_failure(xai_edit_archive_entry_from_value(json::parse(R"(["/a","a","p",null,null,0,null,[],{}])")),
                   "struct XaiEditArchiveEntry with 10 elements");
    expect_failure(xai_edit_archive_entry_from_value(json::parse(R"(["/a","a","p",null,null,256,null,[],{},1])")),
                   "expected u8");
}

}  // namespace
}  // namespace zelvora
