// Quillmark — the mounted file systems as drives.
#include "picker/DriveList.h"

#include "text/PathText.h"
#include "os/PathRules.h"
#include "os/Volumes.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm {

QString driveOf(const QString &path, const QStringList &mountPoints)
{
    const QByteArray bytes = pathBytes(path);
    QString best;
    bool found = false;
    for (const QString &mount : mountPoints) {
        const QByteArray mountBytes = pathBytes(mount);
        const bool holds = platform::isAtOrBelow(bytesView(bytes), bytesView(mountBytes));
        if (holds && (!found || mount.size() > best.size())) {
            best = mount;
            found = true;
        }
    }
    return best;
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
