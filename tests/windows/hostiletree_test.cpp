// Quillmark tests — hostile trees through the main window: a tree 2,000 folders deep (about 2,000
// grid columns, past the longest path the system takes: 4,096 bytes here, 260 characters on
// Windows without "\\?\"), one deeper than the search goes, an export wider than the sheet, and
// folders removed while the window pumps its messages.
#include "TestEnv.h"

#include "search/FolderRule.h"
#include "pgQuillmark.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <cstdlib>
#ifdef Q_OS_WIN
#include <string>
#include <vector>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

namespace {

#ifdef Q_OS_WIN
// A path past MAX_PATH, as the system takes it: absolute, "\\?\" before it.
std::wstring longPath(const QString &path)
{
    return L"\\\\?\\" + QDir::toNativeSeparators(path).toStdWString();
}

// Removes a tree of any depth, deepest first, without recursion.
void removeTree(const QString &root)
{
    std::vector<std::wstring> pending{longPath(root)}, folders;
    while (!pending.empty()) {
        const std::wstring dir = pending.back();
        pending.pop_back();
        folders.push_back(dir);
        WIN32_FIND_DATAW entry;
        const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                pending.push_back(dir + L'\\' + name);
            else
                DeleteFileW((dir + L'\\' + name).c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        RemoveDirectoryW(it->c_str());
}
#endif

// A temp folder removed whatever its depth ("rm -rf" here).
struct DeepDir {
    DeepDir()
    {
#ifdef Q_OS_WIN
        QTemporaryDir dir(qmtest::home().path() + u"/tree-XXXXXX"_s);
        dir.setAutoRemove(false);
        path = qmtest::native(dir.path());
#else
        QByteArray pattern = qmtest::home().path().toLocal8Bit() + "/tree-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = QString::fromLocal8Bit(pattern);
#endif
    }
    ~DeepDir()
    {
        if (path.isEmpty())
            return;
#ifdef Q_OS_WIN
        removeTree(path);
#else
        (void)std::system(("rm -rf -- '" + path.toLocal8Bit() + "'").constData());
#endif
    }
    QString path;
};

// `depth` nested folders "level-NNNN" (10 bytes each) with a file "leaf.txt" in the deepest.
// Empty when made, else what failed.
QString makeDeepChain(const QString &root, int depth)
{
#ifdef Q_OS_WIN
    std::wstring dir = longPath(root);
    for (int level = 1; level <= depth; ++level) {
        dir += u"\\level-%1"_s.arg(level, 4, 10, QLatin1Char('0')).toStdWString();
        if (!CreateDirectoryW(dir.c_str(), nullptr))
            return u"level %1 (%2 characters) could not be made: error %3"_s.arg(level).arg(dir.size()).arg(GetLastError());
    }
    const HANDLE leaf = CreateFileW((dir + L"\\leaf.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (leaf == INVALID_HANDLE_VALUE)
        return u"leaf.txt could not be made: error %1"_s.arg(GetLastError());
    CloseHandle(leaf);
    return {};
#else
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
        return u"a level could not be made"_s;
    const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    if (leaf < 0)
        return u"leaf.txt could not be made"_s;
    ::close(leaf);
    return {};
#endif
}

// Makes the chain, or ends the test: skipped under wine, which keeps each file as one path of
// the host's, and those end at 4,096 bytes (about 360 levels here); failed anywhere else.
#define QM_MAKE_DEEP_CHAIN(root, depth)                                                             \
    do {                                                                                            \
        if (const QString why = makeDeepChain(root, depth); !why.isEmpty()) {                       \
            if (qmtest::underWine())                                                                \
                QSKIP(qPrintable(why + u" (wine cannot hold a path longer than the host's 4,096 bytes)"_s)); \
            QFAIL(qPrintable(why));                                                                 \
        }                                                                                           \
    } while (false)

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
        QM_MAKE_DEEP_CHAIN(tree.path, kDepth);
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
#ifdef Q_OS_WIN
        // A path ends at 32,767 characters there: 50 levels past the limit.
        constexpr int kDepth = qm::kMaxSearchDepth + 50;
#else
        // 25,000 levels: a walk that recursed once per level overflowed the stack near 20,000,
        // and the grid would have held hundreds of millions of cells.
        constexpr int kDepth = 25000;
#endif
        DeepDir tree;
        QM_MAKE_DEEP_CHAIN(tree.path, kDepth);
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
        QM_MAKE_DEEP_CHAIN(tree.path, kDepth);
        qmtest::writeWindowState(tree.path, 630, 551);
        if (const QString why = qmtest::useSheetStandIn(); !why.isEmpty())
            QSKIP(qPrintable(why));

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(w.grid().ColCount(), kDepth + 4);
        QString failure;
        const auto watcher = qmtest::catchMessageBox(failure);
        QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE(qmtest::handOffs().size(), qmtest::handOffArguments({}).size());
        const QString book = qmtest::handOffs().last();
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
        qmtest::writeWindowState(qmtest::native(tree.path()), 630, 551);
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
