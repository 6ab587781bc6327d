// Quillmark — the mounted file systems as drives.
#include "Drives.h"

#include "PathText.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace qm {

// Turns the mounted volumes into a list of drives and finds the one that holds a path.
// machineDrives converts each volume's root to text, drops those isUsefulDrive rejects and has
// orderDrives sort the rest; driveOf picks from a list of mount points by testing each with
// isInFolder. Nothing is kept between calls, so machineDrives asks the platform again each time.
bool isInFolder(const QString &path, const QString &folder)
{
    if (!path.startsWith(folder))
        return false;
    // A root ends in its separator; any other folder is followed by one or ends the path.
    return path.size() == folder.size() || platform::isRoot(filePath(folder))
           || path.at(folder.size()) == QChar::fromLatin1(platform::pathSeparator());
}

QString driveOf(const QString &path, const QStringList &mountPoints)
{
    QString best;
    bool found = false;
    for (const QString &mount : mountPoints) {
        // Nested mounts both match: for "/mnt/a/x", "/mnt/a" beats "/" by length, whatever the
        // order of the list.
        if (isInFolder(path, mount) && (!found || mount.size() > best.size())) {
            best = mount;
            found = true;
        }
    }
    return best;
}

bool isUsefulDrive(const QString &mountPoint, const QByteArray &fileSystemType)
{
    const std::string_view type(fileSystemType.constData(), static_cast<std::size_t>(fileSystemType.size()));
    return !platform::isKernelFileSystem(type) && !platform::isSystemFolder(filePath(mountPoint));
}

QStringList orderDrives(QStringList mountPoints)
{
    const QString root = pathText(platform::mainRoot());
    // Taking out every copy first leaves exactly one root after the prepend.
    mountPoints.removeAll(root);
    std::sort(mountPoints.begin(), mountPoints.end());
    // std::unique only drops neighbours that are equal, so the sort must come first.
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
