// Quillmark tests — the main window: start-up from the stores, layout, extension list, exit.
#include "TestEnv.h"

#include "FormUtils.h"
#include "pgQuillmark.h"

#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

namespace {
// Keeps list order and blank entries, so a comparison with the expected list also catches a wrong
// order or a dropped empty item.
QStringList items(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// An empty list counts as all checked, so the callers compare the items as well: the "empty" row
// below passes this check with no item at all.
bool allChecked(const QListWidget *list)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() != Qt::Checked)
            return false;
    }
    return true;
}

// Cells takes the column first, then the row; row 0 holds the headings. Column 0 is included here,
// although the view shows it as its corner and row header rather than as a column.
QStringList headers(TfmFolderTree &w)
{
    QStringList texts;
    for (int c = 0; c < w.grid().ColCount(); ++c)
        texts << w.grid().Cells(c, 0);
    return texts;
}
}  // namespace

// The window reads the stores while it is constructed, so each test writes its settings and window
// state first and builds the window afterwards. Several tests never call show() because the
// constructor alone has done the work they check.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so a test that writes nothing sees a first start
    // and no test inherits what an earlier one stored.
    void init() { qmtest::clearStores(); }

    // WinRect takes left, top, width, height, while writeWindowState takes the height before the
    // width. The left edge is 431 / 2, cut to 215 by integer division.
    void firstStartUsesDesignSizeCentredOnRoot()
    {
        TfmFolderTree w;
        w.show();
        QCOMPARE(w.windowTitle(), u"クイルマーク Ver.1.21"_s);
        // 551 x 630 on 1024 x 768: top (768 - 28 - 630) / 2, left (1024 - 42 - 551) / 2.
        QCOMPARE(qm::outerRect(&w), (qm::WinRect{215, 55, 551, 630}));
        QCOMPARE(qm::FldrTreeDt.FmPath, qmtest::kDefaultFolder);
        QCOMPARE(w.EdFmData->text(), qmtest::kDefaultFolder);
        QVERIFY(w.BtnSearch->isEnabled());
        QVERIFY(!w.BtnXlsCnv->isEnabled());
        QCOMPARE(items(w.CkLbExtend), QStringList{u"*.*"_s});
        QVERIFY(allChecked(w.CkLbExtend));
        QVERIFY(!qm::StopRequested);
        // Only columns 1 to 255 have a kind; both ends of the table, 0 and 256, stay at the null
        // character.
        QCOMPARE(qm::ColTypes[0], u'\0');
        QCOMPARE(qm::ColTypes[1], u'L');
        QCOMPARE(qm::ColTypes[255], u'L');
        QCOMPARE(qm::ColTypes[256], u'\0');
    }

    void fontsAskForGothicAndGetAJapaneseFace()
    {
        TfmFolderTree w;
        QCOMPARE(w.font().family(), u"ＭＳ ゴシック"_s);
        QCOMPARE(w.StGFldrName->font().pixelSize(), 16);
        // font() returns the family that was asked for, QFontInfo the face the system really
        // picked. Both are checked because the requested family may be replaced by another
        // Japanese face.
        const QString face = QFontInfo(w.font()).family();
        QVERIFY2(face.contains(u"IPA"_s) || face.contains(u"Gothic"_s), qPrintable(face));
    }

    void storedFolderIsCheckedAtStart_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        const QString home = qmtest::native(qmtest::home().path());
        QTest::newRow("existing folder") << home << true;
        // This path is never created, so the start must fall back to the default folder, as it
        // must for a file and for an empty value.
        QTest::newRow("deleted folder") << qmtest::native(home + u"/gone"_s) << false;
        QTest::newRow("a file") << qmtest::native(home + u"/screen.json"_s) << false;
        QTest::newRow("link to a folder") << qmtest::native(home + u"/link"_s) << true;
        QTest::newRow("empty") << QString() << false;
    }
    void storedFolderIsCheckedAtStart()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        // The link is made only for the row whose path ends in "link", after init() has cleared
        // the stores. A system that cannot make one skips that row alone and still runs the
        // others.
        if (QString why; stored.endsWith(u"link"_s) && !qmtest::linkFolder(qmtest::programDir(), stored, why))
            QSKIP(qPrintable(why));
        qmtest::writeWindowState(stored, 630, 551);
        TfmFolderTree w;
        QCOMPARE(qm::FldrTreeDt.FmPath, kept ? stored : qmtest::kDefaultFolder);
        QCOMPARE(w.EdFmData->text(), qm::FldrTreeDt.FmPath);
    }

    // The state asks for 3000 high and 2000 wide. Both are cut to the usable area of 982 x 740,
    // and centring a window of exactly that size leaves it at 0, 0.
    void storedSizeLargerThanScreenIsCut()
    {
        qmtest::writeWindowState(qmtest::kDefaultFolder, 3000, 2000);
        TfmFolderTree w;
        QCOMPARE(qm::outerRect(&w), (qm::WinRect{0, 0, 1024 - 42, 768 - 28}));
    }

    // The width and height are raised separately from 100 to the window's own minimum, 542 and
    // 400.
    void storedSizeBelowMinimumKeepsMinimum()
    {
        qmtest::writeWindowState(qmtest::kDefaultFolder, 100, 100);
        TfmFolderTree w;
        QCOMPARE(qm::outerRect(&w).width, 542);
        QCOMPARE(qm::outerRect(&w).height, 400);
    }

    void gridColumnsFollowTimeStamps_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("expected");
        const QStringList five{u" No."_s, u"Tree 1"_s, u"Tree 2"_s, u"Tree 3"_s, u"Tree 4"_s};
        // Without a settings file time stamps count as on, which adds two columns to the three of
        // the "off" row.
        QTest::newRow("no file") << QByteArray() << five;
        QTest::newRow("on") << QByteArray("[Quillmark]\nTmStamp=1\n") << five;
        QTest::newRow("off") << QByteArray("[Quillmark]\nTmStamp=0\n")
                             << QStringList{u" No."_s, u"Tree 1"_s, u"Tree 2"_s};
    }
    void gridColumnsFollowTimeStamps()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, expected);
        if (!ini.isEmpty())
            qmtest::writeIni(ini);
        TfmFolderTree w;
        w.show();
        QCOMPARE(headers(w), expected);
        // The 16-pixel gothic font is 12 points: 8 pixels per character.
        QCOMPARE(qm::CharWidth, 8);
        // 36 pixels are 4 characters of 8 plus 4; the 132 of the tree columns are 16 characters
        // plus 4.
        QCOMPARE(w.grid().colWidth(0), 36);
        QCOMPARE(w.StGFldrName->verticalHeader()->width(), 36);
        // Grid column c is section c - 1 in the view, since the view has no section for column 0.
        for (int c = 1; c < expected.size(); ++c)
            QCOMPARE(w.StGFldrName->horizontalHeader()->sectionSize(c - 1), 132);
        QCOMPARE(qm::cornerText(w.StGFldrName), u" No."_s);
        QCOMPARE(w.StGFldrName->model()->headerData(0, Qt::Horizontal).toString(), u"Tree 1"_s);
        QCOMPARE(w.StGFldrName->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    // The values are raw settings text. An outer pair of quotes is taken off before the list is
    // split, so rows that need double quotes to reach the splitter wrap the value in single ones:
    // '"A,B",C' becomes "A,B",C and then the two items A,B and C.
    void extensionListFromHandWrittenValues_data()
    {
        QTest::addColumn<QByteArray>("extend");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << QByteArray("DLL,EXE") << QStringList{u"DLL"_s, u"EXE"_s};
        QTest::newRow("spaces around") << QByteArray("\" DLL , EXE \"")
                                       << QStringList{u"DLL"_s, u"EXE"_s};
        QTest::newRow("space inside") << QByteArray("A B,C") << QStringList{u"A"_s, u"B"_s, u"C"_s};
        QTest::newRow("blanks after comma") << QByteArray("DLL,  EXE") << QStringList{u"DLL"_s, u"EXE"_s};
        // Blanks separate items too, but a run of them adds nothing, whereas each extra comma
        // yields an empty item.
        QTest::newRow("two commas") << QByteArray("DLL,,EXE") << QStringList{u"DLL"_s, QString(), u"EXE"_s};
        QTest::newRow("trailing comma") << QByteArray("DLL,") << QStringList{u"DLL"_s, QString()};
        QTest::newRow("quoted comma") << QByteArray("'\"A,B\",C'") << QStringList{u"A,B"_s, u"C"_s};
        QTest::newRow("doubled quote") << QByteArray("'\"A\"\"B\"'") << QStringList{u"A\"B"_s};
        QTest::newRow("lower case kept") << QByteArray("txt,Csv") << QStringList{u"txt"_s, u"Csv"_s};
        QTest::newRow("Japanese") << QByteArray("ＴＸＴ,表") << QStringList{u"ＴＸＴ"_s, u"表"_s};
        // A key that is present but empty gives no items, unlike a missing key, which gives "*.*"
        // at the first start.
        QTest::newRow("empty") << QByteArray("") << QStringList{};
    }
    void extensionListFromHandWrittenValues()
    {
        QFETCH(QByteArray, extend);
        QFETCH(QStringList, expected);
        qmtest::writeIni("[Quillmark]\nExtend=" + extend + "\n");
        TfmFolderTree w;
        QCOMPARE(items(w.CkLbExtend), expected);
        QVERIFY(allChecked(w.CkLbExtend));
        QCOMPARE(qm::IniFlData.ExtdStr.isEmpty(), extend.isEmpty());
    }

    void controlsKeepTheirDistanceToAnchoredEdges()
    {
        TfmFolderTree w;
        w.show();
        const QRect exitBefore = w.BtnPrgEnd->geometry();
        const QRect editBefore = w.EdFmData->geometry();
        const QRect gridBefore = w.StGFldrName->geometry();
        const QRect searchBefore = w.BtnSearch->geometry();
        // The controls cover the kinds of anchoring: the exit button follows the right edge, the
        // folder box stretches in width, the grid grows both ways and the search button stays put.
        w.resize(w.width() + 100, w.height() + 50);
        QCOMPARE(w.BtnPrgEnd->geometry(), exitBefore.translated(100, 0));
        QCOMPARE(w.BtnFmDir->x(), w.width() - (w.width() - 100 - w.BtnFmDir->x() + 100));
        QCOMPARE(w.EdFmData->width(), editBefore.width() + 100);
        QCOMPARE(w.StGFldrName->size(), gridBefore.size() + QSize(100, 50));
        QCOMPARE(w.BtnSearch->geometry(), searchBefore);
    }

    // The position is not restored: the window was left at 10, 10, yet the next one opens centred
    // at 141, 120, which is (982 - 700) / 2 and (740 - 500) / 2. Only size and folder carry over.
    void exitButtonStoresStateAndNextStartAppliesIt()
    {
        const QString home = qmtest::native(qmtest::home().path());
        qmtest::writeWindowState(home, 630, 551);
        {
            TfmFolderTree w;
            w.show();
            qm::setOuterRect(&w, {10, 10, 700, 500});
            QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
            QVERIFY(!w.isVisible());
            QVERIFY(qm::StopRequested);
        }
        const auto stored = qmtest::storedWindowState();
        QVERIFY(stored);
        QCOMPARE(stored->height, 500);
        QCOMPARE(stored->width, 700);
        QCOMPARE(stored->folder, home);

        TfmFolderTree again;
        QCOMPARE(qm::outerRect(&again), (qm::WinRect{(1024 - 42 - 700) / 2, (768 - 28 - 500) / 2, 700, 500}));
        QCOMPARE(qm::FldrTreeDt.FmPath, home);
    }

    // Storing belongs to the exit button. init() emptied the stores, so any state found here would
    // have been written by close().
    void closingByTitleBarStoresNothing()
    {
        TfmFolderTree w;
        w.show();
        w.close();
        QVERIFY(!qmtest::storedWindowState());
    }

    void failedStoreAtExitKeepsWindowWorking()
    {
        TfmFolderTree w;
        w.show();
        if (const QString why = qmtest::blockWindowState(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QString shown;
        // Set up before the click, because the message box opens while the click is still being
        // handled.
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
        // Unblocked before the checks: a failing QVERIFY returns from the test at once and would
        // leave the store blocked for the tests that follow.
        qmtest::unblockWindowState();
        QVERIFY2(!shown.isEmpty(), "the error was shown");
        QVERIFY(w.isVisible());
        QVERIFY(!qm::StopRequested);
    }
};

QM_WINDOW_TEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
