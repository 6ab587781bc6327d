// Quillmark tests — the settings dialog: filling it from the settings file, saving, failures.
#include "TestEnv.h"

#include "FormUtils.h"
#include "pgFmFtSetting.h"
#include "pgQuillmark.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFtSetting;

namespace {
// Reads the grid through extCell and drops only the empty cells at the end. Gaps between entries
// stay, so a stored "A,,B" comes back as three entries, the middle one empty.
QStringList cells(const TfmFtSetting &d)
{
    QStringList texts;
    for (int r = 1; r <= TfmFtSetting::kExtRows; ++r)
        texts << d.extCell(r);
    // The isEmpty test must come first: last() may not be called on an empty list, which is what
    // remains when no cell holds text.
    while (!texts.isEmpty() && texts.last().isEmpty())
        texts.removeLast();
    return texts;
}

// Takes the raw text after "key=" from the first line that starts with it, in whatever section,
// without going through the program's own reader. A missing key gives "<missing>", so it cannot
// pass for a key with an empty value.
QString iniValue(const QString &key)
{
    const QString text = QString::fromUtf8(qmtest::readFile(qmtest::iniPath()));
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return u"<missing>"_s;
}

// Rows count from 1 here, as in extCell, while the table widget counts from 0: row 3 is item(2,
// 0). The cell must already have an item, because the pointer is used unchecked.
void setCell(TfmFtSetting &d, int row, const QString &text)
{
    d.StGExtend->item(row - 1, 0)->setText(text);
}

// Gives E1, E2 and so on up to the count. The names are already upper case, so saving leaves them
// as they are and the same list serves as input and as expected result.
QStringList numbered(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << u"E%1"_s.arg(i);
    return list;
}
}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so no row sees a settings
    // file left by the one before. Tests write their file before creating the dialog, which reads
    // it while being built.
    void init() { qmtest::clearStores(); }

    void opensWithTheStoredSettings_data()
    {
        QTest::addColumn<QByteArray>("extend");
        QTest::addColumn<bool>("allFiles");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all files") << QByteArray("*.*") << true << QStringList{};
        QTest::newRow("list") << QByteArray("DLL,EXE") << false << QStringList{u"DLL"_s, u"EXE"_s};
        QTest::newRow("space after comma") << QByteArray("DLL, EXE") << false
                                           << QStringList{u"DLL"_s, u" EXE"_s};
        QTest::newRow("two commas") << QByteArray("A,,B") << false
                                    << QStringList{u"A"_s, QString(), u"B"_s};
        QTest::newRow("lower case as stored") << QByteArray("txt") << false << QStringList{u"txt"_s};
        QTest::newRow("only spaces") << QByteArray("'   '") << false << QStringList{};
        QTest::newRow("empty") << QByteArray("") << false << QStringList{};
        // The value starts with a quote but does not end with one, so both quotes stay in the
        // first cell.
        QTest::newRow("quotes kept inside") << QByteArray("\"A\",B") << false
                                            << QStringList{u"\"A\""_s, u"B"_s};
        QTest::newRow("more than twenty") << numbered(25).join(u',').toUtf8() << false
                                          << numbered(20);
        // The single quotes are dropped but protect the blank before the closing one. What arrives
        // is "*.* ", which is not exactly "*.*", so the box stays off and the text is listed as an
        // entry.
        QTest::newRow("all files with a blank is a list") << QByteArray("'*.* '") << false
                                                          << QStringList{u"*.* "_s};
    }
    void opensWithTheStoredSettings()
    {
        QFETCH(QByteArray, extend);
        QFETCH(bool, allFiles);
        QFETCH(QStringList, shown);
        // TmStamp and FldrNam get opposite values, so a dialog that mixed up the two check boxes
        // would fail below.
        qmtest::writeIni("[Quillmark]\nFldrStr=<>\nExtend=" + extend + "\nTmStamp=0\nFldrNam=1\n");
        TfmFtSetting d;
        QCOMPARE(d.EdFldrStr->text(), u"<>"_s);
        QCOMPARE(d.CkBxAllSel->isChecked(), allFiles);
        QCOMPARE(d.StGExtend->isEnabled(), !allFiles);
        // Row numbers are padded to two characters, " 1" beside "20", and are blank while the box
        // for all files is ticked.
        QCOMPARE(d.rowNumber(1), allFiles ? QString() : u" 1"_s);
        QCOMPARE(d.rowNumber(20), allFiles ? QString() : u"20"_s);
        QCOMPARE(cells(d), shown);
        QVERIFY(!d.CkBxTmStamp->isChecked());
        QVERIFY(d.CkBxFldrNam->isChecked());
        QVERIFY(!d.SetEntry);
    }

    void layout()
    {
        TfmFtSetting d;
        QCOMPARE(d.windowTitle(), u"fmFtSetting"_s);
        QCOMPARE(qm::cornerText(d.StGExtend), u"No"_s);
        QCOMPARE(d.StGExtend->horizontalHeaderItem(0)->text(), u"Ext."_s);
        // A 19-pixel font is 14 points: 10 pixels per character.
        QCOMPARE(d.StGExtend->verticalHeader()->width(), 24);
        QCOMPARE(d.StGExtend->columnWidth(0), 44);
        // Client 224 x 229 in the offscreen platform's 2-pixel frame is 228 x 233 outside;
        // centred on 1024 x 768, then raised: top (740 - 233) / 2 / 2, left (982 - 228) / 2 / 3.
        QCOMPARE(d.size(), QSize(224, 229));
        // With whole-number division, 754 / 2 = 377 and 377 / 3 = 125 for the left edge, 507 / 2 =
        // 253 and 253 / 2 = 126 for the top.
        QCOMPARE(qm::outerRect(&d), (qm::WinRect{125, 126, 228, 233}));
        d.show();  // showing keeps the place
        QCOMPARE(qm::outerRect(&d), (qm::WinRect{125, 126, 228, 233}));
    }

    void savesWhatTheDialogShows_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("allFiles");
        QTest::addColumn<QString>("written");
        // The full-width letters must come back unchanged; a Unicode-wide upper-casing such as
        // QString::toUpper would turn them into capitals too.
        QTest::newRow("upper-cased ASCII only") << QStringList{u"txt"_s, u"ｔｘｔ"_s, u"Ab1"_s} << false
                                                << u"TXT,ｔｘｔ,AB1"_s;
        QTest::newRow("blanks around kept") << QStringList{u" a b "_s} << false << u" A B "_s;
        // Saving leaves out empty and all-blank cells, so no doubled comma is written, although a
        // doubled comma already in the file is shown as an empty cell.
        QTest::newRow("blank cells skipped") << QStringList{u"A"_s, QString(), u"   "_s, u"B"_s}
                                             << false << u"A,B"_s;
        QTest::newRow("all blank") << QStringList{u" "_s} << false << QString();
        QTest::newRow("all files drops the list") << QStringList{u"DLL"_s} << true << u"*.*"_s;
        QTest::newRow("twenty rows") << numbered(20) << false << numbered(20).join(u',');
    }
    void savesWhatTheDialogShows()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, allFiles);
        QFETCH(QString, written);
        // No row expects X, so a save that wrote nothing would be noticed. A stored list also
        // opens the dialog with the box for all files off, so the click below turns it on.
        qmtest::writeIni("[Quillmark]\nExtend=X\n");
        TfmFtSetting d;
        // The stored X fills the first cell; it is cleared so that only the typed texts count.
        setCell(d, 1, QString());
        for (int i = 0; i < typed.size(); ++i)
            setCell(d, i + 1, typed[i]);
        // The click goes near the left edge, where the box is drawn. The widget's centre may lie
        // outside the box and its text, where a QCheckBox ignores clicks.
        if (allFiles)
            QTest::mouseClick(d.CkBxAllSel, Qt::LeftButton, {}, QPoint(4, d.CkBxAllSel->height() / 2));
        QCOMPARE(d.StGExtend->isEnabled(), !allFiles);
        d.EdFldrStr->clear();
        d.CkBxTmStamp->setChecked(false);
        d.CkBxFldrNam->setChecked(true);
        QTest::mouseClick(d.BtnEntry, Qt::LeftButton);
        QVERIFY(d.SetEntry);
        qm::TIniFlData saved;
        qm::ReadIniFlData(saved);
        QCOMPARE(saved.ExtdStr, written);
        // A cleared marker is saved as an empty value and read back as one, not replaced by the
        // default that a missing key gets.
        QCOMPARE(saved.FldrStr, QString());
        QCOMPARE(iniValue(u"TmStamp"_s), u"0"_s);
        QCOMPARE(iniValue(u"FldrNam"_s), u"1"_s);
    }

    // Saving without any edit still shortens the list: the grid holds only E1 to E20, and E21 to
    // E25 are gone from the file afterwards.
    void moreThanTwentyStoredEntriesSaveTheFirstTwenty()
    {
        qmtest::writeIni("[Quillmark]\nExtend=" + numbered(25).join(u',').toUtf8() + "\n");
        TfmFtSetting d;
        QTest::mouseClick(d.BtnEntry, Qt::LeftButton);
        QCOMPARE(iniValue(u"Extend"_s), numbered(20).join(u','));
    }

    void cellBeingEditedCounts()
    {
        qmtest::writeIni("[Quillmark]\nExtend=DLL\n");
        TfmFtSetting d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.StGExtend->editItem(d.StGExtend->item(1, 0));
        QWidget *editor = QApplication::focusWidget();
        QVERIFY(editor && d.StGExtend->isAncestorOf(editor));
        QTest::keyClicks(editor, u"csv"_s);
        // click() does not move the keyboard focus as a mouse click can, so the cell editor is
        // still open when the save starts. The save itself has to take in the typed "csv".
        d.BtnEntry->click();
        QCOMPARE(iniValue(u"Extend"_s), u"DLL,CSV"_s);
    }

    void cancelAndCloseBoxChangeNothing()
    {
        const QByteArray before = "[Quillmark]\nExtend=DLL\n";
        qmtest::writeIni(before);
        for (bool viaButton : {true, false}) {
            TfmFtSetting d;
            d.show();
            // The edit gives both ways of closing something to lose; without it an unwanted save
            // could go unnoticed.
            setCell(d, 1, u"EXE"_s);
            if (viaButton)
                QTest::mouseClick(d.BtnCancel, Qt::LeftButton);
            else
                d.close();
            QVERIFY(!d.isVisible());
            QVERIFY(!d.SetEntry);
            QCOMPARE(qmtest::readFile(qmtest::iniPath()), before);
        }
    }

    // A text longer than the file's read limit would come back cut: the save is refused with a
    // message naming the field, the dialog stays open and the file is not touched.
    void overlongValuesAreRefused_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QStringList>("exts");
        QTest::addColumn<QString>("field");  // named in the refusal; empty: saved as it is
        QTest::newRow("marker of 2,048") << QString(2048, u'#') << QStringList{u"TXT"_s} << u"ﾌｫﾙﾀﾞｰ識別文字"_s;
        QTest::newRow("marker of 2,047") << QString(2047, u'#') << QStringList{u"TXT"_s} << QString();
        // Twenty cells and the nineteen commas between them.
        QTest::newRow("extensions of 2,059") << u"#"_s << QStringList(20, QString(102, u'E')) << u"拡張子"_s;
        // 19 × 101 + 109 = 2,028 characters, and the 19 commas make 2,047: exactly the longest
        // text that is still accepted.
        QTest::newRow("extensions of 2,047") << u"#"_s
                                             << (QStringList(19, QString(101, u'E')) << QString(109, u'E'))
                                             << QString();
    }
    void overlongValuesAreRefused()
    {
        QFETCH(QString, marker);
        QFETCH(QStringList, exts);
        QFETCH(QString, field);
        const QByteArray before = "[Quillmark]\nFldrStr=old\nExtend=TXT\n";
        qmtest::writeIni(before);
        TfmFtSetting d;
        d.show();
        d.EdFldrStr->setText(marker);
        for (int r = 0; r < exts.size(); ++r)
            setCell(d, r + 1, exts[r]);
        QString shown;
        // Set up before the click, because the message box keeps mouseClick from returning until
        // something closes it.
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(d.BtnEntry, Qt::LeftButton);
        if (field.isEmpty()) {
            QCOMPARE(shown, QString());
            QVERIFY(d.SetEntry);
            // Compared with the raw line in the file, so a marker cut by even one character at the
            // limit would show.
            QCOMPARE(iniValue(u"FldrStr"_s), marker);
            QCOMPARE(iniValue(u"Extend"_s), exts.join(u','));
            return;
        }
        QVERIFY2(shown.contains(u"「"_s + field + u"」"_s) && shown.contains(u"2047文字以内"_s), qPrintable(shown));
        QVERIFY(d.isVisible());
        QVERIFY(!d.SetEntry);
        QCOMPARE(qmtest::readFile(qmtest::iniPath()), before);
    }

    void failedSaveKeepsTheDialogOpen()
    {
        // The settings file's name is taken by a folder, so it cannot be written.
        QDir().mkpath(qmtest::iniPath());
        TfmFtSetting d;
        d.show();
        QString shown;
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(d.BtnEntry, Qt::LeftButton);
        // The folder is removed before the checks: a failing QVERIFY returns at once and would
        // leave it standing in the settings file's place.
        QDir(qmtest::iniPath()).removeRecursively();
        QVERIFY2(shown.contains(u"Quillmark.ini"_s), qPrintable(shown));
        QVERIFY(d.isVisible());
        QVERIFY(!d.SetEntry);
    }

    void savedSettingsRebuildTheMainWindowList()
    {
        qmtest::writeIni("[Quillmark]\nExtend=DLL,EXE\n");
        qm::TfmFolderTree w;
        w.show();
        // Unticking DLL marks the old list. After the save every entry is ticked again, which
        // shows that the list was rebuilt and not just extended.
        w.CkLbExtend->item(0)->setCheckState(Qt::Unchecked);
        // The click on BtnSetting returns only after the dialog has closed, so the work inside it
        // is arranged beforehand. A failing check in the lambda leaves only the lambda, not the
        // test function.
        const auto watcher = qmtest::whenModal([](QWidget *modal) {
            auto *d = qobject_cast<TfmFtSetting *>(modal);
            QVERIFY(d);
            QCOMPARE(qm::fmFtSetting, d);
            setCell(*d, 3, u"csv"_s);
            QTest::mouseClick(d->BtnEntry, Qt::LeftButton);
        });
        QTest::mouseClick(w.BtnSetting, Qt::LeftButton);
        QCOMPARE(w.CkLbExtend->count(), 3);
        QCOMPARE(w.CkLbExtend->item(2)->text(), u"CSV"_s);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w.CkLbExtend->item(i)->checkState(), Qt::Checked);
        // The settings held in memory must follow the file as well, with the new entry in upper
        // case.
        QCOMPARE(qm::IniFlData.ExtdStr, u"DLL,EXE,CSV"_s);
    }

    void cancelledDialogLeavesTheMainWindowList()
    {
        qmtest::writeIni("[Quillmark]\nExtend=DLL,EXE\n");
        qm::TfmFolderTree w;
        w.show();
        w.CkLbExtend->item(0)->setCheckState(Qt::Unchecked);
        const auto watcher = qmtest::whenModal([](QWidget *modal) {
            QTest::mouseClick(static_cast<TfmFtSetting *>(modal)->BtnCancel, Qt::LeftButton);
        });
        QTest::mouseClick(w.BtnSetting, Qt::LeftButton);
        // The tick is still off, so cancelling did not rebuild the list; a rebuild would have
        // ticked it again.
        QCOMPARE(w.CkLbExtend->item(0)->checkState(), Qt::Unchecked);
    }
};

QM_WINDOW_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
