#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "editor/editor_sessions.h"
#include "support/answer_within.h"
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
