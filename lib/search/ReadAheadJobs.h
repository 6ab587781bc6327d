// Quillmark — the read-ahead's jobs: one per folder to read, being read or read and not taken,
// kept in depth-first order.
#pragma once

#include "os/DirWalker.h"
#include "search/FlatMap.h"
#include "search/FolderForesight.h"
#include "search/FolderReadAhead.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::readahead {

struct Job : FolderPlace {
    bool withStats = false;
    bool resolve = false;  // its real path is asked for
    enum class State { Queued, Reading, Done };
    // Queued -> Reading under the lock; Reading -> Done by the worker without it, once the
    // fields below are written: whoever sees Done may read them.
    std::atomic<State> state{State::Queued};
    // No longer wanted: a worker throws its read away, and skips it when it has not begun it.
    // Written under the lock, read by the worker without it.
    std::atomic<bool> dropped{false};
    bool accounted = false;  // under the lock: counted as held, its children queued
    bool helped = false;     // under the lock: a worker beyond the pool was started for it
    // The read, written by the worker before Done.
    bool ok = false;
    std::size_t bytes = 0;
    platform::DirListing listing;
    std::string realPath;
    // The names, copied once the reading looks at its entries one by one (any look may never
    // answer): a take that gives up while the worker is stuck gets these.
    std::mutex namesMutex;
    std::optional<platform::DirListing> names;
    std::vector<std::shared_ptr<Job>> children;  // the folders entered below it, not queued yet
};

using JobMap = std::map<FolderKey, std::shared_ptr<Job>>;

// The jobs by key, queued and held (being read or read, not taken yet), and by path. Used under
// the read-ahead's lock only.
class JobQueue {
public:
    explicit JobQueue(FolderReadAhead::Limits limits) : m_limits(limits) {}

    const FolderReadAhead::Limits &limits() const { return m_limits; }

    void add(std::shared_ptr<Job> job);
    // The job queued or held for `path`; null when there is none.
    std::shared_ptr<Job> find(const std::string &path) const;
    bool has(const std::string &path) const { return m_byPath.find(path) != nullptr; }

    void drop(const std::shared_ptr<Job> &job);
    void dropAll();
    // Everything that comes before `key` in depth-first order: the search has passed it.
    void dropBefore(const FolderKey &key);

    // The next job a worker may start: the folder the taker waits for first, else the earliest
    // queued one while the limits leave room.
    std::shared_ptr<Job> next() const;
    // The jobs a worker starts now: the one next() gives, and while `run` allows and the limits
    // leave room, the queued ones that follow it in depth-first order.
    void claim(std::vector<std::shared_ptr<Job>> &batch, int run);
    // `count` reads claimed have ended.
    void endReads(int count) { m_reading -= count; }
    // A folder read is counted as held once (Shared::account).
    void countHeld(const Job &job)
    {
        m_heldBytes += job.bytes;
        ++m_doneHeld;
    }

    const JobMap &held() const { return m_held; }
    // True when a folder still to read comes before `key` in depth-first order.
    bool queuedBefore(const FolderKey &key) const
    {
        return !m_queued.empty() && m_queued.begin()->first < key;
    }
    int queuedCount() const { return static_cast<int>(m_queued.size()); }
    int heldCount() const { return static_cast<int>(m_held.size()); }
    std::size_t heldBytes() const { return m_heldBytes; }
    int doneHeld() const { return m_doneHeld; }
    int reading() const { return m_reading; }
    // True while the limits leave room for one more folder read ahead.
    bool hasRoom() const { return heldCount() < m_limits.folders && m_heldBytes < m_limits.bytes; }

    std::shared_ptr<Job> wanted;  // the folder the taker waits for
    bool halted = false;          // no more folders are read ahead (FolderReadAhead::halt)

private:
    const FolderReadAhead::Limits m_limits;
    JobMap m_queued;
    JobMap m_held;
    // Keyed by the job's own path, which stays as it is while the job is here.
    struct PathKeys {
        static std::uint64_t hash(std::string_view path) { return mixBits(std::hash<std::string_view>{}(path)); }
        static bool isEmpty(std::string_view path) { return path.empty(); }
        static std::string_view empty() { return {}; }
    };
    FlatMap<std::string_view, std::shared_ptr<Job>, PathKeys> m_byPath;
    std::size_t m_heldBytes = 0;
    int m_doneHeld = 0;  // folders read and not taken yet
    int m_reading = 0;   // reads under way
};

}  // namespace qm::readahead
