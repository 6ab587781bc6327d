// Quillmark tests — the settings file and the window-state store under real write faults: a
// read-only file or folder, a full file system, a file replaced by a folder, 10 MB lines. After
// each the error shows where the user acts, the old file is kept byte for byte and a new main
// window starts from the last state that was written. A read-only program folder sends the
// settings to the user's own file.
#include "TestEnv.h"

#include "FormUtils.h"
#include "pgFmFtSetting.h"
#include "pgQuillmark.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;
using qm::TfmFtSetting;

namespace {

// Mounts made by this program live in a mount namespace of its own and vanish with it. Entered
// before any thread starts; empty when that is possible, else why not.
QString &noMountsReason()
{
    static QString reason = u"not tried"_s;
    return reason;
}

void enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        noMountsReason() = u"cannot make a private mount namespace: "_s + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        noMountsReason() = u"cannot make mounts private: "_s + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    noMountsReason().clear();
}

// One fault on a path, undone when it goes out of scope.
class Fault {
public:
    enum Kind { ReadOnlyFolder, ReadOnlyFile, FullFileSystem, FolderInstead };

    // Applies the fault; `writeOld` then puts the old file in place where the fault needs it
    // written afterwards (a fresh file system hides what was there). Empty on success, else why
    // the fault cannot be made here.
    QString apply(Kind kind, const QString &file, const std::function<void()> &writeOld)
    {
        const QByteArray folder = QFileInfo(file).path().toLocal8Bit();
        const QByteArray target = file.toLocal8Bit();
        QDir().mkpath(QString::fromLocal8Bit(folder));
        switch (kind) {
        case FolderInstead:
            QDir().mkpath(file);
            return {};
        case ReadOnlyFolder:
        case ReadOnlyFile: {
            writeOld();
            const QByteArray &path = kind == ReadOnlyFolder ? folder : target;
            if (!noMountsReason().isEmpty()) {
                // Without mounts, mode bits do it for a user other than root.
                if (::geteuid() == 0)
                    return noMountsReason() + u" (and running as root: mode bits do not stop root)"_s;
                struct stat st {};
                if (::stat(path.constData(), &st) != 0 || ::chmod(path.constData(), st.st_mode & 0555) != 0)
                    return u"chmod: "_s + QString::fromLocal8Bit(std::strerror(errno));
                m_chmodded = path;
                m_oldMode = st.st_mode & 07777;
                return {};
            }
            if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
                return u"bind mount: "_s + QString::fromLocal8Bit(std::strerror(errno));
            m_mounted = path;
            if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr) != 0)
                return u"read-only remount: "_s + QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
        case FullFileSystem:
            if (noMountsReason().isEmpty() &&
                ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=8k,mode=0700") == 0) {
                m_mounted = folder;
                writeOld();  // fills the two pages of the file system
                return {};
            }
            // No file system of our own: a file size limit fails the write the same way.
            writeOld();
            ::getrlimit(RLIMIT_FSIZE, &m_oldLimit);
            m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = m_oldLimit;
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            m_limited = true;
            return {};
        }
        return u"unknown fault"_s;
    }
    ~Fault()
    {
        if (!m_mounted.isEmpty())
            ::umount2(m_mounted.constData(), MNT_DETACH);
        if (!m_chmodded.isEmpty())
            ::chmod(m_chmodded.constData(), m_oldMode);
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
            std::signal(SIGXFSZ, m_oldHandler);
        }
    }

private:
    QByteArray m_mounted;
    QByteArray m_chmodded;
    mode_t m_oldMode = 0;
    bool m_limited = false;
    rlimit m_oldLimit{};
    void (*m_oldHandler)(int) = nullptr;
};

// Runs `action` on the next modal window other than `except` once it is open.
[[nodiscard]] std::unique_ptr<QTimer> whenOtherModal(QWidget *except, std::function<void(QWidget *)> action)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, except, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != except) {
            raw->stop();
            action(modal);
        }
    });
    timer->start();
    return timer;
}

QString messageText(QWidget *box)
{
    const auto *label = box->findChild<QLabel *>(u"qt_msgbox_label"_s);
    return label ? label->text() : QString();
}

// "設 定" on the main window, the dialog's controls set by `fill`, then "登 録" and, if the dialog
// is still open then, "ｷｬﾝｾﾙ". What the save showed, whether the dialog stayed open, and SetEntry.
struct DialogSave {
    QString shown;
    bool stayedOpen = false;
    bool saved = true;
};
DialogSave saveInDialog(TfmFolderTree &w, const std::function<void(TfmFtSetting &)> &fill)
{
    DialogSave result;
    const auto dialogWatch = qmtest::whenModal([&](QWidget *modal) {
        auto *d = qobject_cast<TfmFtSetting *>(modal);
        QVERIFY(d);
        fill(*d);
        const auto boxWatch = whenOtherModal(d, [&](QWidget *box) {
            result.shown = messageText(box);
            box->close();
        });
        QTest::mouseClick(d->BtnEntry, Qt::LeftButton);
        result.stayedOpen = d->isVisible();
        result.saved = d->SetEntry;
        if (d->isVisible())
            QTest::mouseClick(d->BtnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(w.BtnSetting, Qt::LeftButton);
    return result;
}

QStringList extensionList(const TfmFolderTree &w)
{
    QStringList list;
    for (int i = 0; i < w.CkLbExtend->count(); ++i)
        list << w.CkLbExtend->item(i)->text();
    return list;
}

// Entries of the folder other than `keep`: temporary files left behind show up here.
QStringList othersIn(const QString &folder, const QString &keep)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(keep);
    return names;
}

QByteArray registryText(const QString &folder, int height, int width, const QByteArray &extra = {})
{
    return "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n\"FolderNam\"=\"" +
           folder.toUtf8() + "\"\n\"Height\"=dword:" + QByteArray::number(height, 16).rightJustified(8, '0') +
           "\n\"Width\"=dword:" + QByteArray::number(width, 16).rightJustified(8, '0') + "\n" + extra;
}

// The program's folder made read-only, as for an installed program, with `beside` as the
// settings file in it. Empty on success, else why that cannot be done here.
QString installProgram(Fault &programFolder, const QByteArray &beside)
{
    return programFolder.apply(Fault::ReadOnlyFolder, qmtest::iniPath(), [&] { qmtest::writeIni(beside); });
}

}  // namespace

class StoreFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        qmtest::clearStores();
        qm::FldrTreeDt = {};
        qm::StopRequested = false;
    }

    // Each fault on the settings file beside the executable, and on the user's own file that
    // takes the saves when the program's folder is read-only; that folder's file then stays as is.
    void failedSettingsSave_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("perUser");
        for (const bool perUser : {false, true}) {
            const char *where = perUser ? "user's file, " : "";
            // A read-only program folder alone sends the saves to the user's file (below).
            if (perUser)
                QTest::addRow("%ssettings folder read-only", where) << int(Fault::ReadOnlyFolder) << perUser;
            QTest::addRow("%ssettings file read-only", where) << int(Fault::ReadOnlyFile) << perUser;
            QTest::addRow("%sfull file system", where) << int(Fault::FullFileSystem) << perUser;
            QTest::addRow("%ssettings file is a folder", where) << int(Fault::FolderInstead) << perUser;
        }
    }
    void failedSettingsSave()
    {
        QFETCH(int, kind);
        QFETCH(bool, perUser);
        // Over 4096 bytes, so that with the file system's other page it fills an 8 KB one.
        const QByteArray old = "[Quillmark]\nFldrStr=#\nExtend=DLL,EXE\nTmStamp=0\nFldrNam=0\n; " +
                               QByteArray(5000, 'p') + "\n";
        const QByteArray beside = "[Quillmark]\nExtend=BESIDE\n";
        const QString file = perUser ? qmtest::userIniPath() : qmtest::iniPath();
        Fault programFolder;
        if (const QString why = perUser ? installProgram(programFolder, beside) : QString(); !why.isEmpty())
            QSKIP(qPrintable(why));
        Fault fault;
        const QString why = fault.apply(Fault::Kind(kind), file, [&] { qmtest::writeFile(file, old); });
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        const bool folderInstead = kind == Fault::FolderInstead;
        const QStringList lastGood = folderInstead ? QStringList{u"*.*"_s} : QStringList{u"DLL"_s, u"EXE"_s};

        TfmFolderTree w;
        w.show();
        QCOMPARE(extensionList(w), lastGood);

        const auto [shown, stayedOpen, saved] = saveInDialog(w, [](TfmFtSetting &d) {
            d.EdFldrStr->setText(u"NEW"_s);
            d.CkBxAllSel->setChecked(true);
        });

        QVERIFY2(shown.contains(file), qPrintable(shown));
        QVERIFY2(shown.contains(u"」に"_s) && shown.contains(u"原因："_s), qPrintable(shown));  // in Japanese
        QVERIFY(stayedOpen);
        QVERIFY(!saved);
        QCOMPARE(extensionList(w), lastGood);  // not reloaded

        if (folderInstead) {
            QVERIFY(QFileInfo(file).isDir());
        } else {
            QCOMPARE(qmtest::readFile(file), old);
        }
        QCOMPARE(othersIn(QFileInfo(file).path(), u"Quillmark.ini"_s), QStringList());
        if (perUser) {
            QCOMPARE(qmtest::readFile(qmtest::iniPath()), beside);
            QCOMPARE(othersIn(qmtest::programDir(), u"Quillmark.ini"_s), QStringList());
        }

        // A new main window, as at the next start, has what was last written.
        TfmFolderTree again;
        QCOMPARE(extensionList(again), lastGood);
        QCOMPARE(qm::IniFlData.FldrStr, folderInstead ? u"*"_s : u"#"_s);
        QCOMPARE(qm::IniFlData.TmStamp, folderInstead);
        QCOMPARE(again.grid().ColCount(), folderInstead ? 5 : 3);
        if (folderInstead)
            QDir(file).removeRecursively();
    }

    // An installed program: its folder is read-only, its settings file beside it holds what the
    // installer put there. The user's saves go to the user's own file, which is read from then on.
    void readOnlyProgramFolder()
    {
        const QByteArray beside = "; installed\n[Quillmark]\nFldrStr=#\nExtend=dll,EXE\nTmStamp=0\nFldrNam=1\n";
        Fault programFolder;
        if (const QString why = installProgram(programFolder, beside); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(QDir(QFileInfo(qmtest::userIniPath()).path()).removeRecursively());  // made by the save

        TfmFolderTree w;
        w.show();
        QCOMPARE(extensionList(w), (QStringList{u"dll"_s, u"EXE"_s}));
        bool saved = false;
        QString shown;
        const auto dialogWatch = qmtest::whenModal([&](QWidget *modal) {
            auto *d = qobject_cast<TfmFtSetting *>(modal);
            QVERIFY(d);
            // The dialog shows the file beside the executable.
            QCOMPARE(d->EdFldrStr->text(), u"#"_s);
            QVERIFY(!d->CkBxAllSel->isChecked());
            QCOMPARE(d->extCell(1), u"dll"_s);
            QCOMPARE(d->extCell(2), u"EXE"_s);
            QVERIFY(!d->CkBxTmStamp->isChecked());
            QVERIFY(d->CkBxFldrNam->isChecked());
            d->EdFldrStr->setText(u"<>"_s);
            d->StGExtend->item(2, 0)->setText(u"csv"_s);
            d->CkBxTmStamp->setChecked(true);
            const auto boxWatch = whenOtherModal(d, [&](QWidget *box) {
                shown = messageText(box);
                box->close();
            });
            QTest::mouseClick(d->BtnEntry, Qt::LeftButton);
            saved = d->SetEntry;
            if (d->isVisible())
                QTest::mouseClick(d->BtnCancel, Qt::LeftButton);
        });
        QTest::mouseClick(w.BtnSetting, Qt::LeftButton);
        QCOMPARE(shown, QString());
        QVERIFY(saved);
        QCOMPARE(extensionList(w), (QStringList{u"DLL"_s, u"EXE"_s, u"CSV"_s}));
        QCOMPARE(qmtest::readFile(qmtest::userIniPath()),
                 QByteArray("[Quillmark]\nFldrStr=<>\nExtend=DLL,EXE,CSV\nTmStamp=1\nFldrNam=1\n"));
        QCOMPARE(qmtest::readFile(qmtest::iniPath()), beside);
        QCOMPARE(othersIn(qmtest::programDir(), u"Quillmark.ini"_s), QStringList());

        // The next start reads the user's file; a second save keeps its other lines.
        qmtest::writeFile(qmtest::userIniPath(), "; mine\r\n[Quillmark]\r\nExtend=TXT\r\nFldrNam=0\r\n");
        TfmFolderTree again;
        QCOMPARE(extensionList(again), QStringList{u"TXT"_s});
        QCOMPARE(qm::IniFlData.FldrStr, u"*"_s);  // missing there, so the default, not "#"
        QCOMPARE(qm::IniFlData.FldrNam, false);
        qm::WriteIniFlData({u"!"_s, u"TXT"_s, false, false});
        QCOMPARE(qmtest::readFile(qmtest::userIniPath()),
                 QByteArray("; mine\r\n[Quillmark]\r\nExtend=TXT\r\nFldrNam=0\r\nFldrStr=!\r\nTmStamp=0\r\n"));
        QCOMPARE(qmtest::readFile(qmtest::iniPath()), beside);
    }

    // A user's file that is not a settings file at all reads as the defaults, like a broken
    // file beside the executable, and a save adds the section and keeps the bytes that were there.
    void brokenUserFile()
    {
        const QByteArray beside = "[Quillmark]\nExtend=DLL\n";
        Fault programFolder;
        if (const QString why = installProgram(programFolder, beside); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QByteArray junk = "\xEF\xBB\xBF\x01\xFF\xFE junk =\n[Quillmark\nExtend";
        qmtest::writeFile(qmtest::userIniPath(), junk);

        TfmFolderTree w;
        w.show();
        QCOMPARE(extensionList(w), QStringList{u"*.*"_s});
        QCOMPARE(qm::IniFlData.FldrStr, u"*"_s);
        const auto dialogWatch = qmtest::whenModal([](QWidget *modal) {
            auto *d = qobject_cast<TfmFtSetting *>(modal);
            QVERIFY(d);
            QVERIFY(d->CkBxAllSel->isChecked());
            QTest::mouseClick(d->BtnEntry, Qt::LeftButton);
            QVERIFY(d->SetEntry);
        });
        QTest::mouseClick(w.BtnSetting, Qt::LeftButton);
        const QByteArray now = qmtest::readFile(qmtest::userIniPath());
        QVERIFY2(now.startsWith(junk + "\n"), now.constData());
        QVERIFY2(now.endsWith("\n[Quillmark]\nFldrStr=*\nExtend=*.*\nTmStamp=1\nFldrNam=1\n"), now.constData());
        QCOMPARE(qmtest::readFile(qmtest::iniPath()), beside);
    }

    // The first save into the user's own file, on a disk that fills up before the four keys are
    // in: the file stays absent, so the administrator's file beside the program still counts.
    // The marker alone fits (3,000 bytes); with the extensions (6,000 more) the save does not.
    void firstUserSaveOnAFullDisk()
    {
        const QByteArray beside = "[Quillmark]\nExtend=BESIDE\n";
        Fault programFolder;
        if (const QString why = installProgram(programFolder, beside); !why.isEmpty())
            QSKIP(qPrintable(why));
        Fault fault;
        if (const QString why = fault.apply(Fault::FullFileSystem, qmtest::userIniPath(), [] {}); !why.isEmpty())
            QSKIP(qPrintable(why));

        TfmFolderTree w;
        w.show();
        const auto [shown, stayedOpen, saved] = saveInDialog(w, [](TfmFtSetting &d) {
            d.EdFldrStr->setText(QString(1000, u'あ'));
            for (int r = 0; r < TfmFtSetting::kExtRows; ++r)
                d.StGExtend->item(r, 0)->setText(QString(100, u'Ｅ'));
        });

        QVERIFY2(shown.contains(qmtest::userIniPath()), qPrintable(shown));
        QVERIFY(stayedOpen);
        QVERIFY(!saved);
        QVERIFY(!QFileInfo::exists(qmtest::userIniPath()));
        QCOMPARE(othersIn(QFileInfo(qmtest::userIniPath()).path(), u"Quillmark.ini"_s), QStringList());
        TfmFolderTree again;
        QCOMPARE(extensionList(again), QStringList{u"BESIDE"_s});
    }

    // Without /proc the program cannot find its own folder. That folder counts as one the user
    // may not write: the save goes to the user's own file, not to the current folder.
    void unknownProgramFolder()
    {
        if (!noMountsReason().isEmpty())
            QSKIP(qPrintable(noMountsReason()));
        QTemporaryDir current;
        struct Restore {
            QString folder = QDir::currentPath();
            bool procHidden = false;
            ~Restore()
            {
                if (procHidden)
                    ::umount2("/proc", MNT_DETACH);
                QDir::setCurrent(folder);
                qm::setIniDirectory(qmtest::programDir());
            }
        } restore;
        QVERIFY(QDir::setCurrent(current.path()));
        qm::setIniDirectory(QString());  // the executable's folder
        if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
            QSKIP(qPrintable(u"cannot hide /proc: "_s + QString::fromLocal8Bit(std::strerror(errno))));
        restore.procHidden = true;

        TfmFtSetting d;
        d.show();
        d.EdFldrStr->setText(u"U"_s);
        QString shown;
        const auto watcher = qmtest::catchMessageBox(shown);
        QTest::mouseClick(d.BtnEntry, Qt::LeftButton);
        QCOMPARE(shown, QString());
        QVERIFY(d.SetEntry);
        QVERIFY(!QFileInfo::exists(current.path() + u"/Quillmark.ini"_s));
        QVERIFY2(qmtest::readFile(qmtest::userIniPath()).contains("\nFldrStr=U\n"),
                 qmtest::readFile(qmtest::userIniPath()).constData());
    }

    void failedExitSave_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("store folder read-only") << int(Fault::ReadOnlyFolder);
        QTest::newRow("store file read-only") << int(Fault::ReadOnlyFile);
        QTest::newRow("full file system") << int(Fault::FullFileSystem);
    }
    void failedExitSave()
    {
        QFETCH(int, kind);
        QTemporaryDir tree;
        qmtest::writeFile(tree.path() + u"/a.txt"_s, "a");
        const QByteArray old = registryText(tree.path(), 600, 560, "; " + QByteArray(5000, 'p') + "\n");
        Fault fault;
        const QString why = fault.apply(Fault::Kind(kind), qmtest::registryPath(),
                                        [&] { qmtest::writeFile(qmtest::registryPath(), old); });
        if (!why.isEmpty())
            QSKIP(qPrintable(why));

        TfmFolderTree w;
        w.show();
        QCOMPARE(qm::FldrTreeDt.FmPath, tree.path());
        qm::setOuterRect(&w, {10, 10, 700, 500});
        QString shown;
        const auto watcher = qmtest::whenModal([&shown](QWidget *box) {
            shown = messageText(box);
            box->close();
        });
        QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
        QVERIFY2(shown.contains(u"registry.reg"_s), qPrintable(shown));
        QVERIFY2(shown.contains(u"」に"_s) && shown.contains(u"原因："_s), qPrintable(shown));  // in Japanese
        QVERIFY(w.isVisible());
        QVERIFY(!qm::StopRequested);

        // The window still works: a search runs and lists the folder.
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(qm::FileCount, 1);
        QCOMPARE(w.grid().Cells(1, 1), u"a.txt"_s);
        QVERIFY(w.BtnXlsCnv->isEnabled());

        QCOMPARE(qmtest::readFile(qmtest::registryPath()), old);
        QCOMPARE(othersIn(QFileInfo(qmtest::registryPath()).path(), u"registry.reg"_s), QStringList());

        TfmFolderTree again;
        QCOMPARE(qm::FldrTreeDt.FmPath, tree.path());
        const qm::WinRect outer = qm::outerRect(&again);
        QCOMPARE(QSize(outer.width, outer.height), QSize(560, 600));
        w.close();
    }

    void exportToAFullFileSystem()
    {
        QTemporaryDir tree;
        qmtest::writeFile(tree.path() + u"/a.txt"_s, "a");
        qmtest::writeWindowState(tree.path(), 630, 551);
        const QString cache = qmtest::workbookDir();
        QCOMPARE(qmtest::useSheetStandIn(), QString());

        TfmFolderTree w;
        w.show();
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QString shown;
        {
            Fault fault;
            const QString why = fault.apply(Fault::FullFileSystem, cache + u"/filler"_s, [&] {
                qmtest::writeFile(cache + u"/filler"_s, QByteArray(5000, 'f'));
            });
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            const auto watcher = qmtest::whenModal([&shown](QWidget *box) {
                shown = messageText(box);
                box->close();
            });
            QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
            // Nothing half-written is left, and nothing was handed over.
            QCOMPARE(othersIn(cache, u"filler"_s), QStringList());
        }
        qmtest::restoreSheetProgram();
        QCOMPARE(shown, QString::fromUtf16(qm::kExportFailedMessage));
        QVERIFY(w.isVisible());
        QVERIFY(w.BtnXlsCnv->isEnabled());
        QVERIFY(qmtest::handOffs().isEmpty());
        w.close();
    }

    void registryWithTenMegabyteLines()
    {
        QTemporaryDir tree;
        const QString folder = QFileInfo(qmtest::registryPath()).path();
        // Another program's 10 MB value beside ours: read past, kept byte for byte.
        const QByteArray bigLine = "\"Big\"=\"" + QByteArray(10 << 20, 'x') + "\"";
        qmtest::writeFile(qmtest::registryPath(),
                          registryText(tree.path(), 600, 560,
                                       "\n[HKEY_CURRENT_USER\\Software\\Other]\n" + bigLine + "\n"));
        {
            TfmFolderTree w;
            w.show();
            QCOMPARE(qm::FldrTreeDt.FmPath, tree.path());
            qm::setOuterRect(&w, {10, 10, 700, 500});
            QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
            QVERIFY(!w.isVisible());
        }
        QByteArray now = qmtest::readFile(qmtest::registryPath());
        QVERIFY(now.contains("\n" + bigLine + "\n"));
        QVERIFY(now.contains("\"Width\"=dword:000002bc"));

        // Our own folder value 10 MB long: no folder has such a name, so the window starts on
        // the default folder with the stored size, and the exit replaces the line.
        qmtest::writeFile(qmtest::registryPath(), registryText(QString(10 << 20, u'x'), 600, 560));
        {
            TfmFolderTree w;
            w.show();
            QCOMPARE(qm::FldrTreeDt.FmPath, qm::defaultFolder());
            QCOMPARE(w.EdFmData->text(), qm::defaultFolder());
            const qm::WinRect outer = qm::outerRect(&w);
            QCOMPARE(QSize(outer.width, outer.height), QSize(560, 600));
            QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
            QVERIFY(!w.isVisible());
        }
        now = qmtest::readFile(qmtest::registryPath());
        QVERIFY(now.size() < 1000);
        QVERIFY(now.contains("\"FolderNam\"=\"/\""));

        // A 10 MB line the file format does not allow: the store reads as empty, the window
        // starts as on a first start, and the exit keeps the broken file aside untouched.
        const QByteArray junk = "Windows Registry Editor Version 5.00\n\n" + QByteArray(10 << 20, '"') + "\n";
        qmtest::writeFile(qmtest::registryPath(), junk);
        qm::FldrTreeDt = {};
        {
            TfmFolderTree w;
            w.show();
            QCOMPARE(qm::FldrTreeDt.FmPath, qm::defaultFolder());
            QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
            QVERIFY(!w.isVisible());
        }
        QCOMPARE(qmtest::readFile(qmtest::registryPath() + u".bad"_s), junk);
        now = qmtest::readFile(qmtest::registryPath());
        QVERIFY2(now.startsWith("Windows Registry Editor Version 5.00\n"), now.left(200).constData());
        QVERIFY(now.contains("\"FolderNam\"=\"/\""));
        QFile::remove(qmtest::registryPath() + u".bad"_s);
        QCOMPARE(othersIn(folder, u"registry.reg"_s), QStringList());
    }
};

int main(int argc, char *argv[])
{
    enterPrivateMountNamespace();  // before any thread exists
    qmtest::prepareEnvironment();
    QApplication app(argc, argv);
    qmtest::applicationReady();
    StoreFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "storefaults_test.moc"
