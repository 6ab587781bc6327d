// Quillmark — tests of the drive arithmetic: which mounted file system holds a path.
#include "picker/DriveList.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using qm::driveOf;

TEST(DriveList, DriveIsTheLongestMountPointOnComponentBoundaries)
{
    const QStringList mounts{u"/"_s, u"/mnt/a"_s, u"/mnt/a/b"_s, u"/home"_s};
    struct Case {
        QString path, drive;
    } const cases[] = {
        {u"/"_s, u"/"_s},
        {u"/usr/lib"_s, u"/"_s},
        {u"/home"_s, u"/home"_s},
        {u"/home/user/日本語"_s, u"/home"_s},
        {u"/homework"_s, u"/"_s},  // a prefix of text, not of components
        {u"/mnt"_s, u"/"_s},
        {u"/mnt/a"_s, u"/mnt/a"_s},
        {u"/mnt/ab"_s, u"/"_s},
        {u"/mnt/a/b/c"_s, u"/mnt/a/b"_s},
        {u"/mnt/a/bc"_s, u"/mnt/a"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(driveOf(c.path, mounts), c.drive) << c.path.toStdString();
    // The order of the mount points does not matter.
    EXPECT_EQ(driveOf(u"/mnt/a/b/c"_s, {u"/mnt/a/b"_s, u"/mnt/a"_s, u"/"_s}), u"/mnt/a/b"_s);
    EXPECT_EQ(driveOf(u"/x"_s, {u"/mnt"_s}), QString());
    EXPECT_EQ(driveOf(u"relative/path"_s, mounts), QString());
}

TEST(DriveList, RootComesFirstThenTheOthersInOrder)
{
    EXPECT_EQ(qm::orderDrives({u"/mnt/b"_s, u"/"_s, u"/home"_s, u"/mnt/b"_s}),
              (QStringList{u"/"_s, u"/home"_s, u"/mnt/b"_s}));
    EXPECT_EQ(qm::orderDrives({u"/data"_s}), (QStringList{u"/"_s, u"/data"_s}));
    EXPECT_EQ(qm::orderDrives({}), QStringList{u"/"_s});
}

TEST(DriveList, PseudoFileSystemsAreNoDrives)
{
    EXPECT_TRUE(qm::isUsefulDrive(u"/"_s, "ext4"));
    EXPECT_TRUE(qm::isUsefulDrive(u"/"_s, "overlay"));
    EXPECT_TRUE(qm::isUsefulDrive(u"/tmp"_s, "tmpfs"));
    EXPECT_TRUE(qm::isUsefulDrive(u"/media/usb"_s, "vfat"));
    EXPECT_TRUE(qm::isUsefulDrive(u"/devices"_s, "ext4"));  // not below /dev
    EXPECT_FALSE(qm::isUsefulDrive(u"/proc"_s, "proc"));
    EXPECT_FALSE(qm::isUsefulDrive(u"/sys/fs/cgroup"_s, "tmpfs"));
    EXPECT_FALSE(qm::isUsefulDrive(u"/dev/shm"_s, "tmpfs"));
    EXPECT_FALSE(qm::isUsefulDrive(u"/run/user/1000"_s, "tmpfs"));
    EXPECT_FALSE(qm::isUsefulDrive(u"/snap/core/1"_s, "squashfs"));
    EXPECT_FALSE(qm::isUsefulDrive(u"/var/run"_s, "tmpfs"));     // where /run was before
    EXPECT_TRUE(qm::isUsefulDrive(u"/var/runner"_s, "ext4"));
    EXPECT_FALSE(qm::isUsefulDrive(u"/mnt/x"_s, "cgroup2"));
}

TEST(DriveList, MachineDrivesStartAtTheRoot)
{
    const QStringList drives = qm::machineDrives();
    ASSERT_FALSE(drives.isEmpty());
    EXPECT_EQ(drives.first(), u"/"_s);
    EXPECT_EQ(drives.count(u"/"_s), 1);
}

// The drives of a machine whose mounts are known: a child in a mount namespace of its own, rooted
// (chroot) in a tmpfs holding these mounts, reads its own mount table. Among them are those no
// drive may come from: the kernel's file systems, the system's folders, a file bound into place,
// a file system of no size.
TEST(DriveList, MachineDrivesOfAKnownMountTable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a mount namespace and a chroot of its own";
    char pattern[] = "/tmp/qm_drives_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const auto say = [&](const std::string &text, int code) {
            (void)!::write(fds[1], text.data(), text.size());
            ::_exit(code);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            say(std::string("no mount namespace of its own: ") + std::strerror(errno), 2);
        const auto mountAt = [&](const std::string &where, const char *type, const char *source,
                                 unsigned long flags, const char *options) {
            std::error_code ec;
            std::filesystem::create_directories(root + where, ec);
            if (::mount(source, (root + where).c_str(), type, flags, options) != 0)
                say("mount " + where + ": " + std::strerror(errno), 2);
        };
        mountAt("", "tmpfs", "tmpfs", 0, "size=1m");
        for (const char *drive : {"/home", "/mnt/b", "/mnt/a", "/mnt/with space", "/mnt/日本語", "/media/usb",
                                  "/data", "/data",  // the same point twice: one drive
                                  "/dev/shm", "/run/user/0", "/var/run", "/snap/core/1", "/sys/fs/x"})
            mountAt(drive, "tmpfs", "tmpfs", 0, "size=64k");
        mountAt("/nosize", "tmpfs", "tmpfs", 0, "size=0");  // no limit: statvfs gives no blocks
        mountAt("/proc", nullptr, "/proc", MS_BIND, nullptr);  // the mount table is read there
        mountAt("/mnt/kernel", nullptr, "/proc", MS_BIND, nullptr);
        std::ofstream(root + "/mnt/file") << "x";
        std::ofstream(root + "/mnt/bound") << "x";
        mountAt("/mnt/bound", nullptr, (root + "/mnt/file").c_str(), MS_BIND, nullptr);
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
            say(std::string("chroot: ") + std::strerror(errno), 2);
        say(qm::machineDrives().join(u'\n').toStdString(), 0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::rmdir(root.c_str());  // the mounts and what is in them went with the child's namespace
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << said;
    ASSERT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(said, "/\n/data\n/home\n/media/usb\n/mnt/a\n/mnt/b\n/mnt/with space\n/mnt/日本語");
}

// On this machine: the root first and once, and every drive a folder Qt also knows as mounted.
TEST(DriveList, MachineDrivesAreMountedFolders)
{
    QStringList mounted;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        mounted.append(volume.rootPath());
    const QStringList drives = qm::machineDrives();
    for (const QString &drive : drives) {
        EXPECT_TRUE(drive == u"/"_s || mounted.contains(drive)) << drive.toStdString();
        EXPECT_TRUE(QFileInfo(drive).isDir()) << drive.toStdString();
    }
}

// The list holds its folder against the drives as path bytes: a name that is not UTF-8, above or
// below a mount point, keeps the drive it is on (as text both would read "\uFFFD").
TEST(DriveList, DriveIndexComparesPathBytes)
{
    const QByteArrayList mounts{"/", "/mnt/\xff", "/mnt/\xfe"};
    struct Case {
        QByteArray path;
        qsizetype drive;
    } const cases[] = {
        {"/", 0},
        {"/mnt/\xff", 1},
        {"/mnt/\xff/sub/\xfe", 1},
        {"/mnt/\xfe", 2},
        {"/mnt/\xef\xbf\xbd", 0},  // the text U+FFFD names another folder
        {"/mnt/\xff\xfe", 0},
        {"relative", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qm::driveIndex(c.path, mounts), c.drive) << c.path.toStdString();
    EXPECT_EQ(qm::driveIndex("/x", {}), -1);
}
