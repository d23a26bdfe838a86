// A program start that cannot replace this process.
#include "platform/exec.h"

#include <gtest/gtest.h>

namespace zelvora::test {
namespace {

TEST(Exec, AProgramThatCannotStartLeavesThisOneWithTheCause) {
    EXPECT_EQ(platform::exec_program("/nonexistent/zelvora", {"zelvora"}), "No such file or directory");
}

}  // namespace
}  // namespace zelvora::test
