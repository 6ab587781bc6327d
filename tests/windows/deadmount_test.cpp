// Quillmark tests — start-up beside a dead network share: a mount whose root never answers
// (latencyfs --block=/, as an unreachable SMB or NFS server) must not hold up the windows.
#include "TestEnv.h"

#include "picker/DriveList.h"
#include "picker/FolderList.h"
#include "settings/Fnc_FldrTree.h"
#include "text/PathText.h"
#include "os/FileError.h"
#include "os/Volumes.h"
#include "pgFmAnimate.h"
#include "pgFmFolderSel.h"
#include "pgFmFtSetting.h"
#include "pgQuillmark.h"

#include <QLineEdit>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef QM_LATENCYFS
#error "QM_LATENCYFS must name the latencyfs program"
#endif

extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// A blocked call cannot be interrupted, so a test that hangs in one ends the whole program.
class Watchdog {
public:
    Watchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock lock(m_mutex);
              if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "FAIL: %s did not finish within %d s\n", what, seconds);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// An empty folder mounted through latencyfs with every operation blocked until unmount; every
// operation that arrives is logged. Unmounted when the object goes. The mount point is never
// looked at: that would block.
class DeadMount {
public:
    DeadMount()
    {
        m_source = m_dir.path() + u"/source"_s;
        m_mountpoint = m_dir.path() + u"/share"_s;
        m_log = m_dir.path() + u"/blocked.log"_s;
        QDir().mkpath(m_source);
        QDir().mkpath(m_mountpoint);
        m_pid = spawn({QM_LATENCYFS, "--block=/", "--log=" + m_log.toStdString(), "--die-with-parent",
                       m_source.toStdString(), m_mountpoint.toStdString()});
        for (int i = 0; i < 400 && m_pid > 0 && !mounted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~DeadMount()
    {
        // latencyfs fails the blocked calls, detaches the mount and ends on SIGTERM.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
        }
        if (mounted()) {
            const pid_t um = spawn({"fusermount3", "-u", "-z", m_mountpoint.toStdString()});
            int status;
            if (um > 0)
                waitpid(um, &status, 0);
        }
    }

    bool mounted() const
    {
        std::ifstream info("/proc/self/mountinfo");
        const std::string needle = ' ' + m_mountpoint.toStdString() + ' ';
        std::string line;
        while (std::getline(info, line)) {
            if (line.find(needle) != std::string::npos && line.find(" - fuse") != std::string::npos)
                return true;
        }
        return false;
    }
    // The operations that reached the mount and block, one "blocked PATH" line each.
    QByteArray blocked() const { return qmtest::readFile(m_log); }
    const QString &mountPoint() const { return m_mountpoint; }

private:
    QTemporaryDir m_dir;
    QString m_source, m_mountpoint, m_log;
    pid_t m_pid = -1;
};

// A thread joined when it goes.
struct JoinedThread {
    std::thread thread;
    ~JoinedThread()
    {
        if (thread.joinable())
            thread.join();
    }
};
}  // namespace

class DeadMountTest : public QObject {
    Q_OBJECT
public:
    explicit DeadMountTest(bool isolated) : m_isolated(isolated) {}

private slots:
    void init()
    {
        qmtest::clearStores();
        if (!m_isolated)
            QSKIP("no mount namespace of its own for the dead share");
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("no /dev/fuse");
    }

    // The four windows made at start, as the program makes them, then the main window shown.
    void startUpLeavesDeadShareAlone()
    {
        DeadMount share;
        QVERIFY2(share.mounted(), "latencyfs did not mount");
        {
            const Watchdog watchdog(60, "start-up beside a dead share");
            qm::TfmFolderTree mainWindow;
            qm::TfmFolderSel picker;
            qm::TfmFtSetting settings;
            qm::TfmAnimate animate;
            mainWindow.show();
            QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
            QCoreApplication::processEvents();
        }
        QCOMPARE(share.blocked(), QByteArray());
    }

    // The fixture blocks what start-up used to do: list the drives, statting every mount root.
    void listingDrivesReachesDeadShare()
    {
        // Gone in reverse order: the unmount fails the blocked call, then the probe ends.
        const Watchdog watchdog(60, "listing the drives beside a dead share");
        JoinedThread probe;
        DeadMount share;
        QVERIFY2(share.mounted(), "latencyfs did not mount");
        probe.thread = std::thread([] { qm::machineDrives(); });
        QTRY_VERIFY_WITH_TIMEOUT(share.blocked().startsWith("blocked /"), 20000);
    }

    // The drive list does not wait for a share that does not answer: it comes back without it,
    // the other drives in it, and a second listing waits on the same stuck look at the share
    // instead of adding another.
    void drivesComeBackWithoutDeadShare()
    {
        DeadMount share;
        QVERIFY2(share.mounted(), "latencyfs did not mount");
        const Watchdog watchdog(60, "listing the drives beside a dead share");
        for (int round = 1; round <= 2; ++round) {
            QStringList roots;
            for (const qm::platform::Volume &v : qm::platform::mountedVolumes())
                roots << QString::fromStdString(v.root.string());
            QVERIFY2(roots.contains(u"/"_s), qPrintable(roots.join(u' ')));
            QVERIFY2(!roots.contains(share.mountPoint()), qPrintable(roots.join(u' ')));
        }
        QTRY_VERIFY_WITH_TIMEOUT(share.blocked().startsWith("blocked /"), 20000);
        QCOMPARE(share.blocked().count("blocked"), 1);
    }

    // The stored folder lies on the share: start-up does not wait for the server but starts at
    // the default folder, and a second start does not add another stuck look.
    void storedFolderOnDeadShareStartsAtDefault()
    {
        DeadMount share;
        QVERIFY2(share.mounted(), "latencyfs did not mount");
        const QString stored = share.mountPoint() + u"/プロジェクト"_s;
        const Watchdog watchdog(60, "start-up with the stored folder on a dead share");
        for (int round = 1; round <= 2; ++round) {
            qmtest::writeWindowState(stored, 630, 551);
            qm::TfmFolderTree mainWindow;
            QCOMPARE(qm::FldrTreeDt.FmPath, qm::defaultFolder());
            QCOMPARE(mainWindow.EdFmData->text(), qm::defaultFolder());
        }
        QTRY_VERIFY_WITH_TIMEOUT(share.blocked().startsWith("blocked /"), 20000);
        QCOMPARE(share.blocked().count("blocked"), 1);
    }

    // The picker's list of a folder on the share fails as "no answer" instead of holding the
    // window; a folder that answers is listed as before.
    void folderListOfDeadShareFails()
    {
        DeadMount share;
        QVERIFY2(share.mounted(), "latencyfs did not mount");
        const Watchdog watchdog(60, "listing a folder of a dead share");
        const QByteArray dead = qm::pathBytes(share.mountPoint() + u"/sub"_s);
        QCOMPARE(qm::lookAtFolder(dead), qm::FolderLook::NoAnswer);
        try {
            qm::subfolderNames(dead);
            QFAIL("no error");
        } catch (const qm::platform::FileError &e) {
            QCOMPARE(e.op(), qm::platform::FileOp::ReadFolder);
            QCOMPARE(e.cause(), int(qm::platform::kNoAnswer));
        }
        QTemporaryDir live;
        QVERIFY(QDir(live.path()).mkpath(u"a/b"_s));
        QCOMPARE(qm::subfolderNames(qm::pathBytes(live.path())), QByteArrayList{"a"});
        QCOMPARE(qm::lookAtFolder(qm::pathBytes(live.path() + u"/a/b"_s)), qm::FolderLook::Folder);
        QCOMPARE(qm::lookAtFolder(qm::pathBytes(live.path() + u"/none"_s)), qm::FolderLook::NotFolder);
    }

private:
    bool m_isolated;
};

int main(int argc, char *argv[])
{
    // The dead share is mounted in a mount namespace of this test alone, made before any thread
    // starts: other programs that list the drives (tests running beside this one) neither see it
    // nor hang on it, and their calls do not show up in its log.
    const bool isolated = unshare(CLONE_NEWNS) == 0
                          && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    qmtest::prepareEnvironment();
    QApplication app(argc, argv);
    qmtest::applicationReady();
    DeadMountTest test(isolated);
    return QTest::qExec(&test, argc, argv);
}
#include "deadmount_test.moc"
