// Quillmark — the read-ahead's jobs, in depth-first order.
#include "search/ReadAheadJobs.h"

#include <utility>

namespace qm::readahead {

// Jobs sit in one of two maps sorted by key, queued or held, and in an index by path whose views
// point into each job's own path string. Adding puts a job in the queued map, claiming moves it to
// the held one, and dropping takes it out of both map and index and corrects the counts. The maps,
// index and counts change together, so callers keep the read-ahead's lock throughout.
void JobQueue::add(std::shared_ptr<Job> job)
{
    // A job queued afresh for a path takes its place, key and all (the key is the job's path).
    m_byPath.erase(job->path);
    m_byPath.tryEmplace(job->path, job);
    m_queued[job->key] = std::move(job);
}

std::shared_ptr<Job> JobQueue::find(const std::string &path) const
{
    const std::shared_ptr<Job> *job = m_byPath.find(path);
    return job ? *job : nullptr;
}

void JobQueue::drop(const std::shared_ptr<Job> &job)
{
    if (job->dropped)
        return;
    job->dropped = true;
    // Reading and Done both mean the held map, so a worker setting Done without the lock cannot
    // change the branch.
    if (job->state == Job::State::Queued)
        m_queued.erase(job->key);
    else
        m_held.erase(job->key);
    // An unaccounted job has added nothing to the totals; subtracting it would wrap the unsigned
    // byte count.
    if (job->accounted) {
        m_heldBytes -= job->bytes;
        --m_doneHeld;
    }
    // The path may belong to a newer job by now, whose entry must stay.
    if (const std::shared_ptr<Job> *byPath = m_byPath.find(job->path); byPath && *byPath == job)
        m_byPath.erase(job->path);
    if (wanted == job)
        wanted.reset();
}

void JobQueue::dropAll()
{
    std::vector<std::shared_ptr<Job>> all;
    for (auto &[key, job] : m_queued)
        all.push_back(job);
    for (auto &[key, job] : m_held)
        all.push_back(job);
    // Dropping erases from both maps, hence the walk over a copy.
    for (const auto &job : all)
        drop(job);
}

void JobQueue::dropBefore(const FolderKey &key)
{
    std::vector<std::shared_ptr<Job>> passed;
    for (auto *map : {&m_queued, &m_held}) {
        // Keys compare index by index and a prefix sorts first: for {0,2}, both {0} and {0,1,5}
        // are passed, {0,2} itself stays.
        for (auto it = map->begin(); it != map->end() && it->first < key; ++it)
            passed.push_back(it->second);
    }
    for (const auto &job : passed)
        drop(job);
}

std::shared_ptr<Job> JobQueue::next() const
{
    // The wanted folder ignores halt and limits, or a full queue would leave the taker waiting.
    if (wanted && wanted->state == Job::State::Queued)
        return wanted;
    if (halted || m_queued.empty() || !hasRoom())
        return nullptr;
    return m_queued.begin()->second;
}

void JobQueue::claim(std::vector<std::shared_ptr<Job>> &batch, int run)
{
    batch.clear();
    std::shared_ptr<Job> job = next();
    while (job) {
        // Looked up before the erase, which leaves iterators to other map entries valid.
        auto after = m_queued.upper_bound(job->key);
        m_queued.erase(job->key);
        job->state = Job::State::Reading;
        ++m_reading;
        m_held[job->key] = job;
        batch.push_back(std::move(job));
        // Room is checked again for each job, since the one just moved counts as held.
        if (static_cast<int>(batch.size()) >= run || halted || after == m_queued.end() || !hasRoom())
            break;
        job = after->second;
    }
}

}  // namespace qm::readahead
