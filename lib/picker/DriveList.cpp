// Quillmark — the mounted file systems as drives.
#include "picker/DriveList.h"

#include "text/PathText.h"
#include "os/PathRules.h"
#include "os/Volumes.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm {

// Turns the machine's mounted volumes into an ordered drive list and finds which mount point holds
// a path. machineDrives filters volumes through isUsefulDrive and passes the rest to orderDrives,
// while driveOf converts text to path bytes and lets driveIndex choose.
qsizetype driveIndex(const QByteArray &path, const QByteArrayList &mountPoints)
{
    qsizetype best = -1;
    for (qsizetype i = 0; i < mountPoints.size(); ++i) {
        const QByteArray &mount = mountPoints.at(i);
        // Mounts nest, so the longest match wins: with "/" and "/home", the path "/home/x" lies
        // below both and gets index 1.
        if (platform::isAtOrBelow(bytesView(path), bytesView(mount))
            && (best < 0 || mount.size() > mountPoints.at(best).size()))
            best = i;
    }
    return best;
}

QString driveOf(const QString &path, const QStringList &mountPoints)
{
    QByteArrayList mounts;
    mounts.reserve(mountPoints.size());
    for (const QString &mount : mountPoints)
        mounts.append(pathBytes(mount));
    // The byte list keeps the order of mountPoints, so the index fits both. For -1, value()
    // returns an empty string.
    return mountPoints.value(driveIndex(pathBytes(path), mounts));
}

bool isUsefulDrive(const QString &mountPoint, const QByteArray &fileSystemType)
{
    return !platform::isKernelFileSystem(bytesView(fileSystemType)) && !platform::isSystemFolder(filePath(mountPoint));
}

QStringList orderDrives(QStringList mountPoints)
{
    const QString root = pathText(platform::mainRoot());
    mountPoints.removeAll(root);
    std::sort(mountPoints.begin(), mountPoints.end());
    // unique only drops neighbouring equals, so the sort must come first.
    mountPoints.erase(std::unique(mountPoints.begin(), mountPoints.end()), mountPoints.end());
    mountPoints.prepend(root);
    return mountPoints;
}

QStringList machineDrives()
{
    QStringList drives;
    for (const platform::Volume &volume : platform::mountedVolumes()) {
        const QString root = pathText(volume.root);
        const QByteArray type = QByteArray::fromStdString(volume.fileSystemType);
        if (isUsefulDrive(root, type))
            drives.append(root);
    }
    return orderDrives(drives);
}

}  // namespace qm
