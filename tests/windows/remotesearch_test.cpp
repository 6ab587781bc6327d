// Quillmark tests — the search on a share where one folder never answers (latencyfs --block, as a
// dead network mount): the window keeps pumping while the search waits, and "終 了" stores the
// state and closes the window although a read is still stuck.
#include "TestEnv.h"

#include "LatencyMount.h"
#include "search/SearchEngine.h"
#include "pgQuillmark.h"

#include <QPushButton>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

class RemoteSearchTest : public QObject {
    Q_OBJECT
private slots:
    void exitEndsASearchStuckOnADeadFolder_data()
    {
        QTest::addColumn<bool>("stamps");
        // With time stamps the root's own read stats the dead folder and never returns.
        QTest::newRow("time stamps") << true;
        QTest::newRow("no time stamps") << false;
    }

    void exitEndsASearchStuckOnADeadFolder()
    {
        QFETCH(bool, stamps);
        if (!QFileInfo::exists(u"/dev/fuse"_s) || QStandardPaths::findExecutable(u"fusermount3"_s).isEmpty())
            QSKIP("no /dev/fuse or fusermount3");
        qmtest::clearStores();
        QTemporaryDir work;
        const QString source = work.path() + u"/source"_s;
        const QString share = work.path() + u"/share"_s;
        QDir().mkpath(source + u"/alive"_s);
        QDir().mkpath(source + u"/dead/inner"_s);
        QDir().mkpath(source + u"/zz"_s);
        QDir().mkpath(share);
        qmtest::writeFile(source + u"/alive/a.txt"_s, "a");
        qmtest::writeFile(source + u"/dead/inner/never.txt"_s, "n");
        qmtest::writeFile(source + u"/zz/z.txt"_s, "z");
        qmtest::writeIni(stamps ? "[Quillmark]\nTmStamp=1\nFldrNam=0\n" : "[Quillmark]\nTmStamp=0\nFldrNam=0\n");
        qmtest::writeWindowState(share, 630, 551);

        qmbench::LatencyMount mount(source.toStdString(), share.toStdString(), {"--block=dead"});
        {
            TfmFolderTree w;
            w.show();
            int ticks = 0;
            QTimer ticker;
            ticker.setInterval(10);
            connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            int ticksAtExit = -1;
            QTimer::singleShot(400, &w, [&] {
                ticksAtExit = ticks;
                QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
            });
            ticker.start();
            QTest::mouseClick(w.BtnSearch, Qt::LeftButton);  // returns when the search has ended

            QVERIFY2(ticksAtExit >= 5, "the window's timers ran while the search waited");
            QVERIFY(qm::StopRequested);
            QVERIFY(!w.isVisible());
            const auto stored = qmtest::storedWindowState();
            QVERIFY(stored);
            QCOMPARE(stored->folder, share);
            const qm::TStringGrid &g = w.grid();
            for (int r = 1; r < g.RowCount(); ++r) {
                for (int c = 0; c < g.ColCount(); ++c)
                    QVERIFY(!g.Cells(c, r).contains(u"never.txt"_s));
            }
            QCOMPARE(g.RowCount(), std::max(2, 1 + qm::FileCount + qm::FolderCount));
        }
        qm::StopRequested = false;
    }
};

QM_WINDOW_TEST_MAIN(RemoteSearchTest)
#include "remotesearch_test.moc"
