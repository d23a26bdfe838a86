// A FakeApp over a temporary application-data folder, with calls through the route of a page's
// calls to the real command table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/configuration.h"
#include "support/fake_app.h"
#include "support/page_route.h"
#include "support/temp_dir.h"
#include "storage/config_store.h"

namespace zelvora::test {

struct Answer {
    bool ok = false;
    nlohmann::json value;
    std::string text;  // the compact JSON answer
    std::string error() const { return ok || !value.is_string() ? std::string() : value.get<std::string>(); }
};

class CommandTest : public ::testing::Test {
protected:
    CommandTest() : app(make_context()) {}

    static shell::AppContext make_context() { return app::build_app_context({}, {}); }

    void SetUp() override {
        std::filesystem::create_directories(dir / "appdata");
        app.set_app_data_dir((dir / "appdata").string());
    }

    // Runs one call as a page makes it, acting as the main thread until it is answered.
    Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                shell::WindowPtr window = nullptr) {
        auto fake = shell::make_call(name, std::move(args), std::move(window));
        EXPECT_TRUE(deliver_to_commands(app, fake.invoke)) << name;
        fake.invoke.responder.reset();
        EXPECT_TRUE(app.run_until([&] { return fake.outcome->answered(); }, std::chrono::seconds(20))) << name;
        Answer a;
        a.ok = fake.outcome->ok;
        a.text = fake.outcome->text;
        a.value = fake.outcome->value();
        return a;
    }

    void store(std::string_view key, std::string_view value) {
        auto db = storage::open_database(app);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(storage::write_config(*db, key, value));
    }

    std::optional<std::string> stored(std::string_view key) {
        auto db = storage::open_database(app);
        if (!db) return std::nullopt;
        auto v = storage::read_stored_config(*db, key);
        return v ? *v : std::nullopt;
    }

    static void write_file(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // A sparse file of `size` bytes that starts with `head`: a large image that costs no disk.
    static void write_sparse_file(const std::filesystem::path& p, const std::string& head, uint64_t size) {
        write_file(p, head);
        std::filesystem::resize_file(p, size);
    }

    ::zelvora::testing::TempDir tmp_{"zelvora-cmd"};
    const std::filesystem::path dir = tmp_;
    shell::FakeApp app;
};

// The first bytes of a PNG, a GIF and a JPEG: enough for the signature test.
inline const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
inline const std::string kGifBytes = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";

}  // namespace zelvora::test
