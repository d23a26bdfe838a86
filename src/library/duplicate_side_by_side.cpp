/*
 * Finds identical files among candidates of one size by splitting them into ever smaller classes.
 * Paths of one inode are first merged into one reader, and the readers that open start together in
 * a single class. Each step reads the same range of each reader in a class of two or more and
 * divides the class by the bytes found. Classes that still have two or more readers after the last
 * step are handed to add_set with all their paths. The readers own the inputs and buffers, while
 * the classes hold plain pointers to them.
 */
#include "library/duplicate_side_by_side.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "library/duplicate_reading.h"

namespace zelvora::library {

void compare_side_by_side(std::vector<Candidate>& files, Sorted& out, DedupeReadCounts* io, bool last_known) {
    // The list must not be empty, since its front gives the size with which each file is opened.
    const uint64_t size = files.front().attributes.size;
    struct Reader {
        std::vector<std::string> paths;
        Attributes attributes;
        InputFile input;
        std::unique_ptr<unsigned char[]> buffer;
        bool sequential = false;
    };
    // Sorting puts paths of one inode next to each other, so the loop below needs to look only at
    // the last reader.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.attributes.device, a.attributes.inode) < std::tie(b.attributes.device, b.attributes.inode);
    });
    // Held by pointer, so that a reader keeps its address when this vector grows.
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
    // A single distinct file, under however many paths, has nothing to be compared with and is not
    // opened.
    if (readers.size() < 2) return;
    std::vector<std::vector<Reader*>> classes(1);
    for (auto& reader : readers) {
        if (auto opened = reader->input.open(reader->paths.front(), io, size); !opened) {
            out.skipped += reader->paths.size();
            continue;
        }
        reader->input.advise(platform::Access::Random);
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
        // The second chunk is just the rest: 100000 bytes with chunks of 65536 leave 34464 at
        // offset 65536.
        add_steps(kDuplicateChunkSize, size, false);
        add_steps(0, kDuplicateChunkSize, false);
    } else {
        // The steps cover the file without overlap. For 150000 bytes and chunks of 65536, last is
        // 84464: the middle is one step of 18928 bytes from 65536, and the end step runs from
        // 84464 to 150000.
        const uint64_t last = size - kDuplicateChunkSize;
        if (!last_known) add_steps(last, size, false);
        add_steps(kDuplicateChunkSize, last, true);
        add_steps(0, kDuplicateChunkSize, false);
        if (last_known) add_steps(last, size, false);
    }
    for (const Step& step : steps) {
        std::vector<std::vector<Reader*>> next;
        for (auto& members : classes) {
            // A reader alone in its class is not carried into next, which ends its reading.
            if (members.size() < 2) continue;
            // An end chunk of every file is asked for at once, so that a cold cache reads them
            // side by side; the chunks in between are read in order, with the kernel's readahead.
            for (Reader* reader : members) {
                if (reader->sequential != step.between) {
                    reader->input.advise(step.between ? platform::Access::Sequential : platform::Access::Random);
                    reader->sequential = step.between;
                }
                if (!step.between) reader->input.advise(platform::Access::WillNeed, step.offset, step.length);
            }
            // Parts from here on come from this class. Searching earlier ones could rejoin files
            // that a previous chunk had already told apart.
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
                                             // All readers of a part hold the same bytes for this
                                             // step, so the first one's buffer stands for the
                                             // whole part.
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
        // The last step can still leave readers on their own.
        if (members.size() < 2) continue;
        std::vector<std::string> paths;
        for (Reader* reader : members)
            for (auto& path : reader->paths) paths.push_back(std::move(path));
        add_set(std::move(paths), out);
    }
}

}  // namespace zelvora::library
