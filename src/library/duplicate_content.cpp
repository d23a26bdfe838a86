#include "library/duplicate_content.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/system.h"
#include "storage/paths.h"
#include "storage/served_folders.h"

namespace zelvora::library {
namespace {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens without waiting (a FIFO put in place of the file has no writer) and takes only a
    // regular file, read no further than its size: as measured now, which must be `expected` when
    // the caller measured it before.
    Status open(const std::string& path, DedupeIo* io, std::optional<uint64_t> expected = std::nullopt) {
        fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd_) return fail("Failed to open " + path + ": " + std::strerror(errno));
        if (io) ++io->files_opened;
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return fail("Failed to read " + path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) return fail("Failed to read " + path + ": " + std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) return fail("Failed to open " + path + ": not a regular file");
        remaining_ = static_cast<uint64_t>(st.st_size);
        if (expected && *expected != remaining_)
            return fail("Failed to read " + path + ": its size changed since it was measured");
        return {};
    }

    // Tells the kernel how the file will be read (posix_fadvise); only a hint, so a failure is
    // of no concern.
    void advise(int advice, uint64_t offset = 0, uint64_t length = 0) {
        (void)::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), advice);
    }

    // Moves the reading position to `offset` and reads no further than `end`; both lie within
    // the size measured at the open.
    Status seek(const std::string& path, uint64_t offset, uint64_t end) {
        if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return fail("Failed to read " + path + ": " + std::strerror(errno));
        remaining_ = end - offset;
        return {};
    }

    // The bytes left to read; just after the open, the file's size.
    uint64_t remaining() const { return remaining_; }

    // Fills `buffer` as far as the file goes; 0 only at the end of the file.
    Result<size_t> read_chunk(const std::string& path, unsigned char* buffer, DedupeIo* io) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kDuplicateChunkSize, remaining_));
        auto filled = fill(path, buffer, wanted, std::nullopt, io);
        if (filled) remaining_ = *filled < wanted ? 0 : remaining_ - *filled;
        return filled;
    }

    // Fills `buffer` with the `length` bytes at `offset`, as far as the file goes; fewer only at
    // the end of the file. The reading position stays where it was.
    Result<size_t> read_at(const std::string& path, unsigned char* buffer, uint64_t offset, size_t length,
                           DedupeIo* io) {
        return fill(path, buffer, length, offset, io);
    }

private:
    // Reads up to `wanted` bytes into `buffer`, from the reading position or, with `offset`, from
    // there without moving it; fewer only at the end of the file.
    Result<size_t> fill(const std::string& path, unsigned char* buffer, size_t wanted,
                        std::optional<uint64_t> offset, DedupeIo* io) {
        size_t filled = 0;
        while (filled < wanted) {
            ssize_t got = offset ? ::pread(fd_.get(), buffer + filled, wanted - filled,
                                           static_cast<off_t>(*offset + filled))
                                 : ::read(fd_.get(), buffer + filled, wanted - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail("Failed to read " + path + ": " + std::strerror(errno));
            }
            if (got == 0) break;
            filled += static_cast<size_t>(got);
        }
        if (io) io->bytes_read += filled;
        return filled;
    }

    platform::FileDescriptor fd_;
    uint64_t remaining_ = 0;
};

// A quick hash of a chunk, to split a size group before any file is read whole; a collision
// costs only more reading, since files are still hashed whole and compared byte for byte.
uint64_t chunk_hash(uint64_t seed, const unsigned char* data, size_t size) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    uint64_t h = seed ^ (size * kMul);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * kMul;
        h ^= h >> 31;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * kMul;
    return h ^ (h >> 29);
}

// A hash of the whole file, chunk by chunk, read as hash_file reads.
template <class Step>
Result<uint64_t> hash_whole_file(const std::string& path, DedupeIo* io, std::optional<uint64_t> size, uint64_t hash,
                                 Step step) {
    InputFile file;
    if (auto opened = file.open(path, io, size); !opened) return fail(opened.error());
    auto buffer = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    for (;;) {
        auto got = file.read_chunk(path, buffer.get(), io);
        if (!got) return fail(got.error());
        if (*got == 0) return hash;
        hash = step(hash, buffer.get(), *got);
    }
}

// Files of a size group with what is known of their content so far.
struct Candidate {
    std::string path;
    Attributes attributes;
    uint64_t key = 0;  // the hash of the chunks read so far
};

// Reads one chunk of each file, `length` bytes from `offset`, and folds its hash into the file's
// key; the files that cannot be read are counted and dropped. Random access is advised, so that
// a cold cache reads the chunk and not a readahead window around it, and the chunks of the next
// few files are asked for before they are read, so that the disk has several reads to serve at
// once.
void read_chunks(std::vector<Candidate>& files, uint64_t size, uint64_t offset, size_t length,
                 unsigned char* buffer, uint64_t& skipped, DedupeIo* io) {
    constexpr size_t kAhead = 16;
    struct Opened {
        std::unique_ptr<InputFile> input;
        Status status;
    };
    std::deque<Opened> ahead;
    size_t opened = 0;
    auto open_next = [&] {
        const Candidate& file = files[opened++];
        auto input = std::make_unique<InputFile>();
        Status status = input->open(file.path, io, size);
        if (status) {
            input->advise(POSIX_FADV_RANDOM);
            input->advise(POSIX_FADV_WILLNEED, offset, length);
            if (offset > 0) status = input->seek(file.path, offset, size);
        }
        ahead.push_back(Opened{std::move(input), std::move(status)});
    };
    std::vector<Candidate> kept;
    kept.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        while (opened < files.size() && opened < i + kAhead) open_next();
        Opened current = std::move(ahead.front());
        ahead.pop_front();
        Candidate& file = files[i];
        Status read = std::move(current.status);
        if (read) {
            auto got = current.input->read_chunk(file.path, buffer, io);
            if (!got) {
                read = fail(got.error());
            } else {
                file.key = chunk_hash(file.key, buffer, std::min(*got, length));
            }
        }
        if (!read) {
            ++skipped;
            continue;
        }
        kept.push_back(std::move(file));
    }
    files = std::move(kept);
}

// Splits the files by their key; only parts of two or more files come out.
std::vector<std::vector<Candidate>> split_by_key(std::vector<Candidate>& files) {
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    std::vector<std::vector<Candidate>> parts;
    for (size_t i = 0; i < files.size();) {
        size_t j = i + 1;
        while (j < files.size() && files[j].key == files[i].key) ++j;
        if (j - i >= 2) {
            parts.emplace_back(std::make_move_iterator(files.begin() + static_cast<ptrdiff_t>(i)),
                               std::make_move_iterator(files.begin() + static_cast<ptrdiff_t>(j)));
        }
        i = j;
    }
    return parts;
}

// Files that may hold the same bytes, as a content set in path order.
void add_set(std::vector<std::string> paths, Sorted& out, bool compared) {
    std::stable_sort(paths.begin(), paths.end(), path_less);
    out.sets.push_back(ContentSet{std::move(paths), compared});
}

// A pair is compared directly, which reads each file once and stops at the first chunk that
// differs. A failure counts once.
void compare_pair(SizedFile& a, SizedFile& b, Sorted& out, DedupeIo* io) {
    // One file under two paths is never a duplicate of itself; nothing needs reading.
    if (a.attributes.device == b.attributes.device && a.attributes.inode == b.attributes.inode) return;
    if (path_less(b.path, a.path)) std::swap(a, b);
    auto equal = files_equal(a.path, b.path, io, a.attributes.size);
    if (!equal) {
        ++out.skipped;
        return;
    }
    if (*equal) out.sets.push_back(ContentSet{{std::move(a.path), std::move(b.path)}, true});
}

// Files of one size whose first and last chunks agree: a pair is compared directly, more are
// split by the hash of their whole content.
void sort_by_content(std::vector<Candidate>& files, Sorted& out, DedupeIo* io) {
    const uint64_t size = files.front().attributes.size;
    if (files.size() == 2) {
        SizedFile a{std::move(files[0].path), files[0].attributes};
        SizedFile b{std::move(files[1].path), files[1].attributes};
        compare_pair(a, b, out, io);
        return;
    }
    // The quick hash: the sets are confirmed byte for byte all the same, and the hash of FNV-1a,
    // one multiplication a byte, would take longer than the reading.
    std::map<uint64_t, std::vector<std::string>> by_hash;
    for (auto& file : files) {
        auto hash = hash_whole_file(file.path, io, size, 0, chunk_hash);
        if (!hash) {
            ++out.skipped;
            continue;
        }
        by_hash[*hash].push_back(std::move(file.path));
    }
    for (auto& [hash, paths] : by_hash)
        if (paths.size() >= 2) add_set(std::move(paths), out, false);
}

// Files of one size compared side by side, at most this many at once: each holds a descriptor
// and a buffer of a chunk while it is compared.
constexpr size_t kSideBySide = 16;

// A few files of one size compared with each other byte for byte, all at once: a chunk of every
// file, then the next chunk of every file; after each chunk the files are split by its bytes, and
// a file whose bytes match no other's is read no further. The chunks whose hashes already agreed
// (the first, and with `last_known` the last) come at the end, since they are the least likely
// to differ; of the others, the last chunk comes first, then the ones in between in order. Each
// file is read once at most, where hashing them whole and then comparing each with the kept file
// reads the kept file once more for every candidate and every candidate twice. What is left are
// sets of identical files. The paths of one file (hard links) are read once and never make a set
// by themselves. A file that cannot be opened or read is counted once for each of its paths and
// left out; one found shorter than its size differs from the others.
void compare_side_by_side(std::vector<Candidate>& files, Sorted& out, DedupeIo* io, bool last_known) {
    const uint64_t size = files.front().attributes.size;
    struct Reader {
        std::vector<std::string> paths;
        Attributes attributes;
        InputFile input;
        std::unique_ptr<unsigned char[]> buffer;
        bool sequential = false;
    };
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.attributes.device, a.attributes.inode) < std::tie(b.attributes.device, b.attributes.inode);
    });
    std::vector<std::unique_ptr<Reader>> readers;
    for (auto& file : files) {
        if (!readers.empty() && readers.back()->attributes.device == file.attributes.device &&
            readers.back()->attributes.inode == file.attributes.inode) {
            readers.back()->paths.push_back(std::move(file.path));
            continue;
        }
        auto reader = std::make_unique<Reader>();
        reader->paths.push_back(std::move(file.path));
        reader->attributes = file.attributes;
        readers.push_back(std::move(reader));
    }
    if (readers.size() < 2) return;
    std::vector<std::vector<Reader*>> classes(1);
    for (auto& reader : readers) {
        if (auto opened = reader->input.open(reader->paths.front(), io, size); !opened) {
            out.skipped += reader->paths.size();
            continue;
        }
        reader->input.advise(POSIX_FADV_RANDOM);
        reader->buffer = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
        classes.front().push_back(reader.get());
    }

    struct Step {
        uint64_t offset;
        size_t length;
        bool between;  // a chunk between the two end chunks, read in order
    };
    std::vector<Step> steps;
    auto add_steps = [&](uint64_t from, uint64_t to, bool between) {
        for (uint64_t at = from; at < to; at += kDuplicateChunkSize)
            steps.push_back({at, static_cast<size_t>(std::min<uint64_t>(kDuplicateChunkSize, to - at)), between});
    };
    if (size <= kDuplicateChunkSize) {
        add_steps(0, size, false);
    } else if (size <= 2 * kDuplicateChunkSize) {
        add_steps(kDuplicateChunkSize, size, false);
        add_steps(0, kDuplicateChunkSize, false);
    } else {
        const uint64_t last = size - kDuplicateChunkSize;
        if (!last_known) add_steps(last, size, false);
        add_steps(kDuplicateChunkSize, last, true);
        add_steps(0, kDuplicateChunkSize, false);
        if (last_known) add_steps(last, size, false);
    }
    for (const Step& step : steps) {
        std::vector<std::vector<Reader*>> next;
        for (auto& members : classes) {
            if (members.size() < 2) continue;
            // An end chunk of every file is asked for at once, so that a cold cache reads them
            // side by side; the chunks in between are read in order, with the kernel's readahead.
            for (Reader* reader : members) {
                if (reader->sequential != step.between) {
                    reader->input.advise(step.between ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
                    reader->sequential = step.between;
                }
                if (!step.between) reader->input.advise(POSIX_FADV_WILLNEED, step.offset, step.length);
            }
            const size_t first_part = next.size();
            for (Reader* reader : members) {
                auto got = reader->input.read_at(reader->paths.front(), reader->buffer.get(), step.offset, step.length, io);
                if (!got) {
                    out.skipped += reader->paths.size();
                    continue;
                }
                if (*got != step.length) continue;  // shorter than its size now: like no other file
                auto same = std::find_if(next.begin() + static_cast<ptrdiff_t>(first_part), next.end(),
                                         [&](const std::vector<Reader*>& part) {
                                             return std::memcmp(part.front()->buffer.get(), reader->buffer.get(),
                                                                step.length) == 0;
                                         });
                if (same == next.end()) {
                    next.push_back({reader});
                } else {
                    same->push_back(reader);
                }
            }
        }
        classes = std::move(next);
        if (classes.empty()) return;
    }
    for (auto& members : classes) {
        if (members.size() < 2) continue;
        std::vector<std::string> paths;
        for (Reader* reader : members)
            for (auto& path : reader->paths) paths.push_back(std::move(path));
        add_set(std::move(paths), out, true);
    }
}

// Files of one size whose first chunks agree: compared side by side when they are few, else split
// by their last chunk when they are larger than a chunk, and the parts left compared side by side
// or, when still many, hashed whole.
void sort_part(std::vector<Candidate>& part, Sorted& out, DedupeIo* io, unsigned char* buffer) {
    const uint64_t size = part.front().attributes.size;
    if (part.size() <= kSideBySide) {
        compare_side_by_side(part, out, io, false);
        return;
    }
    if (size <= kDuplicateChunkSize) {
        std::vector<std::string> paths;
        for (auto& file : part) paths.push_back(std::move(file.path));
        add_set(std::move(paths), out, false);
        return;
    }
    // The last chunk: the bytes after the first chunk when fewer than two chunks' worth.
    const uint64_t last = std::max<uint64_t>(kDuplicateChunkSize, size - kDuplicateChunkSize);
    read_chunks(part, size, last, kDuplicateChunkSize, buffer, out.skipped, io);
    for (auto& same : split_by_key(part)) {
        if (same.size() <= kSideBySide) {
            compare_side_by_side(same, out, io, true);
        } else if (size <= 2 * kDuplicateChunkSize) {
            std::vector<std::string> paths;
            for (auto& file : same) paths.push_back(std::move(file.path));
            add_set(std::move(paths), out, false);
        } else {
            sort_by_content(same, out, io);
        }
    }
}

// One size group. A pair is compared directly. A larger group is split first by its files'
// first chunk, and the files whose first chunks agree are compared further (sort_part). Only sets
// of two or more come out; a file that cannot be read is counted once and left out.
void sort_group(std::vector<SizedFile>& group, Sorted& out, DedupeIo* io) {
    const uint64_t size = group.front().attributes.size;
    if (group.size() == 2) {
        compare_pair(group[0], group[1], out, io);
        return;
    }
    std::vector<Candidate> files;
    files.reserve(group.size());
    for (auto& file : group) files.push_back(Candidate{std::move(file.path), file.attributes});
    // On a cold cache the files of a folder lie near each other in inode order, and their data
    // mostly too: reading in that order keeps the disk's seeks short.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.attributes.device, a.attributes.inode) < std::tie(b.attributes.device, b.attributes.inode);
    });
    auto buffer = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    read_chunks(files, size, 0, kDuplicateChunkSize, buffer.get(), out.skipped, io);
    for (auto& part : split_by_key(files)) sort_part(part, out, io, buffer.get());
}

}  // namespace

std::optional<Attributes> read_attributes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Attributes{static_cast<uint64_t>(st.st_size), st.st_dev, st.st_ino};
}

bool path_less(const std::string& a, const std::string& b) {
    return storage::compare_paths(a, b) < 0;
}

Comparison worth_comparing(const std::string& kept, const std::string& candidate) {
    auto a = read_attributes(kept);
    auto b = read_attributes(candidate);
    if (a.has_value() != b.has_value()) return {};
    if (!a) return {true, std::nullopt};
    if (a->size != b->size) return {};
    if (a->device == b->device && a->inode == b->inode) return {};
    return {true, a->size};
}

Sorted sort_into_sets(std::vector<std::vector<SizedFile>>& groups, DedupeIo* io, size_t wanted) {
    const unsigned hardware = platform::usable_cpu_count();
    if (wanted == 0) wanted = std::clamp<size_t>(hardware / 2, 1, 4);
    const size_t workers = std::min<size_t>(wanted, std::max<size_t>(groups.size(), 1));
    std::vector<Sorted> results(workers);
    std::vector<DedupeIo> reads(workers);
    std::atomic<size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    auto work = [&](size_t worker) {
        try {
            for (size_t g; (g = next.fetch_add(1)) < groups.size();)
                sort_group(groups[g], results[worker], io ? &reads[worker] : nullptr);
        } catch (...) {
            std::lock_guard lock(error_mutex);
            if (!error) error = std::current_exception();
            next = groups.size();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (size_t w = 1; w < workers; ++w) threads.emplace_back(work, w);
    } catch (...) {
        // Fewer threads than planned: the ones there and this one take every group.
    }
    work(0);
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);

    Sorted all;
    for (size_t w = 0; w < workers; ++w) {
        all.skipped += results[w].skipped;
        for (auto& set : results[w].sets) all.sets.push_back(std::move(set));
        if (io) {
            io->files_opened += reads[w].files_opened;
            io->bytes_read += reads[w].bytes_read;
        }
    }
    return all;
}

uint64_t fnv1a_update(uint64_t hash, const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

Result<uint64_t> hash_file(const std::string& path, DedupeIo* io, std::optional<uint64_t> size) {
    return hash_whole_file(path, io, size, kFnvOffsetBasis, fnv1a_update);
}

Result<bool> files_equal(const std::string& first, const std::string& second, DedupeIo* io,
                         std::optional<uint64_t> size) {
    InputFile a, b;
    if (auto opened = a.open(first, io, size); !opened) return fail(opened.error());
    if (auto opened = b.open(second, io, size); !opened) return fail(opened.error());
    auto buffer_a = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    auto buffer_b = std::make_unique<unsigned char[]>(kDuplicateChunkSize);
    // Compares the next chunks: nothing while they agree, else whether the files are equal.
    auto next_chunks = [&]() -> Result<std::optional<bool>> {
        auto got_a = a.read_chunk(first, buffer_a.get(), io);
        if (!got_a) return fail(got_a.error());
        auto got_b = b.read_chunk(second, buffer_b.get(), io);
        if (!got_b) return fail(got_b.error());
        if (*got_a != *got_b) return false;
        if (*got_a == 0) return true;
        if (std::memcmp(buffer_a.get(), buffer_b.get(), *got_a) != 0) return false;
        return std::nullopt;
    };
    // Files of one size larger than two chunks: the first chunk, then the last, then the ones in
    // between, so that files that differ only at their end (a copy whose writing broke off, a
    // tag rewritten in place) are told apart without reading them whole. The two end chunks are
    // read with random access advised, which reads no readahead window around them from disk,
    // and all four are asked for before the first is read, so that a cold cache reads them at
    // once rather than one after another.
    const uint64_t length = a.remaining();
    if (length == b.remaining() && length > 2 * kDuplicateChunkSize) {
        const uint64_t last = length - kDuplicateChunkSize;
        for (InputFile* file : {&a, &b}) {
            file->advise(POSIX_FADV_RANDOM);
            file->advise(POSIX_FADV_WILLNEED, 0, kDuplicateChunkSize);
            file->advise(POSIX_FADV_WILLNEED, last, kDuplicateChunkSize);
        }
        for (auto [from, to] : {std::pair<uint64_t, uint64_t>{0, kDuplicateChunkSize}, {last, length}}) {
            if (auto moved = a.seek(first, from, to); !moved) return fail(moved.error());
            if (auto moved = b.seek(second, from, to); !moved) return fail(moved.error());
            auto equal = next_chunks();
            if (!equal) return fail(equal.error());
            if (*equal) return **equal;
        }
        if (auto moved = a.seek(first, kDuplicateChunkSize, last); !moved) return fail(moved.error());
        if (auto moved = b.seek(second, kDuplicateChunkSize, last); !moved) return fail(moved.error());
        a.advise(POSIX_FADV_SEQUENTIAL);
        b.advise(POSIX_FADV_SEQUENTIAL);
    }
    for (;;) {
        auto equal = next_chunks();
        if (!equal) return fail(equal.error());
        if (*equal) return **equal;
    }
}

}  // namespace zelvora::library
