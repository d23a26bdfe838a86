// The tray image reader against PNG files written by ImageMagick, and against damaged input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/setup.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, which then shows up as a failed decode or
// comparison.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shell's exit status is 0 when it finds the command; the tests skip themselves otherwise,
// since they have no other source of images.
bool have_convert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's files. Tests
        // within one process share the name, so TearDown removes the folder between them.
        dir_ = fs::temp_directory_path() / ("tray-icon-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `source` as an RGBA PNG with the given zlib level and filter strategy (ImageMagick's
    // png:compression-* settings) and gives the PNG and ImageMagick's own RGBA pixels.
    bool make(const std::string& source, const std::string& options, std::vector<uint8_t>& png,
              std::vector<uint8_t>& rgba) {
        const fs::path file = dir_ / "icon.png";
        const fs::path pixels = dir_ / "icon.rgba";
        // Alpha is a diagonal ramp: in a 32x32 image it runs from 0 at the top left to 62/64 at
        // the bottom right, so a reader that lost or misplaced the alpha channel would not match.
        // PNG32 forces the RGBA format.
        std::string write = "convert " + source + " -alpha set -channel A -fx '(i+j)/64' +channel " +
                            options + " PNG32:" + file.string() + " 2>/dev/null";
        // The pixels are taken from the PNG just written rather than from the source, because
        // plasma: is random and a second rendering would differ.
        std::string dump = "convert " + file.string() + " -depth 8 rgba:" + pixels.string() + " 2>/dev/null";
        // The dump runs only if the write succeeded. Error output is discarded, so the exit
        // statuses are what tells of a failure.
        if (std::system(write.c_str()) != 0 || std::system(dump.c_str()) != 0) return false;
        png = read_bytes(file);
        rgba = read_bytes(pixels);
        return true;
    }

    fs::path dir_;
};

TEST_F(TrayIconTest, DecodesWhatImageMagickWrites) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        const char* name;
        const char* source;
        const char* options;
    };
    // Stored blocks, fixed and dynamic codes, and every row filter.
    const Case cases[] = {
        {"stored", "-size 32x32 plasma:", "-define png:compression-level=0"},
        {"fast, no filter", "-size 32x32 gradient:red-blue", "-define png:compression-level=1 -define png:compression-filter=0"},
        {"sub", "-size 32x32 plasma:", "-define png:compression-filter=1"},
        {"up", "-size 32x32 plasma:", "-define png:compression-filter=2"},
        {"average", "-size 32x32 plasma:", "-define png:compression-filter=3"},
        {"paeth", "-size 32x32 plasma:", "-define png:compression-filter=4"},
        {"adaptive", "-size 32x32 plasma:", "-define png:compression-filter=5 -define png:compression-level=9"},
        {"flat colour", "-size 32x32 xc:#1a1b1e", "-define png:compression-level=9"},
        {"not square", "-size 17x5 plasma:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png, rgba;
        ASSERT_TRUE(make(c.source, c.options, png, rgba));
        auto icon = zelvora::load_tray_icon_image(png);
        ASSERT_TRUE(icon.has_value());
        // The dump is bare pixels of four bytes with no header: the 17x5 case gives 17 * 5 * 4 =
        // 340 bytes.
        EXPECT_EQ(size_t(icon->width) * icon->height * 4, rgba.size());
        EXPECT_EQ(icon->rgba, rgba);
    }
}

TEST_F(TrayIconTest, RefusesWhatIsNotAnIntactRgbaPng) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick is not installed";
    std::vector<uint8_t> png, rgba;
    ASSERT_TRUE(make("-size 32x32 plasma:", "", png, rgba));
    // The intact file has to decode first; otherwise the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(zelvora::load_tray_icon_image(png).has_value());

    EXPECT_FALSE(zelvora::load_tray_icon_image({}).has_value());
    // The first half still has a good signature and header, so the refusal must come from noticing
    // that the data ends early.
    EXPECT_FALSE(zelvora::load_tray_icon_image(std::span(png).first(png.size() / 2)).has_value());

    auto damaged = png;
    damaged[damaged.size() / 2] ^= 0x40;  // inside the image data: its checksum no longer matches
    EXPECT_FALSE(zelvora::load_tray_icon_image(damaged).has_value());

    auto no_signature = png;
    // Byte 1 is the P of the PNG signature; the rest of the file stays intact.
    no_signature[1] = 'Q';
    EXPECT_FALSE(zelvora::load_tray_icon_image(no_signature).has_value());

    // Another pixel format (8-bit RGB without alpha).
    const fs::path rgb = dir_ / "rgb.png";
    // Written without make(), which would add an alpha channel and force the RGBA format.
    ASSERT_EQ(std::system(("convert -size 8x8 plasma: PNG24:" + rgb.string()).c_str()), 0);
    EXPECT_FALSE(zelvora::load_tray_icon_image(read_bytes(rgb)).has_value());
}

}  // namespace
