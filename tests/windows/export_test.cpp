// Quillmark tests — the Excel button: the grid handed to the spreadsheet program, or the failure
// message when there is nothing to hand it to.
#include "TestEnv.h"

#include "pgQuillmark.h"

#include <QLabel>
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
        // A stand-in spreadsheet program that records its arguments.
        m_bin = qmtest::home().path() + u"/fakebin"_s;
        m_log = qmtest::home().path() + u"/soffice.log"_s;
        qmtest::writeFile(m_bin + u"/soffice"_s,
                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + m_log.toUtf8() + "'\n");
        QFile::setPermissions(m_bin + u"/soffice"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void cleanup() { qputenv("PATH", m_path); }

    void searchedGridIsHandedToTheSpreadsheetProgram()
    {
        QTemporaryDir tree;
        QFile(tree.path() + u"/a.txt"_s).open(QIODevice::WriteOnly);
        qmtest::writeRegistry(tree.path(), 630, 551);
        qputenv("PATH", m_bin.toUtf8() + ":/usr/bin:/bin");
        QFile::remove(m_log);

        TfmFolderTree w;
        w.show();
        QVERIFY(!w.BtnXlsCnv->isEnabled());
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QVERIFY(w.BtnXlsCnv->isEnabled());
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);

        QTRY_VERIFY(QFile::exists(m_log));
        QTRY_COMPARE(qmtest::readFile(m_log).count('\n'), 2);
        const QList<QByteArray> args = qmtest::readFile(m_log).trimmed().split('\n');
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
        const auto watcher = qmtest::whenModal([&shown](QWidget *box) {
            shown = box->findChild<QLabel *>(u"qt_msgbox_label"_s)->text();
            box->close();
        });
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
        QCOMPARE(shown, u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s);
        QVERIFY(w.isVisible());
    }

private:
    QByteArray m_path;
    QString m_bin;
    QString m_log;
};

QM_WINDOW_TEST_MAIN(ExportTest)
#include "export_test.moc"
