// Quillmark — the reads of folders under way in every search of the program.
#include "search/ReadsUnderWay.h"

#include "search/FlatMap.h"

#include <functional>

namespace qm::readahead {

// Keeps one table entry per folder read under way, split into shards by a hash of the key. The
// first joinOrBegin for a key registers the caller as reader; later ones share a Read, which
// finish fills before waking those waiting in follow.
ReadsUnderWay &ReadsUnderWay::instance()
{
    static auto *reads = new ReadsUnderWay;
    return *reads;
}

std::size_t ReadsUnderWay::shardOf(const Key &key)
{
    const std::uint64_t hash = mixBits(std::hash<std::string_view>{}(key.second) ^ key.first);
    return static_cast<std::size_t>(hash % tuning::kReadShards);
}

std::shared_ptr<ReadsUnderWay::Read> ReadsUnderWay::joinOrBegin(const Key &key)
{
    const std::size_t index = shardOf(key);
    Shard &shard = m_shards[index];
    const std::lock_guard lock(shard.mutex);
    Entry *entry = find(shard, key);
    if (!entry) {
        shard.reads.push_back({key, nullptr});
        return nullptr;
    }
    if (!entry->read) {
        entry->read = std::make_shared<Read>();
        // follow gets the Read without its key, so the Read itself must say which shard's mutex
        // guards it.
        entry->read->shard = index;
    }
    ++entry->read->followers;
    return entry->read;
}

bool ReadsUnderWay::unfollowed(const Key &key)
{
    Shard &shard = m_shards[shardOf(key)];
    const std::lock_guard lock(shard.mutex);
    const Entry *entry = find(shard, key);
    return !entry || !entry->read || entry->read->followers == 0;
}

void ReadsUnderWay::finish(const Key &key, bool complete, bool ok, const platform::DirListing &listing)
{
    Shard &shard = m_shards[shardOf(key)];
    std::unique_lock lock(shard.mutex);
    Entry *entry = find(shard, key);
    if (!entry)
        return;
    // Taken out first, because the next line overwrites this entry with the last one.
    const std::shared_ptr<Read> read = std::move(entry->read);
    *entry = std::move(shard.reads.back());  // from now on nobody joins it
    shard.reads.pop_back();
    if (!read)
        return;  // nobody followed it: the common case
    if (complete && read->followers > 0) {
        // The listing is copied unlocked so that other reads in the shard go on meanwhile; done is
        // still false, so no follower takes a half-filled result.
        lock.unlock();
        platform::DirListing copy = listing;
        lock.lock();
        read->listing = std::move(copy);
    }
    read->done = true;
    read->complete = complete;
    read->ok = ok;
    // Followers of different reads share this condition, so all wake and each checks its own done.
    shard.finished.notify_all();
}

ReadsUnderWay::Entry *ReadsUnderWay::find(Shard &shard, const Key &key)
{
    for (Entry &entry : shard.reads) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

}  // namespace qm::readahead
