/*
 * Checks that an image's format comes from its leading bytes, with the extension deciding when no
 * signature matches. The first case uses files on disk, some made by ImageMagick and copied under
 * a misleading name; the second hands short byte heads straight to the signature matcher.
 */
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "library/image_format.h"
#include "library/media_probe.h"
#include "support/media_bytes.h"

namespace zelvora::library {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_text;
using Bytes = std::vector<uint8_t>;

TEST(MediaDetection, SignatureWinsAndExtensionIsTheFallback) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    TempDir dir;
    ASSERT_TRUE(testing::make_image(dir / "real.png", 4, 3));
    std::filesystem::copy_file(dir / "real.png", dir / "x.jpg");
    ASSERT_TRUE(testing::make_image(dir / "real.bmp", 4, 3));
    std::filesystem::copy_file(dir / "real.bmp", dir / "bitmap.jpg");
    // Begins with the same two letters as a bitmap, but those alone do not make a signature, so
    // the extension decides and the answer is Jpeg.
    write_text(dir / "letter.jpg", "BM is how this note starts, and it is no bitmap");
    write_text(dir / "text.png", "plain text");
    write_file(dir / "empty.png", Bytes{});
    write_text(dir / "notes.txt", "plain text");

    EXPECT_EQ(detect_image_format(dir / "x.jpg"), ImageFormat::Png);
    EXPECT_EQ(detect_image_format(dir / "bitmap.jpg"), ImageFormat::Bmp);
    EXPECT_EQ(detect_image_format(dir / "letter.jpg"), ImageFormat::Jpeg);
    EXPECT_EQ(detect_image_format(dir / "text.png"), ImageFormat::Png);
    EXPECT_EQ(detect_image_format(dir / "empty.png"), ImageFormat::Png);
    EXPECT_EQ(detect_image_format(dir / "notes.txt"), std::nullopt);
    // The extension helps only when there is a file: a missing .png has no format, while the empty
    // one above is still Png.
    EXPECT_EQ(detect_image_format(dir / "missing.png"), std::nullopt);

    // The size is read by the extension's reader, whatever the content says.
    auto dims = read_media_dimensions(dir / "x.jpg", MediaType::Image);
    ASSERT_FALSE(dims);
    EXPECT_EQ(dims.error(), "Failed to read image dimensions for " + (dir / "x.jpg") +
                                ": JPEG: missing start-of-image marker");
}

// The two Tiff heads are its little-endian and big-endian forms. The last two heads are near
// misses that must give no format instead of a guess.
TEST(MediaDetection, OtherSignaturesAreNamed) {
    struct Case {
        Bytes head;
        std::optional<ImageFormat> format;
    } cases[] = {
        {{0, 0, 1, 0, 1, 0}, ImageFormat::Ico},
        {Bytes{0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, ImageFormat::Avif},
        {{'q', 'o', 'i', 'f'}, ImageFormat::Qoi},
        {{'I', 'I', '*', 0}, ImageFormat::Tiff},
        {{'M', 'M', 0, '*'}, ImageFormat::Tiff},
        {{0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::Jpeg},
        {{'B', 'M'}, std::nullopt},
        {{'P', '1', 'x'}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_format_from_signature(c.head), c.format);
}

}  // namespace
}  // namespace zelvora::library
