/*
 * Moves files through two bounded queues: the walker fills `jobs_` with batches of paths, the
 * inspectors turn them into `Inspected` results, and `drain` hands those over on the caller's
 * thread. A gate holds back the row lookups until the existing rows are known. Stopping is
 * cooperative: `stop_` makes each stage drop its work, but the queues are still emptied until they
 * close, because a thread blocked on a full queue could not be joined.
 */
#include "library/scan_pipeline.h"

#include <deque>

#include "library/media_walk.h"
#include "storage/paths.h"

namespace zelvora::library {

ScanPipeline::ScanPipeline(const std::vector<std::string>& folders) : folders_(folders) {
    const size_t inspectors = scan_inspector_count(usable_cpu_count());
    // Set before a thread starts, so that an inspector that finishes early cannot bring the count
    // to zero while others are still to come.
    running_ = inspectors;
    try {
        walker_ = std::thread([this] { walk(); });
        for (size_t i = 0; i < inspectors; ++i) inspectors_.emplace_back([this] { inspect(); });
    } catch (...) {
        // A thread that could not be started: the ones that run are stopped. The last
        // inspector closes the results, so the ones that never started count as done.
        if (!walker_.joinable()) jobs_.close();
        // With 4 planned and 2 started, this takes off 2 and leaves the close to the running ones.
        // If those have already finished, or none started, the subtraction itself reaches zero and
        // the close happens here.
        if ((running_ -= inspectors - inspectors_.size()) == 0) results_.close();
        stop_and_join();
        throw;
    }
}

uint64_t ScanPipeline::drain(const std::function<bool(Inspected&&)>& take) {
    // Every batch is taken off the queue, also after a stop, so that no stage waits forever.
    try {
        while (auto batch = results_.pop()) {
            if (!stop_ && !take(std::move(*batch))) stop_ = true;
        }
    } catch (...) {
        stop_and_join();
        throw;
    }
    // `error_` and `walk_skipped_` are written by the threads; after the join they can be read
    // without a lock.
    join();
    if (error_) std::rethrow_exception(error_);
    return walk_skipped_;
}

// Call it from a catch block, as it stores the exception being handled. The first one wins; later
// ones are dropped.
void ScanPipeline::keep_error() {
    std::lock_guard lock(error_mutex_);
    if (!error_) error_ = std::current_exception();
    stop_ = true;
}

// Only the first call counts, so the null passed by `stop_and_join` cannot replace rows already
// handed over. Null opens the gate for a pipeline that stops before it has rows: the inspectors
// wake and drop their batches. `rows_` is set before the flag, so whoever sees the gate open sees
// the rows.
void ScanPipeline::open_gate(const ExistingRows* rows) {
    std::call_once(gate_opened_, [&] {
        rows_ = rows;
        {
            std::lock_guard lock(gate_mutex_);
            gate_open_ = true;
        }
        gate_changed_.notify_all();
    });
}

void ScanPipeline::walk() {
    try {
        std::vector<Job> batch;
        batch.reserve(kBatch);
        for (const auto& folder : folders_) {
            if (stop_) break;
            walk_media_files(
                folder,
                [&](const std::string& path, MediaType kind) {
                    if (stop_) return false;
                    batch.push_back(Job{path, kind});
                    if (batch.size() == kBatch) {
                        jobs_.push(std::move(batch));
                        batch = {};
                        batch.reserve(kBatch);
                    }
                    return true;
                },
                walk_skipped_);
        }
        // The last, part-filled batch: 600 files travel as 256, 256 and 88.
        if (!batch.empty()) jobs_.push(std::move(batch));
    } catch (...) {
        keep_error();
    }
    // Reached after an exception too; without the close the inspectors would wait for jobs
    // forever.
    jobs_.close();
}

std::vector<ScanPipeline::Found> ScanPipeline::read_attributes(std::vector<Job>&& jobs) {
    std::vector<Found> found;
    found.reserve(jobs.size());
    for (auto& job : jobs) {
        Found f{std::move(job.path), job.kind, std::nullopt, {}, true};
        // A file whose attributes cannot be read stays in the batch without stamp or key, and
        // `look_up` counts it as failed.
        if (auto stamp = read_file_stamp(f.path)) {
            f.stamp = *stamp;
            f.key = storage::to_display_path(f.path);
        }
        found.push_back(std::move(f));
    }
    return found;
}

std::vector<ScanPipeline::Found> ScanPipeline::not_read(std::vector<Job>&& jobs) {
    std::vector<Found> found;
    found.reserve(jobs.size());
    for (auto& job : jobs) {
        // Made first, because the next statement moves the path away.
        std::string key = storage::to_display_path(job.path);
        found.push_back(Found{std::move(job.path), job.kind, std::nullopt, std::move(key), false});
    }
    return found;
}

// Works in two passes: the first finds the rows and lists the files to open, the second settles
// each file in order. Both go through `found` in the same order, so the front of `ahead` belongs
// to the file being probed.
Inspected ScanPipeline::look_up(const ExistingRows& rows, std::vector<Found>&& found) {
    Inspected out;
    std::vector<size_t> row_of(found.size(), ExistingRows::npos);
    std::vector<size_t> to_open;  // the files opened for their probe, in order
    for (size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        if (f.attributes_read && !f.stamp) continue;
        row_of[i] = rows.find(f.key);
        if (!f.attributes_read && row_of[i] == ExistingRows::npos) to_open.push_back(i);
    }
    std::deque<OpenedAhead> ahead;
    size_t next_open = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        Found& f = found[i];
        if (f.attributes_read && !f.stamp) {
            ++out.failed;
            continue;
        }
        const size_t row = row_of[i];
        if (!f.attributes_read) {
            if (row == ExistingRows::npos) {
                // A file without a row: one open gives its attributes and its header.
                while (next_open < to_open.size() && ahead.size() < kProbeAhead) {
                    const Found& next = found[to_open[next_open++]];
                    OpenedAhead opened{fail(std::string()), {}};
                    opened.file = open_media_ahead(next.path, next.kind, opened.stamp);
                    ahead.push_back(std::move(opened));
                }
                OpenedAhead opened = std::move(ahead.front());
                ahead.pop_front();
                auto probed = probe_opened_media_file(opened.file, opened.stamp, f.path, f.kind);
                if (!probed) {
                    ++out.failed;
                    continue;
                }
                out.records.push_back(FileRecord{std::move(f.key), f.kind, row, probed->stamp, probed->dims});
                continue;
            }
            auto stamp = read_file_stamp(f.path);
            if (!stamp) {
                ++out.failed;
                continue;
            }
            f.stamp = *stamp;
        }
        // Same kind and same stamp: the row only needs its new scan stamp, and the file is not
        // opened.
        if (row != ExistingRows::npos && rows.matches(row, f.kind, *f.stamp)) {
            out.unchanged.push_back(row);
            continue;
        }
        auto dims = read_media_dimensions(f.path, f.kind);
        if (!dims) {
            ++out.failed;
            continue;
        }
        out.records.push_back(FileRecord{std::move(f.key), f.kind, row, *f.stamp, *dims});
    }
    return out;
}

void ScanPipeline::inspect() {
    try {
        std::vector<std::vector<Found>> ahead;
        const ExistingRows* rows = nullptr;
        bool known = false;
        auto settle = [&](std::vector<Found>&& found) {
            // Null rows mean the gate was opened by a stop, so the batch is dropped.
            if (rows && !stop_) results_.push(look_up(*rows, std::move(found)));
        };
        auto wait_for_rows = [&] {
            {
                std::unique_lock lock(gate_mutex_);
                // The condition also covers a gate that opened before this wait began, when no
                // further notification would come.
                gate_changed_.wait(lock, [&] { return gate_open_.load(); });
            }
            rows = rows_;
            known = true;
            for (auto& found : ahead) settle(std::move(found));
            ahead.clear();
        };
        while (auto jobs = jobs_.pop()) {
            // Goes on popping after a stop, so that a walker blocked on a full queue gets free.
            if (stop_) continue;
            if (!known) {
                // Up to 64 batches of 256, or 16384 files, are read ahead by one inspector; after
                // that it waits at the gate.
                if (!gate_open_ && ahead.size() < kAheadBatches) {
                    ahead.push_back(read_attributes(std::move(*jobs)));
                    continue;
                }
                wait_for_rows();
            }
            settle(not_read(std::move(*jobs)));
        }
        // The walk can end before the rows arrive; the batches read ahead still have to be
        // settled.
        if (!known) wait_for_rows();
    } catch (...) {
        keep_error();
        while (jobs_.pop()) {
        }
    }
    // Comes after this thread's last push, so the queue closes only when no inspector can add to
    // it.
    if (--running_ == 0) results_.close();
}

// May run twice, from `drain` and again from the destructor, hence the `joinable` checks.
void ScanPipeline::join() {
    if (walker_.joinable()) walker_.join();
    for (auto& t : inspectors_)
        if (t.joinable()) t.join();
}

void ScanPipeline::stop_and_join() {
    stop_ = true;
    // Must come before the loop below: inspectors waiting at the gate would never finish, and
    // `results_` would never close.
    open_gate(nullptr);
    while (results_.pop()) {
    }
    // The walker's last batches, when no inspector is left to take them (none could start).
    while (jobs_.pop()) {
    }
    join();
}

}  // namespace zelvora::library
