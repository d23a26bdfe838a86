#include "platform/file_move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/file_info.h"
#include "platform/system.h"

namespace zelvora::platform {
namespace {

// Copies `source` to a new file `destination`: the bytes go to a copy in the destination's
// folder, which is flushed to disk and then given the destination's name, never replacing a file
// there. Gives 0 or the error number (EEXIST when the name is taken); on failure, and when the
// process dies part way, no file is left under the destination's name.
int copy_exclusive(const std::string& source, const std::string& destination) {
    auto in = open_regular_file(source);
    if (!in) return in.error().code;
    auto info = file_info(in->get());
    if (!info) return info.error().code;
    if (file_info(destination)) return EEXIST;

    auto copy = PendingFile::create(destination, PendingFile::Commit::NoReplace, info->permissions & 0777);
    if (!copy) return copy.error().code;
    constexpr size_t kChunk = 1 << 18;
    auto buffer = std::make_unique<char[]>(kChunk);
    while (true) {
        auto n = read_fully(in->get(), buffer.get(), kChunk);
        if (!n) return n.error().code;
        if (*n == 0) break;
        if (auto wrote = write_all(copy->fd(), {buffer.get(), *n}); !wrote) return wrote.error().code;
    }
    if (::fchmod(copy->fd(), info->permissions) != 0) return errno;
    if (auto done = copy->commit(); !done) return done.error().code;
    return 0;
}

}  // namespace

FileResult<void> move_no_replace(const std::string& source, const std::string& destination) {
    auto move_failure = [&](int rename_err, int copy_err) {
        return std::unexpected(FileError{copy_err, "Failed to move " + source + " to " + destination +
                                                       ": rename failed: " + errno_text(rename_err) +
                                                       "; copy failed: " + errno_text(copy_err)});
    };
    auto remove_failure = [&](int err) {
        return std::unexpected(FileError{
            err, "Failed to remove original " + source + " after copying to " + destination + ": " + errno_text(err)});
    };

    // A rename that never replaces an existing file.
    auto renamed = rename_no_replace(source, destination);
    if (renamed) return {};
    int rename_err = renamed.error().code;
    if (rename_err == EINVAL || rename_err == ENOSYS || rename_err == EOPNOTSUPP) {
        // The file system does not offer the non-replacing rename: link, then unlink.
        if (::link(source.c_str(), destination.c_str()) == 0) {
            if (::unlink(source.c_str()) == 0) return {};
            int err = errno;
            ::unlink(destination.c_str());
            return remove_failure(err);
        }
        rename_err = errno;
    }

    int copy_err = copy_exclusive(source, destination);
    if (copy_err != 0) return move_failure(rename_err, copy_err);
    if (::unlink(source.c_str()) != 0) {
        int err = errno;
        ::unlink(destination.c_str());
        return remove_failure(err);
    }
    return {};
}

}  // namespace zelvora::platform
