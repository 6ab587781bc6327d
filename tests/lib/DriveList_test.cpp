// Quillmark — tests of the drive arithmetic: which mounted file system holds a path.
#include "picker/DriveList.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStorageInfo>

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

// The drive list reads the mount table itself; on this machine it names the same drives as Qt's
// own list of mounted volumes under the same rules, which the picker used before.
TEST(DriveList, MachineDrivesAreTheReadyMountsQtLists)
{
    QStringList expected;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (volume.isValid() && volume.isReady() && qm::isUsefulDrive(root, volume.fileSystemType())
            && QFileInfo(root).isDir())
            expected.append(root);
    }
    EXPECT_EQ(qm::machineDrives(), qm::orderDrives(expected));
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
