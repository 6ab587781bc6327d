// Quillmark — the reads of folders under way in every search of the program.
#include "search/ReadsUnderWay.h"

namespace qm::readahead {

ReadsUnderWay &ReadsUnderWay::instance()
{
    static auto *reads = new ReadsUnderWay;
    return *reads;
}

std::shared_ptr<ReadsUnderWay::Read> ReadsUnderWay::joinOrBegin(const Key &key)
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

bool ReadsUnderWay::unfollowed(const Key &key)
{
    const std::lock_guard lock(m_mutex);
    const Entry *entry = find(key);
    return !entry || !entry->read || entry->read->followers == 0;
}

void ReadsUnderWay::finish(const Key &key, bool complete, bool ok, const platform::DirListing &listing)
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

ReadsUnderWay::Entry *ReadsUnderWay::find(const Key &key)
{
    for (Entry &entry : m_reads) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

}  // namespace qm::readahead
