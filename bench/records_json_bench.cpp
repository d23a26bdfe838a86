// The record writers on the sizes they meet: a full page of the library listing (the reply the
// page asks for most), a settings snapshot, a conversation segment of 100 messages in the pretty
// file form, and an archive entry holding a service answer with nested objects.
//
//   bench_records_json_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shared/records_json.h"

namespace {

using namespace zelvora;

// Builds items with falling timestamps, newest first, and needs at least one item because the
// cursor reads the last one.
ImagePage listing_page(int items) {
    ImagePage page;
    for (int i = 0; i < items; ++i) {
        // The quotes around coast must be escaped in JSON, so each path makes the writer do
        // escaping work, not just copying.
        std::string path = "/home/user/Pictures/2024/holiday \"coast\"/IMG_" + std::to_string(10000 + i) + ".jpg";
        // Every 30th item is a video, starting with the first: of 50 items, numbers 0 and 30 are
        // videos.
        page.items.push_back({path, "/home/user/.local/share/zelvora/thumbnails/" + std::to_string(i) + ".webp",
                              i % 30 == 0 ? "video" : "image", 4032, 3024, 1700000000 - i, 3500000 + i});
    }
    // The cursor repeats the last item's timestamp and path. With 50 items the last has i = 49, so
    // both timestamps are 1699999951.
    page.nextCursor = ImageCursor{1700000000 - items + 1, page.items.back().path};
    return page;
}

// The page is built before the loop, so the timing covers serialization and not the setup. Output
// sizes are summed over all iterations, which lets the library report throughput as well as time.
void BM_ListingPage(benchmark::State& state) {
    ImagePage page = listing_page(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = serialize_image_page(page);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// Each argument arrives as state.range(0) and becomes the item count, so comparing the two shows
// how cost grows with page length.
BENCHMARK(BM_ListingPage)->Arg(50)->Arg(500);

void BM_SettingsSnapshot(benchmark::State& state) {
    SettingsSnapshot s;
    s.platform = "windows";
    s.paths = {"/home/user/Pictures", "/home/user/Videos", "/mnt/photos/archive"};
    s.imageCount = 123456;
    s.dbPath = "/home/user/.local/share/zelvora/zelvora.sqlite3";
    s.generatedContentDir = "/home/user/.local/share/zelvora/generated-content";
    s.appVersion = "0.2.2";
    s.thumbnailDir = "/home/user/.local/share/zelvora/thumbnails";
    s.zelvoraMode = "gap";
    s.zelvoraTheme = "black";
    s.minColumnWidth = 280;
    s.windowsCloseBehavior = "ask";
    for (auto _ : state) benchmark::DoNotOptimize(serialize_settings_snapshot(s));
}
BENCHMARK(BM_SettingsSnapshot);

void BM_SegmentFile(benchmark::State& state) {
    EditorSessionSegment segment{"session-1700000000000000000", 0, {}, 1700000000, 1700000100};
    for (int i = 0; i < 100; ++i) {
        EditorSessionMessage m{"msg-" + std::to_string(i), i % 2 ? "assistant" : "user",
                               "Make the sky a little warmer and keep the faces as they are.\nThanks!", {}};
        // Even messages are the user's and carry two attachments and image settings; odd ones are
        // plain assistant text. The writer thus meets 50 messages of each shape.
        if (i % 2 == 0) {
            m.attachments = {{"/home/user/Pictures/IMG_1.jpg", "IMG_1.jpg"}, {"/home/user/Pictures/IMG_2.jpg", "IMG_2.jpg"}};
            m.aspectRatio = "16:9";
            m.resolution = "2k";
            m.imageCount = 2;
        }
        segment.messages.push_back(std::move(m));
    }
    for (auto _ : state) benchmark::DoNotOptimize(serialize_editor_session_segment(segment));
}
BENCHMARK(BM_SegmentFile);

void BM_ArchiveEntryFile(benchmark::State& state) {
    XaiEditArchiveEntry entry;
    entry.sourcePath = "/home/user/Pictures/IMG_1.jpg";
    entry.sourceLabel = "IMG_1.jpg";
    entry.prompt = "Make the sky a little warmer";
    entry.imageCount = 4;
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        // nlohmann::json reads a braced list of pairs that start with strings as an object, so
        // size becomes an object nested inside each array element.
        data.push_back({{"url", "https://images.example/" + std::to_string(i) + ".png"},
                        {"revised_prompt", "A warmer sky over the coast, faces unchanged"},
                        {"size", {{"width", 2048}, {"height", 1152}}}});
        entry.outputPaths.push_back("/home/user/.local/share/zelvora/generated-content/" + std::to_string(i) + ".png");
    }
    // front() needs a non-empty list, so this has to follow the loop that fills outputPaths.
    entry.outputPath = entry.outputPaths.front();
    entry.response = {{"created", 1700000000}, {"data", data}, {"usage", {{"cost", 0.07}, {"images", 4}}}};
    entry.createdAt = 1700000000;
    for (auto _ : state) benchmark::DoNotOptimize(serialize_xai_edit_archive_entry(entry));
}
BENCHMARK(BM_ArchiveEntryFile);

}  // namespace

BENCHMARK_MAIN();
