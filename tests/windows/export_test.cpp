// Quillmark tests — the Excel button: the grid handed to the spreadsheet program, or the failure
// message when there is nothing to hand it to.
#include "TestEnv.h"

#include "pgQuillmark.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        qmtest::installFakeSoffice();
    }
    void cleanup() { qputenv("PATH", m_path); }

    void searchedGridIsHandedToTheSpreadsheetProgram()
    {
        QTemporaryDir tree;
        QFile(tree.path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeRegistry(tree.path(), 630, 551);
        qputenv("PATH", qmtest::binDir().toUtf8() + ":/usr/bin:/bin");
        QFile::remove(qmtest::sofficeLog());

        TfmFolderTree w;
        w.show();
        QVERIFY(!w.BtnXlsCnv->isEnabled());
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QVERIFY(w.BtnXlsCnv->isEnabled());
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);

        QTRY_VERIFY(QFile::exists(qmtest::sofficeLog()));
        QTRY_COMPARE(qmtest::readFile(qmtest::sofficeLog()).count('\n'), 2);
        const QList<QByteArray> args = qmtest::readFile(qmtest::sofficeLog()).trimmed().split('\n');
        QCOMPARE(args.value(0), QByteArray("-n"));
        const QFileInfo book(QString::fromUtf8(args.value(1)));
        QVERIFY2(book.exists() && book.suffix() == u"xlsx"_s, args.value(1).constData());
        QCOMPARE(book.path(), qmtest::home().path() + u"/cache/Quillmk"_s);
        QCOMPARE(book.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());

        QProcess unzip;
        unzip.start(u"unzip"_s, {u"-p"_s, book.filePath(), u"xl/worksheets/sheet1.xml"_s});
        QVERIFY(unzip.waitForFinished());
        const QByteArray sheet = unzip.readAllStandardOutput();
        QVERIFY2(sheet.contains("a.txt"), sheet.constData());
        QVERIFY2(sheet.contains("Tree 1"), sheet.constData());
    }

    void noProgramToHandItToShowsTheFailure()
    {
        QTemporaryDir tree;
        QFile(tree.path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeRegistry(tree.path(), 630, 551);
        qputenv("PATH", qmtest::home().path().toUtf8() + "/empty");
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
        qmtest::writeRegistry(tree.path(), 630, 551);
        const QString cache = qmtest::home().path() + u"/cache/Quillmk"_s;
        QDir(cache).removeRecursively();
        QDir().mkpath(qmtest::home().path() + u"/cache"_s);
        qmtest::writeFile(cache, "not a folder");  // the workbook's folder cannot be made
        qputenv("PATH", qmtest::binDir().toUtf8() + ":/usr/bin:/bin");

        struct Shown {
            QString text;
            QString details;
        };
        auto exportOnce = [&] {
            TfmFolderTree w;
            w.show();
            QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
            Shown shown;
            const auto watcher = qmtest::whenModal([&shown](QWidget *box) {
                if (const auto *message = qobject_cast<QMessageBox *>(box)) {
                    shown.text = message->text();
                    shown.details = message->detailedText();
                }
                box->close();
            });
            QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
            return shown;
        };

        const Shown blocked = exportOnce();
        QFile::remove(cache);
        QCOMPARE(blocked.text, u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s);
        QVERIFY2(blocked.details.startsWith(u"フォルダー「%1」を作成できません。\n原因："_s.arg(cache)),
                 qPrintable(blocked.details));

        qputenv("PATH", qmtest::home().path().toUtf8() + "/empty");
        const Shown noProgram = exportOnce();
        QCOMPARE(noProgram.text, u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s);
        QVERIFY2(noProgram.details.startsWith(u"処理を続けられません。"_s), qPrintable(noProgram.details));
    }

private:
    QByteArray m_path;
};

QM_WINDOW_TEST_MAIN(ExportTest)
#include "export_test.moc"
