/*
 * Reads a file through a descriptor and a byte count, `remaining_`, that bounds what `read_chunk`
 * hands out. `open` must succeed first: it sets the count to the measured size, and `seek` resets
 * it to a window of the file. The whole-file hashes and the byte comparison are loops over
 * `read_chunk` that take a result of 0 as the end. Failures come back as text naming the path, and
 * the optional counters in `io` grow as files are opened and bytes arrive.
 */
#include "library/duplicate_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/system.h"

namespace zelvora::library {

FileIdentity identity_of(const platform::FileInfo& info) {
    return FileIdentity{info.device, info.inode, static_cast<uint64_t>(info.size), info.modified_ns, info.changed_ns};
}

// Kind, size and identity are taken from the descriptor, not the path, so they describe the file
// that will be read even if the path is given to another one meanwhile.
Status InputFile::open(const std::string& path, DedupeReadCounts* io, std::optional<uint64_t> expected) {
    auto opened = platform::open_for_reading(path);
    if (!opened) return fail("Failed to open " + path + ": " + opened.error().message);
    fd_ = std::move(*opened);
    // Counted before the checks below, so a file refused for its kind or size still counts as
    // opened.
    if (io) ++io->files_opened;
    auto info = platform::file_info(fd_.get());
    if (!info) return fail("Failed to read " + path + ": " + info.error().message);
    if (info->kind == platform::FileKind::Directory)
        return fail("Failed to read " + path + ": " + platform::errno_text(EISDIR));
    if (info->kind != platform::FileKind::Regular) return fail("Failed to open " + path + ": not a regular file");
    remaining_ = static_cast<uint64_t>(info->size);
    identity_ = identity_of(*info);
    // Callers group files by a size measured earlier; one measured at 4096 bytes that now has 5000
    // no longer belongs with its group.
    if (expected && *expected != remaining_)
        return fail("Failed to read " + path + ": its size changed since it was measured");
    return {};
}

bool InputFile::unchanged_under(const std::string& path) const {
    auto now = platform::file_info(fd_.get());
    // Catches a change to the opened file itself; the lookup by path below catches a replacement,
    // for which device and inode are enough.
    if (!now || identity_of(*now) != identity_) return false;
    auto named = platform::file_info(path, platform::Links::Refuse);
    return named && named->device == now->device && named->inode == now->inode;
}

void InputFile::advise(platform::Access access, uint64_t offset, uint64_t length) {
    platform::advise_access(fd_.get(), offset, length, access);
}

Status InputFile::seek(const std::string& path, uint64_t offset, uint64_t end) {
    if (auto moved = platform::seek_to(fd_.get(), offset); !moved)
        return fail("Failed to read " + path + ": " + moved.error().message);
    // The count is relative to the new position, so `end` must not lie below `offset`, or the
    // unsigned difference wraps.
    remaining_ = end - offset;
    return {};
}

Result<size_t> InputFile::read_chunk(const std::string& path, unsigned char* buffer, DedupeReadCounts* io) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kDuplicateChunkSize, remaining_));
    auto filled = fill(path, buffer, wanted, std::nullopt, io);
    // A short read means the file ended early, so the count drops to 0 and the next call asks for
    // nothing: with 100 bytes expected and 60 read, 0 are left, not 40.
    if (filled) remaining_ = *filled < wanted ? 0 : remaining_ - *filled;
    return filled;
}

Result<size_t> InputFile::read_at(const std::string& path, unsigned char* buffer, uint64_t offset, size_t length,
                                  DedupeReadCounts* io) {
    // Passes the offset on and leaves `remaining_` alone, so a window set by `seek` does not limit
    // this read.
    return fill(path, buffer, length, offset, io);
}

Result<size_t> InputFile::fill(const std::string& path, unsigned char* buffer, size_t wanted,
                               std::optional<uint64_t> offset, DedupeReadCounts* io) {
    auto filled = offset ? platform::read_at(fd_.get(), buffer, wanted, *offset)
                         : platform::read_fully(fd_.get(), buffer, wanted);
    if (!filled) return fail("Failed to read " + path + ": " + filled.error().message);
    if (io) io->bytes_read += *filled;
    return *filled;
}

uint64_t chunk_hash(uint64_t seed, const unsigned char* data, size_t size) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    // The length goes into the start value because zero bytes leave a zero hash at zero: with seed
    // 0, chunks of 8 and of 16 zero bytes would otherwise both give 0.
    uint64_t h = seed ^ (size * kMul);
    size_t i = 0;
    // Whole words first, then the tail byte by byte: for 20 bytes, words at 0 and 8, then bytes 16
    // to 19.
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        // Copied because `data + i` need not be aligned for a word. The bytes are taken in the
        // machine's order, so hashes from machines of different byte order do not compare.
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * kMul;
        // A multiplication carries upwards only; the shift brings the high bits back down so that
        // they affect the low ones.
        h ^= h >> 31;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * kMul;
    return h ^ (h >> 29);
}

Result<uint64_t> hash_whole_file(const std::string& path, DedupeReadCounts* io, std::optional<uint64_t> size,
                                 uint64_t hash, HashStep step) {
    InputFile file;
    if (auto opened = file.open(path, io, size); !opened) return fail(opened.error());
    auto buffer = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    for (;;) {
        auto got = TRY(file.read_chunk(path, buffer.get(), io));
        // An empty file gives the starting `hash` unchanged. Where chunks begin matters for a step
        // such as `chunk_hash`, which mixes in each length, but files of equal size are cut at the
        // same places.
        if (got == 0) return hash;
        hash = step(hash, buffer.get(), got);
    }
}

uint64_t fnv1a_update(uint64_t hash, const unsigned char* data, size_t size) {
    // Works a byte at a time and carries nothing but the hash, so the result does not depend on
    // how the content is cut into chunks.
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

Result<uint64_t> hash_file(const std::string& path, DedupeReadCounts* io, std::optional<uint64_t> size) {
    return hash_whole_file(path, io, size, kFnvOffsetBasis, fnv1a_update);
}

Result<bool> files_equal(const std::string& first, const std::string& second, DedupeReadCounts* io,
                         std::optional<uint64_t> size) {
    InputFile a, b;
    if (auto opened = a.open(first, io, size); !opened) return fail(opened.error());
    if (auto opened = b.open(second, io, size); !opened) return fail(opened.error());
    return compare_open_files(a, first, b, second, io);
}

// Expects both files at their start with `remaining()` still the full size; shorter files are read
// straight from the current position.
Result<bool> compare_open_files(InputFile& a, const std::string& first, InputFile& b, const std::string& second,
                                DedupeReadCounts* io) {
    auto buffer_a = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    auto buffer_b = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    // Compares the next chunks: nothing while they agree, else whether the files are equal.
    auto next_chunks = [&]() -> Result<std::optional<bool>> {
        auto got_a = TRY(a.read_chunk(first, buffer_a.get(), io));
        auto got_b = TRY(b.read_chunk(second, buffer_b.get(), io));
        // Lengths are compared first, so that a 0 below means both files ended together, and
        // `memcmp` stays within what was filled in both buffers.
        if (got_a != got_b) return false;
        if (got_a == 0) return true;
        if (std::memcmp(buffer_a.get(), buffer_b.get(), got_a) != 0) return false;
        return std::nullopt;
    };
    // Files of one size larger than two chunks: the first chunk, then the last, then the ones in
    // between, so that files that differ only at their end (a copy whose writing broke off, a
    // tag rewritten in place) are told apart without reading them whole. The two end chunks are
    // read with random access advised, which reads no readahead window around them from disk,
    // and all four are asked for before the first is read, so that a cold cache reads them at
    // once rather than one after another.
    const uint64_t length = a.remaining();
    // At exactly two chunks the last one follows the first directly, so plain reading already
    // covers both ends in order.
    if (length == b.remaining() && length > 2 * kDuplicateChunkSize) {
        const uint64_t last = length - kDuplicateChunkSize;
        for (InputFile* file : {&a, &b}) {
            file->advise(platform::Access::Random);
            file->advise(platform::Access::WillNeed, 0, kDuplicateChunkSize);
            file->advise(platform::Access::WillNeed, last, kDuplicateChunkSize);
        }
        // Each window is one chunk long, so a single call covers it. A value here ends the
        // comparison; no value means the chunks agree.
        for (auto [from, to] : {std::pair<uint64_t, uint64_t>{0, kDuplicateChunkSize}, {last, length}}) {
            if (auto moved = a.seek(first, from, to); !moved) return fail(moved.error());
            if (auto moved = b.seek(second, from, to); !moved) return fail(moved.error());
            auto equal = TRY(next_chunks());
            if (equal) return *equal;
        }
        // What is left lies between the two ends: of five chunks, the first and fifth are done and
        // the loop below reads the second to fourth. The window stops at `last`, so its end counts
        // as equality.
        if (auto moved = a.seek(first, kDuplicateChunkSize, last); !moved) return fail(moved.error());
        if (auto moved = b.seek(second, kDuplicateChunkSize, last); !moved) return fail(moved.error());
        // Replaces the random access advised above, since the middle is read straight through and
        // gains from readahead.
        a.advise(platform::Access::Sequential);
        b.advise(platform::Access::Sequential);
    }
    for (;;) {
        auto equal = TRY(next_chunks());
        if (equal) return *equal;
    }
}

}  // namespace zelvora::library
