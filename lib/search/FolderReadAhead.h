// Quillmark — reads the folders a depth-first search enters next on worker threads, so that many
// slow reads (network shares) are under way at once while the search writes rows.
// Plain C++, no Qt: workers touch nothing but their own walker and the listings they read.
#pragma once

#include "os/DirWalker.h"
#include "search/ReadAheadTuning.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm {

namespace readahead {
struct Job;
}

class FolderReadAhead {
public:
    // Makes one walker per worker: a walker is used by one thread only.
    using WalkerFactory = std::function<std::unique_ptr<platform::DirWalker>()>;

    struct Limits {
        int threads = 16;                    // worker threads, at most (fewer while reads are fast)
        int folders = readahead::tuning::kFoldersAhead;  // folders read ahead and not yet taken (reads under way included)
        std::size_t bytes = 32u << 20;       // memory of the listings held for the search
    };

    enum class Outcome {
        Listed,      // the folder was read into `out`
        Unreadable,  // it could not be read through: out.error says why, out holds what was read
        GivenUp,     // the caller stopped waiting: `out` holds the names read so far when the
                     // reading had got as far as looking at its entries one by one, else nothing
    };

    // The folders it foresees are the ones the search enters (FolderRule.h, FolderForesight.h):
    // each folder once, a folder reached through a link (not at all without `followLinks`) only
    // when no other way to it is foreseen. The search itself decides; what it does not enter is
    // dropped.
    FolderReadAhead(WalkerFactory makeWalker, Limits limits, bool followLinks = true);
    FolderReadAhead() = delete;
    // Stops the workers. A worker stuck in a system call (a dead network mount) is left behind:
    // it holds only its own walker and the shared queue, and ends when the call returns. While
    // it is stuck, a later search that needs the same folder waits for that read instead of
    // starting one more (one thread per folder that does not answer, for the program's life).
    ~FolderReadAhead();
    FolderReadAhead(const FolderReadAhead &) = delete;
    FolderReadAhead &operator=(const FolderReadAhead &) = delete;

    // The listing of folder `path`, as DirWalker::readFolder gives it; entries that the walker
    // could not examine at first are examined once more (statEntry) when `withStats`. A folder
    // foreseen by an earlier take (a folder entered below one taken before, in depth-first
    // order) is usually read already; any other path starts the read-ahead over from it, and a
    // folder read without times is read again when `withStats` asks for them. Folders that come
    // before `path` in depth-first order are dropped: the search has passed them.
    // While the folder is not read yet, `keepWaiting` runs on the calling thread every 10 ms once
    // the wait has lasted 30 ms; when it returns false, take gives up at once. The folder asked
    // for never waits behind workers stuck further ahead: when none is free, one more starts.
    // With `realPath`, it gets DirWalker::realPath of the folder, asked by the worker that read
    // it (the folders foreseen through links are resolved so).
    Outcome take(const std::string &path, bool withStats, platform::DirListing &out,
                 const std::function<bool()> &keepWaiting, std::string *realPath = nullptr);

    // No folder is read ahead any more (the search stopped or reached its row limit); a later
    // take still reads the folder it asks for.
    void halt();

    // Folders read so far by the workers (for tests).
    int foldersRead() const;

private:
    using Key = std::vector<std::uint32_t>;  // FolderKey: entry indexes from the root
    using Job = readahead::Job;
    struct Shared;
    struct Reading;

    static void work(std::shared_ptr<Shared> shared, std::unique_ptr<platform::DirWalker> walker);
    static void read(Reading &r, platform::DirWalker &walker);
    void startWorkers(int count);
    void growIfSlow(std::unique_lock<std::mutex> &lock, bool waitedLong);
    // The steps of take: the next folder of the run set aside, handed over without the lock
    // (nullopt: it is not that one); under the lock, the job for `path`, queued afresh when
    // the read-ahead has not foreseen it; the wait for it (false: keepWaiting gave up).
    std::optional<Outcome> takeSetAside(const std::string &path, bool withStats,
                                        platform::DirListing &out, std::string *realPath);
    std::shared_ptr<Job> want(const std::string &path, bool withStats, bool resolve);
    bool waitFor(std::unique_lock<std::mutex> &lock, Job &job,
                 const std::function<bool()> &keepWaiting);
    // Under the lock: the folders handed over without it are let go of (dropped, and every
    // folder before them), and the next run after `after` is set aside.
    void letGoOfTaken();
    void setAsideRun(const Key &after);

    WalkerFactory m_makeWalker;
    int m_started = 0;  // workers started (by the taker's thread only)
    // The taker's own, touched by no worker: folders read and counted that the search takes
    // next, in depth-first order (from m_readyNext on), and those it took without the lock.
    std::vector<std::shared_ptr<Job>> m_ready;
    std::size_t m_readyNext = 0;
    std::vector<std::shared_ptr<Job>> m_taken;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace qm
