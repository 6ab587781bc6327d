// Quillmark — tests of the folder search on an in-memory tree: rows, columns, filter, limits.
// The walker is fake, so order, times and unreadable folders are fixed.
#include "FakeDirWalker.h"
#include "QtPrint.h"
#include "search/SearchEngine.h"
#include "SearchRig.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using qm::test::FakeDirWalker;

namespace qm {
namespace {

// The search as the main window runs it, on the fake walker.
struct Harness : test::SearchRig {
    // The walker goes in by address and is read again by every run, so it must outlive the
    // harness. Entries added to it between two runs show up in the next one.
    explicit Harness(platform::DirWalker &w, bool stamps = true) : SearchRig(stamps, &w) {}

    // Each data row as "depth:text" of its last filled column (the name when time stamps are off).
    QStringList outline() const
    {
        // Row 0 holds the headers and column 0 the row numbers, so both loops start at 1. With
        // ancestor names on, the folders to the left are filled too, and only the last filled cell
        // names the row's own entry. A folder "sub2" inside "a" gives "2:■ sub2 ■" either way.
        QStringList out;
        for (int r = 1; r < grid.RowCount(); ++r) {
            int depth = 0;
            for (int c = 1; c < grid.ColCount(); ++c) {
                // There is no break here: a later filled column replaces an earlier one, so gaps
                // to the left do no harm. A blank row keeps depth 0 and comes out as "0:" plus its
                // number cell. With time stamps on, the last filled cell would be a stamp or a
                // size, which is why the callers switch them off.
                if (!grid.Cells(c, r).isEmpty())
                    depth = c;
            }
            out << QString::number(depth) + u':' + grid.Cells(depth, r);
        }
        return out;
    }
};

using test::stamp;

// Pads the cells to the full column count, so a comparison with the rig's rows also proves that
// the columns to the right are empty. row({"   1", "x"}, 4) gives "   1|x||". A list longer than
// cols is not cut.
QString row(QStringList cells, int cols)
{
    while (cells.size() < cols)
        cells << QString();
    return cells.join(u'|');
}

// Seconds in a day. The listed entries of the layout tree lie whole days apart, so a stamp taken
// from the wrong entry shows up as a wrong date.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kT = 1700000000;  // 2023-11-14

// The tree of the layout tests: every skip rule and a folder chain three deep.
struct LayoutTree {
    // Only fills the walker and keeps nothing itself. The order of the calls matters, since the
    // expected rows follow the order in which entries were added to each folder.
    explicit LayoutTree(FakeDirWalker &w)
    {
        const int r = FakeDirWalker::root;
        w.file(r, ".hidden", 5, kT + 1 * kDay);
        // The skip goes by exact case: "Thumbs.db" gets no row, while "thumbs.db" on the next line
        // is listed as row 2.
        w.file(r, "Thumbs.db", 9, kT);
        w.file(r, "thumbs.db", 7, kT + 2 * kDay);
        w.file(r, "README", 100, kT + 3 * kDay);
        w.file(r, ".gitignore", 1, kT + 4 * kDay);
        w.file(r, "archive.tar.gz", 2048, kT + 5 * kDay);
        // The name "__history" is skipped for a file as well as for the folder below. The spelling
        // "__History" is an ordinary folder and is entered.
        w.file(r, "__history", 3, kT);
        const int hist = w.dir(r, "__history", kT);
        w.file(hist, "x.txt", 1, kT);
        const int hist2 = w.dir(r, "__History", kT + 6 * kDay);
        w.file(hist2, "y.txt", 0, kT + 7 * kDay);
        const int jp = w.dir(r, "フォルダ", kT + 8 * kDay);
        // Added after the folders, yet expected as row 6 ahead of them: a folder's files are
        // listed in a first pass, its subfolders in a second.
        w.file(r, "later.txt", 0, kT + 9 * kDay);
        // Thirteen digits fit neither 32 bits nor the nine-character size field. The size must
        // come out whole and unpadded. The mixed-case extension must keep its spelling.
        w.file(jp, "日本語.TxT", 1234567890123, kT + 10 * kDay);
        const int sub2 = w.dir(jp, "sub2", kT + 11 * kDay);
        w.file(sub2, "deep.c", 3, kT + 12 * kDay);
        // An empty folder still gets a row and still widens the grid, because room is made for the
        // files it might hold.
        w.dir(sub2, "sub3", kT + 13 * kDay);
    }
};

TEST(SearchEngineLayout, StampsAndAncestorsOn)
{
    // Both rounds expect the same rows, counts and reads, so "." and ".." must be dropped wherever
    // the walker delivers them. Entering ".." would send the search back up the tree.
    for (bool dots : {false, true}) {
        SCOPED_TRACE(dots ? "with . and .." : "without . and ..");
        FakeDirWalker w;
        w.deliverDots = dots;
        LayoutTree tree(w);
        Harness h(w);
        h.run(u"/data"_s);

        // With time stamps, a folder at depth d brings the grid to d + 4 columns: the number, d
        // names, then a name, stamp and size for a file inside it. sub3 is at depth 3, hence 7,
        // although the widest row here fills only six.
        const int n = 7;
        const QStringList expected = {
            row({u"   1"_s, u".hidden"_s, stamp(kT + kDay), u"        5"_s}, n),
            row({u"   2"_s, u"thumbs.db"_s, stamp(kT + 2 * kDay), u"        7"_s}, n),
            row({u"   3"_s, u"README"_s, stamp(kT + 3 * kDay), u"      100"_s}, n),
            row({u"   4"_s, u".gitignore"_s, stamp(kT + 4 * kDay), u"        1"_s}, n),
            row({u"   5"_s, u"archive.tar.gz"_s, stamp(kT + 5 * kDay), u"     2048"_s}, n),
            row({u"   6"_s, u"later.txt"_s, stamp(kT + 9 * kDay), u"        0"_s}, n),
            row({u"   7"_s, u"■ __History ■"_s, stamp(kT + 6 * kDay)}, n),
            row({u"   8"_s, u"■ __History ■"_s, u"y.txt"_s, stamp(kT + 7 * kDay), u"        0"_s}, n),
            row({u"   9"_s, u"■ フォルダ ■"_s, stamp(kT + 8 * kDay)}, n),
            row({u"  10"_s, u"■ フォルダ ■"_s, u"日本語.TxT"_s, stamp(kT + 10 * kDay), u"1234567890123"_s}, n),
            row({u"  11"_s, u"■ フォルダ ■"_s, u"■ sub2 ■"_s, stamp(kT + 11 * kDay)}, n),
            row({u"  12"_s, u"■ フォルダ ■"_s, u"■ sub2 ■"_s, u"deep.c"_s, stamp(kT + 12 * kDay), u"        3"_s}, n),
            row({u"  13"_s, u"■ フォルダ ■"_s, u"■ sub2 ■"_s, u"■ sub3 ■"_s, stamp(kT + 13 * kDay)}, n),
        };
        EXPECT_EQ(h.rows(), expected);
        // Thirteen data rows and the header row.
        EXPECT_EQ(h.grid.RowCount(), 14);
        ASSERT_EQ(h.grid.ColCount(), 7);
        // A search with time stamps starts with five columns, 0 to 4. Columns 5 and 6 were added
        // on the way down and need their header and width set at that moment.
        EXPECT_EQ(h.grid.Cells(5, 0), u"Tree 5"_s);
        EXPECT_EQ(h.grid.Cells(6, 0), u"Tree 6"_s);
        EXPECT_EQ(h.grid.colWidth(5), 132);
        EXPECT_EQ(h.grid.colWidth(6), 132);
        // Six files in the root and one each in __History, フォルダ and sub2. With the four folders
        // this makes the 13 rows, so each row is counted exactly once.
        EXPECT_EQ(h.files, 9);
        EXPECT_EQ(h.folders, 4);
        // One pump per folder row, none for files.
        EXPECT_EQ(h.pumps, 4);
        // Two passes per folder searched: the root, __History, フォルダ, sub2, sub3.
        ASSERT_EQ(h.passes.size(), 10u);
        // Each pair holds the files and folders counted so far, reported at the end of a pass. The
        // root's file pass ends with six files and no folder.
        EXPECT_EQ(h.passes.front(), std::make_pair(6, 0));
        EXPECT_EQ(h.passes.back(), std::make_pair(9, 4));
        // Each folder is read once for both passes; __history is never entered.
        const std::vector<std::string> reads = {"/data", "/data/__History", "/data/フォルダ",
                                                "/data/フォルダ/sub2", "/data/フォルダ/sub2/sub3"};
        EXPECT_EQ(w.reads, reads);
    }
}

TEST(SearchEngineLayout, StampsAndAncestorsOffEmptyMarker)
{
    // Without time stamps two columns fall away, so the depth of 3 gives 3 + 2 = 5. Ancestor cells
    // stay empty but keep their place, so depth can still be read from the column. An empty marker
    // leaves the blanks around the folder name.
    FakeDirWalker w;
    LayoutTree tree(w);
    Harness h(w, false);
    h.settings.FldrNam = false;
    h.settings.FldrStr.clear();
    h.run(u"/data"_s);

    const int n = 5;
    const QStringList expected = {
        row({u"   1"_s, u".hidden"_s}, n),
        row({u"   2"_s, u"thumbs.db"_s}, n),
        row({u"   3"_s, u"README"_s}, n),
        row({u"   4"_s, u".gitignore"_s}, n),
        row({u"   5"_s, u"archive.tar.gz"_s}, n),
        row({u"   6"_s, u"later.txt"_s}, n),
        row({u"   7"_s, u" __History "_s}, n),
        row({u"   8"_s, QString(), u"y.txt"_s}, n),
        row({u"   9"_s, u" フォルダ "_s}, n),
        row({u"  10"_s, QString(), u"日本語.TxT"_s}, n),
        row({u"  11"_s, QString(), u" sub2 "_s}, n),
        row({u"  12"_s, QString(), QString(), u"deep.c"_s}, n),
        row({u"  13"_s, QString(), QString(), u" sub3 "_s}, n),
    };
    EXPECT_EQ(h.rows(), expected);
    ASSERT_EQ(h.grid.ColCount(), 5);
    EXPECT_EQ(h.grid.Cells(3, 0), u"Tree 3"_s);
    EXPECT_EQ(h.grid.Cells(4, 0), u"Tree 4"_s);
    EXPECT_EQ(h.grid.colWidth(4), 132);
    // With time stamps off, no time may be fetched for any entry.
    EXPECT_EQ(w.statCalls, 0);
}

TEST(SearchEngineLayout, SettingsAreReadAtEachUse)
{
    // Time stamps switched on after the first folder row: the next row carries one, although
    // its folder was read without times.
    FakeDirWalker w;
    w.dir(FakeDirWalker::root, "a", kT);
    w.dir(FakeDirWalker::root, "b", kT + 2 * kDay);
    Harness h(w, false);
    // The pump runs after the row of "a" is written, so that row stays without a stamp and the
    // switch first affects "b".
    h.onPump = [&] { h.settings.TmStamp = true; };
    h.run(u"/data"_s);
    const int n = 4;  // "b" with time stamps wants five columns; one is added per folder row
    EXPECT_EQ(h.rows(), QStringList({row({u"   1"_s, u"■ a ■"_s}, n),
                                     row({u"   2"_s, u"■ b ■"_s, stamp(kT + 2 * kDay)}, n)}));
    // The one call is for "b": its time was not part of the folder's reading and has to be fetched
    // separately.
    EXPECT_EQ(w.statCalls, 1);
}

TEST(SearchEngineLayout, TimeSeparatorComesFromTheLocaleOrTheCaller)
{
    FakeDirWalker w;
    w.file(FakeDirWalker::root, "a", 0, kT);
    Harness h(w);
    h.run(u"/data"_s);
    EXPECT_EQ(h.grid.Cells(2, 1), stamp(kT));
    // The separator is set between two runs and must survive the start of the second one. 時 is no
    // format letter to Qt, so the expected format string can carry it unquoted.
    h.engine.setTimeSeparator(u"時"_s);
    h.run(u"/data"_s);
    EXPECT_EQ(h.grid.Cells(2, 1), QDateTime::fromSecsSinceEpoch(kT).toString(u"yyyy.MM.dd hh時mm"_s));
}

TEST(SearchEngineLayout, RowNumbersWidenFromRow10000)
{
    // Numbers are right-aligned to at least four characters, as in "   1". From 10000 on they must
    // grow to five digits rather than lose one.
    FakeDirWalker w;
    for (int i = 0; i < 10001; ++i)
        w.file(FakeDirWalker::root, "f" + std::to_string(i));
    Harness h(w, false);
    h.run(u"/data"_s);
    EXPECT_EQ(h.grid.Cells(0, 9999), u"9999"_s);
    EXPECT_EQ(h.grid.Cells(0, 10000), u"10000"_s);
    EXPECT_EQ(h.grid.Cells(0, 10001), u"10001"_s);
}

TEST(SearchEngineStart, EmptyOrMissingRootLeavesBlankRowAndZeroCounts)
{
    FakeDirWalker w;
    w.file(FakeDirWalker::root, "a.txt");
    Harness h(w);
    h.run(u"/data"_s);
    // One file gives a header and one data row, the same row count as a blank listing. The loop
    // below therefore also compares the row's text, to prove that "a.txt" was cleared.
    ASSERT_EQ(h.grid.RowCount(), 2);

    for (const QString &root : {u"/missing"_s, u"/data/a.txt"_s}) {
        SCOPED_TRACE(root.toStdString());
        // Emptied so that the pairs compared below come from this run alone.
        h.passes.clear();
        h.run(root);
        EXPECT_EQ(h.grid.RowCount(), 2);
        EXPECT_EQ(h.rows(), QStringList({row({}, 5)}));
        EXPECT_EQ(h.files, 0);
        EXPECT_EQ(h.folders, 0);
        // A root that cannot be listed, missing or a plain file, still reports both of its passes,
        // each with zero counts.
        EXPECT_EQ(h.passes, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
    }
}

TEST(SearchEngineStart, ColumnsComingBackGetHeadersAndWidths)
{
    FakeDirWalker w;
    const int a = w.dir(FakeDirWalker::root, "a");
    w.dir(a, "b");
    Harness h(w, false);  // the window was made with time stamps off: three columns
    h.run(u"/data"_s);
    // Folder "b" at depth 2 needs 2 + 2 = 4 columns without time stamps.
    EXPECT_EQ(h.grid.ColCount(), 4);
    h.settings.TmStamp = true;
    // Only the start of a search is run, so what follows tests the reset alone. Column 3 was in
    // use in the last search and column 4 is new; both must end up with header and width.
    h.engine.beginSearch({{u"*.*"_s, true}});
    ASSERT_EQ(h.grid.ColCount(), 5);
    for (int c : {3, 4}) {
        EXPECT_EQ(h.grid.Cells(c, 0), u"Tree "_s + QString::number(c));
        EXPECT_EQ(h.grid.colWidth(c), 132);
    }
    EXPECT_EQ(h.grid.RowCount(), 2);
    EXPECT_EQ(h.rows(), QStringList({row({}, 5)}));  // the last search's first row is gone
}

TEST(SearchEngineFilter, BuildFromListItems)
{
    // Ticked items are joined with commas in list order. A "*.*" in first place wins even when
    // unticked. An empty result means that no file is listed.
    struct Case {
        QList<ExtListItem> items;
        QString expected;
    } cases[] = {
        {{{u"*.*"_s, false}, {u"DLL"_s, true}}, u"*.*"_s},
        {{{u"*.*"_s, true}}, u"*.*"_s},
        {{{u"DLL"_s, true}, {u"PAS"_s, false}, {u"EXE"_s, true}}, u"DLL,EXE"_s},
        {{{u"DLL"_s, false}, {u"*.*"_s, true}}, u"*.*"_s},  // "*.*" counts only as item 0
        {{{u"DLL"_s, false}}, QString()},
        {{}, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildExtFilter(c.items), c.expected) << c.expected.toStdString();
}

// Only the text after the last dot counts: "archive.tar.gz" matches GZ but not TAR.GZ. A name
// whose only dot comes first has no extension, and the empty extension of "a." does not match the
// empty part of "TXT,".
TEST(SearchEngineFilter, WholeExtensionsAsciiCaseInsensitive)
{
    struct Case {
        QString filter;
        const char *name;
        bool listed;
    } cases[] = {
        {u"DLL,EXE"_s, "a.exe", true},   {u"DLL,EXE"_s, "b.EXE", true},   {u"DLL,EXE"_s, "c.Exe", true},
        {u"DLL,EXE"_s, "d.xe", false},   {u"DLL,EXE"_s, "e.ll", false},   {u"DLL,EXE"_s, "f.d", false},
        {u"DLL,EXE"_s, "g.txt", false},  {u"DLL,EXE"_s, "h.DLL", true},   {u"DLL,EXE"_s, "DLL", false},
        {u"DLL,EXE"_s, ".exe", false},   {u"DLL,EXE"_s, "x.exe.bak", false},
        {u"txt"_s, "a.TXT", true},       {u"TXT"_s, "a.txt", true},       {u"GZ"_s, "archive.tar.gz", true},
        {u"TAR.GZ"_s, "archive.tar.gz", false},
        {u"TXT,"_s, "a.", false},        {u""_s, "a.txt", false},         {u"*.*"_s, "README", true},
        {u"*.*"_s, ".gitignore", true},  {u"TXT"_s, "README", false},     {u"TXT"_s, ".txt", false},
        // Only a-z change case: the full-width ＴＸＴ stays as it is.
        {u"ＴＸＴ"_s, "a.ＴＸＴ", true},  {u"TXT"_s, "a.ｔｘｔ", false},  {u"ÄÖ"_s, "a.äö", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ExtensionFilter(c.filter).matches(c.name), c.listed)
            << c.filter.toStdString() << " / " << c.name;
    }
}

TEST(SearchEngineFilter, TickedItemsListMatchingFilesAndEveryFolder)
{
    FakeDirWalker w;
    for (const char *name : {"a.exe", "b.EXE", "c.Exe", "d.xe", "e.ll", "f.d", "g.txt", "Thumbs.db"})
        w.file(FakeDirWalker::root, name);
    // The folder's name ends in an extension that is not ticked, which proves that the filter is
    // applied to files only.
    w.dir(FakeDirWalker::root, "tools.txt");
    Harness h(w, false);
    h.settings.FldrStr.clear();
    h.run(u"/data"_s, {{u"DLL"_s, true}, {u"PAS"_s, false}, {u"EXE"_s, true}});
    EXPECT_EQ(h.extFilter, u"DLL,EXE"_s);
    EXPECT_EQ(h.outline(), QStringList({u"1:a.exe"_s, u"1:b.EXE"_s, u"1:c.Exe"_s, u"1: tools.txt "_s}));

    h.run(u"/data"_s, {{u"DLL"_s, false}});  // nothing ticked: folders only
    EXPECT_EQ(h.outline(), QStringList({u"1: tools.txt "_s}));
    h.run(u"/data"_s, {});  // empty list: folders only
    EXPECT_EQ(h.outline(), QStringList({u"1: tools.txt "_s}));
    h.run(u"/data"_s, {{u"*.*"_s, false}, {u"EXE"_s, false}});  // item 0 "*.*": every file but Thumbs.db
    EXPECT_EQ(h.files, 7);
}

TEST(SearchEngineLimits, RowLimitCutsTheListing)
{
    // 55 folders of 1000 files: the limit falls inside the 50th folder.
    FakeDirWalker w;
    // Each folder takes 1001 rows with its own. After 49 of them 49049 rows are used; the 50th
    // folder's row is 49050, leaving 950 for its files. That gives 49 * 1000 + 950 = 49950 files
    // and 50 folders.
    for (int d = 0; d < 55; ++d) {
        const int dir = w.dir(FakeDirWalker::root, "d" + std::to_string(d));
        for (int f = 0; f < 1000; ++f)
            w.file(dir, "f" + std::to_string(f) + ".txt");
    }
    Harness h(w, false);
    h.run(u"/data"_s);
    EXPECT_EQ(h.files + h.folders, 50000);
    EXPECT_EQ(h.folders, 50);
    EXPECT_TRUE(h.engine.capReached());
    // The header row comes on top of the 50000 listed rows.
    EXPECT_EQ(h.grid.RowCount(), 50001);
    EXPECT_EQ(h.grid.Cells(0, 50000), u"50000"_s);
    EXPECT_EQ(h.passes.back(), std::make_pair(49950, 50));
    EXPECT_EQ(w.reads.size(), 51u);  // the root and the 50 folders listed; the rest not entered
}

TEST(SearchEngineLimits, ExactlyFullListingIsNotCut)
{
    FakeDirWalker w;
    // 50 folders with 999 files each make 50 * (1 + 999) = 50000 rows, exactly the limit. The flag
    // must mean that something was left out, not that the listing is full.
    for (int d = 0; d < 50; ++d) {
        const int dir = w.dir(FakeDirWalker::root, "d" + std::to_string(d));
        for (int f = 0; f < 999; ++f)
            w.file(dir, "f" + std::to_string(f));
    }
    w.file(FakeDirWalker::root, "Thumbs.db");  // skipped entries do not count as cut
    Harness h(w, false);
    h.run(u"/data"_s);
    EXPECT_EQ(h.files + h.folders, 50000);
    EXPECT_FALSE(h.engine.capReached());
    // A new search starts without the flag.
    w.file(FakeDirWalker::root, "one-more");
    // The new root file takes a row ahead of the folders, so one file of the last folder no longer
    // fits.
    h.run(u"/data"_s);
    EXPECT_TRUE(h.engine.capReached());
    h.run(u"/data/d0"_s);
    EXPECT_FALSE(h.engine.capReached());
}

TEST(SearchEngineStop, StopAfterAFolderRowListsTheRestOfThePathUnentered)
{
    // Rows come in the order r1, A, a1, B. B is the second folder row, so the stop falls there,
    // before B is entered: b1, C and c1 get no row. E, F and G come from listings already read and
    // still get theirs.
    FakeDirWalker w;
    const int r = FakeDirWalker::root;
    w.file(r, "r1");
    const int a = w.dir(r, "A");
    w.dir(r, "F");
    w.dir(r, "G");
    w.file(a, "a1");
    const int b = w.dir(a, "B");
    const int e = w.dir(a, "E");
    w.file(e, "e1");
    w.file(b, "b1");
    const int c = w.dir(b, "C");
    w.file(c, "c1");

    Harness h(w, false);
    h.settings.FldrStr.clear();
    h.settings.FldrNam = false;
    h.onPump = [&] {
        if (h.folders == 2)
            h.stop = true;
    };
    h.run(u"/data"_s);
    EXPECT_EQ(h.outline(), QStringList({u"1:r1"_s, u"1: A "_s, u"2:a1"_s, u"2: B "_s, u"2: E "_s,
                                        u"1: F "_s, u"1: G "_s}));
    EXPECT_EQ(h.files, 2);
    EXPECT_EQ(h.folders, 5);
    EXPECT_EQ(h.grid.RowCount(), 8);
    const std::vector<std::string> reads = {"/data", "/data/A"};
    EXPECT_EQ(w.reads, reads);
    // The passes under way still report their counts; the calls that returned at once do not.
    EXPECT_EQ(h.passes.size(), 4u);
    // The four reports are the file passes of the root and of A, then the folder pass of A and
    // last that of the root, which ends with 2 files and 5 folders.
    EXPECT_EQ(h.passes.back(), std::make_pair(2, 5));

    h.passes.clear();
    h.run(u"/data"_s);  // the flag stays set: nothing is listed
    // The grid is cleared at the start of a search before the flag takes effect, so the old rows
    // do not linger.
    EXPECT_EQ(h.grid.RowCount(), 2);
    EXPECT_TRUE(h.passes.empty());
}

TEST(SearchEngineLinks, LoopThroughTwoFoldersIsListedNotEntered)
{
    FakeDirWalker w;
    const int a = w.dir(FakeDirWalker::root, "a");
    const int b = w.dir(FakeDirWalker::root, "b");
    w.file(a, "fa");
    w.file(b, "fb");
    // This link is met before "b" has been listed at its own place. Remembering visited folders
    // would not be enough here: "fb" would appear under the link and be missing under "b".
    w.link(a, "to_b", b);
    w.link(b, "to_a", a);
    Harness h(w, false);
    h.settings.FldrStr.clear();
    h.settings.FldrNam = false;
    h.run(u"/data"_s);
    // Both links lead into the searched tree: their rows stay, each folder is listed at its place.
    EXPECT_EQ(h.outline(), QStringList({u"1: a "_s, u"2:fa"_s, u"2: to_b "_s, u"1: b "_s, u"2:fb"_s,
                                        u"2: to_a "_s}));
}

// The kernel's pseudo file systems get their row but are not entered; every other mount is,
// and a search started inside a pseudo file system lists it.
TEST(SearchEngineMounts, KernelFileSystemsAreListedNotEntered)
{
    // The tree starts at "/" and gives folders a file system type. The nfs4 and fuse.sshfs mounts
    // must be entered, so being a mount point is no reason to skip a folder; its type decides.
    FakeDirWalker w("/");
    w.mount(FakeDirWalker::root, "ext4");
    const int proc = w.dir(FakeDirWalker::root, "proc");
    w.mount(proc, "proc");
    w.file(w.dir(proc, "1"), "status");
    const int sys = w.dir(FakeDirWalker::root, "sys");
    w.mount(sys, "sysfs");
    const int cgroup = w.dir(w.dir(sys, "fs"), "cgroup");
    w.mount(cgroup, "cgroup2");
    w.dir(cgroup, "cpu");
    const int dev = w.dir(FakeDirWalker::root, "dev");
    w.mount(dev, "devtmpfs");
    // "pts" must get no row in the first search, because its parent "dev" is itself not entered.
    w.mount(w.dir(dev, "pts"), "devpts");
    const int mnt = w.dir(FakeDirWalker::root, "mnt");
    const int nfs = w.dir(mnt, "nfs");
    w.mount(nfs, "nfs4");
    w.file(nfs, "remote.txt");
    const int sshfs = w.dir(mnt, "sshfs");
    w.mount(sshfs, "fuse.sshfs");
    w.file(sshfs, "far.txt");
    const int home = w.dir(FakeDirWalker::root, "home");
    w.file(home, "notes.txt");
    w.link(home, "kernel", proc);  // a link into /proc is not entered either

    Harness h(w, false);
    h.settings.FldrStr.clear();
    h.run(u"/"_s);
    EXPECT_EQ(h.outline(),
              QStringList({u"1: proc "_s, u"1: sys "_s, u"1: dev "_s, u"1: mnt "_s, u"2: nfs "_s,
                           u"3:remote.txt"_s, u"2: sshfs "_s, u"3:far.txt"_s, u"1: home "_s,
                           u"2:notes.txt"_s, u"2: kernel "_s}));

    h.run(u"/proc"_s);  // picked on purpose
    EXPECT_EQ(h.outline(), QStringList({u"1: 1 "_s, u"2:status"_s}));
    // cgroup2 is a different file system from the sysfs around it. Starting inside a pseudo file
    // system lifts the rule for the whole search, not just for the mount it starts in.
    h.run(u"/sys"_s);  // and everything mounted inside it is listed as well
    EXPECT_EQ(h.outline(), QStringList({u"1: fs "_s, u"2: cgroup "_s, u"3: cpu "_s}));
}

TEST(SearchEngineFolders, UnreadableFolderContributesOnlyItsRow)
{
    FakeDirWalker w;
    const int locked = w.dir(FakeDirWalker::root, "locked");
    w.file(locked, "secret");
    // Comes after the locked folder, so its rows prove that a failed reading does not end the
    // search.
    const int open = w.dir(FakeDirWalker::root, "open");
    w.file(open, "y");
    w.setUnreadable(locked);
    Harness h(w, false);
    h.settings.FldrStr.clear();
    h.run(u"/data"_s);
    EXPECT_EQ(h.outline(), QStringList({u"1: locked "_s, u"1: open "_s, u"2:y"_s}));

    // The root has no row of its own, so when it cannot be read nothing is left but the blank row.
    w.setUnreadable(FakeDirWalker::root);
    h.run(u"/data"_s);
    EXPECT_EQ(h.grid.RowCount(), 2);
    EXPECT_EQ(h.folders, 0);
}

TEST(SearchEngineFolders, RootSlashJoinsWithoutDoubleSeparator)
{
    // A root that already ends in a slash is the special case when paths are joined: its child
    // must be read as "/a", not "//a".
    FakeDirWalker w("/");
    const int a = w.dir(FakeDirWalker::root, "a");
    const int b = w.dir(a, "b");
    w.file(b, "c");
    Harness h(w, false);
    h.settings.FldrStr.clear();
    h.run(u"/"_s);
    EXPECT_EQ(h.outline(), QStringList({u"1: a "_s, u"2: b "_s, u"3:c"_s}));
    const std::vector<std::string> reads = {"/", "/a", "/a/b"};
    EXPECT_EQ(w.reads, reads);
}

TEST(SearchEngineFolders, MisuseIsAnError)
{
    FakeDirWalker w;
    // The pump runs after a folder row, so without this folder the nested start below would not be
    // reached.
    w.dir(FakeDirWalker::root, "a");
    Harness h(w);
    // Searching a folder requires a beginSearch first; without one the engine throws.
    EXPECT_THROW(h.engine.SearchFolder(u"/data"_s, 0, 0), std::runtime_error);
    // A second search started from the message pump would wreck the running one.
    h.onPump = [&] { h.engine.beginSearch({}); };
    // The exception starts in the pump and passes through the running search up to the test. On
    // its way out the engine must drop its running state, or the next run would be refused as
    // well.
    EXPECT_THROW(h.run(u"/data"_s), std::runtime_error);
    // Without this the last run would start a nested search again and throw.
    h.onPump = nullptr;
    h.run(u"/data"_s);  // the engine is usable again
    // The broken run had already counted "a" once, so a 1 also shows that the counts begin anew.
    EXPECT_EQ(h.folders, 1);
}

}  // namespace
}  // namespace qm
