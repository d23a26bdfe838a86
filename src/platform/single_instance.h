// The single-instance rule: one running program per user session.
//
// The lock is an flock on "<identifier>.single-instance.lock" in $XDG_RUNTIME_DIR, or, when that
// is not set, in a private folder of the user (mode 0700) under the temporary folder. It is held
// for the life of the process (or until release()); the kernel drops it when the process ends in
// any way. The descriptor is not inherited by programs the process starts.
#pragma once

#include <string>

#include "platform/file.h"

namespace zelvora::platform {

enum class InstanceLockResult {
    Acquired,
    AlreadyRunning,  // another process holds the lock
    Unavailable,     // the lock file could not be made or locked
};

class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    virtual InstanceLockResult acquire() = 0;
    virtual void release() = 0;
};

// The folder the lock file goes into: $XDG_RUNTIME_DIR when set and absolute, else
// "<tmp>/<identifier>-<uid>" (created 0700; refused unless it is a real folder of this user
// that nobody else may enter).
std::string instance_lock_dir(const std::string& identifier);

class FlockInstanceLock : public InstanceLock {
public:
    // `dir` empty: instance_lock_dir(identifier).
    explicit FlockInstanceLock(std::string identifier = "com.nolt.zelvora2",
                               std::string dir = {});
    ~FlockInstanceLock() override;
    FlockInstanceLock(const FlockInstanceLock&) = delete;
    FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

    InstanceLockResult acquire() override;
    void release() override;

    std::string lock_path() const;

private:
    std::string identifier_;
    std::string dir_;
    FileDescriptor fd_;
};

// For tests: answers as told and records what was asked.
class FakeInstanceLock : public InstanceLock {
public:
    InstanceLockResult result = InstanceLockResult::Acquired;
    int acquired = 0;
    int released = 0;
    InstanceLockResult acquire() override {
        ++acquired;
        return result;
    }
    void release() override { ++released; }
};

}  // namespace zelvora::platform
