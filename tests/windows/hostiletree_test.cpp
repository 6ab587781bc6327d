// Quillmark tests — hostile trees through the main window: a tree 2,000 folders deep (about 2,000
// grid columns, past the longest path the system takes), one deeper than the search goes, an
// export wider than the sheet, and folders removed while the window pumps its messages.
#include "TestEnv.h"

#include "FolderRule.h"
#include "pgQuillmark.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

namespace {

// A temp folder removed with "rm -rf", which copes with any depth.
struct DeepDir {
    DeepDir()
    {
        QByteArray pattern = qmtest::home().path().toLocal8Bit() + "/tree-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = QString::fromLocal8Bit(pattern);
    }
    ~DeepDir()
    {
        if (!path.isEmpty())
            (void)std::system(("rm -rf -- '" + path.toLocal8Bit() + "'").constData());
    }
    QString path;
};

// `depth` nested folders "level-NNNN" (10 bytes each) with a file "leaf.txt" in the deepest.
bool makeDeepChain(const QString &root, int depth)
{
    int fd = ::open(root.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; fd >= 0 && level <= depth; ++level) {
        const QByteArray name = "level-" + QByteArray::number(level).rightJustified(4, '0');
        const int next = ::mkdirat(fd, name.constData(), 0755) == 0
                             ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    if (leaf < 0)
        return false;
    ::close(leaf);
    return true;
}

}  // namespace

class HostileTreeTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        qmtest::clearStores();
        qm::StopRequested = false;
    }
    void cleanup() { qmtest::restoreSheetProgram(); }

    void twoThousandLevelsFillTheView()
    {
        constexpr int kDepth = 2000;
        DeepDir tree;
        QVERIFY(makeDeepChain(tree.path, kDepth));
        qmtest::writeWindowState(tree.path, 630, 551);

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(qm::FolderCount, kDepth);
        QCOMPARE(qm::FileCount, 1);
        QCOMPARE(w.STxFldrCnt->text(), QString::number(kDepth));
        QCOMPARE(w.STxFileCnt->text(), u"1"_s);
        // What the view shows: one row per counted entry, one column per grid column but " No.".
        const QAbstractItemModel *model = w.StGFldrName->model();
        QCOMPARE(model->rowCount(), qm::FileCount + qm::FolderCount);
        QCOMPARE(model->columnCount(), kDepth + 3);
        QCOMPARE(model->headerData(kDepth + 2, Qt::Horizontal).toString(), u"Tree %1"_s.arg(kDepth + 3));
        QCOMPARE(model->index(kDepth, kDepth).data().toString(), u"leaf.txt"_s);
        QCOMPARE(model->index(kDepth, kDepth - 1).data().toString(), u"* level-2000 *"_s);
        w.StGFldrName->scrollTo(model->index(kDepth, kDepth + 2));
        QTest::qWait(20);
        QVERIFY(w.BtnXlsCnv->isEnabled());
        w.close();
    }

    void deeperThanTheLimitIsListedToTheLimitAndSaidSo()
    {
        // 25,000 levels: a walk that recursed once per level overflowed the stack near 20,000,
        // and the grid would have held hundreds of millions of cells.
        constexpr int kDepth = 25000;
        DeepDir tree;
        QVERIFY(makeDeepChain(tree.path, kDepth));
        qmtest::writeWindowState(tree.path, 630, 551);

        TfmFolderTree w;
        w.show();
        QString shown;
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(qm::FolderCount, qm::kMaxSearchDepth);
        QCOMPARE(qm::FileCount, 0);
        QVERIFY(w.grid().ColCount() <= qm::kMaxSearchDepth + 3);
        QCOMPARE(w.grid().Cells(qm::kMaxSearchDepth, qm::kMaxSearchDepth),
                 u"* level-%1 *"_s.arg(qm::kMaxSearchDepth));
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY2(shown.contains(QString::number(qm::kMaxSearchDepth)), qPrintable(shown));
        QVERIFY(w.BtnXlsCnv->isEnabled());
        w.close();
    }

    void exportStopsAtTheLastSheetColumn()
    {
        // 300 levels: more grid columns than the sheet's 256 (A to IV).
        constexpr int kDepth = 300;
        DeepDir tree;
        QVERIFY(makeDeepChain(tree.path, kDepth));
        qmtest::writeWindowState(tree.path, 630, 551);
        QCOMPARE(qmtest::useSheetStandIn(), QString());

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(w.grid().ColCount(), kDepth + 4);
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
        QTRY_COMPARE(qmtest::handOffs().size(), 2);
        const QString book = qmtest::handOffs().value(1);
        const QByteArray sheet = qmtest::workbookPart(book);
        QVERIFY2(sheet.contains("r=\"IV1\""), sheet.left(300).constData());
        QVERIFY(!sheet.contains("r=\"IW"));
        // Columns 1 to 255 go as text; column 256 has no kind in the table, so it shows "????".
        QVERIFY(sheet.contains("level-0255"));
        QVERIFY(sheet.contains("Tree 256"));
        QVERIFY(!sheet.contains("level-0256"));
        QVERIFY(!sheet.contains("Tree 257"));
        QFile::remove(book);
        w.close();
    }

    void foldersRemovedWhileTheWindowPumps()
    {
        // Thirty folders with a file each; every pump removes one folder not yet reached. Which
        // ones go depends on the disk's order; whatever is shown must be counted and whole.
        QTemporaryDir tree;
        for (int i = 0; i < 30; ++i)
            qmtest::writeFile(tree.path() + u"/d%1/f%1.txt"_s.arg(i), "x");
        qmtest::writeWindowState(tree.path(), 630, 551);
        TfmFolderTree w;
        w.show();
        int next = 29;
        QTimer remover;
        connect(&remover, &QTimer::timeout, [&] {
            if (next >= 0)
                QDir(tree.path() + u"/d%1"_s.arg(next--)).removeRecursively();
        });
        remover.start(0);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        remover.stop();
        QCOMPARE(w.StGFldrName->model()->rowCount(), qm::FileCount + qm::FolderCount);
        QCOMPARE(w.STxFileCnt->text(), QString::number(qm::FileCount));
        QCOMPARE(w.STxFldrCnt->text(), QString::number(qm::FolderCount));
        QCOMPARE(qm::FolderCount, 30);  // every folder was in the root's listing
        // Each file row sits right under its own folder's row.
        for (int r = 1; r < w.grid().RowCount(); ++r) {
            const QString file = w.grid().Cells(2, r);
            if (file.endsWith(u".txt"_s))
                QCOMPARE(w.grid().Cells(1, r), u"* d%1 *"_s.arg(file.mid(1).section(u'.', 0, 0)));
        }
        QVERIFY(w.BtnXlsCnv->isEnabled());
        w.close();
    }
};

QM_WINDOW_TEST_MAIN(HostileTreeTest)
#include "hostiletree_test.moc"
