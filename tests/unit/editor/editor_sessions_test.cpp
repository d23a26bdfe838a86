/*
 * Checks that conversations survive being saved and loaded through files: "meta.json" names the
 * current conversation, and a folder per conversation holds its messages in numbered segments. A
 * save splits the messages, writes the segments and makes its id the current one; a load follows
 * the id in "meta.json" and joins the segments that belong to it. The tests share no state beyond
 * the store in the fixture's data folder, so many of them plant or damage files between a save and
 * a load. Bad ids and unreadable segments give an error, while an unusable index text starts a new
 * conversation.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "editor/editor_sessions.h"
#include "unit/editor/editor_sessions_fixture.h"
#include "unit/editor/files.h"

using namespace zelvora;
using test::Answer;
using test::conversation;
using test::message;
using test::names_in;
using test::SessionTest;
namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(SessionTest, FirstLoadStartsAConversation) {
    EditorSession s = load();
    EXPECT_TRUE(std::regex_match(s.sessionId, std::regex("session-[0-9]{19}"))) << s.sessionId;
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(current_id(), s.sessionId);
    // A new conversation exists only in the index: its folder is not made until something is
    // saved.
    EXPECT_EQ(names_in(sessions()), std::vector<std::string>{"meta.json"});
    std::string meta = test::read_file(sessions() / "meta.json");
    EXPECT_TRUE(std::regex_match(meta, std::regex("\\{\n  \"currentSessionId\": \"session-[0-9]{19}\",\n"
                                                  "  \"updatedAt\": [0-9]+\n\\}")))
        << meta;
    // The first load stored its new id, so a second one finds the same conversation instead of
    // starting another.
    EXPECT_EQ(load().sessionId, s.sessionId);
}

TEST_F(SessionTest, UnusableIndexStartsANewConversation) {
    fs::create_directories(sessions() / "old");
    write_file(sessions() / "old" / "segment-00000.json", "kept");
    // In turn: no id, no JSON, an empty id, three ids with characters that are not allowed, and a
    // valid object followed by stray text. The last one names the existing "old", so accepting it
    // would show up as an id without the "session-" prefix.
    for (std::string meta : {R"({})", "not json", R"({"currentSessionId":"","updatedAt":1})",
                             R"({"currentSessionId":"a.b","updatedAt":1})",
                             R"({"currentSessionId":"../old","updatedAt":1})",
                             R"({"currentSessionId":"a b","updatedAt":1})",
                             R"({"currentSessionId":"old","updatedAt":1} x)"}) {
        write_file(sessions() / "meta.json", meta);
        EditorSession s = load();
        EXPECT_TRUE(s.sessionId.starts_with("session-")) << meta;
        EXPECT_EQ(current_id(), s.sessionId) << meta;
    }
    EXPECT_EQ(test::read_file(sessions() / "old" / "segment-00000.json"), "kept");

    // An index that cannot be read at all is different from one with unusable text: the load
    // reports the error and does not start a new conversation.
    fs::remove(sessions() / "meta.json");
    fs::create_directories(sessions() / "meta.json");
    auto r = editor::load_editor_session(app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to read editor session metadata: ")) << r.error();
}

TEST_F(SessionTest, SegmentsOfAHundredUserMessages) {
    auto messages = conversation(250);
    ASSERT_TRUE(editor::save_editor_session(app, "s1", messages));
    fs::path folder = sessions() / "s1";
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"segment-00000.json", "segment-00001.json", "segment-00002.json"}));
    for (int k = 0; k < 3; ++k) {
        json segment = json::parse(test::read_file(folder / editor::segment_file_name(k)));
        EXPECT_EQ(segment["segmentIndex"], k);
        // Each user message brings one assistant message, so 250 pairs are 500 messages, cut
        // before user-100 and user-200 into 200, 200 and 100.
        EXPECT_EQ(segment["messages"].size(), k < 2 ? 200u : 100u);
        EXPECT_EQ(segment["messages"][0]["id"], "user-" + std::to_string(k * 100));
    }
    EditorSession s = load();
    EXPECT_EQ(s.sessionId, "s1");
    EXPECT_EQ(s.messages, messages);

    // Chinese text as UTF-8, a line break as \n, optional keys written as null.
    std::string first = test::read_file(folder / "segment-00000.json");
    EXPECT_NE(first.find("\"content\": \"第0条\\n提示\""), std::string::npos);
    EXPECT_NE(first.find("\"tone\": null,"), std::string::npos);
    EXPECT_NE(first.back(), '\n');

    // A shorter save leaves only its own segments.
    ASSERT_TRUE(editor::save_editor_session(app, "s1", conversation(30)));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"segment-00000.json"});
    EXPECT_EQ(load().messages.size(), 60u);
}

TEST_F(SessionTest, OnlyExactUserMessagesStartSegments) {
    std::vector<EditorSessionMessage> messages = {message("assistant", -2), message("assistant", -1)};
    for (int i = 0; i < 101; ++i) {
        messages.push_back(message("user", i));
        // "User" and "system" do not count as user messages, since the role is compared exactly.
        // The two leading messages and the first 100 pairs make 202 in the first segment; user-100
        // is the 101st user message and opens the second.
        messages.push_back(message(i % 2 ? "User" : "system", i));
    }
    auto segments = editor::split_into_segments(messages);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].size(), 202u);
    EXPECT_EQ(segments[0][0].id, "assistant--2");
    EXPECT_EQ(segments[1].front().id, "user-100");
    EXPECT_TRUE(editor::split_into_segments({}).empty());
}

TEST_F(SessionTest, SaveTouchesOnlySegmentFiles) {
    ASSERT_TRUE(editor::save_editor_session(app, "s1", conversation(3)));
    fs::path folder = sessions() / "s1";
    for (const char* other : {"notes.txt", "Segment-00005.json", "segment-00005.JSON"}) write_file(folder / other, "x");
    // The prefix "segment-" and the suffix ".json" are enough for a save to remove a file, even
    // without digits or valid content. Both are case-sensitive, so the other three files stay.
    write_file(folder / "segment-x.json", "not json either");
    ASSERT_TRUE(editor::save_editor_session(app, "s1", {}));
    // The expected names are in byte order, with capitals before small letters.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Segment-00005.json", "notes.txt", "segment-00005.JSON"}));
    EXPECT_TRUE(load().messages.empty());
}

TEST_F(SessionTest, RefusedIdsChangeNothing) {
    ASSERT_TRUE(editor::save_editor_session(app, "keep", conversation(2)));
    std::string meta = test::read_file(sessions() / "meta.json");
    auto before = names_in(sessions());
    for (const char* id : {"../etc", "a b", "", "a.b", "a/b", "名字"}) {
        // The message list is valid, so only the id can be the cause of the refusal. It must come
        // before any write: an accepted empty list would have changed the index.
        Answer a = call("save_editor_session", {{"sessionId", id}, {"messages", json::array()}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), "Invalid editor session id") << id;
    }
    EXPECT_EQ(test::read_file(sessions() / "meta.json"), meta);
    EXPECT_EQ(names_in(sessions()), before);
    EXPECT_EQ(load().messages.size(), 4u);
}

TEST_F(SessionTest, SavingAnotherIdMakesItCurrentAndForeignSegmentsAreSkipped) {
    ASSERT_TRUE(editor::save_editor_session(app, "first", conversation(1)));
    ASSERT_TRUE(editor::save_editor_session(app, "second", conversation(2)));
    EXPECT_EQ(load().sessionId, "second");
    EXPECT_EQ(load().messages.size(), 4u);
    // A segment that names another conversation, sorted between the real ones.
    fs::copy_file(sessions() / "first" / "segment-00000.json", sessions() / "second" / "segment-000001.json");
    // The copy still carries "first" as its sessionId, and that decides, not the folder it lies
    // in. If it were joined, the count would be 6.
    EXPECT_EQ(load().messages.size(), 4u);

    // A segment that cannot be parsed is not skipped like a foreign one: it fails the whole load.
    write_file(sessions() / "second" / "segment-00009.json", "{");
    auto r = editor::load_editor_session(app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to parse editor session segment: ")) << r.error();
}

TEST_F(SessionTest, StoredMessagesAreReadStrictly) {
    fs::path folder = sessions() / "s";
    write_file(sessions() / "meta.json", R"({"currentSessionId":"s","updatedAt":0})");
    auto segment = [](const std::string& message) {
        return R"({"sessionId":"s","segmentIndex":0,"createdAt":1,"updatedAt":1,"messages":[)" + message + "]}";
    };
    // An unknown key is ignored and missing optional keys become nullopt, but attachments is
    // required, as the first bad message below shows.
    write_file(folder / "segment-00000.json", segment(R"({"id":"1","role":"user","content":"c","attachments":[],"extra":1})"));
    EditorSession s = load();
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].tone, std::nullopt);
    EXPECT_EQ(s.messages[0].imageCount, std::nullopt);
    // The key the record does not know is gone after the next save.
    ASSERT_TRUE(editor::save_editor_session(app, "s", s.messages));
    EXPECT_EQ(test::read_file(folder / "segment-00000.json").find("extra"), std::string::npos);

    for (std::string bad : {R"({"id":"1","role":"user","content":"c"})",
                            R"({"id":"1","role":"user","content":"c","attachments":[],"imageCount":300})"}) {
        write_file(folder / "segment-00000.json", segment(bad));
        auto r = editor::load_editor_session(app);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("Failed to parse editor session segment: ")) << r.error();
    }
}

TEST_F(SessionTest, CommandsRoundTripFiveHundredMessages) {
    json messages = json::array();
    for (auto& m : conversation(250)) messages.push_back(json::parse(serialize_editor_session_message_compact(m)));
    Answer saved = call("save_editor_session", {{"sessionId", "round"}, {"messages", messages}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    EXPECT_EQ(names_in(sessions() / "round").size(), 3u);
    Answer loaded = call("load_editor_session");
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.value["sessionId"], "round");
    // A key holding null and a missing key are unequal in json, so the answer must write optional
    // keys just as the compact form does.
    EXPECT_EQ(loaded.value["messages"], messages);
    // Comparing json objects ignores key order, so the order is checked on the raw text.
    EXPECT_TRUE(loaded.text.starts_with(R"({"sessionId":"round","messages":[{"id":"user-0","role":"user",)"));

    Answer rejected = call("save_editor_session", {{"sessionId", "round"}, {"messages", nullptr}});
    EXPECT_TRUE(rejected.error().starts_with("invalid args `messages` for command `save_editor_session`")) << rejected.text;
}
