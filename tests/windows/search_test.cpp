// Quillmark tests — the search button in the main window: grid, counters, busy window, stop, cap.
#include "TestEnv.h"

#include "DirectoryListBox.h"
#include "search/SearchEngine.h"
#include "pgFmAnimate.h"
#include "pgFmFolderSel.h"
#include "pgQuillmark.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

namespace {
// Makes D000, D001 and so on, each holding f0.txt, f1.txt and so on, all empty. The search finds
// folders * (1 + filesEach) entries in it, for example 300 * 6 = 1,800. Each QFile is a temporary
// that closes its file at the end of the statement, so no handles pile up.
void makeTree(const QString &root, int folders, int filesEach)
{
    for (int d = 0; d < folders; ++d) {
        const QString dir = root + u"/D%1"_s.arg(d, 3, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        for (int f = 0; f < filesEach; ++f)
            QFile(dir + u"/f%1.txt"_s.arg(f)).open(QIODevice::WriteOnly);
    }
}

// Counts by class and visibility, so the main window and a busy window that is merely hidden do
// not count.
int visibleAnimateWindows()
{
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<qm::TfmAnimate *>(w) && w->isVisible())
            ++count;
    }
    return count;
}
}  // namespace

// A click on the search button returns only when the search has ended. To look at or disturb a
// running search, a test starts a zero timer before the click; it fires when the search pumps
// messages. Settings and folder are written before the window is built, since its constructor
// reads them.
class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        qmtest::clearStores();
        m_tree.emplace();
    }
    // Runs after the test function has returned, so its local window is already gone when the
    // folder is deleted.
    void cleanup() { m_tree.reset(); }

    void searchFillsGridAndCounters()
    {
        const QString root = m_tree->path();
        QDir().mkpath(root + u"/sub/deeper"_s);
        QFile(root + u"/a.txt"_s).open(QIODevice::WriteOnly);
        QFile(root + u"/sub/b.txt"_s).open(QIODevice::WriteOnly);
        QFile(root + u"/sub/deeper/c.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeIni("[Quillmark]\nFldrStr=*\nTmStamp=0\nFldrNam=0\n");
        qmtest::writeWindowState(qmtest::native(root), 630, 551);

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);

        const qm::TStringGrid &g = w.grid();
        QCOMPARE(g.RowCount(), 6);
        // A folder's own files come before its subfolders, and each subfolder is followed by its
        // contents. This fixes the order of all five rows whatever order the disk gives.
        const QStringList expected{u"a.txt"_s, u"* sub *"_s, u"b.txt"_s, u"* deeper *"_s, u"c.txt"_s};
        // The column is the depth: entries of the root stand in column 1, those of "sub" in 2 and
        // those of "deeper" in 3.
        const int columns[] = {1, 1, 2, 2, 3};
        for (int r = 1; r <= 5; ++r) {
            QCOMPARE(g.Cells(0, r), QString::asprintf("%4d", r));
            QCOMPARE(g.Cells(columns[r - 1], r), expected[r - 1]);
        }
        QCOMPARE(g.ColCount(), 4);  // deepest folder row at depth 2, no time stamps
        QCOMPARE(w.StGFldrName->model()->rowCount(), 5);
        // The model leaves out the heading row and the number column, so its index (4, 2) is the
        // grid's Cells(3, 5).
        QCOMPARE(w.StGFldrName->model()->index(4, 2).data().toString(), u"c.txt"_s);
        QCOMPARE(w.StGFldrName->model()->headerData(2, Qt::Horizontal).toString(), u"Tree 3"_s);
        QCOMPARE(w.STxFileCnt->text(), u"3"_s);
        QCOMPARE(w.STxFldrCnt->text(), u"2"_s);
        QVERIFY(w.BtnXlsCnv->isEnabled());
        QVERIFY(w.BtnSearch->isEnabled());
        QVERIFY(w.BtnFmDir->isEnabled());
        QVERIFY(w.BtnSetting->isEnabled());
        // Polled rather than compared once, as the busy window may still be visible for a moment
        // after the click returns.
        QTRY_COMPARE(visibleAnimateWindows(), 0);
    }

    // A folder reached through several links is entered once: every link keeps its row, and
    // what lies below is listed once, so each file is counted once.
    void folderReachedTwiceThroughLinksIsEnteredOnce()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need rights the test user may lack on Windows and wine makes none");
#endif
        // The two folders are siblings, so the search can reach "outside" only through the links.
        const QString root = m_tree->path() + u"/root"_s;
        const QString outside = m_tree->path() + u"/outside"_s;
        QDir().mkpath(root + u"/real"_s);
        QDir().mkpath(outside);
        QFile(root + u"/real/inside.txt"_s).open(QIODevice::WriteOnly);
        QFile(outside + u"/shared.txt"_s).open(QIODevice::WriteOnly);
        // The target comes first, then the link's name. This link leads back into the tree, and
        // following it as well would list inside.txt twice.
        QVERIFY(QFile::link(root + u"/real"_s, root + u"/intoTree"_s));
        QVERIFY(QFile::link(outside, root + u"/first"_s));
        QVERIFY(QFile::link(outside, root + u"/second"_s));
        qmtest::writeIni("[Quillmark]\nFldrStr=*\nTmStamp=0\nFldrNam=0\nExtend=*.*\n");
        qmtest::writeWindowState(qmtest::native(root), 630, 551);

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);

        const qm::TStringGrid &g = w.grid();
        // The root holds nothing but folders and links to folders, so column 1 has folder rows
        // only and column 2 only the files below them.
        QStringList folderRows, depth2;
        for (int r = 1; r < g.RowCount(); ++r) {
            if (!g.Cells(1, r).isEmpty())
                folderRows << g.Cells(1, r);
            if (!g.Cells(2, r).isEmpty())
                depth2 << g.Cells(2, r);
        }
        // Sorted because the order within a folder is the disk's. Which of "first" and "second"
        // gets shared.txt below it is left open for the same reason.
        folderRows.sort();
        depth2.sort();
        QCOMPARE(folderRows, (QStringList{u"* first *"_s, u"* intoTree *"_s, u"* real *"_s, u"* second *"_s}));
        QCOMPARE(depth2, (QStringList{u"inside.txt"_s, u"shared.txt"_s}));
        // The row below the real folder's is its file: the link into the tree was not entered.
        for (int r = 1; r < g.RowCount(); ++r) {
            if (g.Cells(1, r) == u"* real *"_s)
                QCOMPARE(g.Cells(2, r + 1), u"inside.txt"_s);
        }
        QCOMPARE(w.STxFileCnt->text(), u"2"_s);
        QCOMPARE(w.STxFldrCnt->text(), u"4"_s);
    }

    void emptyFolderGivesNoRowAndEnablesExport()
    {
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        // The grid keeps one blank row under the headings, so the row count is 2 and not 1 plus
        // the entries found.
        QCOMPARE(w.grid().RowCount(), 2);
        QCOMPARE(w.STxFileCnt->text(), u"0"_s);
        QCOMPARE(w.STxFldrCnt->text(), u"0"_s);
        QVERIFY(w.BtnXlsCnv->isEnabled());
    }

    void busyWindowPlaysAndButtonsWaitDuringSearch()
    {
        makeTree(m_tree->path(), 300, 5);
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        w.show();
        bool looked = false;
        // A failed check in here leaves only the lambda, not the test. The flag is therefore set
        // first: it says that the pump ran, while the failure is recorded on its own.
        QTimer::singleShot(0, &w, [&] {
            looked = true;
            QVERIFY(!w.BtnSearch->isEnabled());
            QVERIFY(!w.BtnFmDir->isEnabled());
            QVERIFY(!w.BtnSetting->isEnabled());
            QVERIFY(!w.BtnXlsCnv->isEnabled());
            // The exit button is the one that stays enabled, because it is how the user stops a
            // search.
            QVERIFY(w.BtnPrgEnd->isEnabled());
            QCOMPARE(visibleAnimateWindows(), 1);
            auto *busy = qobject_cast<qm::TfmAnimate *>(qm::fmAnimate);
            QVERIFY(busy);
            QCOMPARE(busy->windowTitle(), u"ファイルの検索処理中！！"_s);
            QCOMPARE(busy->Animate->commonAVI(), qm::aviFindFile);
        });
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QVERIFY2(looked, "the message pump ran during the search");
        // The full count shows that pumping messages midway did not cut the search short.
        QCOMPARE(qm::FolderCount, 300);
        QTRY_COMPARE(visibleAnimateWindows(), 0);
    }

    void exitButtonStopsARunningSearch()
    {
        // 200 folders of 50 files: the pump runs while the root's folder pass is under way.
        makeTree(m_tree->path(), 200, 50);
        qmtest::writeIni("[Quillmark]\nTmStamp=0\nFldrNam=0\n");
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        w.show();
        // The exit click arrives from inside the search. The outer click below returns once the
        // search has noticed the stop, so the window must outlive both; it does, being a local of
        // the test.
        QTimer::singleShot(0, &w, [&] { QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton); });
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);

        QVERIFY(!w.isVisible());
        QVERIFY(qm::StopRequested);
        QVERIFY(qmtest::storedWindowState());
        // Every folder of the root still has its row; files were listed only for the folders
        // entered before the stop, which come first.
        const qm::TStringGrid &g = w.grid();
        QCOMPARE(qm::FolderCount, 200);
        QVERIFY(qm::FileCount < 200 * 50);
        // The stop takes effect between folders, so an entered folder is listed whole. Three
        // entered folders, for example, would give 150 files and 1 + 200 + 150 = 351 rows.
        QCOMPARE(qm::FileCount % 50, 0);
        QCOMPARE(g.RowCount(), 1 + qm::FolderCount + qm::FileCount);
        // Goes true at the first folder row with no file row under it and stays so; any file row
        // after that fails. Folders left unentered may follow one another freely.
        bool stopped = false;
        for (int r = 1; r < g.RowCount(); ++r) {
            // Only folders lie in the root, so a filled column 1 marks a folder row and an empty
            // one a file row.
            const bool folderRow = !g.Cells(1, r).isEmpty();
            const bool nextIsFile = r + 1 < g.RowCount() && g.Cells(1, r + 1).isEmpty();
            if (folderRow && !nextIsFile)
                stopped = true;
            QVERIFY2(!(stopped && !folderRow), "no file is listed after the first folder left unentered");
        }
        QTRY_COMPARE(visibleAnimateWindows(), 0);
    }

    void closingTheWindowStopsARunningSearch()
    {
        // However the window is closed (close box, system menu, Alt+F4, the application quitting
        // at a session's end), it ends in close(): the search stops at its next step, and neither
        // the folder nor the window size is stored.
        makeTree(m_tree->path(), 200, 50);
        qmtest::writeIni("[Quillmark]\nTmStamp=0\nFldrNam=0\n");
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        w.show();
        qmtest::clearWindowState();  // read at start; anything there at the end was stored
        // close() is called while the search is still on the stack, as it would be for a user
        // closing the busy window.
        QTimer::singleShot(0, &w, [&] { w.close(); });
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);

        QVERIFY(!w.isVisible());
        QVERIFY(qm::StopRequested);
        QCOMPARE(qm::FolderCount, 200);
        QVERIFY(qm::FileCount < 200 * 50);
        QVERIFY(!qmtest::storedWindowState());
        QTRY_COMPARE(visibleAnimateWindows(), 0);
    }

    void cutListingIsReported()
    {
#ifdef Q_OS_WIN
        // Wine reads a whole folder to make each new name in it, so 50,010 files in one folder take
        // it many minutes; in 101 folders of 500 they take seconds, and the rows still pass the cap.
        makeTree(m_tree->path(), 101, 500);
#else
        // One folder and 50,010 files make 50,011 entries, 11 past the cap; the other branch makes
        // 101 * 501 = 50,601.
        makeTree(m_tree->path(), 1, qm::kMaxSearchRows + 10);
#endif
        qmtest::writeIni("[Quillmark]\nTmStamp=0\n");
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        w.show();
        QString shown;
        // Must be in place before the click, as the box appears while the click is being handled.
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QVERIFY2(shown.contains(u"50000"_s), qPrintable(shown));
        // Files and folders share one cap, so only their sum is fixed. The grid has one row more,
        // for the headings.
        QCOMPARE(qm::FileCount + qm::FolderCount, qm::kMaxSearchRows);
        QCOMPARE(w.grid().RowCount(), qm::kMaxSearchRows + 1);
        QCOMPARE(w.STxFileCnt->text().toInt() + w.STxFldrCnt->text().toInt(), qm::kMaxSearchRows);
    }

    void timeStampsSwitchedOnAfterStartLabelTheirColumns()
    {
        QFile(m_tree->path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeIni("[Quillmark]\nTmStamp=0\n");
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        // Built with time stamps off: the number column and two tree columns.
        QCOMPARE(w.grid().ColCount(), 3);
        qmtest::writeIni("[Quillmark]\nTmStamp=1\n");
        // Reads the settings again, so the next search uses the new value without a new window.
        // The two added columns then need headings and widths of their own, which the checks below
        // look at.
        w.LoadExtendList();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(w.grid().ColCount(), 5);
        QCOMPARE(w.grid().Cells(3, 0), u"Tree 3"_s);
        QCOMPARE(w.grid().Cells(4, 0), u"Tree 4"_s);
        QCOMPARE(w.grid().colWidth(4), qm::CharWidth * 16 + 4);
        QVERIFY(!w.grid().Cells(3, 1).trimmed().isEmpty());  // the file's size
    }

    void uncheckedExtensionsListFoldersOnly()
    {
        QDir().mkpath(m_tree->path() + u"/sub"_s);
        QFile(m_tree->path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        QFile(m_tree->path() + u"/b.dll"_s).open(QIODevice::WriteOnly);
        qmtest::writeIni("[Quillmark]\nExtend=TXT,DLL\n");
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        // Item 0 is TXT, in the order of the setting, so DLL alone is left. It matches b.dll
        // although the case differs.
        w.CkLbExtend->item(0)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(qm::ExtFilter, u"DLL"_s);
        QCOMPARE(qm::FileCount, 1);
        QCOMPARE(w.grid().Cells(1, 1), u"b.dll"_s);
        // With nothing checked the filter is empty, and that means no files rather than all files.
        // Folders are not filtered, so "sub" is still counted.
        w.CkLbExtend->item(1)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(qm::ExtFilter, QString());
        QCOMPARE(qm::FileCount, 0);
        QCOMPARE(qm::FolderCount, 1);
    }

    void pickedFolderIsSearchedNext()
    {
        QDir().mkpath(m_tree->path() + u"/chosen"_s);
        QFile(m_tree->path() + u"/chosen/inside.txt"_s).open(QIODevice::WriteOnly);
        QFile(m_tree->path() + u"/outside.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeWindowState(qmtest::native(m_tree->path()), 630, 551);
        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QVERIFY(w.BtnXlsCnv->isEnabled());

        QString title;
        // The picker is modal and the click that opens it does not return until it closes, so the
        // steps inside it must be set up beforehand and run from this callback.
        const auto watcher = qmtest::whenModal([&](QWidget *modal) {
            auto *picker = qobject_cast<qm::TfmFolderSel *>(modal);
            QVERIFY(picker);
            QCOMPARE(qm::fmFolderSel, picker);
            // Copied while the picker is open, to be compared after the click has returned.
            title = picker->windowTitle();
            picker->DirListBox->setDirectory(m_tree->path() + u"/chosen"_s);
            QTest::mouseClick(picker->BtnSelect, Qt::LeftButton);
        });
        QTest::mouseClick(w.BtnFmDir, Qt::LeftButton);
        QCOMPARE(title, u"ドライブ＆フォルダーの選択"_s);
        QCOMPARE(qm::FldrTreeDt.FmPath, qmtest::native(m_tree->path() + u"/chosen"_s));
        QCOMPARE(w.EdFmData->text(), qm::FldrTreeDt.FmPath);
        // The grid still shows the previous folder's search, so the export is off again after a
        // new folder is picked.
        QVERIFY(!w.BtnXlsCnv->isEnabled());

        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        // The headings and one file: outside.txt is missing, which proves that the search started
        // from the picked folder.
        QCOMPARE(w.grid().RowCount(), 2);
        QCOMPARE(w.grid().Cells(1, 1), u"inside.txt"_s);
    }

    void vanishedFolderIsReportedWithoutOpeningThePicker()
    {
        const QString gone = qmtest::native(m_tree->path() + u"/gone"_s);
        // The folder must exist while the window is built, or the start would replace it with the
        // default folder. It is removed only afterwards.
        QDir().mkpath(gone);
        qmtest::writeWindowState(gone, 630, 551);
        TfmFolderTree w;
        w.show();
        QDir(gone).removeRecursively();
        QStringList modals;
        // Notes the class of each modal window and closes it, so a picker opened after the message
        // would show up as a second name in the list.
        const auto watcher = qmtest::whenModal([&modals](QWidget *modal) {
            modals << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        });
        QTest::mouseClick(w.BtnFmDir, Qt::LeftButton);
        QCOMPARE(modals, QStringList{u"QMessageBox"_s});
        // The missing folder stays selected; the message changes neither the stored path nor the
        // box.
        QCOMPARE(qm::FldrTreeDt.FmPath, gone);
        QCOMPARE(w.EdFmData->text(), gone);
    }

private:
    // Optional so that init() can make a new folder for each test and cleanup() can delete it,
    // instead of one folder shared by the whole class.
    std::optional<QTemporaryDir> m_tree;
};

QM_WINDOW_TEST_MAIN(SearchTest)
#include "search_test.moc"
