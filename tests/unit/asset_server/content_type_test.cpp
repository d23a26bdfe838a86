/*
 * Checks that recognised leading bytes decide a file's MIME type ahead of its extension, in served
 * responses and in direct calls, with a generic binary type when neither tells.
 */
#include <gtest/gtest.h>

#include <string>

#include "asset_server/content_type.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

TEST_F(AssetServerTest, MimeFromContentThenExtension) {
    EXPECT_EQ(get(root_ / "lib/photo.bin").get("content-type"), "image/jpeg");
    EXPECT_EQ(get(root_ / "lib/notes.webm").get("content-type"), "video/webm");
    // The literal is split because \x14 would otherwise take the "f" as another hex digit; the
    // length 12 keeps the string from ending at its first NUL.
    EXPECT_EQ(asset_mime_type("/x.mov", std::string("\0\0\0\x14" "ftypqt  ", 12)), "video/quicktime");
    EXPECT_EQ(asset_mime_type("/x", std::string("\x1a\x45\xdf\xa3....webm", 12)), "video/webm");
    EXPECT_EQ(asset_mime_type("/x.jpg", "RIFF\0\0\0\0WEBPVP8 "), "image/jpeg");
    // These bytes match no known format, so the extension decides, whatever its case.
    EXPECT_EQ(asset_mime_type("/x.JPG", "plain"), "image/jpeg");
    EXPECT_EQ(asset_mime_type("/x", "plain"), "application/octet-stream");
    // An icon's bytes count only under an icon's name; text beginning "BM" is no bitmap.
    const std::string icon("\0\0\1\0\1\0\x20\x20", 8);
    EXPECT_EQ(asset_mime_type("/x.ICO", icon), "image/x-icon");
    EXPECT_EQ(asset_mime_type("/x.txt", icon), "text/plain");
    EXPECT_EQ(asset_mime_type("/notes.txt", "BMW service notes, 2024 ..."), "text/plain");
}
