#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "editor/editor_sessions.h"
#include "files.h"
#include "support/answer_within.h"
#include "support/child.h"
#include "support/command_test.h"

using namespace zelvora;
using test::Answer;
using test::CommandTest;
using test::names_in;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

EditorSessionMessage message(std::string role, int i) {
    EditorSessionMessage m;
    m.id = role + "-" + std::to_string(i);
    m.role = std::move(role);
    m.content = "第" + std::to_string(i) + "条\n提示";
    m.attachments = {{"/pics/" + std::to_string(i) + ".png", std::to_string(i) + ".png"}};
    if (m.role == "user") {
        m.aspectRatio = "16:9";
        m.imageCount = static_cast<uint8_t>(i % 256);
    }
    return m;
}

// `users` user messages, each followed by one assistant message.
std::vector<EditorSessionMessage> conversation(int users) {
    std::vector<EditorSessionMessage> out;
    for (int i = 0; i < users; ++i) {
        out.push_back(message("user", i));
        out.push_back(message("assistant", i));
    }
    return out;
}

}  // namespace

class SessionTest : public CommandTest {
protected:
    fs::path app_data = dir / "appdata";  // as set in the app
    fs::path sessions() { return app_data / "editor-sessions"; }
    std::string current_id() { return json::parse(test::read_file(sessions() / "meta.json"))["currentSessionId"]; }
    EditorSession load() {
        auto loaded = editor::load_editor_session(app);
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : EditorSession{};
    }
};

TEST_F(SessionTest, FirstLoadStartsAConversation) {
    EditorSession s = load();
    EXPECT_TRUE(std::regex_match(s.sessionId, std::regex("session-[0-9]{19}"))) << s.sessionId;
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(current_id(), s.sessionId);
    EXPECT_EQ(names_in(sessions()), std::vector<std::string>{"meta.json"});
    std::string meta = test::read_file(sessions() / "meta.json");
    EXPECT_TRUE(std::regex_match(meta, std::regex("\\{\n  \"currentSessionId\": \"session-[0-9]{19}\",\n"
                                                  "  \"updatedAt\": [0-9]+\n\\}")))
        << meta;
    EXPECT_EQ(load().sessionId, s.sessionId);
}

TEST_F(SessionTest, UnusableIndexStartsANewConversation) {
    fs::create_directories(sessions() / "old");
    write_file(sessions() / "old" / "segment-00000.json", "kept");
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
    write_file(folder / "segment-x.json", "not json either");
    ASSERT_TRUE(editor::save_editor_session(app, "s1", {}));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Segment-00005.json", "notes.txt", "segment-00005.JSON"}));
    EXPECT_TRUE(load().messages.empty());
}

TEST_F(SessionTest, RefusedIdsChangeNothing) {
    ASSERT_TRUE(editor::save_editor_session(app, "keep", conversation(2)));
    std::string meta = test::read_file(sessions() / "meta.json");
    auto before = names_in(sessions());
    for (const char* id : {"../etc", "a b", "", "a.b", "a/b", "名字"}) {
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
    EXPECT_EQ(load().messages.size(), 4u);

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
    EXPECT_EQ(loaded.value["messages"], messages);
    EXPECT_TRUE(loaded.text.starts_with(R"({"sessionId":"round","messages":[{"id":"user-0","role":"user",)"));

    Answer rejected = call("save_editor_session", {{"sessionId", "round"}, {"messages", nullptr}});
    EXPECT_TRUE(rejected.error().starts_with("invalid args `messages` for command `save_editor_session`")) << rejected.text;
}

// A save killed at any point leaves a conversation that loads, and the next save leaves no
// temporary file behind.
TEST_F(SessionTest, SaveKilledAtRandomPointsStillLoads) {
    auto long_one = conversation(250);
    auto short_one = conversation(120);
    ASSERT_TRUE(editor::save_editor_session(app, "crash", long_one));
    std::mt19937 random(12345);
    for (int trial = 0; trial < 20; ++trial) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)editor::save_editor_session(app, "crash", i % 2 ? long_one : short_one);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 40000)(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        auto loaded = editor::load_editor_session(app);
        ASSERT_TRUE(loaded) << "trial " << trial << ": " << loaded.error();
        EXPECT_EQ(loaded->sessionId, "crash");
        EXPECT_GE(loaded->messages.size(), short_one.size()) << "trial " << trial;
    }
    ASSERT_TRUE(editor::save_editor_session(app, "crash", short_one));
    EXPECT_EQ(names_in(sessions() / "crash"), (std::vector<std::string>{"segment-00000.json", "segment-00001.json"}));
    EXPECT_EQ(load().messages, short_one);
}

// What a load gives, told apart by whole conversations.
class WholeSaveTest : public SessionTest {
protected:
    const std::vector<EditorSessionMessage> old_one = conversation(500);
    const std::vector<EditorSessionMessage> new_one = conversation(320);

    // "old", "new", or a description of what is neither.
    std::string outcome(const std::string& old_id, const std::string& new_id) {
        auto loaded = editor::load_editor_session(app);
        if (!loaded) return "failed: " + loaded.error();
        if (loaded->sessionId == old_id && loaded->messages == old_one) return "old";
        if (loaded->sessionId == new_id && loaded->messages == new_one) return "new";
        return loaded->sessionId + " with " + std::to_string(loaded->messages.size()) + " messages";
    }

    // Saves in a child process, which ends with 0 when the save succeeded.
    pid_t save_in_child(const std::string& id, const std::vector<EditorSessionMessage>& messages) {
        pid_t child = fork();
        if (child == 0) _exit(editor::save_editor_session(app, id, messages) ? 0 : 1);
        return child;
    }

    static int exit_code(pid_t child) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Kills saves of the new conversation at random points; gives how often each outcome came.
    std::map<std::string, int> kill_saves(const std::string& old_id, const std::string& new_id, int trials) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(editor::save_editor_session(app, "measure", new_one));
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        std::mt19937 random(2024);
        std::map<std::string, int> outcomes;
        for (int trial = 0; trial < trials; ++trial) {
            if (new_id != old_id) fs::remove_all(sessions() / new_id);
            EXPECT_TRUE(editor::save_editor_session(app, old_id, old_one));
            pid_t child = save_in_child(new_id, new_one);
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<int64_t>(0, took.count() * 3 / 2)(random)));
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ++outcomes[outcome(old_id, new_id)];
        }
        return outcomes;
    }

    void expect_whole(const std::map<std::string, int>& outcomes, int trials) {
        std::string seen;
        for (auto& [what, count] : outcomes) seen += what + ": " + std::to_string(count) + "; ";
        std::printf("%d kills: %s\n", trials, seen.c_str());
        for (auto& [what, count] : outcomes) EXPECT_TRUE(what == "old" || what == "new") << seen;
    }
};

TEST_F(WholeSaveTest, ASaveKilledAnywhereLeavesOneWholeConversation) {
    constexpr int kTrials = 50;
    expect_whole(kill_saves("talk", "talk", kTrials), kTrials);
    // The next save removes what the killed ones left.
    ASSERT_TRUE(editor::save_editor_session(app, "talk", new_one));
    EXPECT_EQ(names_in(sessions()), (std::vector<std::string>{".lock", "measure", "meta.json", "talk"}));
    EXPECT_EQ(names_in(sessions() / "talk").size(), 4u);
}

TEST_F(WholeSaveTest, AKilledSaveUnderANewIdLeavesTheOldConversationCurrent) {
    constexpr int kTrials = 20;
    expect_whole(kill_saves("before", "after", kTrials), kTrials);
}

TEST_F(WholeSaveTest, OverlappingSavesAndLoadsSeeOneWholeConversation) {
    constexpr int kTrials = 20;
    for (int trial = 0; trial < kTrials; ++trial) {
        ASSERT_TRUE(editor::save_editor_session(app, "talk", old_one));
        const std::string other = trial % 2 ? "talk" : "other";
        // A loader that counts the loads that are neither conversation whole.
        pid_t loader = fork();
        if (loader == 0) {
            int bad = 0;
            for (int i = 0; i < 30; ++i) {
                std::string what = outcome("talk", other);
                if (what != "old" && what != "new") ++bad;
            }
            _exit(std::min(bad, 100));
        }
        pid_t first = save_in_child(other, new_one);
        pid_t second = save_in_child("talk", old_one);
        EXPECT_EQ(exit_code(first), 0) << "trial " << trial;
        EXPECT_EQ(exit_code(second), 0) << "trial " << trial;
        EXPECT_EQ(exit_code(loader), 0) << "trial " << trial;
        std::string what = outcome("talk", other);
        EXPECT_TRUE(what == "old" || what == "new" || what == "talk with 640 messages") << "trial " << trial << ": " << what;
    }
}

TEST_F(WholeSaveTest, OtherEntriesOfTheFolderSurviveASave) {
    ASSERT_TRUE(editor::save_editor_session(app, "talk", conversation(3)));
    fs::path folder = sessions() / "talk";
    write_file(folder / "notes" / "inner.txt", "kept");
    write_file(folder / "notes.txt", "kept too");
    // Left by a save of the earlier kind, killed: neither read nor kept.
    write_file(folder / ".segment-00000.json.tmp-AbC123", "half");
    write_file(sessions() / ".meta.json.tmp-XyZ789", "half");
    ASSERT_TRUE(editor::save_editor_session(app, "talk", conversation(2)));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"notes", "notes.txt", "segment-00000.json"}));
    EXPECT_EQ(test::read_file(folder / "notes" / "inner.txt"), "kept");
    EXPECT_EQ(names_in(sessions()), (std::vector<std::string>{".lock", "meta.json", "talk"}));
    EXPECT_EQ(load().messages.size(), 4u);

    // A save killed before its swap left its new folder: the segments and the files the live
    // folder holds too go with it.
    const fs::path staged = sessions() / ".talk.save-BBBBBB";
    write_file(staged / "segment-00000.json", "new");
    fs::create_hard_link(folder / "notes.txt", staged / "notes.txt");
    ASSERT_TRUE(editor::save_editor_session(app, "talk", conversation(2)));
    EXPECT_EQ(names_in(sessions()), (std::vector<std::string>{".lock", "meta.json", "talk"}));
    EXPECT_EQ(test::read_file(folder / "notes.txt"), "kept too");

    // A save killed after the swap, before it moved the folder over: what only the old folder
    // holds stays there, where it is. Nothing is ever moved out of a leftover (it might not be
    // the store's), and nothing but what a save put there is removed from it.
    const fs::path retired = sessions() / ".talk.save-AAAAAA";
    fs::create_directories(retired);
    fs::rename(folder / "notes", retired / "notes");
    fs::create_hard_link(folder / "notes.txt", retired / "notes.txt");
    write_file(retired / "segment-00000.json", "old");
    ASSERT_TRUE(editor::save_editor_session(app, "talk", conversation(1)));
    EXPECT_EQ(names_in(retired), std::vector<std::string>{"notes"});
    EXPECT_EQ(test::read_file(retired / "notes" / "inner.txt"), "kept");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"notes.txt", "segment-00000.json"}));
    EXPECT_EQ(load().messages.size(), 2u);
}

// A FIFO has no writer and /dev/zero, behind a link, has no end: a load must answer at once all
// the same, and a huge segment fails by its size before anything of it is read.
TEST_F(SessionTest, StoredFilesThatAreNotPlainFilesFailAtOnce) {
    ASSERT_TRUE(editor::save_editor_session(app, "s", conversation(2)));
    const fs::path meta = sessions() / "meta.json";
    const fs::path segment = sessions() / "s" / "segment-00000.json";
    const std::string kept_meta = test::read_file(meta);
    struct Case {
        std::string what;
        fs::path place;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    auto huge = [](const fs::path& p) {
        std::ofstream(p) << "{";
        fs::resize_file(p, 2ull << 30);
    };
    const std::string too_large = "the file has more than " + std::to_string(editor::kMaxEditorSessionFileBytes) + " bytes";
    const Case cases[] = {
        {"FIFO as meta.json", meta, fifo, "Failed to read editor session metadata: not a regular file"},
        {"link to /dev/zero as meta.json", meta, zero, "Failed to read editor session metadata: a symbolic link"},
        {"FIFO as a segment", segment, fifo, "Failed to read editor session segment: not a regular file"},
        {"link to /dev/zero as a segment", segment, zero, "Failed to read editor session segment: a symbolic link"},
        {"2 GB segment", segment, huge, "Failed to read editor session segment: " + too_large},
        {"2 GB meta.json", meta, huge, "Failed to read editor session metadata: " + too_large},
    };
    for (const Case& c : cases) {
        std::string kept = test::read_file(c.place);
        fs::remove(c.place);
        c.make(c.place);
        auto started = std::chrono::steady_clock::now();
        auto loaded = zelvora::testing::answer_within(std::chrono::seconds(5), [&] { return editor::load_editor_session(app); });
        if (!loaded) {
            // Let the stuck reader go before failing.
            ::close(::open(c.place.c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << c.what << ": no answer";
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.what;
        ASSERT_FALSE(*loaded) << c.what;
        EXPECT_EQ(loaded->error(), c.error) << c.what;
        fs::remove(c.place);
        write_file(c.place, kept);
    }
    EXPECT_EQ(test::read_file(meta), kept_meta);
    EXPECT_EQ(load().messages.size(), 4u);
}

// Something other than what the store keeps, planted under each of its names: a link into a
// folder outside the store, a FIFO, a folder, a device. A load and a save each answer at once,
// with the failure text where the store cannot be used, and nothing outside the store is read,
// moved or removed.
class PlantedEntryTest : public SessionTest {
protected:
    fs::path outside() { return dir / "Documents"; }

    // Everything under the outside folder, with the size of each file.
    std::map<std::string, std::string> outside_tree() {
        std::map<std::string, std::string> tree;
        for (auto& e : fs::recursive_directory_iterator(outside()))
            tree[fs::relative(e.path(), outside()).string()] =
                e.is_regular_file() ? std::to_string(test::read_file(e.path()).size()) + " bytes" : "folder";
        return tree;
    }

    void SetUp() override {
        SessionTest::SetUp();
        // What the store would take for its own, were a link followed: a conversation "s" of one
        // user message.
        write_file(outside() / "meta.json", R"({"currentSessionId":"s","updatedAt":1})");
        write_file(outside() / "segment-00000.json", serialize_editor_session_segment({"s", 0, {message("user", 7)}, 1, 1}));
        write_file(outside() / "letters" / "letter.txt", "private");
    }
};

TEST_F(PlantedEntryTest, PlantedEntriesAnswerAtOnceAndStayInside) {
    const fs::path probe = dir / "device-probe";
    const bool devices = ::mknod(probe.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    // A container may refuse to make device nodes even to root: the device rows are left out then.
    if (!devices) std::printf("mknod refused (%s): no device rows\n", std::strerror(errno));
    fs::remove(probe);

    enum Kind { Link, Fifo, Folder, Device };
    struct Case {
        std::string place;  // in the store
        Kind kind;
        std::string load, save;  // "ok" or the failure text
    };
    const std::string meta_failure = "Failed to read editor session metadata: ";
    const std::string lock_failure = "Failed to create editor session directory: ";
    const Case cases[] = {
        {".lock", Link, meta_failure + "a symbolic link", lock_failure + "a symbolic link"},
        {".lock", Fifo, meta_failure + "not a regular file", lock_failure + "not a regular file"},
        {".lock", Folder, meta_failure + "Is a directory", lock_failure + "Is a directory"},
        {".lock", Device, meta_failure + "not a regular file", lock_failure + "not a regular file"},
        // A save writes "meta.json" anew, replacing the entry itself.
        {"meta.json", Link, meta_failure + "a symbolic link", "ok"},
        {"meta.json", Fifo, meta_failure + "not a regular file", "ok"},
        {"meta.json", Folder, meta_failure + "Is a directory", "Failed to write editor session metadata: Is a directory"},
        {"meta.json", Device, meta_failure + "not a regular file", "ok"},
        // A leftover is only removed, as the entry it is.
        {".s.save-AbCdEf", Link, "ok", "ok"},
        {".s.save-AbCdEf", Fifo, "ok", "ok"},
        {".s.save-AbCdEf", Folder, "ok", "ok"},
        {".s.save-AbCdEf", Device, "ok", "ok"},
        {"s/segment-00000.json", Link, "Failed to read editor session segment: a symbolic link", "ok"},
        {"s/segment-00000.json", Fifo, "Failed to read editor session segment: not a regular file", "ok"},
        {"s/segment-00000.json", Folder, "Failed to read editor session segment: Is a directory", "ok"},
        {"s/segment-00000.json", Device, "Failed to read editor session segment: not a regular file", "ok"},
        {"s", Link, "Failed to read editor session directory: a symbolic link", lock_failure + "Not a directory"},
        {"s", Fifo, "Failed to read editor session directory: Not a directory", lock_failure + "Not a directory"},
        {"s", Device, "Failed to read editor session directory: Not a directory", lock_failure + "Not a directory"},
    };
    const auto outside_before = outside_tree();
    int case_number = 0;
    for (const Case& c : cases) {
        if (c.kind == Device && !devices) continue;
        // Each case in a store of its own, holding the conversation "s" of two user messages.
        app_data = dir / ("appdata-" + std::to_string(case_number++));
        app.set_app_data_dir(app_data.string());
        ASSERT_TRUE(editor::save_editor_session(app, "s", conversation(2)));
        const fs::path place = sessions() / c.place;
        fs::remove_all(place);
        switch (c.kind) {
            case Link:
                fs::create_symlink(c.place == "meta.json" || c.place.starts_with("s/") ? outside() / fs::path(c.place).filename()
                                                                                       : outside(),
                                   place);
                break;
            case Fifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); break;
            case Folder: write_file(place / "segment-00000.json", "{}"); break;
            case Device: ASSERT_EQ(::mknod(place.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); break;
        }
        const std::string what = c.place + " as " + std::array{"a link", "a FIFO", "a folder", "a device"}[c.kind];
        for (bool saving : {false, true}) {
            auto started = std::chrono::steady_clock::now();
            auto answer = zelvora::testing::answer_within(std::chrono::seconds(5), [&]() -> Status {
                if (saving) return editor::save_editor_session(app, "s", conversation(3));
                auto loaded = editor::load_editor_session(app);
                if (!loaded) return fail(loaded.error());
                return {};
            });
            if (!answer) {
                // Let a reader stuck on the FIFO go, and give it time to end, before failing.
                ::close(::open(place.c_str(), O_WRONLY | O_NONBLOCK));
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ADD_FAILURE() << what << (saving ? ", save" : ", load") << ": no answer";
                continue;
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << what;
            EXPECT_EQ(*answer ? std::string("ok") : answer->error(), saving ? c.save : c.load)
                << what << (saving ? ", save" : ", load");
        }
        EXPECT_EQ(outside_tree(), outside_before) << what;
        // A leftover is gone after the save, and a save that answered "ok" stored its messages.
        if (c.place.starts_with(".s.save-")) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << what;
        }
        if (c.save == "ok" && c.load == "ok") {
            EXPECT_EQ(load().messages, conversation(3)) << what;
        }
    }
}

// Once the new folder is swapped in, the save has taken effect: an old folder that cannot be
// removed then is no failure. A read-only one gets its owner's write permission back and goes at
// once; one that holds what its owner cannot remove stays, and the next save that can removes it.
// Run as nobody, since root may remove anything.
TEST_F(SessionTest, ASaveThatSwappedInSucceedsWhateverBecomesOfTheOldFolder) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::chown(app_data.c_str(), 65534, 65534), 0);
    // As nobody, saves three user messages, then `users`, and loads them; gives what went wrong.
    auto save_as_nobody = [&](int users, const std::function<void()>& between = [] {}) {
        return zelvora::testing::run_in_child(
            [&]() -> std::string {
                if (auto ok = editor::save_editor_session(app, "s", conversation(3)); !ok) return "first: " + ok.error();
                between();
                if (auto ok = editor::save_editor_session(app, "s", conversation(users)); !ok) return ok.error();
                auto loaded = editor::load_editor_session(app);
                if (!loaded) return "load: " + loaded.error();
                if (loaded->sessionId != "s" || loaded->messages != conversation(users)) return "load: another conversation";
                return "";
            },
            true, 20);
    };
    auto leftovers = [&] {
        auto names = names_in(sessions());
        std::erase_if(names, [](const std::string& n) { return !n.starts_with(".s.save-"); });
        return names;
    };

    EXPECT_EQ(save_as_nobody(2, [&] { fs::permissions(sessions() / "s", fs::perms::owner_read | fs::perms::owner_exec); }), "");
    EXPECT_TRUE(leftovers().empty());

    // Root's folder in the old one stays where it is, with the old folder, until root saves.
    write_file(sessions() / "s" / "segment-00009.json" / "inner.txt", "root's");
    EXPECT_EQ(save_as_nobody(1), "");
    ASSERT_EQ(leftovers().size(), 1u);
    EXPECT_EQ(test::read_file(sessions() / leftovers()[0] / "segment-00009.json" / "inner.txt"), "root's");
    ASSERT_TRUE(editor::save_editor_session(app, "s", conversation(1)));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(load().messages, conversation(1));
}
