#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // What a second start sees: the result of acquire() in a separate process.
    InstanceLockResult acquire_in_child() {
        pid_t pid = ::fork();
        if (pid == 0) {
            FlockInstanceLock lock("com.nolt.zelvora2", dir_);
            ::_exit(static_cast<int>(lock.acquire()));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return static_cast<InstanceLockResult>(WEXITSTATUS(status));
    }

    ::zelvora::testing::TempDir tmp_{"single-instance"};
    const std::string dir_ = tmp_.path();
};

}  // namespace

TEST_F(SingleInstanceTest, SecondStartFailsWhileHeld) {
    FlockInstanceLock first("com.nolt.zelvora2", dir_);
    ASSERT_EQ(first.acquire(), InstanceLockResult::Acquired);
    EXPECT_EQ(first.lock_path(), dir_ + "/com.nolt.zelvora2.single-instance.lock");
    EXPECT_EQ(acquire_in_child(), InstanceLockResult::AlreadyRunning);
    EXPECT_EQ(acquire_in_child(), InstanceLockResult::AlreadyRunning);
    first.release();
    EXPECT_EQ(acquire_in_child(), InstanceLockResult::Acquired);
    // The child's lock ended with the child: the next start runs normally.
    EXPECT_EQ(first.acquire(), InstanceLockResult::Acquired);
}

TEST_F(SingleInstanceTest, LockIsNotInheritedByStartedPrograms) {
    FlockInstanceLock first("com.nolt.zelvora2", dir_);
    ASSERT_EQ(first.acquire(), InstanceLockResult::Acquired);
    // A program started while the lock is held (as the updater's restart does) must not keep
    // it alive once this process has let go of it.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    first.release();
    EXPECT_EQ(acquire_in_child(), InstanceLockResult::Acquired);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(SingleInstanceTest, UnusableFolder) {
    FlockInstanceLock lock("com.nolt.zelvora2", dir_ + "/missing/deeper");
    EXPECT_EQ(lock.acquire(), InstanceLockResult::Unavailable);
}

TEST_F(SingleInstanceTest, FolderFromEnvironment) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string keep = saved ? saved : "";
    const char* saved_tmp = std::getenv("TMPDIR");
    std::string keep_tmp = saved_tmp ? saved_tmp : "";

    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    EXPECT_EQ(instance_lock_dir("id"), dir_);

    // Without it: a private folder of the user under the temporary folder.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir_.c_str(), 1);
    std::string priv = instance_lock_dir("id");
    EXPECT_EQ(priv, dir_ + "/id-" + std::to_string(::getuid()));
    struct stat st;
    ASSERT_EQ(::lstat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder others may enter, or a link in its place, is not used.
    ::chmod(priv.c_str(), 0755);
    EXPECT_EQ(instance_lock_dir("id"), "");
    fs::remove(priv);
    fs::create_directory_symlink(dir_, priv);
    EXPECT_EQ(instance_lock_dir("id"), "");
    fs::remove(priv);
    setenv("XDG_RUNTIME_DIR", "relative", 1);  // a relative value is ignored
    EXPECT_EQ(instance_lock_dir("id"), priv);

    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    if (saved_tmp) setenv("TMPDIR", keep_tmp.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(FakeInstanceLock, AnswersAsTold) {
    FakeInstanceLock fake;
    fake.result = InstanceLockResult::AlreadyRunning;
    InstanceLock& lock = fake;
    EXPECT_EQ(lock.acquire(), InstanceLockResult::AlreadyRunning);
    lock.release();
    EXPECT_EQ(fake.acquired, 1);
    EXPECT_EQ(fake.released, 1);
}
