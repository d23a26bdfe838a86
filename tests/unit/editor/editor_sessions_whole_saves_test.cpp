#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor_sessions.h"
#include "support/child.h"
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
