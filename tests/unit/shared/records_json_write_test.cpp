// The JSON writers of the records: exact texts, key order, nulls, escapes, repaired text.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "shared/records_json.h"

namespace zelvora {
namespace {

using nlohmann::json;

MediaItem sample_item() {
    // Values go in by position: path, displayPath, mediaType, width, height, modified, size.
    // Reordering the record's fields would change what they mean, and the exact texts below would
    // show it.
    return {"/lib/a.jpg", "/data/thumbnails/a.webp", "image", 640, 480, 1700000000, 12345};
}

// One writer call and its exact text. `write` is a function so that the writer runs inside the
// test body, where a failure belongs to that test, and not while the table is being built.
struct WriterCase {
    const char* name;
    std::function<std::string()> write;
    const char* expected;
};

class CompactWriters : public ::testing::TestWithParam<WriterCase> {};

// The whole text is compared, so key order, nulls and the absence of blanks are all part of what
// is fixed.
TEST_P(CompactWriters, WriteTheExactText) { EXPECT_EQ(GetParam().write(), GetParam().expected); }

// Records keep their own key order, for example displayPath before mediaType and height; only JSON
// from outside, such as an answer, is sorted. Unset optional fields are written as null and never
// left out, as nextCursor on the last page shows. The dedupe row passes five values, yet its text
// also has maxFileSize, 104857600, which is 100 * 1024 * 1024.
INSTANTIATE_TEST_SUITE_P(
    Records, CompactWriters,
    ::testing::Values(
        WriterCase{"cursor", [] { return serialize_image_cursor({-5, "/x"}); },
                   R"({"modified":-5,"path":"/x"})"},
        WriterCase{"media_item", [] { return serialize_media_item(sample_item()); },
                   R"({"path":"/lib/a.jpg","displayPath":"/data/thumbnails/a.webp","mediaType":"image",)"
                   R"("width":640,"height":480,"modified":1700000000,"size":12345})"},
        WriterCase{"last_page_keeps_a_null_cursor", [] { return serialize_image_page({}); },
                   R"({"items":[],"nextCursor":null})"},
        WriterCase{"page_with_cursor",
                   [] {
                       // The inner braces make a list of one item; the cursor after them fills
                       // nextCursor, which the row above leaves unset.
                       return serialize_image_page({{sample_item()}, ImageCursor{1700000000, "/lib/a.jpg"}});
                   },
                   R"({"items":[{"path":"/lib/a.jpg","displayPath":"/data/thumbnails/a.webp",)"
                   R"("mediaType":"image","width":640,"height":480,"modified":1700000000,"size":12345}],)"
                   R"("nextCursor":{"modified":1700000000,"path":"/lib/a.jpg"}})"},
        WriterCase{"settings_snapshot",
                   [] {
                       // The fields are set by name because several neighbours share a type, and
                       // swapped positional values would still compile. imageCount is 7 with two
                       // paths, so the text shows it is not derived from the list.
                       SettingsSnapshot s;
                       s.platform = "windows";
                       s.paths = {"/a", "/b"};
                       s.imageCount = 7;
                       s.dbPath = "/d/zelvora.sqlite3";
                       s.generatedContentDir = "/d/generated-content";
                       s.appVersion = "0.2.2";
                       s.thumbnailEnabled = true;
                       s.thumbnailDir = "/d/thumbnails";
                       s.xaiKey = "";
                       s.zelvoraMode = "gap";
                       s.zelvoraHasGap = true;
                       s.zelvoraTheme = "black";
                       s.minColumnWidth = 280;
                       s.windowsCloseBehavior = "ask";
                       s.windowsStartupEnabled = false;
                       s.windowsStartupDesktopBackground = false;
                       return serialize_settings_snapshot(s);
                   },
                   R"({"platform":"windows","paths":["/a","/b"],"imageCount":7,"dbPath":"/d/zelvora.sqlite3",)"
                   R"("generatedContentDir":"/d/generated-content","appVersion":"0.2.2","thumbnailEnabled":true,)"
                   R"("thumbnailDir":"/d/thumbnails","xaiKey":"","zelvoraMode":"gap","zelvoraHasGap":true,)"
                   R"("zelvoraTheme":"black","minColumnWidth":280,"windowsCloseBehavior":"ask",)"
                   R"("windowsStartupEnabled":false,"windowsStartupDesktopBackground":false})"},
        WriterCase{"grid_preferences", [] { return serialize_grid_preferences({true, "black", 600}); },
                   R"({"hasGap":true,"theme":"black","minColumnWidth":600})"},
        WriterCase{"startup_settings", [] { return serialize_startup_settings({true, false}); },
                   R"({"startupEnabled":true,"startupDesktopBackground":false})"},
        WriterCase{"saved_source_paths", [] { return serialize_saved_source_paths({{}, false}); },
                   R"({"paths":[],"changed":false})"},
        WriterCase{"scan_summary",
                   [] {
                       // The largest uint64_t and the lowest int64_t must keep all their digits;
                       // passing either through a double would round it or change its form.
                       return serialize_scan_summary(
                           {std::numeric_limits<uint64_t>::max(), 2, 3, std::numeric_limits<int64_t>::min()});
                   },
                   R"({"indexed":18446744073709551615,"skipped":2,"removed":3,"total":-9223372036854775808})"},
        WriterCase{"dedupe_summary", [] { return serialize_dedupe_summary({5, 2, 1, 1, 9}); },
                   R"({"checked":5,"duplicates":2,"moved":1,"skipped":1,"total":9,"maxFileSize":104857600})"},
        WriterCase{"repair_summary", [] { return serialize_repair_summary({1, 0, 4}); },
                   R"({"repaired":1,"skipped":0,"total":4})"},
        WriterCase{"fresh_thumbnail_progress", [] { return serialize_thumbnail_progress({}); },
                   R"({"running":false,"stage":"idle","processed":0,"total":0,"generated":0,"skipped":0,)"
                   R"("message":"","error":""})"},
        WriterCase{"xai_key_status", [] { return serialize_xai_key_status({true}); }, R"({"configured":true})"},
        WriterCase{"edit_result_sorts_the_answer_at_every_depth",
                   [] {
                       // Keys are out of order at the top, in `a` and in the object inside the
                       // array. Sorting reaches all three, while array elements stay in their
                       // places and path, paths, response keep the record's order.
                       json response = json::parse(R"({"z":1,"a":{"y":[{"k":2,"b":1}],"c":2.5},"m":null})");
                       return serialize_xai_edit_result({"/g/1.png", {"/g/1.png", "/g/2.png"}, response});
                   },
                   R"({"path":"/g/1.png","paths":["/g/1.png","/g/2.png"],)"
                   R"("response":{"a":{"c":2.5,"y":[{"b":1,"k":2}]},"m":null,"z":1}})"},
        WriterCase{"saved_image_path", [] { return serialize_saved_image_path({"/g/a.png"}); },
                   R"({"path":"/g/a.png"})"},
        WriterCase{"reference_image", [] { return serialize_reference_image({"/a.png", "data:image/png;base64,AA=="}); },
                   R"({"path":"/a.png","dataUri":"data:image/png;base64,AA=="})"},
        WriterCase{"update_info_without_update", [] { return serialize_update_info({false, "0.2.2"}); },
                   R"({"available":false,"currentVersion":"0.2.2","version":null,"date":null,"body":null})"},
        WriterCase{"empty_editor_session", [] { return serialize_editor_session({"s1", {}}); },
                   R"({"sessionId":"s1","messages":[]})"},
        WriterCase{"message_with_nothing_optional_compact",
                   [] { return serialize_editor_session_message_compact({"m1", "user", "hi", {}}); },
                   R"({"id":"m1","role":"user","content":"hi","attachments":[],"tone":null,)"
                   R"("aspectRatio":null,"resolution":null,"imageCount":null})"},
        WriterCase{"attachment_compact", [] { return serialize_editor_session_attachment_compact({"/a.png", "a"}); },
                   R"({"path":"/a.png","label":"a"})"},
        WriterCase{"random_images_list",
                   [] { return write_json(std::vector<MediaItem>{}); }, "[]"},
        WriterCase{"cancelled_picker", [] { return write_json(std::optional<std::string>()); }, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// `expected` includes the surrounding quotes. `text` is a std::string so that it can hold zero
// bytes, given with an explicit length.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, OnlyTheEscapesJsonRequires) {
    // The path goes through a whole record, so the test covers escaping as the writers apply it,
    // not a separate escape function.
    EXPECT_EQ(serialize_saved_image_path({GetParam().text}),
              std::string(R"({"path":)") + GetParam().expected + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Text, StringEscapes,
    ::testing::Values(
        EscapeCase{"quote_backslash_tab_non_ascii", "C:\\a\"b\tc\xE5\x9B\xBE.png",
                   R"("C:\\a\"b\tc)" "\xE5\x9B\xBE" R"(.png")"},
        EscapeCase{"short_escapes", "\b\f\n\r", R"("\b\f\n\r")"},
        EscapeCase{"other_controls_in_lower_case_hex", std::string("\x00\x01\x1f\x1b", 4),
                   R"("\u0000\u0001\u001f\u001b")"},
        EscapeCase{"solidus_and_delete_stay", "/a/\x7f", "\"/a/\x7f\""},
        EscapeCase{"bad_utf8_becomes_replacement", "/lib/\xff\xfe.jpg",
                   "\"/lib/\xEF\xBF\xBD\xEF\xBF\xBD.jpg\""},
        // As sanitize_utf8 repairs a path: one U+FFFD for each byte of a cut-off sequence.
        EscapeCase{"cut_off_sequence_one_replacement_per_byte", "/a\xE5\x9B.png",
                   "\"/a\xEF\xBF\xBD\xEF\xBF\xBD.png\""},
        EscapeCase{"cut_off_sequence_at_the_end", "/a\xF0\x9F\x98",
                   "\"/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"line_separator_stays", "a\xE2\x80\xA8" "b", "\"a\xE2\x80\xA8" "b\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writers, NonUtf8PathInEveryPlaceIsRepaired) {
    MediaItem item = sample_item();
    // The byte e9 announces a three-byte UTF-8 sequence, but a dot follows, so it is invalid on
    // its own. The same bytes are put in path, displayPath and the cursor's path.
    item.path = "/lib/caf\xe9.jpg";
    item.displayPath = item.path;
    std::string text = serialize_image_page({{item}, ImageCursor{1, item.path}});
    EXPECT_TRUE(json::accept(text)) << text;
    // The replacement is written as EF BF BD, so a remaining e9 could only come from a path that
    // was not repaired.
    EXPECT_EQ(text.find('\xe9'), std::string::npos);
    json parsed = json::parse(text);
    EXPECT_EQ(parsed["items"][0]["path"], "/lib/caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(parsed["nextCursor"]["path"], "/lib/caf\xEF\xBF\xBD.jpg");
}

TEST(Writers, ValueFromOutsideKeepsAscendingKeysAndItsNumbers) {
    // Ascending means by byte value, so `B` (0x42) comes before `a` (0x61). The integers, the
    // fraction and the large exponent check that numbers keep their kind.
    json value = json::parse(R"({"b":[1,-2,3.25,1e300,true,null,"x"],"a":{}, "B":[]})");
    EXPECT_EQ(write_json(value), R"({"B":[],"a":{},"b":[1,-2,3.25,1e+300,true,null,"x"]})");
    // 1e300 is respelled as 1e+300, but reading the text back must give an equal value.
    EXPECT_EQ(json::parse(write_json(value)), value);
}

TEST(Writers, ValueLeftByAFailedParseIsWrittenAsNull) {
    // With the last argument false the parser does not throw but returns a discarded value. The
    // library's own dump of it is `<discarded>`, which is not JSON, so the writer has to put null
    // there to keep the record readable.
    json discarded = json::parse("{", nullptr, false);
    ASSERT_TRUE(discarded.is_discarded());
    EXPECT_EQ(serialize_xai_edit_result({"/g/1.png", {}, discarded}),
              R"({"path":"/g/1.png","paths":[],"response":null})");
}

// ---- pretty form ----------------------------------------------------------------------------------

TEST(PrettyWriters, MetaIsIndentedByTwoAndEndsWithTheBrace) {
    // The text ends at the brace with no line break, so a comparison with stored text must not
    // expect one.
    EXPECT_EQ(serialize_editor_session_meta({"abc", -3}),
              "{\n  \"currentSessionId\": \"abc\",\n  \"updatedAt\": -3\n}");
}

TEST(PrettyWriters, SegmentWithNestedMessagesAndEmptyLists) {
    // One message has all its optional fields set and the other none, so both spellings, value and
    // null, appear in the same nested output.
    EditorSessionMessage with_attachment{"m1", "user", "draw", {{"/a.png", "a"}}, "info", "1:1", "1k", 2};
    EditorSessionMessage bare{"m2", "assistant", "", {}};
    EditorSessionSegment segment{"s", 3, {with_attachment, bare}, 10, 20};
    // A list with elements takes a line for each and moves two blanks in per level, which puts
    // message keys at six; an empty list stays `[]` on the line of its key.
    EXPECT_EQ(serialize_editor_session_segment(segment),
              "{\n"
              "  \"sessionId\": \"s\",\n"
              "  \"segmentIndex\": 3,\n"
              "  \"messages\": [\n"
              "    {\n"
              "      \"id\": \"m1\",\n"
              "      \"role\": \"user\",\n"
              "      \"content\": \"draw\",\n"
              "      \"attachments\": [\n"
              "        {\n"
              "          \"path\": \"/a.png\",\n"
              "          \"label\": \"a\"\n"
              "        }\n"
              "      ],\n"
              "      \"tone\": \"info\",\n"
              "      \"aspectRatio\": \"1:1\",\n"
              "      \"resolution\": \"1k\",\n"
              "      \"imageCount\": 2\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"m2\",\n"
              "      \"role\": \"assistant\",\n"
              "      \"content\": \"\",\n"
              "      \"attachments\": [],\n"
              "      \"tone\": null,\n"
              "      \"aspectRatio\": null,\n"
              "      \"resolution\": null,\n"
              "      \"imageCount\": null\n"
              "    }\n"
              "  ],\n"
              "  \"createdAt\": 10,\n"
              "  \"updatedAt\": 20\n"
              "}");
    // Zeros and an empty list are written like other values; nothing is dropped for being a
    // default.
    EXPECT_EQ(serialize_editor_session_segment({"s", 0, {}, 0, 0}),
              "{\n  \"sessionId\": \"s\",\n  \"segmentIndex\": 0,\n  \"messages\": [],\n"
              "  \"createdAt\": 0,\n  \"updatedAt\": 0\n}");
}

TEST(PrettyWriters, ArchiveEntryLaysOutTheAnswerAtItsDepth) {
    // The optional fields aspectRatio, resolution and outputPath are left unset. outputPath is
    // therefore written as null even though outputPaths has an entry: the writer does not derive
    // one from the other.
    XaiEditArchiveEntry entry;
    entry.sourcePath = "/a.png";
    entry.sourceLabel = "a";
    entry.prompt = "p";
    entry.imageCount = 1;
    entry.outputPaths = {"/g/1.png"};
    // The answer is indented from where it stands, not from the margin: its own keys start at four
    // blanks and `url` at eight. Empty objects and lists inside it stay closed on one line.
    entry.response = json::parse(R"({"data":[{"url":"u"}],"empty":{},"list":[]})");
    entry.createdAt = 5;
    EXPECT_EQ(serialize_xai_edit_archive_entry(entry),
              "{\n"
              "  \"sourcePath\": \"/a.png\",\n"
              "  \"sourceLabel\": \"a\",\n"
              "  \"prompt\": \"p\",\n"
              "  \"aspectRatio\": null,\n"
              "  \"resolution\": null,\n"
              "  \"imageCount\": 1,\n"
              "  \"outputPath\": null,\n"
              "  \"outputPaths\": [\n"
              "    \"/g/1.png\"\n"
              "  ],\n"
              "  \"response\": {\n"
              "    \"data\": [\n"
              "      {\n"
              "        \"url\": \"u\"\n"
              "      }\n"
              "    ],\n"
              "    \"empty\": {},\n"
              "    \"list\": []\n"
              "  },\n"
              "  \"createdAt\": 5\n"
              "}");
}

// Deep answers grow a lot when laid out a line per level; the capped writer gives the same text
// up to its cap and nothing past it, without building the rest.
TEST(PrettyWriters, CappedArchiveEntryIsWholeOrNothing) {
    XaiEditArchiveEntry entry;
    entry.sourcePath = "/a.png";
    // 400 characters of nesting are enough: the 199 inner opening brackets alone are indented by
    // 4, 6 and so on up to 400 blanks, which adds up to 40198.
    entry.response = json::parse(std::string(200, '[') + std::string(200, ']'));
    const std::string whole = serialize_xai_edit_archive_entry(entry);
    // Guards the test itself: with a short text, the small caps below would say little about
    // stopping early.
    ASSERT_GT(whole.size(), 40'000u) << "two blanks a level make the nesting large";
    struct Case {
        size_t cap;
        bool written;
    };
    // The cap is inclusive: a text of exactly `cap` bytes is written, and one byte less yields
    // nothing at all, never a cut-off text. The caps 10 and 0 are reached at the very start.
    for (Case c : {Case{whole.size(), true}, Case{whole.size() + 1, true}, Case{whole.size() - 1, false},
                   Case{10, false}, Case{0, false}}) {
        auto text = serialize_xai_edit_archive_entry_within(entry, c.cap);
        // Fatal, so that a wrong outcome ends the test; the cap is printed to tell the rows apart.
        ASSERT_EQ(text.has_value(), c.written) << c.cap;
        if (text) {
            EXPECT_EQ(*text, whole);
        }
    }
}

TEST(PrettyWriters, NullAnswerIsWrittenAsNull) {
    XaiEditArchiveEntry entry;
    // Assigning nullptr stores a JSON null, which is a valid answer and not an absent one.
    entry.response = nullptr;
    std::string text = serialize_xai_edit_archive_entry(entry);
    // The line break, the two blanks and the comma pin the place too: a member of the entry
    // itself, on its own line, with another member after it.
    EXPECT_NE(text.find("\n  \"response\": null,\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zelvora
