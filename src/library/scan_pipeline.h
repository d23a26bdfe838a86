// The walk of a scan and the file-system half of its per-file steps, on threads of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/existing_rows.h"
#include "library/media.h"
#include "library/media_io.h"
#include "platform/system.h"
#include "shared/bounded_queue.h"
#include "storage/paths.h"

namespace zelvora::library {

// The CPUs the scan may use: those of the affinity mask.
using platform::usable_cpu_count;

// The inspector threads of a scan on `cpus` CPUs: one a CPU, at most four. Fewer than one a CPU
// left the statements waiting for files; more than four did not make the walk faster, as the
// statements on the scan's own thread then set the pace.
constexpr size_t scan_inspector_count(unsigned cpus) { return std::clamp<size_t>(cpus, 1, 4); }

// The helper threads of the sort that makes the listing's sort index again after the walk of a
// large scan: one for each CPU beside the scan's own, at most three.
constexpr unsigned scan_index_build_threads(unsigned cpus) { return std::clamp(cpus, 1u, 4u) - 1; }

// The walk and the file-system half of the per-file steps, on threads of their own: a walker,
// and a few inspectors that read each file's attributes, look its row up and probe it when it is
// new or changed. The statements stay on the scan's thread, which takes the results.
//
// The walk starts at once; the attributes are read while the scan reads the existing rows, and
// the lookups wait until `look_up_in` hands the rows over. Once the rows are there, a file that
// has no row is opened first and its attributes are taken from the open file, which saves a
// lookup of its path; a file with a row has its attributes read by path, and is opened only when
// it changed.
class ScanPipeline {
public:
    explicit ScanPipeline(const std::vector<std::string>& folders) : folders_(folders) {
        const size_t inspectors = scan_inspector_count(usable_cpu_count());
        running_ = inspectors;
        try {
            walker_ = std::thread([this] { walk(); });
            for (size_t i = 0; i < inspectors; ++i) inspectors_.emplace_back([this] { inspect(); });
        } catch (...) {
            // A thread that could not be started: the ones that run are stopped. The last
            // inspector closes the results, so the ones that never started count as done.
            if (!walker_.joinable()) jobs_.close();
            if ((running_ -= inspectors - inspectors_.size()) == 0) results_.close();
            stop_and_join();
            throw;
        }
    }

    ~ScanPipeline() { stop_and_join(); }

    ScanPipeline(const ScanPipeline&) = delete;
    ScanPipeline& operator=(const ScanPipeline&) = delete;

    // Lets the inspectors look the files up in `rows`, which must stay until `drain` returns.
    void look_up_in(const ExistingRows& rows) { open_gate(&rows); }

    // Hands each batch of results to `take` until the walk is done or `take` answers false, waits
    // for the threads, and rethrows an exception that ended one of them. Gives the walk's skip count.
    uint64_t drain(const std::function<bool(Inspected&&)>& take) {
        // Every batch is taken off the queue, also after a stop, so that no stage waits forever.
        try {
            while (auto batch = results_.pop()) {
                if (!stop_ && !take(std::move(*batch))) stop_ = true;
            }
        } catch (...) {
            stop_and_join();
            throw;
        }
        join();
        if (error_) std::rethrow_exception(error_);
        return walk_skipped_;
    }

private:
    struct Job {
        std::string path;
        MediaType kind;
    };
    // A file before its row is looked up, with its attributes when they were read already.
    struct Found {
        std::string path;
        MediaType kind;
        std::optional<FileStamp> stamp;
        std::string key;
        bool attributes_read = false;
    };
    // Files travel in batches, so that the stages meet once per batch rather than once per file.
    static constexpr size_t kBatch = 256;
    // Batches an inspector reads ahead while the existing rows are not there yet.
    static constexpr size_t kAheadBatches = 64;

    void keep_error() {
        std::lock_guard lock(error_mutex_);
        if (!error_) error_ = std::current_exception();
        stop_ = true;
    }

    void open_gate(const ExistingRows* rows) {
        std::call_once(gate_opened_, [&] {
            rows_ = rows;
            gate_.count_down();
        });
    }

    void walk() {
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
            if (!batch.empty()) jobs_.push(std::move(batch));
        } catch (...) {
            keep_error();
        }
        jobs_.close();
    }

    static std::vector<Found> read_attributes(std::vector<Job>&& jobs) {
        std::vector<Found> found;
        found.reserve(jobs.size());
        for (auto& job : jobs) {
            Found f{std::move(job.path), job.kind, std::nullopt, {}, true};
            if (auto stamp = read_file_stamp(f.path)) {
                f.stamp = *stamp;
                f.key = storage::to_display_path(f.path);
            }
            found.push_back(std::move(f));
        }
        return found;
    }

    // The files of a batch as they come from the walk, their attributes not read yet.
    static std::vector<Found> not_read(std::vector<Job>&& jobs) {
        std::vector<Found> found;
        found.reserve(jobs.size());
        for (auto& job : jobs) {
            std::string key = storage::to_display_path(job.path);
            found.push_back(Found{std::move(job.path), job.kind, std::nullopt, std::move(key), false});
        }
        return found;
    }

    // Files without a row are opened a few ahead of their probe, with their first bytes asked
    // for (open_media_ahead): on a cold cache the disk then has several reads to serve at once
    // rather than one per inspector.
    static constexpr size_t kProbeAhead = 16;

    struct OpenedAhead {
        Result<FileSource> file;
        FileStamp stamp;
    };

    static Inspected look_up(const ExistingRows& rows, std::vector<Found>&& found) {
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

    void inspect() {
        try {
            std::vector<std::vector<Found>> ahead;
            const ExistingRows* rows = nullptr;
            bool known = false;
            auto settle = [&](std::vector<Found>&& found) {
                if (rows && !stop_) results_.push(look_up(*rows, std::move(found)));
            };
            auto wait_for_rows = [&] {
                gate_.wait();
                rows = rows_;
                known = true;
                for (auto& found : ahead) settle(std::move(found));
                ahead.clear();
            };
            while (auto jobs = jobs_.pop()) {
                if (stop_) continue;
                if (!known) {
                    if (!gate_.try_wait() && ahead.size() < kAheadBatches) {
                        ahead.push_back(read_attributes(std::move(*jobs)));
                        continue;
                    }
                    wait_for_rows();
                }
                settle(not_read(std::move(*jobs)));
            }
            if (!known) wait_for_rows();
        } catch (...) {
            keep_error();
            while (jobs_.pop()) {
            }
        }
        if (--running_ == 0) results_.close();
    }

    void join() {
        if (walker_.joinable()) walker_.join();
        for (auto& t : inspectors_)
            if (t.joinable()) t.join();
    }

    void stop_and_join() {
        stop_ = true;
        open_gate(nullptr);
        while (results_.pop()) {
        }
        // The walker's last batches, when no inspector is left to take them (none could start).
        while (jobs_.pop()) {
        }
        join();
    }

    const std::vector<std::string>& folders_;
    BoundedQueue<std::vector<Job>> jobs_{16};
    BoundedQueue<Inspected> results_{16};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> running_{0};
    std::latch gate_{1};
    std::once_flag gate_opened_;
    const ExistingRows* rows_ = nullptr;
    std::mutex error_mutex_;
    std::exception_ptr error_;
    uint64_t walk_skipped_ = 0;
    std::thread walker_;
    std::vector<std::thread> inspectors_;
};

}  // namespace zelvora::library
