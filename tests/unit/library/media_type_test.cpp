/*
 * Checks how a path's extension decides its media type: letter case is ignored, only the last
 * extension of the file name counts, and bytes that are not valid UTF-8 matter only inside the
 * extension.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "library/media_type.h"

namespace zelvora::library {
namespace {

TEST(MediaClassification, ExtensionTable) {
    struct Case {
        std::string path;
        std::optional<MediaType> type;
    } cases[] = {
        {"/lib/Photo.JPG", MediaType::Image},
        {"/lib/clip.MP4", MediaType::Video},
        {"/lib/x.TiF", MediaType::Image},
        {"/lib/archive.tar.gz", std::nullopt},
        {"/lib/README", std::nullopt},
        {"/lib/.jpg", std::nullopt},
        {"/lib/a.jpeg.txt", std::nullopt},
        {"/lib/a.", std::nullopt},
        {"/lib/movie.webm", MediaType::Video},
        {"/lib/movie.OGV", MediaType::Video},
        {"/lib/pic.WebP", MediaType::Image},
        {"/lib.jpg/README", std::nullopt},
        {"/lib/a.\xff", std::nullopt},
        {"/lib/\xff.png", MediaType::Image},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_type_for_path(c.path), c.type) << c.path;
        // For a path without a type the comparison is false, so unknown files must not pass as
        // images.
        EXPECT_EQ(is_image_extension(c.path), c.type == MediaType::Image) << c.path;
    }
    // A trailing dot gives an empty extension, a leading one gives none.
    EXPECT_EQ(path_extension("notes."), std::optional<std::string_view>(""));
    EXPECT_EQ(path_extension(".hidden"), std::nullopt);
}

}  // namespace
}  // namespace zelvora::library
