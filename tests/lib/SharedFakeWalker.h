// Quillmark tests — the in-memory folder tree shared by the read-ahead's workers: every worker's
// walker reads it under one lock. Reads of chosen folders can be held until released, every read
// can be slowed, and the reads under way are counted.
#pragma once

#include "FakeDirWalker.h"
#include "search/FolderReadAhead.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qm::test {

struct SharedFakeTree : std::enable_shared_from_this<SharedFakeTree> {
    explicit SharedFakeTree(std::string rootPath = "/data") : tree(std::move(rootPath)) {}

    FakeDirWalker tree;  // build it before the search; read it under `mutex` during one
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;      // reads of these folders wait until released
    std::chrono::microseconds delay{0};  // of every read
    std::chrono::microseconds entryDelay{0};  // each entry's look when time stamps are asked for
    std::set<std::string> heldLooks;  // looks at these entries (full paths) wait until released
    int started = 0;                 // reads begun
    std::map<std::string, int> startedOf;  // reads begun, by folder
    int entriesLooked = 0;           // entries looked at for their time stamps
    int underWay = 0;
    int mostUnderWay = 0;

    void hold(const std::string &path)
    {
        std::lock_guard lock(mutex);
        held.insert(path);
    }
    void release(const std::string &path)
    {
        std::lock_guard lock(mutex);
        held.erase(path);
        changed.notify_all();
    }
    void holdLook(const std::string &entryPath)
    {
        std::lock_guard lock(mutex);
        heldLooks.insert(entryPath);
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex);
        held.clear();
        heldLooks.clear();
        changed.notify_all();
    }
    int startedReads()
    {
        std::lock_guard lock(mutex);
        return started;
    }
    int startedReadsOf(const std::string &path)
    {
        std::lock_guard lock(mutex);
        return startedOf[path];
    }
    int looked()
    {
        std::lock_guard lock(mutex);
        return entriesLooked;
    }
    // Waits (up to 10 s) until no read is under way and at least `reads` have begun.
    bool settle(int reads = 0)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return underWay == 0 && started >= reads; });
    }
    std::vector<std::string> reads()
    {
        std::lock_guard lock(mutex);
        return tree.reads;
    }

    FolderReadAhead::WalkerFactory factory();
};

class SharedFakeWalker final : public platform::DirWalker {
public:
    explicit SharedFakeWalker(std::shared_ptr<SharedFakeTree> tree) : m_t(std::move(tree)) {}

    bool readFolder(const std::string &path, bool withStats, platform::DirListing &out) override
    {
        SharedFakeTree &t = *m_t;
        std::unique_lock lock(t.mutex);
        ++t.started;
        ++t.startedOf[path];
        t.mostUnderWay = std::max(t.mostUnderWay, ++t.underWay);
        t.changed.wait(lock, [&] { return !t.held.count(path); });
        if (t.delay.count()) {
            lock.unlock();
            std::this_thread::sleep_for(t.delay);
            lock.lock();
        }
        bool ok = t.tree.readFolder(path, withStats, out);
        if (ok && withStats && (t.entryDelay.count() || !t.heldLooks.empty())) {
            // One look per entry, as a disk's walker makes, after all names: the reading may be
            // given up between, and keeps the names then.
            std::vector<platform::DirEntry> looked = out.entries;
            for (platform::DirEntry &e : out.entries)
                e.hasStat = false;
            for (std::size_t i = 0; i < out.entries.size() && ok; ++i) {
                lock.unlock();
                ok = !(giveUp() && giveUp()(out));
                if (ok)
                    std::this_thread::sleep_for(t.entryDelay);
                lock.lock();
                std::string entryPath = path + "/" + std::string(out.name(out.entries[i]));
                if (ok)
                    t.changed.wait(lock, [&] { return !t.heldLooks.count(entryPath); });
                if (ok)
                    out.entries[i] = looked[i];
                t.entriesLooked += ok ? 1 : 0;
            }
            if (!ok)
                out.error = platform::kNoAnswer;
        }
        --t.underWay;
        t.changed.notify_all();
        return ok;
    }

    const void *sourceKey() const override { return m_t.get(); }

    std::string realPath(const std::string &path) override
    {
        std::lock_guard lock(m_t->mutex);
        return m_t->tree.realPath(path);
    }

    bool statEntry(const std::string &path, const platform::DirListing &listing,
                   platform::DirEntry &entry) override
    {
        std::lock_guard lock(m_t->mutex);
        return m_t->tree.statEntry(path, listing, entry);
    }

private:
    std::shared_ptr<SharedFakeTree> m_t;
};

inline FolderReadAhead::WalkerFactory SharedFakeTree::factory()
{
    return [self = shared_from_this()] { return std::make_unique<SharedFakeWalker>(self); };
}

}  // namespace qm::test
