// Helpers for the maintenance job tests: the small media files of tests/support, and a private
// mount namespace for the cases that need a bind mount.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/media_bytes.h"
#include "unit/library/library_env.h"

namespace zelvora::testing {

inline ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs `body` in a child process with a private mount namespace, so that the mounts it makes
// vanish with it. The child's exit code is the answer; kNoNamespace when the namespace cannot be
// had (not privileged).
inline constexpr int kNoNamespace = 77;
inline int in_private_mounts(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoNamespace);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline bool bind_mount(const std::string& from, const std::string& onto, bool read_only = false) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return !read_only ||
           ::mount(nullptr, onto.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Databases a job can open but not write to, each with the text a job's first deletion would
// fail with. The opener of "locked" waits only briefly for the lock another connection holds as
// long as the case lives.
struct UnwritableDatabase {
    std::string name;
    std::function<Result<storage::Database>()> open;
    std::string cause;
    std::shared_ptr<storage::Database> holder;
};

inline std::vector<UnwritableDatabase> unwritable_databases(LibraryEnv& env) {
    std::vector<UnwritableDatabase> out;
    const std::string file = *storage::database_path(env.app);
    (void)env.open();
    out.push_back({"read-only",
                   [file]() -> Result<storage::Database> {
                       sqlite3* raw = nullptr;
                       if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                           sqlite3_close(raw);
                           return fail("cannot open read-only");
                       }
                       return storage::Database(raw);
                   },
                   "attempt to write a readonly database", nullptr});
    // The lock is taken when the job opens its connection, so that it holds for this case only.
    auto holder = std::make_shared<storage::Database>();
    out.push_back({"locked",
                   [&env, holder]() -> Result<storage::Database> {
                       if (!*holder) {
                           *holder = env.open();
                           if (auto began = holder->execute("BEGIN EXCLUSIVE"); !began) return fail(began.error());
                       }
                       auto db = env.open();
                       sqlite3_busy_timeout(db.handle(), 50);
                       return db;
                   },
                   "database is locked", holder});
    return out;
}

}  // namespace zelvora::testing
