// Quillmark — reads the folders a depth-first search enters next on worker threads.
#include "FolderReadAhead.h"

#include "platform/Paths.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qm {

struct FolderReadAhead::Job {
    std::string path;
    Key key;
    bool withStats = false;
    bool skipKernel = true;                     // the root lies on an ordinary file system
    std::vector<platform::FolderId> ancestors;  // the folders above it, to stop at loops
    enum class State { Queued, Reading, Done } state = State::Queued;
    bool dropped = false;                       // no longer wanted: a worker throws its read away
    bool ok = false;
    std::size_t bytes = 0;
    platform::DirListing listing;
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
    bool ending = false;
    int workers = 0;
    int foldersRead = 0;

    void drop(const std::shared_ptr<Job> &job)
    {
        if (job->dropped)
            return;
        job->dropped = true;
        if (job->state == Job::State::Queued)
            queued.erase(job->key);
        else
            held.erase(job->key);
        if (job->state == Job::State::Done)
            heldBytes -= job->bytes;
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

    // Queues the folders the search enters below a folder just read, in its entries' order.
    void expand(Job &job)
    {
        const platform::DirListing &listing = job.listing;
        const bool kernel = platform::isKernelFileSystem(listing.fileSystem);
        if (job.key.empty())
            job.skipKernel = !kernel;
        else if (job.skipKernel && kernel)
            return;  // listed by its parent, not entered
        if (listing.id != platform::FolderId{}
            && std::find(job.ancestors.begin(), job.ancestors.end(), listing.id) != job.ancestors.end())
            return;  // a loop back up the tree: not entered
        for (std::size_t i = 0; i < listing.entries.size(); ++i) {
            const platform::DirEntry &entry = listing.entries[i];
            const std::string_view name = listing.name(entry);
            if (!entersEntry(entry, name))
                continue;
            auto child = std::make_shared<Job>();
            child->path = job.path;
            platform::appendName(child->path, name);
            if (byPath.count(child->path))
                continue;
            child->key = job.key;
            child->key.push_back(static_cast<std::uint32_t>(i));
            child->withStats = job.withStats;
            child->skipKernel = job.skipKernel;
            child->ancestors = job.ancestors;
            child->ancestors.push_back(listing.id);
            add(std::move(child));
        }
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
    : m_shared(std::make_shared<Shared>(entersEntry, limits))
{
    const int threads = std::max(1, limits.threads);
    for (int i = 0; i < threads; ++i) {
        try {
            std::unique_ptr<platform::DirWalker> walker = makeWalker();
            // Detached: a worker stuck in a system call must not hold up the end of the program.
            std::thread(&FolderReadAhead::work, m_shared, std::move(walker)).detach();
        } catch (...) {
            if (i > 0)
                break;  // the system gives no more threads: fewer do the work
            throw;
        }
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->workers;
    }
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
    Shared &s = *shared;
    std::unique_lock lock(s.mutex);
    while (!s.ending) {
        std::shared_ptr<Job> job = s.next();
        if (!job) {
            s.workAvailable.wait(lock);
            continue;
        }
        s.queued.erase(job->key);
        job->state = Job::State::Reading;
        s.held[job->key] = job;
        const std::string path = job->path;
        const bool withStats = job->withStats;
        lock.unlock();

        platform::DirListing listing;
        const bool ok = walker->readFolder(path, withStats, listing);
        if (ok && withStats) {
            // The search would look at these once more when it writes their rows.
            for (platform::DirEntry &entry : listing.entries) {
                if (!entry.hasStat)
                    walker->statEntry(path, listing, entry);
            }
        }

        lock.lock();
        ++s.foldersRead;
        if (job->dropped || s.ending)
            continue;
        job->ok = ok;
        job->listing = std::move(listing);
        job->bytes = bytesOf(job->listing);
        job->state = Job::State::Done;
        s.heldBytes += job->bytes;
        if (ok && !s.halted)
            s.expand(*job);
        s.jobDone.notify_all();
        s.workAvailable.notify_all();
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
    s.workAvailable.notify_all();

    // A wait as short as a local disk's read runs no pump; a longer one runs it every 10 ms.
    const auto pumpFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (job->state != Job::State::Done) {
        s.jobDone.wait_for(lock, std::chrono::milliseconds(10));
        if (job->state == Job::State::Done || std::chrono::steady_clock::now() < pumpFrom)
            continue;
        lock.unlock();
        const bool go = keepWaiting ? keepWaiting() : true;
        lock.lock();
        if (!go) {
            if (s.wanted == job)
                s.wanted.reset();
            return Outcome::GivenUp;
        }
    }
    const bool ok = job->ok;
    out = std::move(job->listing);
    s.drop(job);
    s.workAvailable.notify_all();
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
