/*
 * Checks how an edit entry becomes one pretty-printed JSON file in "xai-edit-archives" under the
 * test app's data folder. A test hands the entry to editor::archive_xai_edit or sends it as JSON
 * through the command call, then looks for the file by its expected name, so naming and content
 * are tested together. The name joins the stem of the source path and createdAt, so a test that
 * needs a separate file picks another time. Answers nested too deeply are stopped before that, by
 * parse_json.
 */
#include <sys/stat.h>

#include "editor/edit_archive.h"
#include "shared/json_parse.h"
#include "files.h"
#include "support/command_test.h"

using namespace zelvora;
using test::Answer;
using test::CommandTest;
namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(CommandTest, ArchiveRecordTextAndNames) {
    // The response is parsed with "data" before "created", but json keeps object keys sorted, so
    // the file lists created, data, empty, list. The record's own keys are not sorted: they keep
    // the order expected below.
    XaiEditArchiveEntry entry{"/photos/cat.jpg", "cat.jpg", "夜景 \"a\\b\"", "16:9", std::nullopt, 2,
                              "/out/cat-xai-1.webp", {"/out/cat-xai-1.webp", "/out/cat-xai-1.png"},
                              json::parse(R"({"data":[{"url":"u"}],"created":1,"empty":{},"list":[]})"), 1000};
    ASSERT_TRUE(editor::archive_xai_edit(app, entry));
    fs::path folder = dir / "appdata" / "xai-edit-archives";
    EXPECT_EQ(test::read_file(folder / "cat-1000.json"),
              "{\n"
              "  \"sourcePath\": \"/photos/cat.jpg\",\n"
              "  \"sourceLabel\": \"cat.jpg\",\n"
              "  \"prompt\": \"夜景 \\\"a\\\\b\\\"\",\n"
              "  \"aspectRatio\": \"16:9\",\n"
              "  \"resolution\": null,\n"
              "  \"imageCount\": 2,\n"
              "  \"outputPath\": \"/out/cat-xai-1.webp\",\n"
              "  \"outputPaths\": [\n"
              "    \"/out/cat-xai-1.webp\",\n"
              "    \"/out/cat-xai-1.png\"\n"
              "  ],\n"
              "  \"response\": {\n"
              "    \"created\": 1,\n"
              "    \"data\": [\n"
              "      {\n"
              "        \"url\": \"u\"\n"
              "      }\n"
              "    ],\n"
              "    \"empty\": {},\n"
              "    \"list\": []\n"
              "  },\n"
              "  \"createdAt\": 1000\n"
              "}");

    // The same stem and time again: never replaced, the next free name.
    entry.prompt = "second";
    ASSERT_TRUE(editor::archive_xai_edit(app, entry));
    EXPECT_NE(test::read_file(folder / "cat-1000-1.json").find("\"second\""), std::string::npos);
    EXPECT_NE(test::read_file(folder / "cat-1000.json").find("夜景"), std::string::npos);

    // An empty source path falls back to "image". A leading dot belongs to the stem, and only the
    // last extension is dropped: "/x/a.b.png" at -3 gives "a.b", a hyphen and "-3", hence
    // "a.b--3.json".
    struct { const char* source; int64_t at; const char* name; } names[] = {
        {"", 5, "image-5.json"}, {"/photos/.cover", 7, ".cover-7.json"}, {"/x/a.b.png", -3, "a.b--3.json"}};
    for (auto& n : names) {
        XaiEditArchiveEntry e{n.source, "l", "p", std::nullopt, std::nullopt, 1, std::nullopt, {}, nullptr, n.at};
        ASSERT_TRUE(editor::archive_xai_edit(app, e));
        std::string text = test::read_file(folder / n.name);
        EXPECT_NE(text.find("\"outputPath\": null,\n  \"outputPaths\": [],\n  \"response\": null,"), std::string::npos)
            << text;
    }
}

// The pretty form indents each level by two more blanks, so a record grows with the depth of its
// answer; the depth limit keeps that to a bounded factor of the answer's size.
TEST_F(CommandTest, ArchiveOfTheDeepestAnswerStaysSmall) {
    const std::string head = R"({"data":[{"b64_json":"QUJD"}],"deep":[)";
    // Within the answer object and "deep", a chain of arrays reaches the limit exactly.
    const std::string chain = std::string(kMaxJsonDepth - 2, '[') + std::string(kMaxJsonDepth - 2, ']');
    struct Case {
        const char* name;
        // With a limit of 256 levels a chain has 508 characters, 509 with its comma, so 40,960 /
        // 509 gives 80 chains.
        size_t chains;
    } cases[] = {{"one chain", 1}, {"40 KB of chains", (40u << 10) / (chain.size() + 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = head;
        for (size_t i = 0; i < c.chains; ++i) answer += (i ? "," : "") + chain;
        answer += "]}";
        auto response = parse_json(answer);
        ASSERT_TRUE(response) << response.error();
        // The number of chains doubles as createdAt, which gives each case its own file:
        // "deep-1.json" and "deep-80.json".
        XaiEditArchiveEntry entry{"/p/deep.png", "deep.png", "p", std::nullopt, std::nullopt, 1, std::nullopt, {},
                                  std::move(*response), static_cast<int64_t>(c.chains)};
        ASSERT_TRUE(editor::archive_xai_edit(app, std::move(entry)));
        auto size = fs::file_size(dir / "appdata" / "xai-edit-archives" / ("deep-" + std::to_string(c.chains) + ".json"));
        // A line for each bracket, indented at most two blanks a level.
        EXPECT_LE(size, 1024 + answer.size() * (2 * kMaxJsonDepth + 4)) << size;
        // For one chain this is the tighter bound: the answer has 548 characters, so the general
        // formula would still allow about 283,000 bytes.
        if (c.chains == 1) {
            EXPECT_LT(size, 256u << 10);
        }
    }
    // The 40 KB answer nested 20,000 deep, which wrote 800 MB, is refused by the reader.
    std::string deep = head + std::string(20000, '[') + std::string(20000, ']') + "]}";
    EXPECT_EQ(parse_json(deep).error(), json_too_deep_text());
}

TEST_F(CommandTest, ArchiveCommandReadsTheEntryStrictly) {
    // The optional aspectRatio, resolution and outputPath are left out and the entry is still
    // accepted. The response is given as null because that key has to be present, as the loop
    // below shows.
    json entry = {{"sourcePath", "/p/dog.png"}, {"sourceLabel", "dog.png"}, {"prompt", "p"},
                  {"imageCount", 1},            {"outputPaths", json::array()}, {"response", nullptr},
                  {"createdAt", 42}};
    Answer ok = call("archive_xai_edit", {{"entry", entry}});
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.text, "null");
    EXPECT_TRUE(fs::exists(dir / "appdata" / "xai-edit-archives" / "dog-42.json"));

    for (const char* drop : {"response", "imageCount"}) {
        json broken = entry;
        broken.erase(drop);
        // A time of its own keeps the check for "dog-43.json" apart from "dog-42.json", which the
        // accepted call has already written.
        broken["createdAt"] = 43;
        Answer a = call("archive_xai_edit", {{"entry", broken}});
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.error().starts_with("invalid args `entry` for command `archive_xai_edit`: ")) << a.error();
        EXPECT_FALSE(fs::exists(dir / "appdata" / "xai-edit-archives" / "dog-43.json"));
    }
}

TEST_F(CommandTest, ArchiveFolderThatCannotBeMade) {
    // A plain file holds the folder's name, so creating the directory fails and the error must
    // name that step.
    write_file(dir / "appdata" / "xai-edit-archives", "a file in the way");
    XaiEditArchiveEntry e{"/a.png", "a.png", "p", std::nullopt, std::nullopt, 1, std::nullopt, {}, nullptr, 1};
    auto r = editor::archive_xai_edit(app, e);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to create archive directory: ")) << r.error();
}
