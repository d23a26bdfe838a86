/*
 * Keeps a second copy of the program out by holding an exclusive flock on a file. acquire() gets
 * the file's name from lock_path(), which may create a private folder through instance_lock_dir(),
 * and stores the descriptor in fd_ only once the lock is held. A set fd_ therefore means that this
 * object holds the lock, until release() or the destructor gives it up.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zelvora::platform {

std::string instance_lock_dir(const std::string& identifier) {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return run;
    std::string tmp = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') tmp = t;
    std::string dir = tmp + "/" + identifier + "-" + std::to_string(getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // The folder must be ours alone: a real folder (not a link), owned by this user, closed to
    // everybody else. Otherwise another user could hold the lock for us.
    struct stat st;
    // lstat looks at a link itself, where stat would follow it. A folder of mode 0750 is refused:
    // 0750 & 077 leaves 050.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return dir;
}

FlockInstanceLock::FlockInstanceLock(std::string identifier, std::string dir)
    : identifier_(std::move(identifier)), dir_(std::move(dir)) {}

FlockInstanceLock::~FlockInstanceLock() { release(); }

std::string FlockInstanceLock::lock_path() const {
    std::string dir = dir_.empty() ? instance_lock_dir(identifier_) : dir_;
    if (dir.empty()) return {};
    return dir + "/" + identifier_ + ".single-instance.lock";
}

InstanceLockResult FlockInstanceLock::acquire() {
    // A second open of the file would conflict with the flock already held here, so a repeated
    // call answers early.
    if (fd_) return InstanceLockResult::Acquired;
    std::string path = lock_path();
    if (path.empty()) return InstanceLockResult::Unavailable;
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return InstanceLockResult::Unavailable;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Returning closes the local descriptor and leaves fd_ empty, so a later acquire() starts
        // afresh.
        return errno == EWOULDBLOCK ? InstanceLockResult::AlreadyRunning : InstanceLockResult::Unavailable;
    }
    fd_ = std::move(fd);
    return InstanceLockResult::Acquired;
}

void FlockInstanceLock::release() {
    if (!fd_) return;
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

}  // namespace zelvora::platform
