// JSON from outside: one depth limit, checked while the text is read.
#include <gtest/gtest.h>

#include <string>

#include "shared/json_parse.h"

using namespace zelvora;
using nlohmann::json;

namespace {

// `depth` arrays, one inside the other, around `inner`.
std::string nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// `depth` objects, each the member "k" of the one around it.
std::string nested_objects(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    return text + std::string(depth, '}');
}

}  // namespace

TEST(JsonParse, RefusesNestingBeyondTheLimitWhileReading) {
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(kMaxJsonDepth), true},
        {nested(kMaxJsonDepth + 1), false},
        {nested_objects(kMaxJsonDepth), true},
        {nested_objects(kMaxJsonDepth + 1), false},
        // Arrays and objects count alike, wherever the deep part stands.
        {"{\"data\":[{\"b64_json\":\"QUJD\"}],\"deep\":" + nested(kMaxJsonDepth - 1) + "}", true},
        {"{\"data\":[{\"b64_json\":\"QUJD\"}],\"deep\":" + nested(kMaxJsonDepth) + "}", false},
        {"[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
        // Far beyond: refused at once, without building it or running out of stack.
        {nested(100000), false},
        {nested(100000, "x"), false},  // the depth is met before the fault further on
        {"{\"a\":" + nested_objects(60000) + "}", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        EXPECT_EQ(bool(parsed), c.accepted) << c.text.substr(0, 80);
        if (!c.accepted) {
            EXPECT_EQ(parsed.error(), json_too_deep_text());
        }
    }
    EXPECT_EQ(json_too_deep_text(), "JSON nested deeper than 256 levels");
}

TEST(JsonParse, ReadsLikeTheLibraryOtherwise) {
    // The same value, and for a fault the parser's own text.
    for (const char* text : {R"({"b":[1,2.5,"x"],"a":{"c":null,"c":true}})", "\xEF\xBB\xBF[1]", " 7 ", "\"\"",
                             "", "{", "[1,]", "<html>busy</html>", "[1] x", "\"\xff\"", "[1]\n//c"}) {
        auto parsed = parse_json(text);
        try {
            json expected = json::parse(text);
            ASSERT_TRUE(parsed) << text << ": " << parsed.error();
            EXPECT_EQ(*parsed, expected) << text;
        } catch (const json::parse_error& e) {
            ASSERT_FALSE(parsed) << text;
            EXPECT_EQ(parsed.error(), e.what()) << text;
        }
    }
}

TEST(JsonParse, EachValueAtALevelIsHeldToTheLimitOnItsOwn) {
    // The members of the top-level object, as a command's arguments.
    std::string text = "{\"a\":" + nested(kMaxJsonDepth) + ",\"b\":" + nested(kMaxJsonDepth + 1) +
                       ",\"c/~\":" + nested_objects(70000) + ",\"d\":1}";
    auto parsed = parse_json_limiting_each(text, 2);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->value["a"], json::parse(nested(kMaxJsonDepth)));
    EXPECT_EQ(parsed->value["b"], nullptr);
    EXPECT_EQ(parsed->value["c/~"], nullptr);
    EXPECT_EQ(parsed->value["d"], 1);
    ASSERT_EQ(parsed->too_deep.size(), 2u);
    EXPECT_EQ(parsed->too_deep[0].to_string(), "/b");
    EXPECT_EQ(parsed->too_deep[1].back(), "c/~");

    // One level further down, in arrays too; what follows a value read over is read as usual.
    auto message = parse_json_limiting_each("[0,[" + nested(kMaxJsonDepth) + "," + nested(kMaxJsonDepth + 5) +
                                                ",2],{\"x\":" + nested(400) + ",\"y\":[]}]",
                                            3);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->value[1][0], json::parse(nested(kMaxJsonDepth)));
    EXPECT_EQ(message->value[1][1], nullptr);
    EXPECT_EQ(message->value[1][2], 2);
    EXPECT_EQ(message->value[2], json::parse(R"({"x":null,"y":[]})"));
    ASSERT_EQ(message->too_deep.size(), 2u);
    EXPECT_EQ(message->too_deep[0].to_string(), "/1/1");
    EXPECT_EQ(message->too_deep[1].to_string(), "/2/x");

    // A fault anywhere still fails the whole text, also inside a value read over.
    EXPECT_FALSE(parse_json_limiting_each("{\"a\":" + nested(300) + ",\"b\":}", 2));
    EXPECT_FALSE(parse_json_limiting_each("{\"a\":" + nested(300, "x") + "}", 2));
}
