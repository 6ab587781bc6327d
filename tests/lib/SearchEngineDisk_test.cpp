// Quillmark — the folder search on a real temp folder through this machine's walker.
// Links, names that are not UTF-8, Japanese names and times as the file system reports them.
#include "SearchEngine.h"
#include "SearchRig.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm {
namespace {

using test::TempTree;
using test::stamp;

// A search of this machine's folders; rows compared sorted, since the order within a folder is
// the file system's own.
struct DiskSearch : test::SearchRig {
    explicit DiskSearch(bool stamps) : SearchRig(stamps) {}
    QStringList sortedRows() const
    {
        QStringList out = rows(1, true);
        out.sort();
        return out;
    }
};

TEST(SearchEngineDisk, ListsRealTreeWithLinksLoopsAndOddNames)
{
    TempTree t;
    t.write(".hidden", "12345");
    t.write("Thumbs.db", "xx");
    t.write("thumbs.db", "xx");
    t.write("README", "readme");
    t.write(".gitignore", "*");
    t.write("archive.tar.gz", "abc");
    t.write("日本語.TXT", "abcd");
    t.write("file\xfe.txt", "");
    t.dir("__history");
    t.write("__history/x.txt", "");
    t.dir("__History");
    t.write("__History/y.txt", "");
    t.dir("bad\xff");
    t.write("bad\xff/inner.txt", "in");
    t.dir("loop1");
    t.dir("loop2");
    t.link("../loop2", "loop1/to2");
    t.link("../loop1", "loop2/to1");
    t.link("nowhere", "dangling");
    t.link("README", "filelink");
    t.dir("a/b/c");
    t.write("a/b/c/deep.txt", "");
    const std::int64_t T = 1700000000, T2 = 1600000000;
    t.setAllTimes(T);
    t.setTime("dangling", T2);

    const QString S = stamp(T);
    const QString bad = u"■ bad\uFFFD ■"_s;
    QStringList expected = {
        u".hidden|"_s + S + u"|        5"_s,
        u"thumbs.db|"_s + S + u"|        2"_s,
        u"README|"_s + S + u"|        6"_s,
        u".gitignore|"_s + S + u"|        1"_s,
        u"archive.tar.gz|"_s + S + u"|        3"_s,
        u"日本語.TXT|"_s + S + u"|        4"_s,
        u"file\uFFFD.txt|"_s + S + u"|        0"_s,
        u"dangling|"_s + stamp(T2) + u"|        7"_s,
        u"filelink|"_s + S + u"|        6"_s,
        u"■ __History ■|"_s + S,
        u"■ __History ■|y.txt|"_s + S + u"|        0"_s,
        bad + u'|' + S,
        bad + u"|inner.txt|"_s + S + u"|        2"_s,
        u"■ loop1 ■|"_s + S,
        // Links to folders of the tree keep their rows and are not entered.
        u"■ loop1 ■|■ to2 ■|"_s + S,
        u"■ loop2 ■|"_s + S,
        u"■ loop2 ■|■ to1 ■|"_s + S,
        u"■ a ■|"_s + S,
        u"■ a ■|■ b ■|"_s + S,
        u"■ a ■|■ b ■|■ c ■|"_s + S,
        u"■ a ■|■ b ■|■ c ■|deep.txt|"_s + S + u"|        0"_s,
    };
    expected.sort();

    DiskSearch s(true);
    s.run(t.rootText());
    EXPECT_EQ(s.sortedRows(), expected);
    EXPECT_EQ(s.files, 12);
    EXPECT_EQ(s.folders, 9);
    EXPECT_EQ(s.grid.ColCount(), 7);
    for (int r = 1; r < s.grid.RowCount(); ++r)
        EXPECT_EQ(s.grid.Cells(0, r), QString::number(r).rightJustified(4));
    // The folder with the bad name was entered by its real bytes: its file follows its row.
    for (int r = 1; r < s.grid.RowCount(); ++r) {
        if (s.grid.Cells(1, r) == bad && s.grid.Cells(2, r).isEmpty()) {
            EXPECT_EQ(s.grid.Cells(2, r + 1), u"inner.txt"_s);
        }
    }

    DiskSearch quick(false);
    quick.run(t.rootText());
    EXPECT_EQ(quick.files, 12);
    EXPECT_EQ(quick.folders, 9);
    EXPECT_EQ(quick.grid.ColCount(), 5);
}

TEST(SearchEngineDisk, MissingRootGivesNoRow)
{
    TempTree t;
    DiskSearch s(true);
    s.run(t.rootText() + u"/missing"_s);
    EXPECT_EQ(s.grid.RowCount(), 2);
    EXPECT_EQ(s.files + s.folders, 0);
    s.run(t.rootText());  // empty folder
    EXPECT_EQ(s.grid.RowCount(), 2);
}

TEST(SearchEngineDisk, UnreadableFolderIsListedNotEntered)
{
    TempTree t;
    t.dir("locked");
    t.write("locked/secret", "");
    t.write("open.txt", "");
    fs::permissions(t.root / "locked", fs::perms::none);
    t.locked.push_back(t.root / "locked");
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: chmod 000 does not keep root out of a folder";
    DiskSearch s(false);
    s.run(t.rootText());
    EXPECT_EQ(s.sortedRows(), QStringList({u"open.txt"_s, u"■ locked ■"_s}));
}

// /proc and /sys reached from an ordinary folder (here through links) get their rows and are
// not entered; a search started inside /proc lists it.
TEST(SearchEngineDisk, KernelFileSystemsAreListedNotEntered)
{
    if (!fs::is_directory("/proc/self") || !fs::is_directory("/sys/kernel"))
        GTEST_SKIP() << "no /proc or /sys on this machine";
    const auto walker = platform::makeSystemDirWalker();
    platform::DirListing listing;
    ASSERT_TRUE(walker->readFolder("/proc", false, listing));
    EXPECT_EQ(listing.fileSystem, "proc");
    ASSERT_TRUE(walker->readFolder("/sys", false, listing));
    EXPECT_EQ(listing.fileSystem, "sysfs");

    TempTree t;
    t.link("/proc", "proc");
    t.link("/sys", "sys");
    t.dir("mine");
    t.write("mine/a.txt", "a");
    ASSERT_TRUE(walker->readFolder(t.root.string(), false, listing));
    EXPECT_FALSE(listing.fileSystem.empty());
    DiskSearch s(false);
    s.run(t.rootText());
    EXPECT_EQ(s.sortedRows(),
              QStringList({u"■ mine ■"_s, u"■ mine ■|a.txt"_s, u"■ proc ■"_s, u"■ sys ■"_s}));

    DiskSearch inside(false);
    inside.run(u"/proc/sys/fs"_s);
    EXPECT_GT(inside.folders, 0);
    bool entered = false;  // a subfolder's files were listed one level down
    for (int r = 1; r < inside.grid.RowCount(); ++r)
        entered = entered || !inside.grid.Cells(2, r).isEmpty();
    EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace qm
