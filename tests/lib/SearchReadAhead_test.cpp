// Quillmark — the folder search reading ahead on worker threads: the same rows as a search that
// reads each folder itself, under stop, under the row limit, with folders that never answer and
// folders that vanish after they were read ahead.
#include "FakeDirWalker.h"
#include "QtPrint.h"
#include "search/SearchEngine.h"
#include "SearchRig.h"
#include "SharedFakeWalker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace qm {
namespace {

using test::FakeDirWalker;
using test::SearchRig;
using test::SharedFakeTree;

constexpr std::int64_t kT = 1700000000;

// Every rule of the walk in one tree: skipped names, a loop through a link, an unreadable
// folder, a kernel file system below the root, a dangling entry, names out of order.
void buildMixedTree(FakeDirWalker &w)
{
    const int r = FakeDirWalker::root;
    w.file(r, "Thumbs.db", 1, kT);
    w.file(r, "z.txt", 10, kT + 1);
    const int hist = w.dir(r, "__history", kT);
    w.file(hist, "never.txt");
    const int a = w.dir(r, "a", kT + 2);
    w.file(a, "a1.c", 3, kT + 3);
    const int ab = w.dir(a, "b", kT + 4);
    w.file(ab, "b1.txt", 4, kT + 5);
    w.link(ab, "up", a);  // back to a folder on the path: listed, not entered
    const int locked = w.dir(r, "locked", kT + 6);
    w.file(locked, "secret.txt");
    w.setUnreadable(locked);
    const int proc = w.dir(r, "proc", kT + 7);
    w.mount(proc, "proc");
    w.dir(proc, "1");
    const int jp = w.dir(r, "フォルダ", kT + 8);
    for (int i = 0; i < 12; ++i) {
        const int d = w.dir(jp, "d" + std::to_string(11 - i), kT + 9 + i);
        w.file(d, "f.txt", i, kT + i);
        w.dir(d, "empty");
    }
    w.file(r, "last.dat", 5, kT + 30);
}

// The rows of one search over a fake tree, reading in place.
QStringList rowsReadingInPlace(const std::function<void(FakeDirWalker &)> &build, bool stamps,
                               const std::function<void(SearchRig &)> &prepare = {})
{
    FakeDirWalker w;
    build(w);
    SearchRig rig(stamps, &w);
    if (prepare)
        prepare(rig);
    rig.run(u"/data"_s);
    return rig.rows();
}

TEST(SearchReadAhead, SameRowsAsReadingInPlace)
{
    const FolderReadAhead::Limits limits[] = {{1, 1, 1u << 20}, {3, 2, 1u << 20}, {8, 64, 1}, {}};
    for (bool stamps : {false, true}) {
        const QStringList expected = rowsReadingInPlace(buildMixedTree, stamps);
        for (const FolderReadAhead::Limits &lim : limits) {
            SCOPED_TRACE(testing::Message() << "stamps " << stamps << ", threads " << lim.threads
                                            << ", folders " << lim.folders << ", bytes " << lim.bytes);
            auto tree = std::make_shared<SharedFakeTree>();
            buildMixedTree(tree->tree);
            tree->delay = std::chrono::milliseconds(1);
            SearchRig rig(stamps, tree->factory(), lim);
            rig.run(u"/data"_s);
            EXPECT_EQ(rig.rows(), expected);
            EXPECT_EQ(rig.files, 16);
            EXPECT_EQ(rig.folders, 30);
            ASSERT_TRUE(tree->settle());
            // Neither a skipped name, nor the loop, nor the kernel's folder is read.
            for (const std::string &path : tree->reads()) {
                EXPECT_EQ(path.find("__history"), std::string::npos) << path;
                EXPECT_EQ(path.find("/up/"), std::string::npos) << path;
                EXPECT_NE(path, "/data/proc/1") << path;
            }
        }
    }
}

// Only a file named Thumbs.db is skipped: a folder of that name is listed and entered, whether
// the search reads in place or ahead (the read-ahead foresees it as the search enters it).
TEST(SearchReadAhead, FolderNamedThumbsDbIsListedAndEntered)
{
    const auto build = [](FakeDirWalker &w) {
        const int thumbs = w.dir(FakeDirWalker::root, "Thumbs.db", kT);
        w.file(thumbs, "Thumbs.db", 1, kT);
        w.file(thumbs, "inner.txt", 2, kT + 1);
        w.file(w.dir(thumbs, "Thumbs.db", kT + 2), "deep.txt", 3, kT + 3);
    };
    const QStringList inPlace = rowsReadingInPlace(build, false);
    EXPECT_EQ(inPlace, QStringList({u"   1|■ Thumbs.db ■||"_s, u"   2|■ Thumbs.db ■|inner.txt|"_s,
                                    u"   3|■ Thumbs.db ■|■ Thumbs.db ■|"_s,
                                    u"   4|■ Thumbs.db ■|■ Thumbs.db ■|deep.txt"_s}));
    for (bool stamps : {false, true}) {
        SCOPED_TRACE(stamps ? "stamps" : "no stamps");
        auto tree = std::make_shared<SharedFakeTree>();
        build(tree->tree);
        SearchRig rig(stamps, tree->factory(), {2, 8, 1u << 20});
        rig.run(u"/data"_s);
        EXPECT_EQ(rig.rows(), rowsReadingInPlace(build, stamps));
        EXPECT_EQ(rig.files, 2);
        EXPECT_EQ(rig.folders, 2);
        ASSERT_TRUE(tree->settle());
    }
}

TEST(SearchReadAhead, ReadsOverlapWithinTheLimits)
{
    // 40 folders of one subfolder each, every read slowed: with the search held at its first
    // folder row, the workers read ahead no more than the limit, and never more at once than
    // their number.
    auto tree = std::make_shared<SharedFakeTree>();
    for (int i = 0; i < 40; ++i)
        tree->tree.dir(tree->tree.dir(FakeDirWalker::root, "f" + std::to_string(i)), "inner");
    tree->delay = std::chrono::milliseconds(3);
    SearchRig rig(false, tree->factory(), {4, 6, 1u << 20});
    int readAtFirstRow = -1;
    rig.onPump = [&] {
        if (readAtFirstRow < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            readAtFirstRow = tree->startedReads();
        }
    };
    rig.run(u"/data"_s);
    EXPECT_EQ(rig.folders, 80);
    EXPECT_GE(readAtFirstRow, 3);      // it did read ahead
    EXPECT_LE(readAtFirstRow, 1 + 6);  // the root, then at most the limit
    ASSERT_TRUE(tree->settle());
    EXPECT_GT(tree->mostUnderWay, 1);
    EXPECT_LE(tree->mostUnderWay, 4);
    EXPECT_EQ(tree->startedReads(), 81);  // every folder once
}

TEST(SearchReadAhead, SlowReadsBringMoreWorkers)
{
    // The read-ahead starts with a few workers (4 at most) whatever the cores; once reads take
    // as long as a network share's, it starts the rest up to the limit.
    const int atStart = 4;
    auto tree = std::make_shared<SharedFakeTree>();
    for (int i = 0; i < 40; ++i)
        tree->tree.dir(FakeDirWalker::root, "f" + std::to_string(i));
    tree->delay = std::chrono::milliseconds(5);
    SearchRig rig(false, tree->factory(), {8, 64, 1u << 20});
    rig.run(u"/data"_s);
    EXPECT_EQ(rig.folders, 40);
    ASSERT_TRUE(tree->settle());
    EXPECT_GT(tree->mostUnderWay, atStart);
    EXPECT_LE(tree->mostUnderWay, 8);
}

TEST(SearchReadAhead, StopInThePumpEndsTheReadAhead)
{
    const auto build = [](FakeDirWalker &w) {
        for (int i = 0; i < 30; ++i) {
            const int d = w.dir(FakeDirWalker::root, "d" + std::to_string(i));
            w.file(d, "x.txt");
            w.dir(d, "sub");
        }
    };
    const auto stopAtFifthFolder = [](SearchRig &rig) {
        rig.onPump = [&rig] {
            if (rig.folders == 5)
                rig.stop = true;
        };
    };
    const QStringList expected = rowsReadingInPlace(build, true, stopAtFifthFolder);

    auto tree = std::make_shared<SharedFakeTree>();
    build(tree->tree);
    const FolderReadAhead::Limits limits{4, 8, 1u << 20};
    SearchRig rig(true, tree->factory(), limits);
    stopAtFifthFolder(rig);
    rig.run(u"/data"_s);
    EXPECT_EQ(rig.rows(), expected);
    // Nothing is read after the search: the count stays where it ended.
    ASSERT_TRUE(tree->settle());
    const int reads = tree->startedReads();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tree->startedReads(), reads);
    EXPECT_LE(reads, 5 + limits.folders + limits.threads);  // root, d0, d0/sub, d1, d1/sub entered
}

TEST(SearchReadAhead, StopWhileAFolderNeverAnswers)
{
    // "b" never answers. The search waits for it, pumping, until the pump sets the stop flag;
    // then it lists the root's remaining folders without entering them, and ends although a
    // worker is still stuck in b's read.
    auto tree = std::make_shared<SharedFakeTree>();
    FakeDirWalker &w = tree->tree;
    const int a = w.dir(FakeDirWalker::root, "a");
    w.file(a, "in-a.txt");
    const int b = w.dir(FakeDirWalker::root, "b");
    w.file(b, "in-b.txt");
    w.file(w.dir(FakeDirWalker::root, "c"), "in-c.txt");
    tree->hold("/data/b");
    {
        SearchRig rig(false, tree->factory(), {2, 4, 1u << 20}, QString());
        rig.settings.FldrNam = false;
        rig.onWait = [&] {
            if (rig.waits == 3)
                rig.stop = true;
        };
        rig.run(u"/data"_s);
        EXPECT_EQ(rig.waits, 3);
        EXPECT_EQ(rig.rows(1, true), QStringList({u" a "_s, u"|in-a.txt"_s, u" b "_s, u" c "_s}));
        EXPECT_EQ(rig.files, 1);
        EXPECT_EQ(rig.folders, 3);
    }  // the engine goes while b's read is still held
    {
        std::lock_guard lock(tree->mutex);
        EXPECT_EQ(tree->underWay, 1);
    }
    tree->releaseAll();
    ASSERT_TRUE(tree->settle());
    EXPECT_EQ(tree->reads().back(), "/data/b");
}

TEST(SearchReadAhead, RowLimitEndsTheReadAhead)
{
    // 200 folders of 999 files: the limit falls at the 50th folder; the read-ahead stops there.
    const auto build = [](FakeDirWalker &w) {
        for (int d = 0; d < 200; ++d) {
            const int dir = w.dir(FakeDirWalker::root, "d" + std::to_string(d));
            for (int f = 0; f < 999; ++f)
                w.file(dir, "f" + std::to_string(f) + ".txt");
        }
    };
    const QStringList expected = rowsReadingInPlace(build, false);
    auto tree = std::make_shared<SharedFakeTree>();
    build(tree->tree);
    const FolderReadAhead::Limits limits{3, 5, 64u << 20};
    SearchRig rig(false, tree->factory(), limits);
    rig.run(u"/data"_s);
    EXPECT_EQ(rig.files + rig.folders, kMaxSearchRows);
    EXPECT_TRUE(rig.engine.capReached());
    EXPECT_EQ(rig.rows(), expected);
    ASSERT_TRUE(tree->settle());
    EXPECT_LE(tree->startedReads(), 51 + limits.folders + limits.threads);
}

TEST(SearchReadAhead, FolderVanishingAfterItsReadAhead)
{
    // The workers have read the whole tree when, at the first folder row, "p/s1" goes and
    // "c" becomes unreadable: the search lists them as they were read, once, and reads nothing
    // twice.
    auto tree = std::make_shared<SharedFakeTree>();
    FakeDirWalker &w = tree->tree;
    w.file(w.dir(FakeDirWalker::root, "a"), "x.txt");
    const int p = w.dir(FakeDirWalker::root, "p");
    const int s1 = w.dir(p, "s1");
    w.file(s1, "in1.txt");
    w.file(w.dir(p, "s2"), "in2.txt");
    const int c = w.dir(FakeDirWalker::root, "c");
    w.file(c, "w.txt");
    SearchRig rig(false, tree->factory(), {2, 16, 1u << 20}, QString());
    rig.settings.FldrNam = false;
    bool struck = false;
    rig.onPump = [&] {
        if (struck)
            return;
        struck = true;
        ASSERT_TRUE(tree->settle(6));
        std::lock_guard lock(tree->mutex);
        w.setUnreadable(s1);
        w.setUnreadable(c);
    };
    rig.run(u"/data"_s);
    EXPECT_EQ(rig.rows(1, true), QStringList({u" a "_s, u"|x.txt"_s, u" p "_s, u"| s1 "_s,
                                              u"||in1.txt"_s, u"| s2 "_s, u"||in2.txt"_s, u" c "_s,
                                              u"|w.txt"_s}));
    const std::vector<std::string> reads = tree->reads();
    EXPECT_EQ(std::set<std::string>(reads.begin(), reads.end()).size(), reads.size());
}

// Waits up to 10 s for `condition`, looking every millisecond.
bool waitUntil(const std::function<bool()> &condition)
{
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(SearchReadAhead, FolderNobodyWantsIsGivenUpBetweenEntries)
{
    // "big" holds 3,000 files, each looked at for its time stamp in 1 ms. The search stops at
    // its first folder row, while a worker is in the middle of "big": that worker gives the
    // folder up within an entry instead of looking at the rest for three seconds.
    auto tree = std::make_shared<SharedFakeTree>();
    FakeDirWalker &w = tree->tree;
    w.dir(FakeDirWalker::root, "a");
    const int big = w.dir(FakeDirWalker::root, "big");
    for (int i = 0; i < 3000; ++i)
        w.file(big, "f" + std::to_string(i) + ".txt", i, kT);
    tree->entryDelay = std::chrono::milliseconds(1);
    SearchRig rig(true, tree->factory(), {2, 8, 1u << 20});
    rig.onPump = [&] {
        EXPECT_TRUE(waitUntil([&] { return tree->looked() >= 20; }));  // "big" is being read
        rig.stop = true;
    };
    rig.run(u"/data"_s);
    ASSERT_TRUE(tree->settle());
    EXPECT_LT(tree->looked(), 1500);
}

TEST(SearchReadAhead, StuckReadIsSharedAcrossSearches)
{
    // "b" never answers. Three searches in a row wait for it until their stop: the first one's
    // read is the only read of "b", and no search leaves a second thread stuck in it.
    auto tree = std::make_shared<SharedFakeTree>();
    FakeDirWalker &w = tree->tree;
    w.file(w.dir(FakeDirWalker::root, "a"), "in-a.txt");
    w.file(w.dir(FakeDirWalker::root, "b"), "in-b.txt");
    tree->hold("/data/b");
    for (int search = 0; search < 3; ++search) {
        SCOPED_TRACE(search);
        SearchRig rig(false, tree->factory(), {2, 4, 1u << 20}, QString());
        rig.onWait = [&] {
            if (rig.waits == 3)
                rig.stop = true;
        };
        rig.run(u"/data"_s);
        EXPECT_EQ(rig.waits, 3);
        EXPECT_EQ(rig.rows(1, true), QStringList({u" a "_s, u" a |in-a.txt"_s, u" b "_s}));
    }
    EXPECT_EQ(tree->startedReadsOf("/data/b"), 1);
    {
        std::lock_guard lock(tree->mutex);
        EXPECT_EQ(tree->underWay, 1);
    }
    tree->releaseAll();
    ASSERT_TRUE(tree->settle());
}

TEST(SearchReadAhead, FolderAskedForNeverWaitsBehindStuckWorkers)
{
    // Two workers. "d1" and "d2" never answer. The root's read is slow, so one worker claims
    // "x" alone and the other "d1"; "x" is quick for its 60 entries, so its worker claims a run,
    // "x/s" and "d2", and is stuck in "d2" before it counts "x/s" as read. Only the search,
    // taking "x/s", learns of "x/s/t": no worker is free for it, and one more reads it.
    auto tree = std::make_shared<SharedFakeTree>();
    FakeDirWalker &w = tree->tree;
    const int x = w.dir(FakeDirWalker::root, "x");
    for (int i = 0; i < 60; ++i)
        w.file(x, std::to_string(i) + ".dat");
    w.file(w.dir(w.dir(x, "s"), "t"), "f.txt");
    tree->delay = std::chrono::milliseconds(1);
    for (const char *dead : {"d1", "d2"}) {
        w.dir(FakeDirWalker::root, dead);
        tree->hold(std::string("/data/") + dead);
    }
    tree->hold("/data");
    std::thread slowRoot([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tree->release("/data");
    });
    SearchRig rig(false, tree->factory(), {2, 8, 1u << 20}, QString());
    rig.settings.FldrNam = false;
    rig.onWait = [&] {
        if (rig.waits == 100)
            rig.stop = true;  // a search that never gets its folder ends all the same
    };
    rig.run(u"/data"_s, {{u"TXT"_s, true}});
    slowRoot.join();
    EXPECT_EQ(rig.rows(1, true), QStringList({u" x "_s, u"| s "_s, u"|| t "_s, u"|||f.txt"_s,
                                              u" d1 "_s, u" d2 "_s}));
    tree->releaseAll();
    ASSERT_TRUE(tree->settle());
}

// On disk: the same rows, in the same order, as a search that reads each folder itself, over
// links, a loop, names that are not UTF-8, an unreadable folder and many small folders.
TEST(SearchReadAhead, DiskRowsMatchReadingInPlace)
{
    test::TempTree t("qm_readahead");
    t.dir("ring/one/two/three");
    t.link("../../..", "ring/one/two/three/back");  // a loop three folders long
    t.link("../one", "ring/one/two/up");
    t.dir("\xfe\xfd names/\x80");
    t.write("\xfe\xfd names/\x80/\xc3.txt", "odd");
    t.link("../gone", "ring/broken");
    t.write("ring/one/note", "n");
    t.dir("__history");
    t.write("__history/x.txt", "");
    t.dir("shut");
    t.write("shut/hidden.txt", "");
    for (int i = 0; i < 60; ++i) {
        const std::string d = "many/d" + std::to_string(i) + "/e";
        t.dir(d);
        t.write(d + "/f" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i), 'x'));
    }
    if (geteuid() != 0)
        t.lock("shut");  // root reads it anyway
    for (bool stamps : {false, true}) {
        SCOPED_TRACE(stamps ? "time stamps" : "no time stamps");
        SearchRig inPlace(stamps);
        inPlace.run(t.rootText());
        SearchRig ahead(stamps, &platform::makeSystemDirWalker, {4, 8, 1u << 20});
        ahead.run(t.rootText());
        EXPECT_EQ(ahead.rows(), inPlace.rows());
        EXPECT_EQ(ahead.files, inPlace.files);
        EXPECT_EQ(ahead.folders, inPlace.folders);
        EXPECT_GT(ahead.folders, 120);
    }
}

}  // namespace
}  // namespace qm
