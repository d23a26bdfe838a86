/*
 * Checks the sizes the probe reads from video files, using clips made by ffmpeg and files
 * assembled box by box. The tests on real clips get a path from cached_fixture, stop if it is
 * empty, and compare the probe's answer with the size the clip should be shown at. The hand-built
 * files reach layouts such as a movie box past 4 GiB, and there the counters of probe_read_stats,
 * shared state that is reset just before the read, bound how many bytes the probe may take. The
 * last tests pin the errors for input that holds no picture or cannot be opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media_probe_bytes.h"
#include "support/media_bytes.h"
#include "library/image_format.h"
#include "library/media_probe.h"
#include "library/media_parsers.h"

namespace zelvora::library {
namespace {

using testing::TempDir;
using testing::write_file;
using Bytes = std::vector<uint8_t>;

using testing::box;
using testing::put_be32;
using testing::put_be64;
using testing::put_text;
using testing::tkhd;
using testing::trak;

// ---- real videos ----------------------------------------------------------------------------------

struct VideoCase {
    std::string name;
    std::string codec;
    // Passed to make_video next to codec. The split between the two is loose: with-sound.ogv puts
    // a second input in codec, and the encoders and stream maps here.
    std::string extra;
    int width, height;
    double seconds = 0.2;
};

// The callback writes the clip to the path it is handed. Callers treat an empty result as a clip
// that could not be made.
std::string make_cached_video(const VideoCase& c) {
    return testing::cached_fixture(c.name, [&](const std::string& path) {
        return testing::make_video(path, c.width, c.height, c.codec, c.extra, c.seconds);
    });
}

TEST(VideoProbe, RealFilesOfEveryContainer) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    const std::string noise = ",noise=alls=100:allf=t";
    // No two cases share a size, so dimensions taken from the wrong clip cannot pass. The first
    // two differ in layout as well: faststart moves the movie box ahead of the media data, while
    // without it the box comes last.
    std::vector<VideoCase> cases = {
        {"moov-last.mp4", "-c:v libx264 -preset ultrafast", "", 160, 120},
        {"moov-first.mp4", "-c:v libx264 -preset ultrafast", "-movflags +faststart", 162, 122},
        {"clip.mov", "-c:v mpeg4", "", 164, 124},
        {"clip.m4v", "-c:v libx264 -preset ultrafast", "", 166, 126},
        {"small.webm", "-c:v libvpx -deadline realtime", "", 168, 128},
        {"small.mkv", "-c:v mpeg4", "", 170, 130},
        {"clip.avi", "-c:v mpeg4", "", 172, 132},
        {"clip.ogv", "-c:v libtheora", "", 174, 134},
        // The sound stream's opening page comes first.
        {"with-sound.ogv", "-f lavfi -i sine=d=0.2", "-c:v libtheora -c:a libvorbis -map 1:a -map 0:v", 176, 136},
    };
    for (const auto& c : cases) {
        std::string path = make_cached_video(c);
        ASSERT_FALSE(path.empty()) << c.name;
        auto dims = read_media_dimensions(path, MediaType::Video);
        ASSERT_TRUE(dims) << dims.error();
        EXPECT_EQ(*dims, (Dimensions{uint32_t(c.width), uint32_t(c.height)})) << c.name;
    }
}

TEST(VideoProbe, TrackMatrixWrittenByFfmpeg) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    std::string source = make_cached_video({"rotate-source.mp4", "-c:v libx264 -preset ultrafast", "", 320, 180});
    ASSERT_FALSE(source.empty());
    struct Case {
        std::string name;
        std::string options;  // of the remux; ffmpeg writes the rotation as the track's matrix
        Dimensions size;
    } cases[] = {
        {"rotate-90.mp4", "-metadata:s:v:0 rotate=90", {180, 320}},
        {"rotate-270.mov", "-metadata:s:v:0 rotate=270", {180, 320}},
        {"rotate-90-first.m4v", "-metadata:s:v:0 rotate=90 -movflags +faststart", {180, 320}},
        {"rotate-180.mp4", "-metadata:s:v:0 rotate=180", {320, 180}},
        {"plain.mov", "", {320, 180}},
    };
    for (const auto& c : cases) {
        std::string path = testing::cached_fixture(c.name, [&](const std::string& out) {
            // The stream is copied, not encoded again, so its coded size stays 320x180. A quarter
            // turn can therefore give 180x320 only if the probe applies the matrix, while the half
            // turn must leave the size as it is.
            return testing::ffmpeg("-i '" + source + "' -c copy " + c.options + " '" + out + "'");
        });
        ASSERT_FALSE(path.empty()) << c.name;
        EXPECT_EQ(read_media_dimensions(path, MediaType::Video), c.size) << c.name;
    }
}

TEST(VideoProbe, MatroskaAndWebMLongerThanTheHead) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    // Noise keeps the encoders from compressing the clips below the 4 MiB head.
    struct Case {
        std::string name;
        std::string args;
        int width, height;
    } cases[] = {
        {"large.mkv",
         "-f lavfi -i testsrc=s=480x360:d=1,noise=alls=100:allf=t -c:v mjpeg -q:v 1", 480, 360},
        {"large.webm",
         "-f lavfi -i testsrc=s=320x240:d=2.4,noise=alls=100:allf=t -c:v libvpx -deadline realtime "
         "-cpu-used 16 -qmin 0 -qmax 0 -b:v 500M",
         320, 240},
    };
    for (const auto& c : cases) {
        std::string path = testing::cached_fixture(
            c.name, [&](const std::string& out) { return testing::ffmpeg(c.args + " '" + out + "'"); });
        ASSERT_FALSE(path.empty()) << c.name;
        // Guards the premise of the test: a clip that fitted in the head would pass without
        // showing anything about longer files.
        ASSERT_GT(std::filesystem::file_size(path), kVideoHeadBytes) << c.name;
        auto dims = read_video_dimensions(path);
        ASSERT_TRUE(dims) << dims.error();
        EXPECT_EQ(*dims, (Dimensions{uint32_t(c.width), uint32_t(c.height)})) << c.name;
    }
}

// The size ffprobe says a clip is shown at: the coded width times the sample aspect, the coded
// height, and the two swapped by a quarter turn.
std::optional<Dimensions> ffprobe_display_size(const std::string& path) {
    // With nw=1 ffprobe leaves out the section wrappers and prints plain key=value lines, which
    // the loop below matches one at a time.
    std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                          "stream=width,height,sample_aspect_ratio:stream_side_data=rotation -of default=nw=1 '" +
                          path + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return std::nullopt;
    // A ratio of 1:1 and a rotation of 0 stand when ffprobe prints no such line. Width and height
    // start at 0 so that their absence can be told from a real size.
    uint64_t width = 0, height = 0, sar_num = 1, sar_den = 1;
    long rotation = 0;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        // Each line is tried against all four patterns. A pattern that does not match leaves its
        // variables alone, so the order in which ffprobe prints the fields does not matter.
        std::sscanf(line, "width=%lu", &width);
        std::sscanf(line, "height=%lu", &height);
        std::sscanf(line, "sample_aspect_ratio=%lu:%lu", &sar_num, &sar_den);
        std::sscanf(line, "rotation=%ld", &rotation);
    }
    // The status must be collected even when the output looked complete, since pclose also reaps
    // the child. A failed command or a missing width or height gives no size.
    if (::pclose(out) != 0 || width == 0 || height == 0) return std::nullopt;
    if (sar_num == 0 || sar_den == 0) sar_num = sar_den = 1;  // "0:1": not given
    // Adding half the denominator rounds to the nearest pixel instead of down. A width of 96 at
    // 4:3 gives (384 + 1) / 3 = 128, and at 1:2 it gives (96 + 1) / 2 = 48.
    Dimensions shown{static_cast<uint32_t>((width * sar_num + sar_den / 2) / sar_den), static_cast<uint32_t>(height)};
    // Turns of 90, -90 and 270 degrees leave a remainder of 90 and swap the sides; 0 and 180 do
    // not. The swap comes after the aspect is applied, so a clip shown at 192x54 becomes 54x192.
    if (std::labs(rotation) % 180 == 90) std::swap(shown.width, shown.height);
    return shown;
}

// Clips whose pixels are not square are stored at the size they are shown at, in every
// container, as ffprobe tells it; clips of square pixels keep their coded size.
TEST(VideoProbe, SampleAspectGivesTheDisplayedSize) {
    ZELVORA_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    struct Case {
        std::string name;
        std::string codec;
        std::string filter;   // after the test pattern
        std::string options;  // of the output
        Dimensions shown;     // what ffprobe is expected to say as well
        // The source has to stand earlier in the table, because its path is looked up among the
        // clips already made.
        std::string from;     // a clip of an earlier case, copied with the options instead
    } cases[] = {
        {"square.mp4", h264, "", "", {96, 54}},
        {"wide.mp4", h264, ",setsar=2", "", {192, 54}},
        {"wide.m4v", h264, ",setsar=2", "", {192, 54}},
        {"square.mov", h264, "", "", {96, 54}},
        {"wide.mov", h264, ",setsar=2", "", {192, 54}},
        {"narrow.mov", "-c:v mpeg4", ",setsar=1/2", "", {48, 54}},
        {"square.mkv", h264, "", "", {96, 54}},
        {"wide.mkv", h264, ",setsar=2", "", {192, 54}},
        {"four-thirds.mkv", "-c:v mpeg4", ",setsar=4/3", "", {128, 54}},
        {"wide.webm", "-c:v libvpx -deadline realtime", ",setsar=2", "", {192, 54}},
        // ffmpeg writes the rotation as the track's matrix when it copies a clip.
        {"wide-turned.mp4", "", "", "-metadata:s:v:0 rotate=90", {54, 192}, "wide.mp4"},
        {"wide-turned.mov", "", "", "-metadata:s:v:0 rotate=270", {54, 192}, "wide.mov"},
        {"wide-first.mov", h264, ",setsar=2", "-movflags +faststart", {192, 54}},
    };
    // Paths of the finished clips by case name, without the "aspect-" prefix their fixtures carry.
    std::map<std::string, std::string> made;
    for (const auto& c : cases) {
        std::string path = testing::cached_fixture("aspect-" + c.name, [&](const std::string& out) {
            std::string input = c.from.empty() ? "-f lavfi -i testsrc=s=96x54:d=0.2" + c.filter + " " + c.codec
                                               : "-i '" + made[c.from] + "' -c copy";
            return testing::ffmpeg(input + " " + c.options + " '" + out + "'");
        });
        ASSERT_FALSE(path.empty()) << c.name;
        made[c.name] = path;
        // Asking ffprobe first tells a badly made clip apart from a wrong answer of the probe, as
        // both are held to the same expected size.
        EXPECT_EQ(ffprobe_display_size(path), c.shown) << c.name << ": the fixture is not what it should be";
        EXPECT_EQ(read_media_dimensions(path, MediaType::Video), c.shown) << c.name;
    }
}

TEST(VideoProbe, MatroskaWithSegmentOfUnknownSize) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    std::string path = testing::cached_fixture("live.mkv", [](const std::string& out) {
        // ffmpeg cannot seek back in a pipe to fill in the Segment's size once it is known, so the
        // size stays undetermined. Writing straight to the file would lose that.
        return testing::run("{ ffmpeg -nostdin -v error -f lavfi -i testsrc=s=178x138:d=0.2 -c:v mpeg4 "
                            "-f matroska pipe:1 > '" + out + "'; }");
    });
    ASSERT_FALSE(path.empty());
    auto bytes = testing::read_bytes(path);
    const Bytes unknown_segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF};
    auto segment = std::search(bytes.begin(), bytes.end(), unknown_segment.begin(), unknown_segment.end());
    ASSERT_NE(segment, bytes.end()) << "the fixture should carry an undetermined Segment size";
    EXPECT_EQ(read_video_dimensions(path), (Dimensions{178, 138}));
}

TEST(VideoProbe, MovieBoxAfterAMultiGigabyteMediaBox) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    std::string source = make_cached_video({"sparse-source.mp4", "-c:v libx264 -preset ultrafast", "", 200, 150});
    ASSERT_FALSE(source.empty());
    auto bytes = testing::read_bytes(source);
    auto moov = parse_child_boxes(bytes, 0, bytes.size(), box_type("moov"));
    // ffmpeg writes an empty box after ftyp, so the listing never reaches the moov box.
    ASSERT_TRUE(moov.empty());
    auto found = std::search(bytes.begin(), bytes.end(), std::begin("moov"), std::end("moov") - 1);
    ASSERT_NE(found, bytes.end());
    // A box's 32-bit size stands in the four bytes before its type, so the copy starts there. It
    // runs to the end of the clip, where ffmpeg puts the movie box by default.
    Bytes moov_box(found - 4, bytes.end());

    TempDir dir;
    std::string path = dir / "sparse.mp4";
    // 5 GiB is 5368709120 bytes, more than a 32-bit size field can hold, which forces the 64-bit
    // form of the box header.
    const uint64_t mdat_size = 5ull << 30;
    Bytes head = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    // A size of 1 says that the real size follows the type as 64 bits. That size counts the header
    // too.
    put_be32(head, 1);
    put_text(head, "mdat");
    put_be64(head, mdat_size);
    write_file(path, head);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The ftyp box takes 16 bytes, 8 of header and 8 of payload, so the media box ends at 16 +
    // 5368709120 = 5368709136.
    off_t at = static_cast<off_t>(16 + mdat_size);
    // Writing past the end leaves a hole that reads as zeros, so the media data never has to be
    // written out.
    ASSERT_EQ(::pwrite(fd, moov_box.data(), moov_box.size(), at), static_cast<ssize_t>(moov_box.size()));
    ::close(fd);

    probe_read_stats() = {};
    EXPECT_EQ(read_video_dimensions(path), (Dimensions{200, 150}));
    // The head, a few box headers and the movie box; nothing of the media data in between.
    EXPECT_LE(probe_read_stats().bytes, kVideoHeadBytes + moov_box.size() + 64);
}

TEST(VideoProbe, OversizedMovieBoxIsOnlySearchedInTheHead) {
    TempDir dir;
    // One byte over the limit, the smallest payload that counts as oversized.
    const uint64_t claimed = kMaxMoovPayload + 1;
    // Builds a 12-byte ftyp box, a movie box header claiming the oversized payload, the padding
    // and then one track. Only the padding decides where the track lands.
    auto oversized = [&](const Bytes& padding) {
        Bytes b = box("ftyp", {'i', 's', 'o', 'm'});
        put_be32(b, static_cast<uint32_t>(8 + claimed));
        put_text(b, "moov");
        b.insert(b.end(), padding.begin(), padding.end());
        // The track header holds its width and height as 16.16 fixed point, hence the shifts.
        Bytes t = trak(tkhd(64u << 16, 48u << 16), "vide");
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    // A track within the first 4 MiB is found; one past it is not, and the payload is not read.
    std::string near = dir / "near.mp4", far = dir / "far.mp4";
    write_file(near, oversized({}));
    // The padding's payload alone is as long as the head, so the track behind it starts beyond
    // what the head covers.
    Bytes pad = box("free", Bytes(kVideoHeadBytes, 0));
    write_file(far, oversized(pad));
    // Extends the file to the length its boxes claim: 12 bytes of ftyp, 8 of movie box header and
    // the payload. Without this the movie box would run past the end of the file, which is a
    // different case.
    ASSERT_EQ(::truncate(near.c_str(), static_cast<off_t>(12 + 8 + claimed)), 0);
    ASSERT_EQ(::truncate(far.c_str(), static_cast<off_t>(12 + 8 + claimed)), 0);

    probe_read_stats() = {};
    EXPECT_EQ(read_video_dimensions(near), (Dimensions{64, 48}));
    auto missed = read_video_dimensions(far);
    ASSERT_FALSE(missed);
    EXPECT_EQ(missed.error(), "Failed to read video dimensions for " + far);
    // The counters were reset once for both files, so the bound allows two heads.
    EXPECT_LE(probe_read_stats().bytes, 2 * kVideoHeadBytes + 64);
}

TEST(VideoProbe, FilesWithoutAPictureFail) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    TempDir dir;
    std::string empty = dir / "empty.mp4";
    write_file(empty, Bytes{});
    std::string audio = testing::cached_fixture("audio-only.mp4", [](const std::string& out) {
        return testing::ffmpeg("-f lavfi -i sine=d=0.3 -c:a aac '" + out + "'");
    });
    ASSERT_FALSE(audio.empty());
    for (const auto& path : {empty, audio}) {
        auto dims = read_video_dimensions(path);
        ASSERT_FALSE(dims) << path;
        EXPECT_EQ(dims.error(), "Failed to read video dimensions for " + path);
    }
    // A file that cannot be opened reports the system's reason, unlike one that opens but yields
    // no size.
    auto missing = read_video_dimensions(dir / "missing.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open " + (dir / "missing.mp4") + ": No such file or directory");
}

TEST(VideoProbe, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    std::string fifo = dir / "pipe.mp4";
    // Nothing ever opens the writing end, so a plain blocking open for reading would hang here
    // instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto dims = read_video_dimensions(fifo);
    ASSERT_FALSE(dims);
    EXPECT_EQ(dims.error(), "Failed to open " + fifo + ": not a regular file");
    EXPECT_FALSE(read_image_dimensions(dir / "pipe.mp4"));
    std::string fifo_image = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo_image.c_str(), 0600), 0);
    EXPECT_EQ(detect_image_format(fifo_image), std::nullopt);
}

}  // namespace
}  // namespace zelvora::library
