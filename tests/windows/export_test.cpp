// Quillmark tests — the Excel button: the grid handed to the spreadsheet program, or the failure
// message when there is nothing to hand it to.
#include "TestEnv.h"

#include "text/ErrorText.h"
#include "pgQuillmark.h"
#include "os/FileError.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

namespace {
struct Shown {
    QString text;
    QString details;
};

// Records the next message box's text and details into shown and closes the box.
[[nodiscard]] std::unique_ptr<QTimer> catchBox(Shown &shown)
{
    return qmtest::whenModal([&shown](QWidget *box) {
        if (const auto *message = qobject_cast<QMessageBox *>(box)) {
            shown.text = message->text();
            shown.details = message->detailedText();
        }
        box->close();
    });
}
}  // namespace

class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { qmtest::restoreSheetProgram(); }

    void searchedGridIsHandedToTheSpreadsheetProgram()
    {
        QTemporaryDir tree;
        QFile(tree.path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeWindowState(qmtest::native(tree.path()), 630, 551);
        if (const QString why = qmtest::useSheetStandIn(); !why.isEmpty())
            QSKIP(qPrintable(why));

        TfmFolderTree w;
        w.show();
        QVERIFY(!w.BtnXlsCnv->isEnabled());
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QVERIFY(w.BtnXlsCnv->isEnabled());
        Shown failure;
        const auto watcher = catchBox(failure);
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
        QVERIFY2(failure.text.isEmpty(), qPrintable(failure.text + u'\n' + failure.details));

        QTRY_COMPARE(qmtest::handOffs().size(), qmtest::handOffArguments({}).size());
        const QStringList args = qmtest::handOffs();
        QCOMPARE(args, qmtest::handOffArguments(args.last()));
        const QFileInfo book(args.last());
        QVERIFY2(book.exists() && book.suffix() == u"xlsx"_s, qPrintable(args.last()));
        QCOMPARE(qmtest::native(book.path()), qmtest::workbookDir());
#ifndef Q_OS_WIN  // there the folder's security keeps it the user's own, not mode bits
        QCOMPARE(book.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
#endif

        const QByteArray sheet = qmtest::workbookPart(book.filePath());
        QVERIFY2(sheet.contains("a.txt"), sheet.constData());
        QVERIFY2(sheet.contains("Tree 1"), sheet.constData());
    }

    void noProgramToHandItToShowsTheFailure()
    {
        QTemporaryDir tree;
        QFile(tree.path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeWindowState(qmtest::native(tree.path()), 630, 551);
        if (const QString why = qmtest::useNoSheetProgram(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QString shown;
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
        QCOMPARE(shown, u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s);
        QVERIFY(w.isVisible());
    }

    // The box keeps its exact text; why it failed is its detailed text, in Japanese for file errors.
    void failureShowsTheReasonAsDetails()
    {
        QTemporaryDir tree;
        QFile(tree.path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeWindowState(qmtest::native(tree.path()), 630, 551);
        if (const QString why = qmtest::useSheetStandIn(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString cache = qmtest::workbookDir();
        const QString parked = cache + u".parked"_s;  // workbooks of earlier tests, put back after
        QVERIFY(!QFileInfo::exists(parked));
        if (QFileInfo::exists(cache))
            QVERIFY(QDir().rename(cache, parked));
        qmtest::writeFile(cache, "not a folder");  // the workbook's folder cannot be made

        auto exportOnce = [&] {
            TfmFolderTree w;
            w.show();
            QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
            Shown shown;
            const auto watcher = catchBox(shown);
            QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
            return shown;
        };

        const Shown blocked = exportOnce();
        QFile::remove(cache);
        if (QFileInfo::exists(parked))
            QVERIFY(QDir().rename(parked, cache));
        QCOMPARE(blocked.text, u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s);
        QVERIFY2(blocked.details.startsWith(u"フォルダー「%1」を作成できません。\n原因："_s.arg(cache)),
                 qPrintable(blocked.details));
        QVERIFY(qmtest::handOffs().isEmpty());

        if (const QString why = qmtest::useNoSheetProgram(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const Shown noProgram = exportOnce();
        QCOMPARE(noProgram.text, u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s);
#ifdef Q_OS_WIN
        // Neither Excel nor a program for .xlsx files: Excel is named, the cause is ours, in Japanese.
        QCOMPARE(noProgram.details, u"プログラム「Excel」を起動できません。\n原因："_s
                                        + qm::japaneseCause(qm::platform::kNoSpreadsheetProgram));
#else
        // Neither soffice nor xdg-open on PATH: the program the hand-off looks for first is named.
        QCOMPARE(noProgram.details, u"プログラム「soffice」を起動できません。\n原因："_s
                                        + qm::japaneseCause(qm::platform::kNoSpreadsheetProgram));
#endif
    }
};

QM_WINDOW_TEST_MAIN(ExportTest)
#include "export_test.moc"
