// Quillmark — the mounted file systems as drives.
#include "Drives.h"

#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm {

bool isInFolder(const QString &path, const QString &folder)
{
    if (folder == u"/"_s)
        return path.startsWith(u'/');
    return path.startsWith(folder)
           && (path.size() == folder.size() || path.at(folder.size()) == u'/');
}

QString driveOf(const QString &path, const QStringList &mountPoints)
{
    QString best;
    bool found = false;
    for (const QString &mount : mountPoints) {
        if (isInFolder(path, mount) && (!found || mount.size() > best.size())) {
            best = mount;
            found = true;
        }
    }
    return best;
}

bool isKernelFileSystem(const QByteArray &fileSystemType)
{
    static const QSet<QByteArray> pseudo = {
        "proc",     "sysfs",     "devtmpfs",    "devpts",  "cgroup",     "cgroup2",
        "mqueue",   "debugfs",   "tracefs",     "securityfs", "pstore",  "bpf",
        "configfs", "fusectl",   "hugetlbfs",   "binfmt_misc", "autofs", "nsfs",
        "efivarfs", "rpc_pipefs", "selinuxfs"};
    return pseudo.contains(fileSystemType);
}

bool isUsefulDrive(const QString &mountPoint, const QByteArray &fileSystemType)
{
    if (isKernelFileSystem(fileSystemType))
        return false;
    for (const QString &system : {u"/proc"_s, u"/sys"_s, u"/dev"_s, u"/run"_s, u"/snap"_s}) {
        if (isInFolder(mountPoint, system))
            return false;
    }
    return true;
}

QStringList orderDrives(QStringList mountPoints)
{
    mountPoints.removeAll(u"/"_s);
    std::sort(mountPoints.begin(), mountPoints.end());
    mountPoints.erase(std::unique(mountPoints.begin(), mountPoints.end()), mountPoints.end());
    mountPoints.prepend(u"/"_s);
    return mountPoints;
}

QStringList machineDrives()
{
    QStringList mounts;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // Containers bind single files (/etc/hosts) as mounts; only folders are drives.
        if (!volume.isValid() || !volume.isReady() || !isUsefulDrive(root, volume.fileSystemType())
            || !QFileInfo(root).isDir())
            continue;
        mounts.append(root);
    }
    return orderDrives(mounts);
}

}  // namespace qm
