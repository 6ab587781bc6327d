// Quillmark — reads the folders a depth-first search enters next on worker threads.
#include "FolderReadAhead.h"

#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qm {

struct FolderReadAhead::Job {
    std::string path;
    Key key;
    bool withStats = false;
    bool skipKernel = true;                     // the root lies on an ordinary file system
    std::vector<platform::FolderId> ancestors;  // the folders above it, to stop at loops
    enum class State { Queued, Reading, Done };
    // Queued -> Reading under the lock; Reading -> Done by the worker without it, once the
    // fields below are written: whoever sees Done may read them.
    std::atomic<State> state{State::Queued};
    // No longer wanted: a worker throws its read away, and skips it when it has not begun it.
    // Written under the lock, read by the worker without it.
    std::atomic<bool> dropped{false};
    bool accounted = false;  // under the lock: counted as held, its children queued
    // The read, written by the worker before Done.
    bool ok = false;
    std::size_t bytes = 0;
    platform::DirListing listing;
    std::vector<std::shared_ptr<Job>> children;  // the folders entered below it, not queued yet
};

struct FolderReadAhead::Shared {
    Shared(EntersEntry enters, Limits lim) : entersEntry(enters), limits(lim) {}

    std::mutex mutex;
    std::condition_variable workAvailable;  // workers wait here for a job or the end
    std::condition_variable jobDone;        // the taker waits here for its folder, the end for the workers
    const EntersEntry entersEntry;
    const Limits limits;

    std::map<Key, std::shared_ptr<Job>> queued;
    std::map<Key, std::shared_ptr<Job>> held;  // being read or read, not taken yet
    std::unordered_map<std::string, std::shared_ptr<Job>> byPath;
    std::shared_ptr<Job> wanted;               // the folder the taker waits for
    std::size_t heldBytes = 0;
    bool halted = false;
    std::atomic<bool> ending{false};  // written under the lock, read by workers without it
    bool takerWaiting = false;  // the taker sleeps on jobDone until `wanted` is read
    int workers = 0;
    int idleWorkers = 0;        // workers asleep on workAvailable
    int reading = 0;            // reads under way
    int doneHeld = 0;           // folders read and not taken yet
    int foldersRead = 0;
    // Reads that took longer than a local disk's, and the others. Slow reads in numbers mean a
    // slow share, where more workers help; a few come from a busy machine and do not count.
    int slowReads = 0;
    int fastReads = 0;
    bool readsAreSlow() const { return slowReads >= 4 && slowReads * 4 >= fastReads; }

    // Wakes the taker once its folder is read. From a fast disk only when a run of folders is
    // read too or the workers have nothing more to do, so that it takes that run without
    // sleeping in between; after a slow read at once. (It also looks every 10 ms by itself.)
    void wakeTaker(bool slowRead)
    {
        constexpr int kRun = 32;
        if (takerWaiting && wanted && wanted->state == Job::State::Done
            && (slowRead || doneHeld >= kRun || (reading == 0 && !next())))
            jobDone.notify_one();
    }

    // Wakes as many sleeping workers as there are jobs they may start, one each: waking them
    // all for every folder would cost more than reading it on a fast disk. Once the read-ahead
    // was full, workers sleep until the search has taken half of it, so that they then read a
    // run of folders instead of one per folder taken.
    void wakeWorkers()
    {
        if (idleWorkers == 0 || ending)
            return;
        int startable = 0;
        if (!halted && heldBytes < limits.bytes / 2 && static_cast<int>(held.size()) <= limits.folders / 2)
            startable = std::max(0, std::min(limits.folders - static_cast<int>(held.size()),
                                              static_cast<int>(queued.size())));
        if (wanted && wanted->state == Job::State::Queued)
            startable = std::max(startable, 1);
        for (int i = std::min(startable, idleWorkers); i > 0; --i)
            workAvailable.notify_one();
    }

    void drop(const std::shared_ptr<Job> &job)
    {
        if (job->dropped)
            return;
        job->dropped = true;
        if (job->state == Job::State::Queued)
            queued.erase(job->key);
        else
            held.erase(job->key);
        if (job->accounted) {
            heldBytes -= job->bytes;
            --doneHeld;
        }
        if (auto it = byPath.find(job->path); it != byPath.end() && it->second == job)
            byPath.erase(it);
        if (wanted == job)
            wanted.reset();
    }

    void dropAll()
    {
        std::vector<std::shared_ptr<Job>> all;
        for (auto &[key, job] : queued)
            all.push_back(job);
        for (auto &[key, job] : held)
            all.push_back(job);
        for (const auto &job : all)
            drop(job);
    }

    // Everything that comes before `key` in depth-first order: the search has passed it.
    void dropBefore(const Key &key)
    {
        std::vector<std::shared_ptr<Job>> passed;
        for (auto *map : {&queued, &held}) {
            for (auto it = map->begin(); it != map->end() && it->first < key; ++it)
                passed.push_back(it->second);
        }
        for (const auto &job : passed)
            drop(job);
    }

    void add(std::shared_ptr<Job> job)
    {
        byPath[job->path] = job;
        queued[job->key] = std::move(job);
    }

    // The next job a worker may start: the folder the taker waits for first, else the earliest
    // queued one while the limits leave room.
    std::shared_ptr<Job> next()
    {
        if (wanted && wanted->state == Job::State::Queued)
            return wanted;
        if (halted || queued.empty() || static_cast<int>(held.size()) >= limits.folders
            || heldBytes >= limits.bytes)
            return nullptr;
        return queued.begin()->second;
    }

    // The jobs a worker starts now: the one next() gives, and while `run` allows and the limits
    // leave room, the queued ones that follow it in depth-first order.
    void claim(std::vector<std::shared_ptr<Job>> &batch, int run)
    {
        batch.clear();
        std::shared_ptr<Job> job = next();
        while (job) {
            auto after = queued.upper_bound(job->key);
            queued.erase(job->key);
            job->state = Job::State::Reading;
            ++reading;
            held[job->key] = job;
            batch.push_back(std::move(job));
            if (static_cast<int>(batch.size()) >= run || halted || after == queued.end()
                || static_cast<int>(held.size()) >= limits.folders || heldBytes >= limits.bytes)
                break;
            job = after->second;
        }
    }

    // The folders the search enters below `job`, just read, in its entries' order: made on the
    // worker without the lock. The root's listing sets the kernel file system rule for the whole
    // search.
    static std::vector<std::shared_ptr<Job>> prepareChildren(const Job &job, EntersEntry entersEntry)
    {
        const platform::DirListing &listing = job.listing;
        std::vector<std::shared_ptr<Job>> children;
        const bool kernel = platform::isKernelFileSystem(listing.fileSystem);
        const bool skipKernel = job.key.empty() ? !kernel : job.skipKernel;
        if (!job.key.empty() && skipKernel && kernel)
            return children;  // listed by its parent, not entered
        if (listing.id != platform::FolderId{}
            && std::find(job.ancestors.begin(), job.ancestors.end(), listing.id) != job.ancestors.end())
            return children;  // a loop back up the tree: not entered
        for (std::size_t i = 0; i < listing.entries.size(); ++i) {
            const platform::DirEntry &entry = listing.entries[i];
            const std::string_view name = listing.name(entry);
            if (!entersEntry(entry, name))
                continue;
            auto child = std::make_shared<Job>();
            child->path = job.path;
            platform::appendName(child->path, name);
            child->key = job.key;
            child->key.push_back(static_cast<std::uint32_t>(i));
            child->withStats = job.withStats;
            child->skipKernel = skipKernel;
            child->ancestors = job.ancestors;
            child->ancestors.push_back(listing.id);
            children.push_back(std::move(child));
        }
        return children;
    }

    // Counts a folder a worker has read as held and queues the folders below it (see
    // prepareChildren) that no other job reads already. Done once, by the worker at the end of
    // its run or by the taker when it gets there first.
    void account(Job &job)
    {
        if (job.accounted || job.dropped || job.state != Job::State::Done)
            return;
        job.accounted = true;
        heldBytes += job.bytes;
        ++doneHeld;
        if (job.ok && !halted) {
            for (std::shared_ptr<Job> &child : job.children) {
                if (!byPath.count(child->path))
                    add(std::move(child));
            }
        }
        job.children.clear();
    }
};

namespace {

std::size_t bytesOf(const platform::DirListing &listing)
{
    return sizeof listing + listing.names.capacity() + listing.fileSystem.capacity()
           + listing.entries.capacity() * sizeof(platform::DirEntry);
}

}  // namespace

FolderReadAhead::FolderReadAhead(WalkerFactory makeWalker, EntersEntry entersEntry, Limits limits)
    : m_makeWalker(std::move(makeWalker)), m_shared(std::make_shared<Shared>(entersEntry, limits))
{
    // As many workers as the machine has cores keep a local disk busy; more only add switching
    // between them. The rest start once reads turn out slow (see growIfSlow).
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    startWorkers(std::min(std::max(1, limits.threads), std::max(2, cores)));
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
        ++m_shared->workers;
    }
}

void FolderReadAhead::growIfSlow(std::unique_lock<std::mutex> &lock, bool waitedLong)
{
    // A slow share (or a folder that does not answer) needs many reads under way at once.
    const int all = std::max(1, m_shared->limits.threads);
    if (m_started >= all || !(waitedLong || m_shared->readsAreSlow()))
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
    s.dropAll();
    s.workAvailable.notify_all();
    // Idle workers end at once and a read under way returns soon; one that does not return is
    // stuck in the file system and stays behind.
    s.jobDone.wait_for(lock, std::chrono::milliseconds(200), [&] { return s.workers == 0; });
}

void FolderReadAhead::work(std::shared_ptr<Shared> shared, std::unique_ptr<platform::DirWalker> walker)
{
    // A worker whose last read was as quick as a local disk's starts a run of folders at once, and
    // takes the lock once for all of them; on a slow share it reads one folder at a time, so that
    // the search gets each as soon as it is read.
    constexpr int kFastRun = 16;
    // A local disk with the folder in its cache: a few microseconds per entry; a network share:
    // a round trip of a millisecond or more for the folder and for each entry looked at.
    constexpr auto kFastRead = std::chrono::microseconds(200);
    constexpr auto kFastPerEntry = std::chrono::microseconds(20);
    Shared &s = *shared;
    std::vector<std::shared_ptr<Job>> batch;
    bool fast = false;
    std::unique_lock lock(s.mutex);
    while (!s.ending) {
        s.claim(batch, fast ? kFastRun : 1);
        if (batch.empty()) {
            ++s.idleWorkers;
            s.workAvailable.wait(lock);
            --s.idleWorkers;
            continue;
        }
        const bool expand = !s.halted;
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
            job->ok = walker->readFolder(job->path, job->withStats, job->listing);
            if (job->ok && job->withStats) {
                // The search would look at these once more when it writes their rows.
                for (platform::DirEntry &entry : job->listing.entries) {
                    if (!entry.hasStat)
                        walker->statEntry(job->path, job->listing, entry);
                }
            }
            fast = std::chrono::steady_clock::now() - start
                   < kFastRead + kFastPerEntry * static_cast<int>(job->listing.entries.size());
            slow += fast ? 0 : 1;
            if (job->ok && expand)
                job->children = Shared::prepareChildren(*job, s.entersEntry);
            job->bytes = bytesOf(job->listing);
            job->state = Job::State::Done;
        }

        lock.lock();
        s.slowReads += slow;
        s.fastReads += read - slow;
        s.foldersRead += read;
        s.reading -= static_cast<int>(batch.size());
        for (const std::shared_ptr<Job> &job : batch)
            s.account(*job);
        batch.clear();
        s.wakeTaker(slow > 0);
        s.wakeWorkers();
    }
    --s.workers;
    s.jobDone.notify_all();
}

FolderReadAhead::Outcome FolderReadAhead::take(const std::string &path, bool withStats,
                                               platform::DirListing &out,
                                               const std::function<bool()> &keepWaiting)
{
    Shared &s = *m_shared;
    out.clear();
    std::unique_lock lock(s.mutex);
    std::shared_ptr<Job> job;
    if (auto it = s.byPath.find(path); it != s.byPath.end())
        job = it->second;
    if (!job) {
        // Not foreseen: the read-ahead starts over from this folder.
        s.dropAll();
        job = std::make_shared<Job>();
        job->path = path;
        job->withStats = withStats;
        s.add(job);
    } else if (withStats && !job->withStats) {
        // Times were switched on since it was queued: read it again with them.
        auto again = std::make_shared<Job>();
        again->path = job->path;
        again->key = job->key;
        again->withStats = true;
        again->skipKernel = job->skipKernel;
        again->ancestors = job->ancestors;
        s.drop(job);
        job = std::move(again);
        s.add(job);
    }
    s.dropBefore(job->key);
    s.wanted = job;
    growIfSlow(lock, false);
    s.wakeWorkers();

    // A wait as short as a local disk's read runs no pump; a longer one runs it every 10 ms.
    const auto pumpFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (job->state != Job::State::Done) {
        s.takerWaiting = true;
        s.jobDone.wait_for(lock, std::chrono::milliseconds(10));
        s.takerWaiting = false;
        if (job->state == Job::State::Done || std::chrono::steady_clock::now() < pumpFrom)
            continue;
        growIfSlow(lock, true);
        s.wakeWorkers();
        lock.unlock();
        const bool go = keepWaiting ? keepWaiting() : true;
        lock.lock();
        if (!go) {
            if (s.wanted == job)
                s.wanted.reset();
            return Outcome::GivenUp;
        }
    }
    s.account(*job);  // a worker still reading the rest of its run has not counted it yet
    const bool ok = job->ok;
    out = std::move(job->listing);
    s.drop(job);
    s.wakeWorkers();
    return ok ? Outcome::Listed : Outcome::Unreadable;
}

void FolderReadAhead::halt()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->halted = true;
}

int FolderReadAhead::foldersRead() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->foldersRead;
}

}  // namespace qm
