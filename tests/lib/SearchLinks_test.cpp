// Quillmark — which folders a search enters when links and mounts lead to a folder more than
// once, and the folders it could not read through, on the in-memory tree: reading in place and
// reading ahead give the same rows and the same reports.
#include "FakeDirWalker.h"
#include "QtPrint.h"
#include "search/SearchEngine.h"
#include "SharedFakeWalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace qm {
namespace {

using test::FakeDirWalker;
using test::SharedFakeTree;

using Reports = std::vector<std::pair<std::string, int>>;

// One search as the command runs it: no ancestors, no marker, every file; the grid's rows as
// "depth:name", the folders reported incomplete in order.
struct LinkSearch {
    // Reads in place with `walker`, or ahead with walkers from `tree` when given.
    LinkSearch(FakeDirWalker &walker, std::shared_ptr<SharedFakeTree> tree, bool followLinks = true,
               bool stamps = false)
    {
        settings.FldrStr.clear();
        settings.FldrNam = false;
        settings.TmStamp = stamps;
        SearchState state{grid, settings, 8, [this] { return stop; }, kMaxSearchRows, followLinks};
        SearchHooks hooks;
        hooks.folderIncomplete = [this](const std::string &folder, int cause) {
            incomplete.emplace_back(folder, cause);
        };
        hooks.giveUpFolder = [this](const std::string &folder) { return giveUp && giveUp(folder); };
        engine = tree ? std::make_unique<SearchEngine>(state, tree->factory(), hooks)
                      : std::make_unique<SearchEngine>(state, walker, hooks);
    }

    QStringList run(const QString &root = u"/data"_s)
    {
        incomplete.clear();
        engine->beginSearch({{u"*.*"_s, true}});
        engine->search(root);
        engine->endSearch();
        QStringList out;
        for (int r = 1; r < grid.RowCount(); ++r) {
            int depth = 1;  // no ancestors: the first filled column is the name's
            while (depth + 1 < grid.ColCount() && grid.Cells(depth, r).isEmpty())
                ++depth;
            QString text = QString::number(depth) + u':' + grid.Cells(depth, r).trimmed();
            if (stamps() && !grid.Cells(depth + 1, r).isEmpty())
                text += u" @"_s;  // has a time stamp
            out << text;
        }
        return out;
    }
    bool stamps() const { return settings.TmStamp; }

    TStringGrid grid{5, 2, 64};
    TIniFlData settings;
    bool stop = false;
    std::function<bool(const std::string &)> giveUp;
    Reports incomplete;
    std::unique_ptr<SearchEngine> engine;
};

// Runs `check` once reading in place and once reading ahead, on the same tree.
template <typename Build, typename Check>
void bothWays(const std::string &rootPath, Build build, Check check)
{
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "reading ahead" : "reading in place");
        auto tree = std::make_shared<SharedFakeTree>(rootPath);
        build(tree->tree);
        check(tree->tree, ahead ? tree : nullptr);
    }
}

// Links into the searched tree keep their rows and are not entered, in whichever order they
// come: before the folder they lead to, after it, to the searched folder itself.
TEST(SearchLinks, LinkIntoTheTreeIsListedNotEntered)
{
    bothWays(
        "/data",
        [](FakeDirWalker &w) {
            const int r = FakeDirWalker::root;
            const int first = w.dir(r, "a");
            const int real = w.dir(r, "b");
            w.file(real, "f.txt");
            const int deep = w.dir(real, "deep");
            w.file(deep, "g.txt");
            w.link(first, "early", deep);  // enumerated before the folder it leads to
            w.link(r, "late", real);       // after it
            w.link(deep, "top", r);        // the searched folder itself
        },
        [](FakeDirWalker &w, std::shared_ptr<SharedFakeTree> tree) {
            LinkSearch s(w, tree);
            EXPECT_EQ(s.run(), QStringList({u"1:a"_s, u"2:early"_s, u"1:b"_s, u"2:f.txt"_s, u"2:deep"_s,
                                            u"3:g.txt"_s, u"3:top"_s, u"1:late"_s}));
            EXPECT_EQ(s.engine->fileCount(), 2);
            EXPECT_EQ(s.engine->folderCount(), 6);
            EXPECT_TRUE(s.incomplete.empty());
        });
}

// A folder outside the tree reached by two links, and a folder mounted a second time: each is
// entered once, at the first way to it; every later one keeps its row.
TEST(SearchLinks, FolderReachedTwiceIsEnteredOnce)
{
    bothWays(
        "/",
        [](FakeDirWalker &w) {
            const int r = FakeDirWalker::root;
            const int data = w.dir(r, "data");
            const int out = w.dir(r, "elsewhere");
            w.file(out, "x.txt");
            w.file(w.dir(out, "inner"), "y.txt");
            w.link(data, "one", out);
            const int sub = w.dir(data, "sub");
            w.link(sub, "two", out);
            const int mine = w.dir(data, "mine");
            w.file(mine, "m.txt");
            w.bindMount(data, "again", mine);  // the same folder, no link to it
        },
        [](FakeDirWalker &w, std::shared_ptr<SharedFakeTree> tree) {
            LinkSearch s(w, tree);
            EXPECT_EQ(s.run(u"/data"_s),
                      QStringList({u"1:one"_s, u"2:x.txt"_s, u"2:inner"_s, u"3:y.txt"_s, u"1:sub"_s,
                                   u"2:two"_s, u"1:mine"_s, u"2:m.txt"_s, u"1:again"_s}));
            EXPECT_EQ(s.engine->fileCount(), 3);
        });
}

// `ln -s / x` in the searched folder: "/" lies outside it and is entered once; the searched
// folder below it is not entered again, nor is the link.
TEST(SearchLinks, LinkToTheMachineRootListsTheSearchedFolderOnce)
{
    bothWays(
        "/",
        [](FakeDirWalker &w) {
            const int r = FakeDirWalker::root;
            const int data = w.dir(r, "data");
            w.file(data, "a.txt");
            w.link(data, "x", r);
            w.file(w.dir(r, "etc"), "passwd");
        },
        [](FakeDirWalker &w, std::shared_ptr<SharedFakeTree> tree) {
            LinkSearch s(w, tree);
            EXPECT_EQ(s.run(u"/data"_s),
                      QStringList({u"1:a.txt"_s, u"1:x"_s, u"2:data"_s, u"2:etc"_s, u"3:passwd"_s}));
        });
}

// Each folder of a chain has two links to the next: without the rule a search would walk 2^40
// paths. Inside the tree no link is entered; outside it each folder is entered once.
TEST(SearchLinks, ChainOfDoubleLinksEndsAtOnce)
{
    constexpr int kFolders = 41;
    for (bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "chain outside the tree" : "chain inside the tree");
        bothWays(
            "/",
            [&](FakeDirWalker &w) {
                const int data = w.dir(FakeDirWalker::root, "data");
                const int home = outside ? w.dir(FakeDirWalker::root, "chain") : data;
                std::vector<int> folders;
                for (int i = 0; i < kFolders; ++i) {
                    folders.push_back(w.dir(home, "f" + std::to_string(i)));
                    w.file(folders.back(), "file" + std::to_string(i));
                }
                for (int i = 0; i + 1 < kFolders; ++i) {
                    w.link(folders[i], "l1", folders[i + 1]);
                    w.link(folders[i], "l2", folders[i + 1]);
                }
                if (outside)
                    w.link(data, "start", folders[0]);
            },
            [&](FakeDirWalker &w, std::shared_ptr<SharedFakeTree> tree) {
                LinkSearch s(w, tree);
                s.run(u"/data"_s);
                EXPECT_EQ(s.engine->fileCount(), kFolders);
                // Both links' rows in every folder, and each folder's own row (outside: the
                // link that leads to the chain).
                EXPECT_EQ(s.engine->folderCount(), (outside ? 1 : kFolders) + 2 * (kFolders - 1));
                // A few reads per folder, not one per path.
                if (tree)
                    EXPECT_LT(tree->startedReads(), 6 * kFolders);
                else
                    EXPECT_LT(w.reads.size(), 6u * kFolders);
            });
    }
}

// Without following links a link to a folder is listed by its target and never read.
TEST(SearchLinks, NoFollowListsLinksUnentered)
{
    bothWays(
        "/",
        [](FakeDirWalker &w) {
            const int data = w.dir(FakeDirWalker::root, "data");
            const int out = w.dir(FakeDirWalker::root, "elsewhere", 1700000000);
            w.file(out, "x.txt");
            w.link(data, "one", out);
            w.file(w.dir(data, "real"), "r.txt");
        },
        [](FakeDirWalker &w, std::shared_ptr<SharedFakeTree> tree) {
            LinkSearch s(w, tree, false, true);
            EXPECT_EQ(s.run(u"/data"_s), QStringList({u"1:one @"_s, u"1:real @"_s, u"2:r.txt @"_s}));
            const std::vector<std::string> reads = tree ? tree->reads() : w.reads;
            EXPECT_EQ(std::count(reads.begin(), reads.end(), "/elsewhere"), 0);
            EXPECT_EQ(std::count(reads.begin(), reads.end(), "/data/one"), 0);
        });
}

// A folder that cannot be read, or fails part way, keeps its row and is reported with the
// system's error number, once; the searched folder itself too. What was read is listed.
TEST(SearchLinks, FoldersNotReadThroughAreReported)
{
    bothWays(
        "/data",
        [](FakeDirWalker &w) {
            const int r = FakeDirWalker::root;
            const int locked = w.dir(r, "locked");
            w.file(locked, "secret");
            w.setUnreadable(locked, EACCES);
            const int broken = w.dir(r, "broken");
            w.file(broken, "first.txt");
            w.file(broken, "second.txt");
            w.failAfter(broken, 1, EIO);
            w.file(w.dir(r, "fine"), "ok.txt");
        },
        [](FakeDirWalker &w, std::shared_ptr<SharedFakeTree> tree) {
            LinkSearch s(w, tree);
            EXPECT_EQ(s.run(), QStringList({u"1:locked"_s, u"1:broken"_s, u"2:first.txt"_s, u"1:fine"_s,
                                            u"2:ok.txt"_s}));
            EXPECT_EQ(s.incomplete, Reports({{"/data/locked", EACCES}, {"/data/broken", EIO}}));

            w.setUnreadable(FakeDirWalker::root, EACCES);
            s.run();
            EXPECT_EQ(s.engine->fileCount() + s.engine->folderCount(), 0);
            EXPECT_EQ(s.incomplete, Reports({{"/data", EACCES}}));
        });
}

// A folder reached again is no failure: a link into the tree, a second link, a loop.
TEST(SearchLinks, FoldersNotEnteredByTheRuleAreNoFailure)
{
    FakeDirWalker w("/");
    const int data = w.dir(FakeDirWalker::root, "data");
    const int out = w.dir(FakeDirWalker::root, "out");
    w.link(data, "a", out);
    w.link(data, "b", out);
    w.link(out, "back", data);
    LinkSearch s(w, nullptr);
    EXPECT_EQ(s.run(u"/data"_s), QStringList({u"1:a"_s, u"2:back"_s, u"1:b"_s}));
    EXPECT_TRUE(s.incomplete.empty());
}

// The command gives up on a folder whose entries stop answering while they are looked at one by
// one: the names read stay, without time stamps, and the folder is reported with kNoAnswer; its
// folders are not waited for. The searched folder itself is no exception.
TEST(SearchLinks, FolderGivenUpKeepsTheNamesRead)
{
    for (bool atRoot : {true, false}) {
        SCOPED_TRACE(atRoot ? "the searched folder" : "a folder below it");
        auto tree = std::make_shared<SharedFakeTree>("/data");
        FakeDirWalker &w = tree->tree;
        const int slow = atRoot ? FakeDirWalker::root : w.dir(FakeDirWalker::root, "slow", 1700000000);
        w.file(slow, "a.txt", 1, 1700000000);
        w.file(slow, "dead.txt", 1, 1700000000);
        w.file(w.dir(slow, "sub", 1700000000), "never.txt", 1, 1700000000);
        const std::string slowPath = atRoot ? "/data" : "/data/slow";
        tree->holdLook(slowPath + "/dead.txt");

        LinkSearch s(w, tree, true, true);
        s.giveUp = [&](const std::string &folder) { return folder == slowPath; };
        const QStringList rows = s.run();
        const QStringList names = {u"a.txt"_s, u"dead.txt"_s, u"sub"_s};
        QStringList expected;
        if (!atRoot)
            expected << u"1:slow @"_s;
        const QString depth = atRoot ? u"1:"_s : u"2:"_s;
        for (const QString &name : names)
            expected << depth + name;  // no time stamp: the looks had not answered
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(s.incomplete, Reports({{slowPath, platform::kNoAnswer}}));
        EXPECT_EQ(tree->startedReadsOf(slowPath + "/sub"), 0);
        tree->releaseAll();
        tree->settle();
    }
}

}  // namespace
}  // namespace qm
