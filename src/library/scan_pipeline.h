// The walk of a scan and the file-system half of its per-file steps, on threads of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/existing_rows.h"
#include "library/media_probe.h"
#include "library/media_type.h"
#include "library/media_io.h"
#include "platform/system.h"
#include "shared/bounded_queue.h"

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
    explicit ScanPipeline(const std::vector<std::string>& folders);

    ~ScanPipeline() { stop_and_join(); }

    ScanPipeline(const ScanPipeline&) = delete;
    ScanPipeline& operator=(const ScanPipeline&) = delete;

    // Lets the inspectors look the files up in `rows`, which must stay until `drain` returns.
    void look_up_in(const ExistingRows& rows) { open_gate(&rows); }

    // Hands each batch of results to `take` until the walk is done or `take` answers false, waits
    // for the threads, and rethrows an exception that ended one of them. Gives the walk's skip count.
    uint64_t drain(const std::function<bool(Inspected&&)>& take);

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

    void keep_error();

    void open_gate(const ExistingRows* rows);

    void walk();

    static std::vector<Found> read_attributes(std::vector<Job>&& jobs);

    // The files of a batch as they come from the walk, their attributes not read yet.
    static std::vector<Found> not_read(std::vector<Job>&& jobs);

    // Files without a row are opened a few ahead of their probe, with their first bytes asked
    // for (open_media_ahead): on a cold cache the disk then has several reads to serve at once
    // rather than one per inspector.
    static constexpr size_t kProbeAhead = 16;

    struct OpenedAhead {
        Result<FileSource> file;
        FileStamp stamp;
    };

    static Inspected look_up(const ExistingRows& rows, std::vector<Found>&& found);

    void inspect();

    void join();

    void stop_and_join();

    const std::vector<std::string>& folders_;
    BoundedQueue<std::vector<Job>> jobs_{16};
    BoundedQueue<Inspected> results_{16};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> running_{0};
    // Opened once the rows are handed over. (std::latch would do, but libstdc++ makes its wait
    // inline with the futex system call, which is platform's to make.)
    std::atomic<bool> gate_open_{false};
    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    std::once_flag gate_opened_;
    const ExistingRows* rows_ = nullptr;
    std::mutex error_mutex_;
    std::exception_ptr error_;
    uint64_t walk_skipped_ = 0;
    std::thread walker_;
    std::vector<std::thread> inspectors_;
};

}  // namespace zelvora::library
