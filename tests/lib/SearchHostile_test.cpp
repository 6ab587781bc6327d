// Quillmark — the folder search on hostile trees built on disk: very deep folders, a folder over the
// row limit, folders that vanish mid-search, unreadable folders at several depths, odd names.
#include "FakeDirWalker.h"
#include "search/SearchEngine.h"
#include "SearchRig.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm {
namespace {

// Deep trees go with "rm -rf", which copes with paths longer than any one call takes.
struct HostileTree : test::TempTree {
    HostileTree() : TempTree("qm_hostile") {}
    QString text() const { return rootText(); }
};

struct Search : test::SearchRig {
    explicit Search(platform::DirWalker *with = nullptr, bool stamps = true) : SearchRig(stamps, with, u"*"_s) {}
    int rows() const { return rowCount(); }
    // The entry's own cell of row r: the last name cell, before its stamp and size.
    const QString &ownName(int r) const
    {
        int last = grid.ColCount() - 1;
        while (last > 1 && grid.Cells(last, r).isEmpty())
            --last;
        if (isStamp(grid.Cells(last, r)))
            return grid.Cells(last - 1, r);
        if (last > 2 && isStamp(grid.Cells(last - 1, r)))
            return grid.Cells(last - 2, r);
        return grid.Cells(last, r);
    }
    // Every data row is counted once, folders as folders, files as files.
    void expectCountsMatchRows() const
    {
        EXPECT_EQ(files + folders, grid.RowCount() > 2 ? rows() : 0);
        int folderRows = 0;
        for (int r = 1; r <= rows(); ++r) {
            const QString &name = ownName(r);
            folderRows += name.startsWith(u"* "_s) && name.endsWith(u" *"_s);
        }
        EXPECT_EQ(folderRows, folders);
    }
    std::multiset<QString> names() const
    {
        std::multiset<QString> out;
        for (int r = 1; r <= rows(); ++r)
            out.insert(ownName(r));
        return out;
    }
    static bool isStamp(const QString &s) { return s.size() == 16 && s[4] == u'.' && s[7] == u'.'; }
};

std::string levelName(int level)
{
    char name[16];
    std::snprintf(name, sizeof name, "level-%04d", level);
    return name;
}

// `depth` nested folders, each name 10 bytes, a file "leaf.txt" in the deepest. Made with
// mkdirat/openat, since the full path soon exceeds what one call takes.
void makeDeepChain(const fs::path &root, int depth)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        const std::string name = levelName(level);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
    }
    const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(leaf, 0);
    ASSERT_EQ(::write(leaf, "12345", 5), 5);
    ::close(leaf);
    ::close(fd);
}

TEST(SearchHostile, TwoThousandLevelsDeepPastTheLongestPath)
{
    constexpr int kDepth = 2000;  // about 22,000 bytes of path at the bottom
    HostileTree t;
    makeDeepChain(t.root, kDepth);
    for (const bool stamps : {true, false}) {
        SCOPED_TRACE(stamps ? "with stamps" : "without stamps");
        Search s(nullptr, stamps);
        s.run(t.text());
        EXPECT_EQ(s.folders, kDepth);
        EXPECT_EQ(s.files, 1);
        EXPECT_EQ(s.rows(), kDepth + 1);
        EXPECT_EQ(s.grid.ColCount(), kDepth + (stamps ? 4 : 2));
        const int last = s.rows();
        EXPECT_EQ(s.grid.Cells(1, last), u"* level-0001 *"_s);
        EXPECT_EQ(s.grid.Cells(kDepth, last), u"* level-2000 *"_s);
        EXPECT_EQ(s.grid.Cells(kDepth + 1, last), u"leaf.txt"_s);
        if (stamps) {
            EXPECT_TRUE(Search::isStamp(s.grid.Cells(kDepth + 2, last))) << s.grid.Cells(kDepth + 2, last).toStdString();
            EXPECT_EQ(s.grid.Cells(kDepth + 3, last), u"        5"_s);
            EXPECT_TRUE(Search::isStamp(s.grid.Cells(kDepth + 1, last - 1)));
        }
        EXPECT_EQ(s.grid.Cells(0, last), QString::number(last).rightJustified(4));
    }
}

TEST(SearchHostileLong, HundredThousandFilesInOneFolderStopAtTheRowLimit)
{
    HostileTree t;
    t.dir("big");
    t.file("first.txt");
    for (int i = 0; i < 100000; ++i)
        t.file("big/f" + std::to_string(i));
    t.dir("later");
    t.file("later/never.txt");
    Search s;
    s.run(t.text());
    EXPECT_TRUE(s.engine.capReached());
    EXPECT_EQ(s.files + s.folders, kMaxSearchRows);
    EXPECT_EQ(s.rows(), kMaxSearchRows);
    EXPECT_EQ(s.grid.Cells(0, s.rows()), u"50000"_s);
    // The root's file comes first; then, in the disk's order, "later" (a folder row and its
    // file) and "big", whose files fill the listing up to the limit, each once.
    std::set<QString> bigFiles;
    int others = 0;
    for (int r = 1; r <= s.rows(); ++r) {
        const QString &name = s.ownName(r);
        if (s.grid.Cells(1, r) == u"* big *"_s && name != u"* big *"_s) {
            EXPECT_TRUE(name.startsWith(u'f')) << name.toStdString();
            EXPECT_TRUE(bigFiles.insert(name).second) << "listed twice: " << name.toStdString();
        } else {
            ++others;
        }
    }
    EXPECT_TRUE(others == 2 || others == 4) << others;  // first.txt, big (, later, never.txt)
    EXPECT_EQ(int(bigFiles.size()) + others, kMaxSearchRows);
    s.expectCountsMatchRows();
}

// Folders removed (or replaced by a file) by the window's pump while the search runs. The disk's
// order decides which rows come before the strike, so each case names what must be missing (the
// contents of the folder entered right after the strike) and what may be missing; nothing else
// may go, and every row shown is counted.
TEST(SearchHostile, FoldersVanishingMidSearch)
{
    struct Case {
        const char *name;
        QString strikeAfterRow;  // the folder row after which the pump strikes
        std::string remove;      // what it removes, relative to the root
        bool replaceWithFile;
        std::set<QString> mustMiss;
        std::set<QString> mayMiss;
    };
    const std::multiset<QString> all = {u"* a *"_s, u"x.txt"_s, u"* p *"_s, u"* s1 *"_s,
                                        u"in1.txt"_s, u"* s2 *"_s, u"in2.txt"_s, u"* c *"_s,
                                        u"w.txt"_s};
    const Case cases[] = {
        // The folder about to be entered: its row stays, nothing below it.
        {"entered folder", u"* a *"_s, "a", false, {u"x.txt"_s}, {}},
        // The folder whose subfolders are being listed: its remaining subfolders keep their rows
        // from the listing already read, but cannot be entered.
        {"folder being listed", u"* s1 *"_s, "p", false, {u"in1.txt"_s}, {u"in2.txt"_s}},
        // A sibling: listed from its parent's listing; not entered if it comes later.
        {"sibling", u"* a *"_s, "c", false, {}, {u"w.txt"_s}},
        {"sibling replaced by a file", u"* a *"_s, "c", true, {}, {u"w.txt"_s}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        HostileTree t;
        t.dir("a");
        t.file("a/x.txt");
        t.dir("p/s1");
        t.file("p/s1/in1.txt");
        t.dir("p/s2");
        t.file("p/s2/in2.txt");
        t.dir("c");
        t.file("c/w.txt");
        Search s;
        bool struck = false;
        s.onPump = [&] {
            if (struck || s.ownName(s.grid.RowCount() - 2) != k.strikeAfterRow)
                return;
            struck = true;
            fs::remove_all(t.root / k.remove);
            if (k.replaceWithFile)
                t.file(k.remove);
        };
        s.run(t.text());
        ASSERT_TRUE(struck);
        s.expectCountsMatchRows();
        const std::multiset<QString> got = s.names();
        for (const QString &name : all) {
            if (k.mustMiss.count(name)) {
                EXPECT_EQ(got.count(name), 0u) << name.toStdString();
            } else if (!k.mayMiss.count(name)) {
                EXPECT_EQ(got.count(name), 1u) << "lost " << name.toStdString();
            }
        }
        EXPECT_LE(got.size(), all.size());
    }
}

// Unreadable folders at depths 1, 2 and 3: each keeps its row, everything beside it is listed.
TEST(SearchHostile, UnreadableFoldersAtSeveralDepths)
{
    const std::multiset<QString> expected = {u"top.txt"_s, u"* deny1 *"_s, u"* a *"_s, u"a.txt"_s,
                                             u"* deny2 *"_s, u"* b *"_s, u"b.txt"_s, u"* deny3 *"_s,
                                             u"* c *"_s, u"c.txt"_s};
    // In memory: the same whatever user runs the test.
    {
        test::FakeDirWalker w("/data");
        using W = test::FakeDirWalker;
        w.file(W::root, "top.txt");
        const int d1 = w.dir(W::root, "deny1");
        w.file(d1, "hidden1.txt");
        const int a = w.dir(W::root, "a");
        w.file(a, "a.txt");
        const int d2 = w.dir(a, "deny2");
        w.dir(d2, "hiddenDir");
        const int b = w.dir(a, "b");
        w.file(b, "b.txt");
        const int d3 = w.dir(b, "deny3");
        w.file(d3, "hidden3.txt");
        const int c = w.dir(b, "c");
        w.file(c, "c.txt");
        for (int n : {d1, d2, d3})
            w.setUnreadable(n);
        Search s(&w);
        s.run(u"/data"_s);
        EXPECT_EQ(s.names(), expected);
        s.expectCountsMatchRows();
        EXPECT_EQ(s.files, 4);
        EXPECT_EQ(s.folders, 6);
    }
    HostileTree t;
    t.file("top.txt");
    t.dir("deny1");
    t.file("deny1/hidden1.txt");
    t.dir("a/deny2/hiddenDir");
    t.file("a/a.txt");
    t.dir("a/b/deny3");
    t.file("a/b/deny3/hidden3.txt");
    t.file("a/b/b.txt");
    t.dir("a/b/c");
    t.file("a/b/c/c.txt");
    t.lock("a/b/deny3");
    t.lock("a/deny2");
    t.lock("deny1");
    auto searchDisk = [&] {
        Search s;
        s.run(t.text());
        return s.names() == expected && s.files == 4 && s.folders == 6;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(searchDisk());
        return;
    }
    // chmod 000 does not keep root out: the search runs in a child that gave up root.
    fs::permissions(t.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(3);
            std::_Exit(searchDisk() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SearchHostile, NamesWithLineBreaksTabsAndTheLongestUtf8)
{
    std::string longName;
    while (longName.size() + 3 <= 255)
        longName += "\xe3\x81\x82";  // あ, three bytes: 85 of them fill 255 bytes
    ASSERT_EQ(longName.size(), 255u);
    std::string longFile = std::string(251, 'n') + ".txt";
    HostileTree t;
    t.file("line\nbreak.txt");
    t.file("tab\there.txt");
    t.file("\n");
    t.file(longFile);
    t.dir(longName);
    t.file(longName + "/" + longName);
    t.dir("dir\nwith\tboth");
    t.file("dir\nwith\tboth/inside.txt");
    Search s;
    s.run(t.text());
    const QString longText = QString::fromUtf8(longName);
    const std::multiset<QString> expected = {
        u"line\nbreak.txt"_s, u"tab\there.txt"_s, u"\n"_s, QString::fromStdString(longFile),
        u"* "_s + longText + u" *"_s, longText, u"* dir\nwith\tboth *"_s, u"inside.txt"_s};
    EXPECT_EQ(s.names(), expected);
    EXPECT_EQ(s.files, 6);
    EXPECT_EQ(s.folders, 2);
    s.expectCountsMatchRows();
    EXPECT_EQ(longText.size(), 85);
}

}  // namespace
}  // namespace qm
