// Quillmark — reads the folders a depth-first search enters next on worker threads.
#include "search/FolderReadAhead.h"

#include "search/FolderForesight.h"
#include "search/ReadAheadJobs.h"
#include "search/ReadAheadPacing.h"
#include "search/ReadAheadTuning.h"
#include "search/ReadsUnderWay.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

namespace qm {

using readahead::JobQueue;
using readahead::Pacing;
using readahead::ReadsUnderWay;
namespace tuning = readahead::tuning;

namespace {

std::size_t bytesOf(const platform::DirListing &listing)
{
    return sizeof listing + listing.names.capacity() + listing.fileSystem.capacity()
           + listing.entries.capacity() * sizeof(platform::DirEntry);
}

}  // namespace

// What the taker and the workers share, under `mutex`: the jobs, which folders have the folders
// below them foreseen, and the pacing.
struct FolderReadAhead::Shared {
    Shared(Limits limits, bool follow) : followLinks(follow), queue(limits) {}

    std::mutex mutex;
    const bool followLinks;
    JobQueue queue;
    ExpandedFolders expanded;
    Pacing pacing;
    std::atomic<bool> ending{false};  // written under the lock, read by workers without it
    // Listings the search is done with, their memory kept for the workers' next reads: the
    // search's thread would otherwise free what the workers allocated, one folder at a time.
    std::vector<platform::DirListing> spare;

    // Keeps the memory of `listing` for a later read, when it is small (a big one would make
    // each folder read into it count as big against the limit of bytes).
    void recycle(platform::DirListing &listing)
    {
        if (spare.size() >= tuning::kSpareListings || listing.entries.capacity() == 0
            || bytesOf(listing) > tuning::kSpareListingBytes)
            return;
        listing.clear();
        spare.push_back(std::move(listing));
    }
    // Gives each job of a run claimed the memory of a spare listing.
    void lend(std::vector<std::shared_ptr<Job>> &batch)
    {
        for (const std::shared_ptr<Job> &job : batch) {
            if (spare.empty())
                return;
            job->listing = std::move(spare.back());
            spare.pop_back();
        }
    }

    void wakeTaker(bool slowRead) { pacing.wakeTaker(queue, slowRead); }
    void wakeWorkers() { pacing.wakeWorkers(queue, ending); }

    // Counts a folder a worker has read as held and queues the folders below it (see
    // foreseeSubfolders) that no other job reads already. Done once, by the worker at the end of
    // its run or by the taker when it gets there first.
    void account(Job &job)
    {
        if (job.accounted || job.dropped || job.state != Job::State::Done)
            return;
        job.accounted = true;
        queue.countHeld(job);
        if (!job.children.empty() && !queue.halted && expanded.expands(job, job.listing.id)) {
            for (std::shared_ptr<Job> &child : job.children) {
                if (!queue.has(child->path))
                    queue.add(std::move(child));
            }
        }
        job.children.clear();
    }
};

namespace {
// The jobs for the folders the search enters below `job`, just read: made on the worker without
// the lock; whether they are queued is told when the job is counted (Shared::account).
std::vector<std::shared_ptr<readahead::Job>> childJobs(const readahead::Job &job, bool followLinks)
{
    std::vector<std::shared_ptr<readahead::Job>> children;
    for (FolderPlace &place : foreseeSubfolders(job, job.listing, followLinks)) {
        auto child = std::make_shared<readahead::Job>();
        static_cast<FolderPlace &>(*child) = std::move(place);
        child->withStats = job.withStats;
        child->resolve = child->viaLink;
        children.push_back(std::move(child));
    }
    return children;
}

}  // namespace

FolderReadAhead::FolderReadAhead(WalkerFactory makeWalker, Limits limits, bool followLinks)
    : m_makeWalker(std::move(makeWalker)), m_shared(std::make_shared<Shared>(limits, followLinks))
{
    startWorkers(Pacing::workersAtStart(limits));  // the rest start once reads turn out slow
}

void FolderReadAhead::startWorkers(int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            std::unique_ptr<platform::DirWalker> walker = m_makeWalker();
            // Detached: a worker stuck in a system call must not hold up the end of the program.
            std::thread(&FolderReadAhead::work, m_shared, std::move(walker)).detach();
        } catch (...) {
            if (m_started > 0)
                return;  // the system gives no more threads: fewer do the work
            throw;
        }
        ++m_started;
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->pacing.workers;
    }
}

void FolderReadAhead::growIfSlow(std::unique_lock<std::mutex> &lock, bool waitedLong)
{
    // A slow share (or a folder that does not answer) needs many reads under way at once.
    const int all = Pacing::workersAtMost(m_shared->queue.limits());
    if (m_started >= all || !(waitedLong || m_shared->pacing.readsAreSlow()))
        return;
    lock.unlock();
    startWorkers(all - m_started);
    lock.lock();
}

FolderReadAhead::~FolderReadAhead()
{
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    s.ending = true;
    s.queue.dropAll();
    s.pacing.workAvailable.notify_all();
    // Idle workers end at once and a read under way returns soon; one that does not return is
    // stuck in the file system and stays behind.
    s.pacing.jobDone.wait_for(lock, tuning::kEndWait, [&] { return s.pacing.workers == 0; });
}

// The worker's folder under way, for the walker's question between entries.
struct FolderReadAhead::Reading {
    Shared &s;
    const void *source;
    Job *job = nullptr;
    bool registered = false;  // in ReadsUnderWay, as the reader
    bool gaveUp = false;
    bool namesKept = false;   // the job's names are copied

    ReadsUnderWay::Key key() const { return {reinterpret_cast<std::uintptr_t>(source), job->path}; }
    // Nobody wants the rest of a folder once the search has passed it or ended; but a later
    // search waiting for this very read still does.
    bool stillWanted() const { return !job->dropped && !s.ending; }
    bool giveUp(const platform::DirListing &soFar)
    {
        if (!namesKept) {
            namesKept = true;
            std::lock_guard lock(job->namesMutex);
            job->names = soFar;
        }
        return gaveUp = gaveUp
                        || (registered && !stillWanted() && ReadsUnderWay::instance().unfollowed(key()));
    }
};

void FolderReadAhead::read(Reading &r, platform::DirWalker &walker)
{
    Job &job = *r.job;
    ReadsUnderWay &reads = ReadsUnderWay::instance();
    const auto stillWanted = [&r] { return r.stillWanted(); };
    // The entries the listing could not describe are looked at once more, as the search would
    // when it writes their rows, until `stop` says no.
    const auto lookAtTheRest = [&](const auto &stop) {
        if (!job.ok || !job.withStats)
            return;
        for (platform::DirEntry &entry : job.listing.entries) {
            if (entry.hasStat)
                continue;
            if (stop())
                break;
            walker.statEntry(job.path, job.listing, entry);
        }
    };
    for (;;) {
        const std::shared_ptr<ReadsUnderWay::Read> underWay = reads.joinOrBegin(r.key());
        if (!underWay)
            break;
        // Another search's worker reads it now (perhaps stuck for good): wait for that read
        // while this search wants the folder, instead of a second read of it.
        if (reads.follow(underWay, stillWanted, job.listing, job.ok) || !stillWanted()) {
            lookAtTheRest([&] { return !stillWanted(); });
            if (job.resolve && stillWanted())
                job.realPath = walker.realPath(job.path);
            return;
        }
        // That read was given up before its end: read the folder here.
    }
    r.registered = true;
    r.gaveUp = false;
    r.namesKept = false;
    job.ok = walker.readFolder(job.path, job.withStats, job.listing);
    lookAtTheRest([&r, &job] { return r.giveUp(job.listing); });
    if (r.namesKept && !r.gaveUp) {
        const std::lock_guard lock(job.namesMutex);
        job.names.reset();  // read through: the taker gets the whole listing
    }
    if (job.resolve && !r.gaveUp && (job.ok || !job.listing.entries.empty()))
        job.realPath = walker.realPath(job.path);
    reads.finish(r.key(), !r.gaveUp, job.ok, job.listing);
    r.registered = false;
}

void FolderReadAhead::work(std::shared_ptr<Shared> shared, std::unique_ptr<platform::DirWalker> walker)
{
    Shared &s = *shared;
    std::vector<std::shared_ptr<Job>> batch;
    bool fast = false;
    walker->holdParentsBetweenReads();  // this walker reads this search's folders only
    Reading reading{s, walker->sourceKey()};
    walker->setGiveUp([&reading](const platform::DirListing &soFar) { return reading.giveUp(soFar); });
    std::unique_lock lock(s.mutex);
    while (!s.ending) {
        s.queue.claim(batch, Pacing::runAfter(fast));
        if (batch.empty()) {
            ++s.pacing.idleWorkers;
            s.pacing.workAvailable.wait(lock);
            --s.pacing.idleWorkers;
            continue;
        }
        const bool expand = !s.queue.halted;
        s.lend(batch);
        lock.unlock();

        // Each folder is handed over (Done) as soon as it is read, so that one that never
        // answers holds up none read before it; the counting waits for the lock.
        int read = 0;
        int slow = 0;
        for (const std::shared_ptr<Job> &job : batch) {
            if (job->dropped || s.ending)
                continue;  // the search has passed it or ended while this run was read
            ++read;
            const auto start = std::chrono::steady_clock::now();
            reading.job = job.get();
            FolderReadAhead::read(reading, *walker);
            fast = Pacing::isFastRead(std::chrono::steady_clock::now() - start,
                                      job->listing.entries.size());
            slow += fast ? 0 : 1;
            if (expand && (job->ok || job->listing.error != platform::kNoAnswer))
                job->children = childJobs(*job, s.followLinks);
            job->bytes = bytesOf(job->listing);
            job->state = Job::State::Done;
        }

        lock.lock();
        s.pacing.countReads(read, slow);
        s.queue.endReads(static_cast<int>(batch.size()));
        for (const std::shared_ptr<Job> &job : batch)
            s.account(*job);
        batch.clear();
        s.wakeTaker(slow > 0);
        s.wakeWorkers();
    }
    --s.pacing.workers;
    s.pacing.jobDone.notify_all();
}

FolderReadAhead::Outcome FolderReadAhead::take(const std::string &path, bool withStats,
                                               platform::DirListing &out,
                                               const std::function<bool()> &keepWaiting,
                                               std::string *realPath)
{
    out.clear();
    if (std::optional<Outcome> outcome = takeSetAside(path, withStats, out, realPath))
        return *outcome;
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    letGoOfTaken();
    const std::shared_ptr<Job> job = want(path, withStats, realPath != nullptr);
    growIfSlow(lock, false);
    s.wakeWorkers();
    if (!waitFor(lock, *job, keepWaiting)) {
        if (s.queue.wanted == job)
            s.queue.wanted.reset();
        const std::lock_guard names(job->namesMutex);
        if (job->names)
            out = *job->names;  // the worker is stuck looking at one of them
        return Outcome::GivenUp;
    }
    s.account(*job);  // a worker still reading the rest of its run has not counted it yet
    const bool ok = job->ok;
    std::swap(out, job->listing);  // the job keeps the memory of the listing `out` held
    s.recycle(job->listing);
    if (realPath)
        *realPath = std::move(job->realPath);
    s.queue.drop(job);
    setAsideRun(job->key);
    return ok ? Outcome::Listed : Outcome::Unreadable;
}

std::optional<FolderReadAhead::Outcome>
FolderReadAhead::takeSetAside(const std::string &path, bool withStats, platform::DirListing &out,
                              std::string *realPath)
{
    // The folder the search enters next is, as a rule, the next one of the run set aside at the
    // last take: it is handed over without the lock.
    if (m_readyNext >= m_ready.size())
        return std::nullopt;
    const std::shared_ptr<Job> next = m_ready[m_readyNext];
    if (next->path != path || (withStats && !next->withStats) || (realPath && !next->resolve))
        return std::nullopt;
    ++m_readyNext;
    m_taken.push_back(next);
    const bool ok = next->ok;
    std::swap(out, next->listing);  // given back to the workers when the job is let go of
    if (realPath)
        *realPath = std::move(next->realPath);
    if (m_readyNext == m_ready.size()) {
        std::unique_lock lock(m_shared->mutex);
        letGoOfTaken();
        setAsideRun(next->key);
    }
    return ok ? Outcome::Listed : Outcome::Unreadable;
}

std::shared_ptr<FolderReadAhead::Job> FolderReadAhead::want(const std::string &path, bool withStats,
                                                            bool resolve)
{
    JobQueue &queue = m_shared->queue;
    std::shared_ptr<Job> job = queue.find(path);
    if (!job) {
        // Not foreseen: the read-ahead starts over from this folder.
        queue.dropAll();
        m_shared->expanded.clear();  // keys of the search before
        job = std::make_shared<Job>();
        job->path = path;
        job->withStats = withStats;
        job->resolve = resolve;
        queue.add(job);
    } else if ((withStats && !job->withStats) || (resolve && !job->resolve)) {
        // Times (or its real path) were asked for since it was queued: read it again with them.
        auto again = std::make_shared<Job>();
        static_cast<FolderPlace &>(*again) = *job;
        again->withStats = withStats || job->withStats;
        again->resolve = resolve || job->resolve;
        queue.drop(job);
        job = std::move(again);
        queue.add(job);
    }
    queue.dropBefore(job->key);
    queue.wanted = job;
    return job;
}

bool FolderReadAhead::waitFor(std::unique_lock<std::mutex> &lock, Job &job,
                              const std::function<bool()> &keepWaiting)
{
    Shared &s = *m_shared;
    const auto pumpFrom = std::chrono::steady_clock::now() + tuning::kPumpAfter;
    while (job.state != Job::State::Done) {
        s.pacing.takerWaiting = true;
        s.pacing.jobDone.wait_for(lock, tuning::kTakerLook);  // never a plain wait: see kTakerLook
        s.pacing.takerWaiting = false;
        if (job.state == Job::State::Done || std::chrono::steady_clock::now() < pumpFrom)
            continue;
        growIfSlow(lock, true);
        if (job.state == Job::State::Queued && s.pacing.idleWorkers == 0 && !job.helped) {
            // Every worker is busy, perhaps stuck in folders further ahead that do not answer:
            // one more reads this folder.
            job.helped = true;
            lock.unlock();
            startWorkers(1);
            lock.lock();
        }
        s.wakeWorkers();
        lock.unlock();
        const bool go = keepWaiting ? keepWaiting() : true;
        lock.lock();
        if (!go)
            return false;
    }
    return true;
}

void FolderReadAhead::letGoOfTaken()
{
    Shared &s = *m_shared;
    for (const std::shared_ptr<Job> &job : m_taken) {
        s.queue.drop(job);
        s.recycle(job->listing);
    }
    if (!m_taken.empty())
        s.queue.dropBefore(m_taken.back()->key);  // the search has passed them
    m_taken.clear();
    m_ready.clear();
    m_readyNext = 0;
}

void FolderReadAhead::setAsideRun(const Key &after)
{
    // The folders read that come right after `after` in depth-first order, with no folder still
    // to read between them: counted (their subfolders queued) and set aside for the next takes.
    Shared &s = *m_shared;
    m_ready.clear();
    m_readyNext = 0;
    const readahead::JobMap &held = s.queue.held();
    for (auto it = held.upper_bound(after);
         it != held.end() && static_cast<int>(m_ready.size()) < tuning::kHandOverRun; ++it) {
        Job &job = *it->second;
        if (job.state != Job::State::Done || s.queue.queuedBefore(it->first))
            break;
        s.account(job);
        if (!job.accounted)
            break;
        m_ready.push_back(it->second);
    }
    s.wakeWorkers();
}

void FolderReadAhead::halt()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.halted = true;
}

int FolderReadAhead::foldersRead() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pacing.foldersRead();
}

}  // namespace qm
