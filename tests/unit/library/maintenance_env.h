// Helpers for the maintenance job tests: small image headers made from bytes, and a private mount
// namespace for the cases that need a bind mount.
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

#include "unit/library/library_env.h"

namespace zelvora::testing {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put_le32(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_le16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A PNG signature and IHDR chunk: what the header reader needs.
inline Bytes png_bytes(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_be32(b, 13);
    for (char c : std::string("IHDR")) b.push_back(static_cast<uint8_t>(c));
    put_be32(b, w);
    put_be32(b, h);
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

// Start of image, an APP0 segment, then a baseline frame header.
inline Bytes jpeg_bytes(uint16_t w, uint16_t h) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x11, 8});
    put_be16(b, h);
    put_be16(b, w);
    b.insert(b.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return b;
}

inline Bytes gif_bytes(uint16_t w, uint16_t h) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put_le16(b, w);
    put_le16(b, h);
    b.insert(b.end(), {0, 0, 0});
    return b;
}

// A BITMAPINFOHEADER bitmap of 24 bits per pixel (headers only).
inline Bytes bmp_bytes(uint32_t w, uint32_t h) {
    Bytes b = {'B', 'M'};
    put_le32(b, 54);
    put_le32(b, 0);
    put_le32(b, 54);
    put_le32(b, 40);
    put_le32(b, w);
    put_le32(b, h);
    put_le16(b, 1);
    put_le16(b, 24);
    b.resize(54, 0);
    return b;
}

inline Bytes tiff_bytes() { return {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}; }
inline Bytes ico_bytes() { return {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0}; }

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
