// Quillmark — the reads of folders under way in every search of the program, so that a search
// waits for another's read of the same folder instead of starting one more.
#pragma once

#include "os/DirWalker.h"
#include "search/ReadAheadTuning.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::readahead {

// A search that needs a folder another search's worker is still reading (stuck on a share that
// stopped answering) waits for that read instead of starting one more. Never freed: workers left
// behind in a system call may use it until the program ends.
class ReadsUnderWay {
public:
    // What followers of a read wait for; made when the first one joins.
    struct Read {
        bool done = false;
        bool complete = false;  // done and read through, not given up
        bool ok = false;
        int followers = 0;      // workers of later searches waiting for it
        std::size_t shard = 0;  // the part of the table that holds it
        platform::DirListing listing;  // the result, for the followers
    };
    // The walker's source and the folder. The path is the reader's job's own, which outlives the
    // read's registration.
    using Key = std::pair<std::uintptr_t, std::string_view>;

    static ReadsUnderWay &instance();

    // The read of `key` under way, joined as a follower; or null, with the caller's read
    // registered: it must call finish.
    std::shared_ptr<Read> joinOrBegin(const Key &key);

    // True while nobody but the reader wants the read of `key`.
    bool unfollowed(const Key &key);

    // Ends the caller's read of `key` (`complete`: read through, not given up); followers get
    // a copy of the listing.
    void finish(const Key &key, bool complete, bool ok, const platform::DirListing &listing);

    // Waits for `read` until it is done or `stillWanted` says no (asked every kFollowerLook).
    // True with `out` and `ok` filled when it was read through; false: read it yourself, or
    // nobody wants it any more.
    template <typename StillWanted>
    bool follow(const std::shared_ptr<Read> &read, const StillWanted &stillWanted,
                platform::DirListing &out, bool &ok)
    {
        Shard &shard = m_shards[read->shard];
        std::unique_lock lock(shard.mutex);
        while (!read->done && stillWanted())
            shard.finished.wait_for(lock, tuning::kFollowerLook);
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

    // The reads whose keys hash alike, under a lock of their own: every worker registers and
    // ends each of its reads here, and one lock for all of them kept the workers waiting for
    // each other (see tuning::kReadShards).
    struct Shard {
        std::mutex mutex;
        std::condition_variable finished;
        // One per read under way, a few: a list is quicker than a map here and allocates
        // nothing once it has grown.
        std::vector<Entry> reads;
    };

    static std::size_t shardOf(const Key &key);
    static Entry *find(Shard &shard, const Key &key);

    Shard m_shards[tuning::kReadShards];
};

}  // namespace qm::readahead
