// Quillmark — reads the folders a depth-first search enters next on worker threads.
#include "search/FolderReadAhead.h"

#include "search/FolderRule.h"
#include "os/PathRules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace qm {

namespace {

// The read-ahead's tuned numbers, in one place. Each says the bench and the cores that chose it:
// ./bench/run search (40,200 folders on a local disk), ./bench/run peers (the command on 40,200
// folders of one file each) and ./bench/run remote (latencyfs, 1 ms per operation). The waits
// at the end are no bench's: they say what they keep alive.
namespace tuning {
// Workers at the start, on a disk that answers fast: this many, fewer when the search may use
// fewer cores (one of them is the search's own). The rest start only once reads turn out slow.
// ./bench/run peers, 40,200 folders of one file each, 15 cores: 1 worker 0.65 s, 2 0.43 s,
// 3 to 6 0.32-0.41 s, 8 0.37-0.55 s, 12 and 16 0.53-0.73 s (the workers queue for the one lock);
// On 2 cores (taskset -c 0,1) 0.51-0.80 s whatever the count, 1 the slowest: at least 2. The
// cores are those the process may run on, not the machine's: pinned to 2, 16 workers had started.
constexpr int kFastDiskWorkers = 4;
constexpr int kWorkersAtLeast = 2;
// A read is slow (a network share's) when it takes longer than kSlowRead plus kSlowPerEntry per
// entry: a local disk with the folder cached takes a few microseconds per entry, a share a round
// trip of a millisecond or more for the folder and for each entry looked at. ./bench/run search
// and ./bench/run remote, 2 cores.
constexpr auto kSlowRead = std::chrono::microseconds(200);
constexpr auto kSlowPerEntry = std::chrono::microseconds(20);
// The rest of the workers start once slow reads come in numbers: kSlowReadsAtLeast, and at least
// one read in kSlowReadsOneIn. Growing on the first slow read made the bench swing between 0.47
// and 0.68 s: one read slowed by a busy machine was enough. ./bench/run search, 2 cores.
constexpr int kSlowReadsAtLeast = 4;
constexpr int kSlowReadsOneIn = 5;
// A worker whose last read was fast claims a run of this many folders, in depth-first order,
// and takes the lock once for all of them; after a slow read it claims one at a time, so that
// the search gets each as soon as it is read. Per-folder hand-overs spent a quarter of the time
// in futex calls, and a lone worker was slower than reading in place (1.15 s against 0.68 s).
// ./bench/run search, 2 cores.
constexpr int kFastRun = 16;
// On a fast disk the taker is woken when its folder and this many more are read (or the workers
// are out of work), not for each folder; after a slow read at once. ./bench/run search, 2 cores.
constexpr int kTakerRun = 32;
// The search takes the folders read in a row after its own in one go, this many at most, and
// lets go of them the same way: one lock for the run instead of one per folder. Per folder the
// search spent 0.07 s of 0.35 s waiting for the lock. ./bench/run peers, 40,200 folders, 15
// cores, 4 workers, 6 runs each (a busy machine): 1 0.29-0.52 s, 8 0.32-0.53 s, 32 0.30-0.40 s;
// on 2 cores all three 0.48-0.80 s.
constexpr int kHandOverRun = 32;
// Once the read-ahead was full, workers sleep until the search has taken this part of it back
// (folders and bytes), and then read a run, instead of one folder per folder taken.
// ./bench/run search, 2 cores.
constexpr int kRefillWhenOneIn = 2;
// The taker looks at its folder by itself this often, woken or not. It has to: no worker wakes
// it for every folder read (kTakerRun), and keepWaiting, the window's message pump with its stop
// button, runs only from this look. With a plain wait instead of a wait_for the search stalls
// on a fast disk and the window freezes on a share that stopped answering. ./bench/run search
// and ./bench/run remote, 2 cores.
constexpr auto kTakerLook = std::chrono::milliseconds(10);
// A wait as short as a local disk's read runs no pump; from this long on it runs every
// kTakerLook. It is also how long the taker lets its folder wait for a free worker before it
// starts one more for it. ./bench/run search, 2 cores (no pump on the fast disk).
constexpr auto kPumpAfter = std::chrono::milliseconds(30);
// A worker waiting for another search's read of the same folder looks this often whether its
// own search still wants the folder.
constexpr auto kFollowerLook = std::chrono::milliseconds(20);
// The end of a search waits this long for its workers to leave: a read under way on a healthy
// disk ends well within it; one that does not is stuck in the file system and stays behind.
constexpr auto kEndWait = std::chrono::milliseconds(200);
}  // namespace tuning

// The reads of folders under way, shared by every search of the program: a search that needs a
// folder another search's worker is still reading (stuck on a share that stopped answering) waits
// for that read instead of starting one more. Never freed: workers left behind in a system call
// may use it until the program ends.
class ReadsUnderWay {
public:
    // What followers of a read wait for; made when the first one joins.
    struct Read {
        bool done = false;
        bool complete = false;  // done and read through, not given up
        bool ok = false;
        int followers = 0;      // workers of later searches waiting for it
        platform::DirListing listing;  // the result, for the followers
    };
    // The walker's source and the folder. The path is the reader's job's own, which outlives the
    // read's registration.
    using Key = std::pair<std::uintptr_t, std::string_view>;

    static ReadsUnderWay &instance()
    {
        static auto *reads = new ReadsUnderWay;
        return *reads;
    }

    // The read of `key` under way, joined as a follower; or null, with the caller's read
    // registered: it must call finish.
    std::shared_ptr<Read> joinOrBegin(const Key &key)
    {
        const std::lock_guard lock(m_mutex);
        Entry *entry = find(key);
        if (!entry) {
            m_reads.push_back({key, nullptr});
            return nullptr;
        }
        if (!entry->read)
            entry->read = std::make_shared<Read>();
        ++entry->read->followers;
        return entry->read;
    }

    // True while nobody but the reader wants the read of `key`.
    bool unfollowed(const Key &key)
    {
        const std::lock_guard lock(m_mutex);
        const Entry *entry = find(key);
        return !entry || !entry->read || entry->read->followers == 0;
    }

    // Ends the caller's read of `key` (`complete`: read through, not given up); followers get
    // a copy of the listing.
    void finish(const Key &key, bool complete, bool ok, const platform::DirListing &listing)
    {
        std::unique_lock lock(m_mutex);
        Entry *entry = find(key);
        if (!entry)
            return;
        const std::shared_ptr<Read> read = std::move(entry->read);
        *entry = std::move(m_reads.back());  // from now on nobody joins it
        m_reads.pop_back();
        if (!read)
            return;  // nobody followed it: the common case
        if (complete && read->followers > 0) {
            lock.unlock();
            platform::DirListing copy = listing;
            lock.lock();
            read->listing = std::move(copy);
        }
        read->done = true;
        read->complete = complete;
        read->ok = ok;
        m_finished.notify_all();
    }

    // Waits for `read` until it is done or `stillWanted` says no (asked every kFollowerLook).
    // True with `out` and `ok` filled when it was read through; false: read it yourself, or
    // nobody wants it any more.
    template <typename StillWanted>
    bool follow(const std::shared_ptr<Read> &read, const StillWanted &stillWanted,
                platform::DirListing &out, bool &ok)
    {
        std::unique_lock lock(m_mutex);
        while (!read->done && stillWanted())
            m_finished.wait_for(lock, tuning::kFollowerLook);
        --read->followers;
        if (!read->done || !read->complete)
            return false;
        ok = read->ok;
        out = read->listing;  // other followers may still copy it
        return true;
    }

private:
    struct Entry {
        Key key;
        std::shared_ptr<Read> read;  // null while nobody follows
    };

    Entry *find(const Key &key)
    {
        for (Entry &entry : m_reads) {
            if (entry.key == key)
                return &entry;
        }
        return nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_finished;
    // One per read under way, about as many as there are workers: a list is quicker than a map
    // here and allocates nothing once it has grown.
    std::vector<Entry> m_reads;
};

}  // namespace

struct FolderReadAhead::Job {
    std::string path;
    Key key;
    bool withStats = false;
    bool skipKernel = true;  // the root lies on an ordinary file system
    bool viaLink = false;    // reached through a link
    bool resolve = false;    // its real path is asked for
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

struct FolderReadAhead::Shared {
    Shared(Limits lim, bool follow) : limits(lim), followLinks(follow) {}

    std::mutex mutex;
    std::condition_variable workAvailable;  // workers wait here for a job or the end
    std::condition_variable jobDone;        // the taker waits here for its folder, the end for the workers
    const Limits limits;
    const bool followLinks;

    std::map<Key, std::shared_ptr<Job>> queued;
    std::map<Key, std::shared_ptr<Job>> held;  // being read or read, not taken yet
    std::unordered_map<std::string, std::shared_ptr<Job>> byPath;
    // The job whose folders are foreseen, for each folder read (see expands).
    struct Expanded {
        Key key;
        bool viaLink = false;
    };
    struct IdHash {
        std::size_t operator()(const platform::FolderId &id) const
        {
            return static_cast<std::size_t>(id.ino * 0x9e3779b97f4a7c15ULL ^ id.dev);
        }
    };
    std::unordered_map<platform::FolderId, Expanded, IdHash> expanded;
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
    bool readsAreSlow() const
    {
        return slowReads >= tuning::kSlowReadsAtLeast
               && slowReads * (tuning::kSlowReadsOneIn - 1) >= fastReads;
    }

    // Wakes the taker once its folder is read. From a fast disk only when a run of folders is
    // read too or the workers have nothing more to do, so that it takes that run without
    // sleeping in between; after a slow read at once. (It also looks by itself, kTakerLook.)
    void wakeTaker(bool slowRead)
    {
        if (takerWaiting && wanted && wanted->state == Job::State::Done
            && (slowRead || doneHeld >= tuning::kTakerRun || (reading == 0 && !next())))
            jobDone.notify_one();
    }

    // Wakes as many sleeping workers as there are jobs they may start, one each: waking them
    // all for every folder would cost more than reading it on a fast disk. Once the read-ahead
    // was full, workers sleep until the search has taken part of it back (kRefillWhenOneIn).
    void wakeWorkers()
    {
        if (idleWorkers == 0 || ending)
            return;
        int startable = 0;
        if (!halted && heldBytes < limits.bytes / tuning::kRefillWhenOneIn
            && static_cast<int>(held.size()) <= limits.folders / tuning::kRefillWhenOneIn)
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
    // worker without the lock, by the search's own rule (FolderRule.h) as far as one folder
    // shows it; whether it was entered before is told by expands. The root's listing sets the
    // kernel file system rule for the whole search.
    static std::vector<std::shared_ptr<Job>> prepareChildren(const Job &job, bool followLinks)
    {
        const platform::DirListing &listing = job.listing;
        std::vector<std::shared_ptr<Job>> children;
        const bool isRoot = job.key.empty();
        const bool kernel = platform::isKernelFileSystem(listing.fileSystem);
        const bool skipKernel = isRoot ? !kernel : job.skipKernel;
        // The folder's entries stand in column depth + 1, its subfolders' rows too.
        const int entriesColumn = static_cast<int>(job.key.size()) + 1;
        if (!entersListing(isRoot, false, false, kernel, !skipKernel) || !entersBelow(entriesColumn)
            || listing.error == platform::kNoAnswer)
            return children;
        for (std::size_t i = 0; i < listing.entries.size(); ++i) {
            const platform::DirEntry &entry = listing.entries[i];
            const std::string_view name = listing.name(entry);
            if (!entersFolder(entry, name) || (entry.isLink && !followLinks))
                continue;
            auto child = std::make_shared<Job>();
            child->path = job.path;
            platform::appendName(child->path, name);
            child->key = job.key;
            child->key.push_back(static_cast<std::uint32_t>(i));
            child->withStats = job.withStats;
            child->skipKernel = skipKernel;
            child->viaLink = entry.isLink;
            child->resolve = entry.isLink;
            children.push_back(std::move(child));
        }
        return children;
    }

    // Whether the folders below `job`, just read, are foreseen: a folder is searched once, so
    // only below the first job that read it in depth-first order, and a way to it that is no
    // link comes before any through one (a link into the searched tree is not entered).
    bool expands(const Job &job)
    {
        const platform::FolderId &id = job.listing.id;
        if (id == platform::FolderId{})
            return true;
        auto [it, first] = expanded.try_emplace(id, Expanded{job.key, job.viaLink});
        if (first)
            return true;
        Expanded &seen = it->second;
        if ((seen.viaLink && !job.viaLink) || (seen.viaLink == job.viaLink && job.key <= seen.key)) {
            seen = {job.key, job.viaLink};
            return true;
        }
        return false;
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
        if (!job.children.empty() && !halted && expands(job)) {
            for (std::shared_ptr<Job> &child : job.children) {
                if (!byPath.count(child->path))
                    add(std::move(child));
            }
        }
        job.children.clear();
    }
};

namespace {

// The cores this process may run on: those it is pinned to (taskset, a container's share), else
// all the machine has.
int usableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::size_t bytesOf(const platform::DirListing &listing)
{
    return sizeof listing + listing.names.capacity() + listing.fileSystem.capacity()
           + listing.entries.capacity() * sizeof(platform::DirEntry);
}

}  // namespace

FolderReadAhead::FolderReadAhead(WalkerFactory makeWalker, Limits limits, bool followLinks)
    : m_makeWalker(std::move(makeWalker)), m_shared(std::make_shared<Shared>(limits, followLinks))
{
    // The rest start once reads turn out slow (see growIfSlow).
    const int fast = std::clamp(usableCores() - 1, tuning::kWorkersAtLeast, tuning::kFastDiskWorkers);
    startWorkers(std::min(std::max(1, limits.threads), fast));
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
    s.jobDone.wait_for(lock, tuning::kEndWait, [&] { return s.workers == 0; });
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
    Reading reading{s, walker->sourceKey()};
    walker->setGiveUp([&reading](const platform::DirListing &soFar) { return reading.giveUp(soFar); });
    std::unique_lock lock(s.mutex);
    while (!s.ending) {
        s.claim(batch, fast ? tuning::kFastRun : 1);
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
            reading.job = job.get();
            FolderReadAhead::read(reading, *walker);
            fast = std::chrono::steady_clock::now() - start
                   < tuning::kSlowRead
                         + tuning::kSlowPerEntry * static_cast<int>(job->listing.entries.size());
            slow += fast ? 0 : 1;
            if (expand && (job->ok || job->listing.error != platform::kNoAnswer))
                job->children = Shared::prepareChildren(*job, s.followLinks);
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
                                               const std::function<bool()> &keepWaiting,
                                               std::string *realPath)
{
    Shared &s = *m_shared;
    out.clear();
    // The folder the search enters next is, as a rule, the next one of the run set aside at the
    // last take: it is handed over without the lock.
    if (m_readyNext < m_ready.size()) {
        const std::shared_ptr<Job> next = m_ready[m_readyNext];
        if (next->path == path && (!withStats || next->withStats) && (!realPath || next->resolve)) {
            ++m_readyNext;
            m_taken.push_back(next);
            const bool ok = next->ok;
            out = std::move(next->listing);
            if (realPath)
                *realPath = std::move(next->realPath);
            if (m_readyNext == m_ready.size()) {
                std::unique_lock lock(s.mutex);
                letGoOfTaken();
                setAsideRun(next->key);
            }
            return ok ? Outcome::Listed : Outcome::Unreadable;
        }
    }
    std::unique_lock lock(s.mutex);
    letGoOfTaken();
    std::shared_ptr<Job> job;
    if (auto it = s.byPath.find(path); it != s.byPath.end())
        job = it->second;
    if (!job) {
        // Not foreseen: the read-ahead starts over from this folder.
        s.dropAll();
        s.expanded.clear();  // keys of the search before
        job = std::make_shared<Job>();
        job->path = path;
        job->withStats = withStats;
        job->resolve = realPath != nullptr;
        s.add(job);
    } else if ((withStats && !job->withStats) || (realPath && !job->resolve)) {
        // Times (or its real path) were asked for since it was queued: read it again with them.
        auto again = std::make_shared<Job>();
        again->path = job->path;
        again->key = job->key;
        again->withStats = withStats || job->withStats;
        again->skipKernel = job->skipKernel;
        again->viaLink = job->viaLink;
        again->resolve = realPath != nullptr || job->resolve;
        s.drop(job);
        job = std::move(again);
        s.add(job);
    }
    s.dropBefore(job->key);
    s.wanted = job;
    growIfSlow(lock, false);
    s.wakeWorkers();

    const auto pumpFrom = std::chrono::steady_clock::now() + tuning::kPumpAfter;
    while (job->state != Job::State::Done) {
        s.takerWaiting = true;
        s.jobDone.wait_for(lock, tuning::kTakerLook);  // never a plain wait: see kTakerLook
        s.takerWaiting = false;
        if (job->state == Job::State::Done || std::chrono::steady_clock::now() < pumpFrom)
            continue;
        growIfSlow(lock, true);
        if (job->state == Job::State::Queued && s.idleWorkers == 0 && !job->helped) {
            // Every worker is busy, perhaps stuck in folders further ahead that do not answer:
            // one more reads this folder.
            job->helped = true;
            lock.unlock();
            startWorkers(1);
            lock.lock();
        }
        s.wakeWorkers();
        lock.unlock();
        const bool go = keepWaiting ? keepWaiting() : true;
        lock.lock();
        if (!go) {
            if (s.wanted == job)
                s.wanted.reset();
            const std::lock_guard names(job->namesMutex);
            if (job->names)
                out = *job->names;  // the worker is stuck looking at one of them
            return Outcome::GivenUp;
        }
    }
    s.account(*job);  // a worker still reading the rest of its run has not counted it yet
    const bool ok = job->ok;
    out = std::move(job->listing);
    if (realPath)
        *realPath = std::move(job->realPath);
    s.drop(job);
    setAsideRun(job->key);
    return ok ? Outcome::Listed : Outcome::Unreadable;
}

void FolderReadAhead::letGoOfTaken()
{
    Shared &s = *m_shared;
    for (const std::shared_ptr<Job> &job : m_taken)
        s.drop(job);
    if (!m_taken.empty())
        s.dropBefore(m_taken.back()->key);  // the search has passed them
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
    for (auto it = s.held.upper_bound(after);
         it != s.held.end() && static_cast<int>(m_ready.size()) < tuning::kHandOverRun; ++it) {
        Job &job = *it->second;
        if (job.state != Job::State::Done || (!s.queued.empty() && s.queued.begin()->first < it->first))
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
    m_shared->halted = true;
}

int FolderReadAhead::foldersRead() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->foldersRead;
}

}  // namespace qm
