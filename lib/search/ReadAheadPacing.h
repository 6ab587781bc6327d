// Quillmark — the read-ahead's pacing: how many workers read, and when the search (the taker)
// and the workers are woken.
#pragma once

#include "search/FolderReadAhead.h"
#include "search/ReadAheadJobs.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>

namespace qm::readahead {

// Used under the read-ahead's lock, but for the static ones.
class Pacing {
public:
    // The workers that start with the read-ahead: those a fast disk needs, on the cores the
    // process may use. The rest start once reads turn out slow (see growsNow).
    static int workersAtStart(const FolderReadAhead::Limits &limits);
    // All the workers a slow share gets.
    static int workersAtMost(const FolderReadAhead::Limits &limits);
    // True for a read that took no longer than a local disk's.
    static bool isFastRead(std::chrono::steady_clock::duration took, std::size_t entries);
    // The folders a worker claims at once, after a fast read or a slow one.
    static int runAfter(bool fastRead);

    // Counts the reads of a worker's run: `read` folders, `slow` of them slowly.
    void countReads(int read, int slow);
    int foldersRead() const { return m_foldersRead; }
    // True when slow reads come in numbers: a slow share, where more workers help. A few come
    // from a busy machine and do not count.
    bool readsAreSlow() const;

    // Wakes the taker once its folder is read. From a fast disk only when a run of folders is
    // read too or the workers have nothing more to do, so that it takes that run without
    // sleeping in between; after a slow read at once. (It also looks by itself, kTakerLook.)
    void wakeTaker(const JobQueue &queue, bool slowRead);
    // Wakes as many sleeping workers as there are jobs they may start, one each: waking them
    // all for every folder would cost more than reading it on a fast disk. Once the read-ahead
    // was full, workers sleep until the search has taken part of it back (kRefillWhenOneIn).
    void wakeWorkers(const JobQueue &queue, bool ending);

    std::condition_variable workAvailable;  // workers wait here for a job or the end
    // The taker waits here for its folder, the end of the read-ahead for the workers.
    std::condition_variable jobDone;
    bool takerWaiting = false;  // the taker sleeps on jobDone until the queue's `wanted` is read
    int workers = 0;
    int idleWorkers = 0;        // workers asleep on workAvailable

private:
    // Reads that took longer than a local disk's, and the others.
    int m_slowReads = 0;
    int m_fastReads = 0;
    int m_foldersRead = 0;
};

}  // namespace qm::readahead
