#include "library/duplicate_moves.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "library/duplicate_grouping.h"
#include "shared/text.h"
#include "storage/paths.h"

namespace zelvora::library {
namespace {

constexpr size_t kNone = SIZE_MAX;

// The moves of the sets, shared by the threads. Each candidate has its place in the order of
// the sets; the candidates of one key are linked in that order, and a candidate is taken once
// every one before it of its key is settled (compared, and moved or passed over).
class Mover {
public:
    Mover(const std::vector<ContentSet>& sets, const std::string& destination, RecordRemoval& removal)
        : sets_(sets), destination_(destination), removal_(removal) {
        std::unordered_map<std::string, size_t> last_of_key;
        for (const auto& set : sets_) {
            first_candidate_.push_back(next_in_key_.size());
            for (size_t i = 1; i < set.paths.size(); ++i) {
                const size_t at = next_in_key_.size();
                next_in_key_.push_back(kNone);
                auto [last, fresh] = last_of_key.try_emplace(free_name_key(set.paths[i]), first_unsettled_.size());
                if (fresh) {
                    first_unsettled_.push_back(at);
                    last_in_key_.push_back(at);
                } else {
                    next_in_key_[last_in_key_[last->second]] = at;
                    last_in_key_[last->second] = at;
                }
                key_of_.push_back(last->second);
            }
        }
        last_in_key_.clear();
        settled_.assign(next_in_key_.size(), false);
    }

    // Takes the next set until none is left or the moves end.
    void work(MoveCounts& counts, DedupeReadCounts* io) {
        for (size_t s; (s = next_set_.fetch_add(1)) < sets_.size();) {
            const ContentSet& set = sets_[s];
            for (size_t i = 1; i < set.paths.size(); ++i) {
                const size_t at = first_candidate_[s] + i - 1;
                const bool go = wait_for_turn(at);
                const bool moved = go && compare_and_move(set.paths.front(), set.paths[i], counts, io);
                {
                    std::lock_guard lock(mutex_);
                    settle(at);
                }
                if (moved) remove_records(set.paths[i], counts);
            }
        }
    }

    // The error that ended the moves, if any.
    Status status() {
        std::lock_guard lock(mutex_);
        if (error_) return fail(*error_);
        return {};
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Ends the moves: nothing more is taken.
    void stop(std::string error) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(error);
            stopping_ = true;
        }
        next_set_ = sets_.size();
        turn_.notify_all();
    }

private:
    // Whether the candidate holds the kept file's bytes right before its move, and was moved.
    bool compare_and_move(const std::string& kept, const std::string& candidate, MoveCounts& counts,
                          DedupeReadCounts* io) {
        const Comparison comparison = worth_comparing(kept, candidate);
        if (!comparison.worth) return false;
        // Compared again right before the move: a file written to since the sets were made is
        // no longer known to be a copy.
        auto equal = still_duplicates(kept, candidate, comparison.size, io);
        if (!equal) {
            ++counts.skipped;
            return false;
        }
        if (!*equal) return false;
        ++counts.duplicates;
        {
            std::lock_guard lock(database_);
            if (auto writable = removal_.check_writable(); !writable) {
                stop(writable.error());
                return false;
            }
        }
        // Another thread's failure ends the moves: none is made after it is known.
        if (stopped()) return false;
        // Never onto an existing file: a name taken in the meantime moves on to the next.
        if (!storage::move_file_to_free_name(candidate, destination_, candidate)) {
            ++counts.skipped;
            return false;
        }
        return true;
    }

    void remove_records(const std::string& candidate, MoveCounts& counts) {
        std::lock_guard lock(database_);
        if (auto removed = removal_.remove(candidate); !removed) {
            stop(removed.error());
            return;
        }
        ++counts.moved;
    }

    // Waits until every candidate before `at` of its key is settled; false once the moves end.
    bool wait_for_turn(size_t at) {
        std::unique_lock lock(mutex_);
        const size_t key = key_of_[at];
        if (first_unsettled_[key] != at) {
            waiting_.push_back(at);
            turn_.wait(lock, [&] { return stopping_ || first_unsettled_[key] == at; });
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), at));
        }
        return !stopping_;
    }

    // Under mutex_.
    void settle(size_t at) {
        settled_[at] = true;
        size_t& first = first_unsettled_[key_of_[at]];
        if (first != at) return;
        while (first != kNone && settled_[first]) first = next_in_key_[first];
        if (first != kNone && std::find(waiting_.begin(), waiting_.end(), first) != waiting_.end())
            turn_.notify_all();
    }

    const std::vector<ContentSet>& sets_;
    const std::string& destination_;
    RecordRemoval& removal_;
    std::mutex database_;  // the connection, which has no mutex of its own
    // Fixed before the threads start: the place of each set's first candidate, and of each
    // candidate its key and the next candidate of that key.
    std::vector<size_t> first_candidate_;
    std::vector<size_t> key_of_;
    std::vector<size_t> next_in_key_;
    std::vector<size_t> last_in_key_;  // used while linking
    std::atomic<size_t> next_set_{0};
    std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<bool> settled_;            // under mutex_, as are the fields below
    std::vector<size_t> first_unsettled_;  // of each key; kNone once all are settled
    std::vector<size_t> waiting_;          // the candidates whose threads wait for their turn
    std::optional<std::string> error_;
    bool stopping_ = false;
};

}  // namespace

std::string free_name_key(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view stem = name, extension;
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (;;) {
        const size_t dash = stem.rfind('-');
        if (dash == std::string_view::npos || dash + 1 == stem.size()) break;
        const std::string_view number = stem.substr(dash + 1);
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
        stem = stem.substr(0, dash);
    }
    std::string key(stem);
    key += extension;
    return ascii_lower(key);
}

Result<MoveCounts> move_duplicates(const std::vector<ContentSet>& sets, const std::string& destination,
                                   RecordRemoval& removal, DedupeReadCounts* io, size_t threads) {
    Mover mover(sets, destination, removal);
    const size_t workers = std::min(duplicate_search_threads(threads), std::max<size_t>(sets.size(), 1));
    std::vector<MoveCounts> counts(workers);
    std::vector<DedupeReadCounts> reads(workers);
    std::mutex error_mutex;
    std::exception_ptr error;
    auto work = [&](size_t worker) {
        try {
            mover.work(counts[worker], io ? &reads[worker] : nullptr);
        } catch (...) {
            {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
            }
            mover.stop("");
        }
    };
    std::vector<std::thread> pool;
    try {
        for (size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
    } catch (...) {
        // Fewer threads than planned: the ones there and this one take every set.
    }
    work(0);
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);

    MoveCounts all;
    for (size_t w = 0; w < workers; ++w) {
        all.duplicates += counts[w].duplicates;
        all.moved += counts[w].moved;
        all.skipped += counts[w].skipped;
        if (io) {
            io->files_opened += reads[w].files_opened;
            io->bytes_read += reads[w].bytes_read;
        }
    }
    if (auto ended = mover.status(); !ended) return fail(ended.error());
    return all;
}

}  // namespace zelvora::library
