// Reading command arguments: exact texts, no conversion between JSON types, integer ranges,
// optional arguments, the first bad argument ends the reading.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/dispatch.h"

namespace zelvora::app {
namespace {

using nlohmann::json;

// Wraps JSON text as the arguments of a call. json::parse throws on malformed text, so a typo in a
// case ends that test instead of reaching read_arg.
shell::InvokePayload payload(const char* text) {
    shell::InvokePayload p;
    p.json = json::parse(text);
    return p;
}

// The error text of reading one argument, or "ok: " + what was read.
template <class T>
std::string read_text(const char* command, const char* key, const shell::InvokePayload& p) {
    // The error is handed back unaltered, so each failing case compares the full text, including
    // the argument and command names.
    auto read = read_arg<T>(command, p, key);
    if (!read) return read.error();
    // std::optional<uint8_t> is not an integral type, so without this branch it would end in the
    // plain "ok" and hide the difference between none and a number. The first star unwraps the
    // result, the second the optional.
    if constexpr (std::is_same_v<T, std::optional<uint8_t>>) {
        return *read ? "ok: " + std::to_string(**read) : "ok: none";
    } else if constexpr (std::is_same_v<T, std::optional<ImageCursor>>) {
        // Serializing the cursor lets one string comparison cover both of its fields, whichever
        // form the input had.
        return *read ? "ok: " + serialize_image_cursor(**read) : "ok: none";
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // bool counts as integral in C++, so it is excluded by name; otherwise a boolean would be
        // printed as 1 or 0.
        return "ok: " + std::to_string(*read);
    } else {
        // For the remaining types, such as text, lists and booleans, a successful read is reported
        // without its value.
        return "ok";
    }
}

// One row of the table. The read is a std::function without parameters, so cases for different
// argument types fit in one list, and the parsing and reading happen when the test runs, not when
// the table is built.
struct ArgCase {
    const char* name;
    std::function<std::string()> read;
    std::string expected;
};

class ArgumentTexts : public ::testing::TestWithParam<ArgCase> {};

// Runs one row: the lambda produces either an error text or an "ok" text, and the whole string
// must match.
TEST_P(ArgumentTexts, Read) { EXPECT_EQ(GetParam().read(), GetParam().expected); }

// The last argument turns each row's name into the test's suffix. GoogleTest needs these suffixes
// to be unique and made of letters, digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTexts,
    ::testing::Values(
        ArgCase{"missing_required_key",
                [] { return read_text<int64_t>("list_images", "limit", payload("{}")); },
                "invalid args `limit` for command `list_images`: command list_images missing required key limit"},
        ArgCase{"fraction_is_not_an_integer",
                [] { return read_text<int64_t>("list_random_images", "limit", payload(R"({"limit":2.5})")); },
                "invalid args `limit` for command `list_random_images`: invalid type: floating point `2.5`, "
                "expected i64"},
        ArgCase{"integral_fraction_is_not_an_integer",
                [] { return read_text<int64_t>("list_random_images", "limit", payload(R"({"limit":2.0})")); },
                "invalid args `limit` for command `list_random_images`: invalid type: floating point `2.0`, "
                "expected i64"},
        ArgCase{"exponent_is_not_an_integer",
                [] { return read_text<int64_t>("list_random_images", "limit", payload(R"({"limit":5e1})")); },
                "invalid args `limit` for command `list_random_images`: invalid type: floating point `50.0`, "
                "expected i64"},
        ArgCase{"text_is_not_a_number",
                [] { return read_text<int64_t>("list_random_images", "limit", payload(R"({"limit":"50"})")); },
                "invalid args `limit` for command `list_random_images`: invalid type: string \"50\", "
                "expected i64"},
        ArgCase{"null_required",
                [] { return read_text<int64_t>("list_images", "limit", payload(R"({"limit":null})")); },
                "invalid args `limit` for command `list_images`: invalid type: null, expected i64"},
        ArgCase{"i64_limits",
                [] {
                    // The smallest int64_t, -2^63, has to be read without loss.
                    return read_text<int64_t>("list_images", "limit",
                                              payload(R"({"limit":-9223372036854775808})"));
                },
                "ok: -9223372036854775808"},
        ArgCase{"above_i64",
                [] {
                    // 2^63 is one more than int64_t can hold. The JSON library keeps it as an
                    // unsigned integer, so it is reported as an integer with a bad value, not as a
                    // floating point number of the wrong type.
                    return read_text<int64_t>("list_images", "limit", payload(R"({"limit":9223372036854775808})"));
                },
                "invalid args `limit` for command `list_images`: invalid value: integer `9223372036854775808`, "
                "expected i64"},
        ArgCase{"u32_below",
                [] {
                    // A negative number is still an integer, so the text says "invalid value" and
                    // not "invalid type". A plain cast would have turned -1 into 4294967295.
                    return read_text<uint32_t>("save_zelvora_preferences", "minColumnWidth",
                                               payload(R"({"minColumnWidth":-1})"));
                },
                "invalid args `minColumnWidth` for command `save_zelvora_preferences`: invalid value: "
                "integer `-1`, expected u32"},
        ArgCase{"u32_above",
                [] {
                    // 2^32 is the first value that no longer fits. A plain cast would have wrapped
                    // it to 0, so the range has to be checked before narrowing.
                    return read_text<uint32_t>("save_zelvora_preferences", "minColumnWidth",
                                               payload(R"({"minColumnWidth":4294967296})"));
                },
                "invalid args `minColumnWidth` for command `save_zelvora_preferences`: invalid value: "
                "integer `4294967296`, expected u32"},
        ArgCase{"u32_largest",
                [] {
                    // 2^32 - 1 is the upper bound itself and is accepted, which together with the
                    // previous case fixes the limit exactly.
                    return read_text<uint32_t>("save_zelvora_preferences", "minColumnWidth",
                                               payload(R"({"minColumnWidth":4294967295})"));
                },
                "ok: 4294967295"},
        ArgCase{"u32_fraction",
                [] {
                    // 2.5 lies within the numeric range of u32, yet it fails on its type, and
                    // nothing is rounded or cut off.
                    return read_text<uint32_t>("save_zelvora_preferences", "minColumnWidth",
                                               payload(R"({"minColumnWidth":2.5})"));
                },
                "invalid args `minColumnWidth` for command `save_zelvora_preferences`: invalid type: "
                "floating point `2.5`, expected u32"},
        ArgCase{"optional_absent",
                [] { return read_text<std::optional<uint8_t>>("edit_image_with_xai", "imageCount", payload("{}")); },
                "ok: none"},
        ArgCase{"optional_null",
                [] {
                    // For an optional argument an explicit null gives the same result as a missing
                    // key. A required argument differs: null_required above shows null reported as
                    // a wrong type.
                    return read_text<std::optional<uint8_t>>("edit_image_with_xai", "imageCount",
                                                             payload(R"({"imageCount":null})"));
                },
                "ok: none"},
        ArgCase{"u8_largest",
                [] {
                    // The upper bound of uint8_t is accepted. It is printed through
                    // std::to_string, so the result is the digits 255 and not a character.
                    return read_text<std::optional<uint8_t>>("edit_image_with_xai", "imageCount",
                                                             payload(R"({"imageCount":255})"));
                },
                "ok: 255"},
        ArgCase{"u8_above",
                [] {
                    // An optional argument that is present but out of range is an error and does
                    // not fall back to none. Narrowing by cast would have made 256 into 0.
                    return read_text<std::optional<uint8_t>>("edit_image_with_xai", "imageCount",
                                                             payload(R"({"imageCount":256})"));
                },
                "invalid args `imageCount` for command `edit_image_with_xai`: invalid value: integer `256`, "
                "expected u8"},
        ArgCase{"u8_below",
                [] {
                    // The lower bound is checked as well: -1 must not come through as 255.
                    return read_text<std::optional<uint8_t>>("edit_image_with_xai", "imageCount",
                                                             payload(R"({"imageCount":-1})"));
                },
                "invalid args `imageCount` for command `edit_image_with_xai`: invalid value: integer `-1`, "
                "expected u8"},
        ArgCase{"boolean_from_text",
                [] {
                    // The text "true" is not accepted as a boolean, and the error quotes the text
                    // that was found.
                    return read_text<bool>("save_zelvora_preferences", "hasGap", payload(R"({"hasGap":"true"})"));
                },
                "invalid args `hasGap` for command `save_zelvora_preferences`: invalid type: string \"true\", "
                "expected a boolean"},
        ArgCase{"boolean_from_number",
                [] { return read_text<bool>("save_zelvora_preferences", "hasGap", payload(R"({"hasGap":1})")); },
                "invalid args `hasGap` for command `save_zelvora_preferences`: invalid type: integer `1`, "
                "expected a boolean"},
        ArgCase{"text_from_array",
                [] { return read_text<std::string>("open_app_window", "label", payload(R"({"label":["x"]})")); },
                "invalid args `label` for command `open_app_window`: invalid type: sequence, expected a string"},
        ArgCase{"list_from_text",
                [] {
                    // A single string is not wrapped into a list of one element, so the caller
                    // must send an array even for one path.
                    return read_text<std::vector<std::string>>("scan_library", "paths", payload(R"({"paths":"/a"})"));
                },
                "invalid args `paths` for command `scan_library`: invalid type: string \"/a\", expected a sequence"},
        ArgCase{"list_element",
                [] {
                    // One bad element fails the whole list, although "/a" before it is valid. The
                    // error names the argument and describes the element that was found, without
                    // giving its index.
                    return read_text<std::vector<std::string>>("scan_library", "paths",
                                                               payload(R"({"paths":["/a",1]})"));
                },
                "invalid args `paths` for command `scan_library`: invalid type: integer `1`, expected a string"},
        ArgCase{"arguments_not_an_object",
                [] { return read_text<std::string>("open_app_window", "label", payload(R"(["settings"])")); },
                "invalid args `label` for command `open_app_window`: command open_app_window missing required "
                "key label"},
        ArgCase{"cursor_missing_path",
                [] {
                    // A cursor that is present must be complete: being optional does not turn a
                    // partial one into none. The text names the missing field of the cursor, while
                    // the prefix names the argument. The valid limit beside it plays no part.
                    return read_text<std::optional<ImageCursor>>("list_images", "cursor",
                                                                 payload(R"({"cursor":{"modified":1},"limit":5})"));
                },
                "invalid args `cursor` for command `list_images`: missing field `path`"},
        ArgCase{"cursor_as_array",
                [] {
                    // A struct may also arrive as an array, filled by position: element 0 becomes
                    // modified and element 1 becomes path. The order of the two is therefore part
                    // of the format, and swapping it would break such callers.
                    return read_text<std::optional<ImageCursor>>("list_images", "cursor",
                                                                 payload(R"({"cursor":[1,"/x"]})"));
                },
                R"(ok: {"modified":1,"path":"/x"})"},
        ArgCase{"cursor_as_object",
                [] {
                    // In the object form the fields are found by name, so path may come before
                    // modified. The output is the same text as for the array form.
                    return read_text<std::optional<ImageCursor>>("list_images", "cursor",
                                                                 payload(R"({"cursor":{"path":"/x","modified":1}})"));
                },
                R"(ok: {"modified":1,"path":"/x"})"},
        ArgCase{"cursor_null",
                [] {
                    // A null cursor means that there is none, as with the optional number above.
                    return read_text<std::optional<ImageCursor>>("list_images", "cursor", payload(R"({"cursor":null})"));
                },
                "ok: none"},
        ArgCase{"cursor_short_array",
                [] {
                    // In the array form the number of elements is checked: 1 is given where 2 are
                    // needed, and the text reports both numbers. The missing path is not named,
                    // unlike in the object form.
                    return read_text<std::optional<ImageCursor>>("list_images", "cursor", payload(R"({"cursor":[1]})"));
                },
                "invalid args `cursor` for command `list_images`: invalid length 1, expected struct ImageCursor "
                "with 2 elements"},
        ArgCase{"cursor_text",
                [] {
                    // A value that is neither object, array nor null is a type error, and the text
                    // names the struct that was expected.
                    return read_text<std::optional<ImageCursor>>("list_images", "cursor", payload(R"({"cursor":"x"})"));
                },
                "invalid args `cursor` for command `list_images`: invalid type: string \"x\", expected struct "
                "ImageCursor"},
        ArgCase{"messages_null",
                [] {
                    // A list that is not optional does not accept null as an empty list; the
                    // caller has to send [] for that.
                    return read_text<std::vector<EditorSessionMessage>>("save_editor_session", "messages",
                                                                        payload(R"({"messages":null})"));
                },
                "invalid args `messages` for command `save_editor_session`: invalid type: null, expected a sequence"},
        ArgCase{"entry_short_array",
                [] {
                    // An empty array is read as the positional form with 0 of 10 elements, so
                    // adding a field to the struct would change the expected text.
                    return read_text<XaiEditArchiveEntry>("archive_xai_edit", "entry", payload(R"({"entry":[]})"));
                },
                "invalid args `entry` for command `archive_xai_edit`: invalid length 0, expected struct "
                "XaiEditArchiveEntry with 10 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawPayload, EveryArgumentFailsToRead) {
    // Only raw is filled here and json keeps its default. The error must therefore speak of the
    // bytes payload and not of a missing key.
    shell::InvokePayload raw;
    raw.raw = std::string("\x01\x02", 2);
    const std::string expected =
        "invalid args `limit` for command `list_images`: command list_images expected a value for key limit "
        "but the IPC call used a bytes payload";
    EXPECT_EQ(read_text<int64_t>("list_images", "limit", raw), expected);
    // Even an optional argument fails with a bytes payload. Reading it as absent would silently
    // run the command without a cursor.
    EXPECT_EQ(read_text<std::optional<ImageCursor>>("list_images", "cursor", raw),
              "invalid args `cursor` for command `list_images`: command list_images expected a value for key "
              "cursor but the IPC call used a bytes payload");
}

// An argument nested beyond the depth limit is refused by its key, whatever type is read from it;
// the others read as usual.
TEST(ReadArgs, ArgumentsNestedTooDeeplyAreInvalid) {
    // 60000 opening brackets followed by as many closing ones: well-formed JSON, far deeper than
    // the 256 levels named in the errors below.
    std::string deep = std::string(60000, '[') + std::string(60000, ']');
    auto parsed =
        parse_json_limiting_each(R"({"cursor":)" + deep + R"(,"limit":5,"entry":{"response":)" + deep + "}}", 2);
    ASSERT_TRUE(parsed) << parsed.error();
    // The root pointer says that the parsed document itself is the argument object. The value is
    // moved out of the parse result, while the record of what was too deep is passed along
    // separately.
    shell::InvokePayload p =
        shell::payload_from_arguments(std::move(parsed->value), parsed->too_deep, json::json_pointer());
    // Both deep arguments are gone from the JSON. entry is removed as a whole, although only its
    // response member was too deep, so no command can receive it half filled.
    EXPECT_EQ(p.json, json::parse(R"({"limit":5})"));
    // entry is no longer in the JSON, yet the error gives the depth as the cause and not a missing
    // required key.
    EXPECT_EQ(read_text<XaiEditArchiveEntry>("archive_xai_edit", "entry", p),
              "invalid args `entry` for command `archive_xai_edit`: JSON nested deeper than 256 levels");
    // This is the case that needs the separate record: an optional argument whose key is absent
    // would otherwise read as none, and the caller would never learn that its cursor had been
    // dropped.
    EXPECT_EQ(read_text<std::optional<ImageCursor>>("list_images", "cursor", p),
              "invalid args `cursor` for command `list_images`: JSON nested deeper than 256 levels");
    EXPECT_EQ(read_text<int64_t>("list_images", "limit", p), "ok: 5");

    // Only members of the argument object are arguments.
    auto list = parse_json_limiting_each("[" + deep + "]", 2);
    ASSERT_TRUE(list);
    // Here the deep value sits at an index of an array, not under a key, so there is no argument
    // name to record it by.
    shell::InvokePayload from_list =
        shell::payload_from_arguments(std::move(list->value), list->too_deep, json::json_pointer());
    EXPECT_TRUE(from_list.too_deep.empty());
}

TEST(ReadArgs, FirstBadArgumentInReadingOrderIsReported) {
    // Both hasGap and minColumnWidth are wrong: only hasGap, read first, is named.
    auto read = read_args<std::string, bool, std::string, uint32_t>(
        "save_zelvora_preferences",
        payload(R"({"minColumnWidth":-1,"hasGap":"yes","theme":"white","mode":"gap"})"),
        Keys{"mode", "hasGap", "theme", "minColumnWidth"});
    // Asserted because error() is read next, which needs a failed result.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid args `hasGap` for command `save_zelvora_preferences`: invalid type: string \"yes\", "
              "expected a boolean");
}

TEST(ReadArgs, AllInOrder) {
    // Types and keys are paired by position: the optional cursor goes with "cursor" and int64_t
    // with "limit". Reordering one list without the other would read an argument as the wrong
    // type.
    auto read = read_args<std::optional<ImageCursor>, int64_t>("list_images", payload(R"({"limit":50})"),
                                                                Keys{"cursor", "limit"});
    ASSERT_TRUE(read) << read.error();
    // The cursor is absent from the payload, so its slot in the tuple is an empty optional and the
    // reading still goes on to limit.
    EXPECT_FALSE(std::get<0>(*read));
    EXPECT_EQ(std::get<1>(*read), 50);
}

}  // namespace
}  // namespace zelvora::app
