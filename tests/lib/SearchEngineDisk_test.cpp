// Quillmark — the folder search on a real temp folder through this machine's walker.
// Links, names that are not UTF-8, Japanese names and times as the file system reports them.
#include "AsNobody.h"
#include "LatencyMount.h"
#include "search/SearchEngine.h"
#include "SearchRig.h"
#include "os/FileError.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/mount.h>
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

// Searched by a user whom mode bits stop (nobody, when the test runs as root).
TEST(SearchEngineDisk, UnreadableFolderIsListedNotEntered)
{
    TempTree t;
    t.dir("locked");
    t.write("locked/secret", "");
    t.write("open.txt", "");
    t.dir("open");
    t.write("open/inside.txt", "");
    test::openToOthers(t.root);
    test::openToOthers(t.root / "open");
    t.lock("locked");
    const test::NobodyRun run = test::runAsNobody([&] {
        DiskSearch s(false);
        s.run(t.rootText());
        return s.sortedRows().join(u'\n').toStdString();
    });
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.said, "open.txt\n■ locked ■\n■ open ■\n■ open ■|inside.txt");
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


// A search of this machine's folders as the command runs it (no ancestors, no marker, every
// file), reading in place or ahead; the folders reported incomplete in order.
struct CommandSearch {
    explicit CommandSearch(bool ahead, bool followLinks = true, bool stamps = false)
    {
        settings.FldrStr.clear();
        settings.FldrNam = false;
        settings.TmStamp = stamps;
        SearchState state{grid, settings, 8, {}, kMaxSearchRows, followLinks};
        SearchHooks hooks;
        hooks.folderIncomplete = [this](const std::string &folder, int cause) {
            incomplete.emplace_back(folder, cause);
        };
        hooks.giveUpFolder = [this](const std::string &folder) { return giveUp && giveUp(folder); };
        engine = ahead ? std::make_unique<SearchEngine>(state, &platform::makeSystemDirWalker, hooks)
                       : std::make_unique<SearchEngine>(state, *walker, hooks);
    }
    // The rows as "name" of each, sorted (the order within a folder is the file system's);
    // a row with a time stamp gets " @".
    QStringList run(const fs::path &root)
    {
        incomplete.clear();
        engine->beginSearch({{u"*.*"_s, true}});
        engine->search(QFile::decodeName(QByteArray::fromStdString(root.string())));
        engine->endSearch();
        QStringList out;
        for (int r = 1; r < grid.RowCount() && engine->fileCount() + engine->folderCount() > 0; ++r) {
            int c = 1;
            while (c + 1 < grid.ColCount() && grid.Cells(c, r).isEmpty())
                ++c;
            QString text = QString::number(c) + u':' + grid.Cells(c, r).trimmed();
            if (settings.TmStamp && c + 1 < grid.ColCount() && !grid.Cells(c + 1, r).isEmpty())
                text += u" @"_s;
            out << text;
        }
        out.sort();
        return out;
    }

    std::unique_ptr<platform::DirWalker> walker = platform::makeSystemDirWalker();
    TStringGrid grid{5, 2, 64};
    TIniFlData settings;
    std::function<bool(const std::string &)> giveUp;
    std::vector<std::pair<std::string, int>> incomplete;
    std::unique_ptr<SearchEngine> engine;
};

// Real symbolic links: one to a folder of the tree (its name sorts before the folder's, and a
// link may come first in the folder's own order too), two to one folder outside it, and one to
// the searched folder. Each folder's content is listed once; every link keeps its row.
TEST(SearchEngineDiskLinks, EachFolderIsListedOnce)
{
    TempTree outside("qm_outside");
    outside.write("x.txt", "x");
    outside.dir("inner");
    outside.write("inner/y.txt", "y");
    TempTree t;
    t.dir("zz_real/deep");
    t.write("zz_real/deep/g.txt", "g");
    t.link((t.root / "zz_real").string(), "aa_link");
    t.link("../zz_real/deep", "zz_real/a_deep");  // beside the folder it leads to
    t.dir("one");
    t.link(outside.root.string(), "one/out1");
    t.link(outside.root.string(), "out2");
    t.link(".", "self");
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "reading ahead" : "reading in place");
        CommandSearch s(ahead);
        const QStringList rows = s.run(t.root);
        EXPECT_EQ(rows.count(u"3:g.txt"_s), 1) << rows.join(u'\n').toStdString();
        EXPECT_EQ(rows.count(u"2:x.txt"_s) + rows.count(u"3:x.txt"_s), 1) << rows.join(u'\n').toStdString();
        EXPECT_EQ(s.engine->fileCount(), 3);
        // zz_real, deep, aa_link, a_deep, one, out1, inner, out2, self
        EXPECT_EQ(s.engine->folderCount(), 9);
        EXPECT_TRUE(s.incomplete.empty());
    }
}

// Each of 41 folders has two links to the next, inside the searched tree and outside it: the
// search ends at once (a walk of every path would take 2^40) and lists every file once.
TEST(SearchEngineDiskLinks, ChainOfDoubleLinksEndsAtOnce)
{
    constexpr int kFolders = 41;
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "chain inside" : "chain outside");
        TempTree t;
        TempTree chain("qm_chain");
        const TempTree &home = inside ? t : chain;
        for (int i = 0; i < kFolders; ++i) {
            const std::string name = "f" + std::to_string(i);
            home.dir(name);
            home.write(name + "/file" + std::to_string(i), "");
            if (i + 1 < kFolders) {
                const std::string next = "../f" + std::to_string(i + 1);
                home.link(next, name + "/l1");
                home.link(next, name + "/l2");
            }
        }
        if (!inside)
            t.link((chain.root / "f0").string(), "start");
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "reading ahead" : "reading in place");
            CommandSearch s(ahead);
            s.run(t.root);
            EXPECT_EQ(s.engine->fileCount(), kFolders);
            EXPECT_EQ(s.engine->folderCount(), (inside ? kFolders : 1) + 2 * (kFolders - 1));
        }
    }
}

// --no-follow: a link to a folder gets its target's time stamp and is never entered.
TEST(SearchEngineDiskLinks, NoFollowListsLinkByItsTarget)
{
    TempTree outside("qm_outside");
    outside.write("x.txt", "x");
    TempTree t;
    t.link(outside.root.string(), "out");
    t.dir("real");
    t.write("real/r.txt", "r");
    for (bool ahead : {false, true}) {
        CommandSearch s(ahead, false, true);
        EXPECT_EQ(s.run(t.root), QStringList({u"1:out @"_s, u"1:real @"_s, u"2:r.txt @"_s}));
    }
}

// A folder mounted a second time inside the tree (a bind mount, no link) is listed, not entered.
TEST(SearchEngineDiskLinks, BindMountIsEnteredOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    TempTree t;
    t.dir("real");
    t.write("real/r.txt", "r");
    t.dir("zz_again");
    if (::mount((t.root / "real").c_str(), (t.root / "zz_again").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "mount --bind is not allowed here: " << std::strerror(errno);
    for (bool ahead : {false, true}) {
        CommandSearch s(ahead);
        const QStringList rows = s.run(t.root);
        EXPECT_EQ(s.engine->fileCount(), 1) << rows.join(u'\n').toStdString();
        EXPECT_EQ(s.engine->folderCount(), 2);
    }
    ::umount2((t.root / "zz_again").c_str(), MNT_DETACH);
}

// A folder the user may not read keeps its row and is reported with EACCES (as a plain user:
// root is kept out of no folder).
TEST(SearchEngineDiskLinks, UnreadableFolderIsReported)
{
    TempTree t;
    t.dir("locked");
    t.write("locked/secret", "");
    t.write("open.txt", "");
    fs::permissions(t.root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec
                                | fs::perms::group_read | fs::perms::group_exec);
    t.lock("locked");
    const auto check = [&] {
        CommandSearch s(false);
        const QStringList rows = s.run(t.root);
        const std::vector<std::pair<std::string, int>> want = {{(t.root / "locked").string(), EACCES}};
        return rows == QStringList({u"1:locked"_s, u"1:open.txt"_s}) && s.incomplete == want;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(3);
            std::_Exit(check() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// On a share whose entry stops answering while the folder's entries are looked at for their
// time stamps, the command gives the folder up: its names stay, without time stamps, and it is
// reported as given up. The searched folder itself too.
TEST(SearchEngineDiskLinks, DeadEntryLeavesTheNamesRead)
{
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "no FUSE on this machine";
    for (bool atRoot : {true, false}) {
        SCOPED_TRACE(atRoot ? "the searched folder" : "a folder below it");
        TempTree t;
        const std::string folder = atRoot ? "" : "share/";
        t.dir("source/" + folder);
        t.write("source/" + folder + "a.txt", "a");
        t.write("source/" + folder + "dead.txt", "d");
        t.dir("mnt");
        qmbench::LatencyMount mount(t.root / "source", t.root / "mnt",
                                    {"--block=/" + folder + "dead.txt"});
        const fs::path searched = fs::canonical(t.root / "mnt");
        const std::string slow = atRoot ? searched.string() : (searched / "share").string();
        CommandSearch s(true, true, true);
        const auto since = std::chrono::steady_clock::now();
        s.giveUp = [&](const std::string &f) {
            return f == slow && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
        };
        const QStringList rows = s.run(searched);
        QStringList want = {u"1:a.txt"_s, u"1:dead.txt"_s};
        if (!atRoot)
            want = QStringList({u"1:share @"_s, u"2:a.txt"_s, u"2:dead.txt"_s});
        EXPECT_EQ(rows, want);
        EXPECT_EQ(s.incomplete, (std::vector<std::pair<std::string, int>>{{slow, platform::kNoAnswer}}));
    }
}

}  // namespace
}  // namespace qm
