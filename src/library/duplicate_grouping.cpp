#include "library/duplicate_grouping.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "library/duplicate_reading.h"
#include "library/duplicate_side_by_side.h"
#include "platform/system.h"

namespace zelvora::library {
namespace {

// Reads one chunk of each file, `length` bytes from `offset`, and folds its hash into the file's
// key; the files that cannot be read are counted and dropped. Random access is advised, so that
// a cold cache reads the chunk and not a readahead window around it, and the chunks of the next
// few files are asked for before they are read, so that the disk has several reads to serve at
// once.
void read_chunks(std::vector<Candidate>& files, uint64_t size, uint64_t offset, size_t length,
                 unsigned char* buffer, uint64_t& skipped, DedupeReadCounts* io) {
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
            input->advise(platform::Access::Random);
            input->advise(platform::Access::WillNeed, offset, length);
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

// A pair is compared directly, which reads each file once and stops at the first chunk that
// differs. A failure counts once.
void compare_pair(SizedFile& a, SizedFile& b, Sorted& out, DedupeReadCounts* io) {
    // One file under two paths is never a duplicate of itself; nothing needs reading.
    if (a.attributes.device == b.attributes.device && a.attributes.inode == b.attributes.inode) return;
    if (path_less(b.path, a.path)) std::swap(a, b);
    auto equal = files_equal(a.path, b.path, io, a.attributes.size);
    if (!equal) {
        ++out.skipped;
        return;
    }
    if (*equal) out.sets.push_back(ContentSet{{std::move(a.path), std::move(b.path)}});
}

// Files of one size whose first and last chunks agree: a pair is compared directly, more are
// split by the hash of their whole content.
void sort_by_content(std::vector<Candidate>& files, Sorted& out, DedupeReadCounts* io) {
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
        if (paths.size() >= 2) add_set(std::move(paths), out);
}

// Files of one size whose first chunks agree: compared side by side when they are few, else split
// by their last chunk when they are larger than a chunk, and the parts left compared side by side
// or, when still many, hashed whole.
void sort_part(std::vector<Candidate>& part, Sorted& out, DedupeReadCounts* io, unsigned char* buffer) {
    const uint64_t size = part.front().attributes.size;
    if (part.size() <= kSideBySide) {
        compare_side_by_side(part, out, io, false);
        return;
    }
    if (size <= kDuplicateChunkSize) {
        std::vector<std::string> paths;
        for (auto& file : part) paths.push_back(std::move(file.path));
        add_set(std::move(paths), out);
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
            add_set(std::move(paths), out);
        } else {
            sort_by_content(same, out, io);
        }
    }
}

// One size group. A pair is compared directly. A larger group is split first by its files'
// first chunk, and the files whose first chunks agree are compared further (sort_part). Only sets
// of two or more come out; a file that cannot be read is counted once and left out.
void sort_group(std::vector<SizedFile>& group, Sorted& out, DedupeReadCounts* io) {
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

size_t duplicate_search_threads(size_t wanted) {
    return wanted > 0 ? wanted : std::clamp<size_t>(platform::usable_cpu_count() / 2, 1, 4);
}

Sorted sort_into_sets(std::vector<std::vector<SizedFile>>& groups, DedupeReadCounts* io, size_t wanted) {
    wanted = duplicate_search_threads(wanted);
    const size_t workers = std::min<size_t>(wanted, std::max<size_t>(groups.size(), 1));
    std::vector<Sorted> results(workers);
    std::vector<DedupeReadCounts> reads(workers);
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

}  // namespace zelvora::library
