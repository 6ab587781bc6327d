// Quillmark — the read-ahead's pacing.
#include "search/ReadAheadPacing.h"

#include "search/ReadAheadTuning.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace qm::readahead {

namespace {

// The cores this process may run on: those it is pinned to (taskset, a container's share), else
// all the machine has.
int usableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    // The call fails when the kernel's CPU mask is larger than the set; the count below then
    // serves.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

int Pacing::workersAtStart(const FolderReadAhead::Limits &limits)
{
    const int fast = std::clamp(usableCores() - 1, tuning::kWorkersAtLeast, tuning::kFastDiskWorkers);
    // The caller's limit wins even over the lower bound of the clamp; zero or less counts as one
    // thread.
    return std::min(std::max(1, limits.threads), fast);
}

int Pacing::workersAtMost(const FolderReadAhead::Limits &limits)
{
    return std::max(1, limits.threads);
}

bool Pacing::isFastRead(std::chrono::steady_clock::duration took, std::size_t entries)
{
    // The allowance grows with the number of entries, so a big folder is not called slow for its
    // size alone.
    return took < tuning::kSlowRead + tuning::kSlowPerEntry * static_cast<int>(entries);
}

int Pacing::runAfter(bool fastRead)
{
    // After a slow read a worker claims a single folder, leaving the following ones to other
    // workers.
    return fastRead ? tuning::kFastRun : 1;
}

void Pacing::countReads(int read, int slow)
{
    // The slow reads are part of `read`, so `slow` must not exceed it.
    m_slowReads += slow;
    m_fastReads += read - slow;
    m_foldersRead += read;
}

bool Pacing::readsAreSlow() const
{
    // Tests slow / total >= 1 / N without dividing: were N 4, 2 slow reads would suffice beside 6
    // fast ones (2 * 3 >= 6) but not beside 7.
    return m_slowReads >= tuning::kSlowReadsAtLeast
           && m_slowReads * (tuning::kSlowReadsOneIn - 1) >= m_fastReads;
}

void Pacing::wakeTaker(const JobQueue &queue, bool slowRead)
{
    const std::shared_ptr<Job> &wanted = queue.wanted;
    // A finished folder alone does not wake the taker after a fast read: it sleeps on until a run
    // of folders is held, or until no read is under way and none can start, when no further read
    // would come to wake it.
    if (takerWaiting && wanted && wanted->state == Job::State::Done
        && (slowRead || queue.doneHeld() >= tuning::kTakerRun
            || (queue.reading() == 0 && !queue.next())))
        jobDone.notify_one();
}

void Pacing::wakeWorkers(const JobQueue &queue, bool ending)
{
    if (idleWorkers == 0 || ending)
        return;
    const FolderReadAhead::Limits &limits = queue.limits();
    const int held = queue.heldCount();
    int startable = 0;
    // Idle workers stay asleep until the held folders fall to a fraction of the limit: were that 1
    // in 4 of 400, none would wake at 101 held, and up to 300 at 100.
    if (!queue.halted && queue.heldBytes() < limits.bytes / tuning::kRefillWhenOneIn
        && held <= limits.folders / tuning::kRefillWhenOneIn)
        startable = std::max(0, std::min(limits.folders - held, queue.queuedCount()));
    // Matches JobQueue::next, which hands out the wanted folder even when halted or full.
    if (queue.wanted && queue.wanted->state == Job::State::Queued)
        startable = std::max(startable, 1);
    for (int i = std::min(startable, idleWorkers); i > 0; --i)
        workAvailable.notify_one();
}

}  // namespace qm::readahead
