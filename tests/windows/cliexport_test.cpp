// Quillmark tests — quillmark-export writes the sheet the window's Excel button hands over, cell
// for cell, with the same font and column widths, for the same tree and settings.
#include "TestEnv.h"

#include "pgQuillmark.h"

#include <QProcess>
#include <QPushButton>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

class CliExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Beside the settings file, so that the command reads the window's settings.
        QFile::remove(m_program);
        QVERIFY(QFile::copy(QStringLiteral(QM_EXPORT_PROGRAM), m_program));
    }
    void cleanup()
    {
        qmtest::restoreSheetProgram();
        qmtest::clearStores();
    }

    void sameSheetAsTheWindow_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("bulk");         // more files, in thousands of rows
        QTest::addColumn<QString>("bulkIn");   // the folder that holds them
        QTest::newRow("times and ancestors") << QByteArray("FldrStr=*\nExtend=*.*\nTmStamp=1\nFldrNam=1\n") << 0
                                             << QString();
        QTest::newRow("names only, one extension")
            << QByteArray("FldrStr=■\nExtend=TXT,csv\nTmStamp=0\nFldrNam=0\n") << 0 << QString();
        // The command hands rows to the workbook in bands and writes them ahead; deeper columns
        // appear after the first band, so that writing ahead starts again.
        QTest::newRow("columns added after thousands of rows")
            << QByteArray("FldrStr=*\nExtend=*.*\nTmStamp=1\nFldrNam=1\n") << 5000 << QString();
        // Every column is there before the first band: what was written ahead is kept.
        QTest::newRow("thousands of rows in the deepest folder")
            << QByteArray("FldrStr=*\nExtend=*.*\nTmStamp=1\nFldrNam=1\n") << 9000 << u"フォルダー/深い"_s;
    }
    void sameSheetAsTheWindow()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, bulk);
        QFETCH(QString, bulkIn);
        QTemporaryDir tree;
        for (const QString &name : {u"a.txt"_s, u"=b.csv"_s, u"c.dll"_s, u"フォルダー/d.txt"_s,
                                    u"フォルダー/深い/e.txt"_s, u"空/x.bin"_s})
            qmtest::writeFile(tree.path() + u'/' + name, QByteArray(12, 'x'));
        for (int i = 0; i < bulk; ++i)
            QFile(tree.path() + u'/' + bulkIn + u"/bulk%1.txt"_s.arg(i)).open(QIODevice::WriteOnly);
        qmtest::writeIni("[Quillmark]\n" + ini);
        qmtest::writeWindowState(tree.path(), 630, 551);
        QCOMPARE(qmtest::useSheetStandIn(), QString());

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
        QTRY_COMPARE(qmtest::handOffs().size(), 2);
        const QString windowBook = qmtest::handOffs().value(1);

        const QString cliBook = qmtest::home().path() + u"/cli.xlsx"_s;
        QProcess cli;
        cli.start(m_program, {tree.path(), u"-o"_s, cliBook, u"--quiet"_s});
        QVERIFY(cli.waitForFinished());
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

        for (const QString &part : {u"xl/worksheets/sheet1.xml"_s, u"xl/styles.xml"_s}) {
            const QByteArray fromWindow = qmtest::workbookPart(windowBook, part);
            QVERIFY(fromWindow.contains("Tree 1"_ba) || part.endsWith(u"styles.xml"_s));
            QCOMPARE(qmtest::workbookPart(cliBook, part), fromWindow);
        }
    }

private:
    const QString m_program = qmtest::programDir() + u"/quillmark-export"_s;
};

QM_WINDOW_TEST_MAIN(CliExportTest)
#include "cliexport_test.moc"
