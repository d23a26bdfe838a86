/*
 * Exercises TRY, which either yields the value inside an expected or makes the enclosing function
 * return that error. Small helpers fail on request, wrappers forward them through TRY, and the
 * tests compare values, errors and side effects. Counters and lists passed by pointer show how far
 * a wrapper got before it returned.
 */
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shared/result.h"

using zelvora::fail;
using zelvora::Result;
using zelvora::Status;

namespace {

Result<int> number(bool ok, int* calls) {
    // Counted before the check, so a failing call counts too, and a TRY that evaluated its
    // expression twice would show 2 on either path.
    ++*calls;
    if (!ok) return fail("no number");
    return 7;
}

Status step(bool ok, std::vector<std::string>* done, const char* name) {
    // A failing step returns before the push, so done holds just the steps that succeeded, in
    // order.
    if (!ok) return fail(std::string(name) + " failed");
    done->push_back(name);
    return {};
}

Result<std::unique_ptr<int>> boxed(bool ok) {
    if (!ok) return fail("no box");
    return std::make_unique<int>(3);
}

// Each forwards with TRY, so that what runs after a failure shows.
Result<int> doubled(bool ok, int* calls, int* after) {
    int n = TRY(number(ok, calls));
    ++*after;
    return n * 2;
}

Status steps(bool first, bool second, std::vector<std::string>* done) {
    TRY(step(first, done, "first"));
    TRY(step(second, done, "second"));
    return {};
}

Result<int> unboxed(bool ok) {
    // unique_ptr cannot be copied, so this line compiles only if TRY moves the value out of the
    // result.
    std::unique_ptr<int> box = TRY(boxed(ok));
    return *box + 1;
}

// An error other than a text, as the file functions give, goes through as it is.
std::expected<int, int> coded(int code) {
    if (code) return std::unexpected(code);
    return 5;
}

std::expected<long, int> widened(int code) {
    // The value type changes from int to long while the error type stays int: code 0 gives 5 * 2L
    // = 10, code 2 comes back as error 2.
    return TRY(coded(code)) * 2L;
}

}  // namespace

TEST(Try, GivesTheValueOrReturnsTheSameError) {
    int calls = 0, after = 0;
    auto good = doubled(true, &calls, &after);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good, 14);
    EXPECT_EQ(calls, 1) << "the expression is evaluated once";
    EXPECT_EQ(after, 1);

    calls = after = 0;
    auto bad = doubled(false, &calls, &after);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "no number");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(after, 0) << "nothing after the failed TRY runs";
}

TEST(Try, ForwardsAStatusAndStopsAtTheFirstError) {
    struct Case {
        bool first, second;
        std::vector<std::string> done;
        const char* error;  // null: succeeds
    } cases[] = {
        {true, true, {"first", "second"}, nullptr},
        {false, true, {}, "first failed"},
        {true, false, {"first"}, "second failed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> done;
        Status s = steps(c.first, c.second, &done);
        EXPECT_EQ(done, c.done);
        if (c.error) {
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error(), c.error);
        } else {
            // The streamed s.error() is evaluated only when the check fails, which is when an
            // error exists to read.
            EXPECT_TRUE(s.has_value()) << s.error();
        }
    }
}

TEST(Try, MovesAMoveOnlyValueOut) {
    auto good = unboxed(true);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good, 4);
    auto bad = unboxed(false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "no box");
}

TEST(Try, ForwardsAnErrorThatIsNotAText) {
    EXPECT_EQ(widened(0), 10L);
    auto bad = widened(2);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), 2);
}

TEST(Result, CarriesErrorText) {
    zelvora::Result<int> r = zelvora::fail("boom");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "boom");
}
