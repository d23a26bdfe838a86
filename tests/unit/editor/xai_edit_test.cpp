/*
 * These tests cover the steps that turn an image-edit command's loose inputs into the JSON text
 * that is sent. One compares whole bodies as exact strings, so a changed key order or an added
 * blank fails it. The other runs small tables through the helpers that trim, validate, clamp and
 * pick values before a request is filled.
 */
#include <gtest/gtest.h>

#include "editor/generated_content.h"
#include "editor/xai_edit.h"

using namespace zelvora;
using namespace zelvora::editor;

TEST(XaiEditRequest, BodyKeysInByteOrderWithoutBlanks) {
    XaiEditRequest request;
    request.prompt = "换成\"夜景\"\n";
    request.images = {{"data:image/png;base64,QUJD"}};
    request.n = 2;
    request.aspect_ratio = "1:1";
    request.resolution = "2k";
    EXPECT_EQ(build_xai_edit_body(request),
              R"({"aspect_ratio":"1:1","image":{"type":"image_url","url":"data:image/png;base64,QUJD"},)"
              R"("model":"grok-imagine-image-quality","n":2,"prompt":"换成\"夜景\"\n","resolution":"2k"})");

    // The request object is reused: one image goes out as an "image" object, two as an "images"
    // array, and a reset optional drops its key instead of sending null.
    request.images = {{"https://a/1.png"}, {"data:x"}};
    request.aspect_ratio.reset();
    request.resolution.reset();
    request.n = 1;
    EXPECT_EQ(build_xai_edit_body(request),
              R"({"images":[{"type":"image_url","url":"https://a/1.png"},{"type":"image_url","url":"data:x"}],)"
              R"("model":"grok-imagine-image-quality","n":1,"prompt":"换成\"夜景\"\n"})");
}

TEST(XaiEditRequest, DerivedValues) {
    // U+3000 and U+00A0 count as blanks too, and text made only of blanks ends up the same as a
    // missing value.
    EXPECT_EQ(trimmed_non_empty(std::string("\u3000 16:9\t")), "16:9");
    EXPECT_EQ(trimmed_non_empty(std::string(" \u00a0")), std::nullopt);
    EXPECT_EQ(trimmed_non_empty(std::nullopt), std::nullopt);
    EXPECT_EQ(drop_auto_aspect_ratio(std::string("auto")), std::nullopt);
    // The match is case-sensitive, so "Auto" passes through here and is refused by
    // validate_aspect_ratio below.
    EXPECT_EQ(drop_auto_aspect_ratio(std::string("Auto")), "Auto");

    for (const char* ok : {"1:1", "4:3", "3:4", "3:2", "2:3", "2:1", "1:2", "16:9", "9:16", "20:9", "9:20"})
        EXPECT_TRUE(validate_aspect_ratio(ok)) << ok;
    for (const char* bad : {"Auto", "16:10", "", " 1:1"}) EXPECT_EQ(validate_aspect_ratio(bad).error(), "不支持的图片比例");
    EXPECT_TRUE(validate_resolution("1k"));
    EXPECT_TRUE(validate_resolution("2k"));
    for (const char* bad : {"1K", "4k", ""}) EXPECT_EQ(validate_resolution(bad).error(), "不支持的图片分辨率");

    // Missing and zero both give one image, and anything above four is cut to four, so 7 and 255
    // both give 4.
    struct { std::optional<uint8_t> in; uint8_t n; } counts[] = {
        {std::nullopt, 1}, {0, 1}, {1, 1}, {3, 3}, {4, 4}, {7, 4}, {255, 4}};
    for (auto& c : counts) EXPECT_EQ(xai_image_count(c.in), c.n);

    // The limit keeps the first three in their order: "c" sits at index 2 and "d" is dropped.
    auto parts = build_reference_image_parts({"a", "b", "c", "d"}, 3);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].url, "c");
    EXPECT_EQ(require_reference_image(std::nullopt).error(), "参考图不能为空");

    // An empty path and one that ends in ".." have no usable file name, so they fall back to
    // "image".
    struct { const char* path; const char* label; } labels[] = {
        {"/pics/cat.final.png", "cat.final.png"}, {"", "image"}, {"/a/..", "image"}, {"cat.jpg", "cat.jpg"}};
    for (auto& l : labels) EXPECT_EQ(source_label(l.path), l.label) << l.path;
}
