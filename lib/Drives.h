// Quillmark — the "drives" of this machine: its mounted file systems, and which one holds a path.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qm {

// True when path is folder itself or lies below it, compared by whole path components
// ("/mnt/ab" is not below "/mnt/a"). Both are absolute, clean paths; "/" holds every path.
bool isInFolder(const QString &path, const QString &folder);

// The drive of a path: the mount point with the longest matching prefix, or an empty string when
// none matches (only possible when "/" is not among them).
QString driveOf(const QString &path, const QStringList &mountPoints);

// False for the kernel's pseudo file systems (platform::isKernelFileSystem, the list the search
// also uses), for mounts below /proc, /sys,
// /dev and /run, and for snap package images: nothing there is worth searching.
bool isUsefulDrive(const QString &mountPoint, const QByteArray &fileSystemType);

// The main root (platform::mainRoot: "/", or the Windows drive) first, added when missing, then the
// others in plain text order, each once.
QStringList orderDrives(QStringList mountPoints);

// The drives of this machine (platform::mountedVolumes) that isUsefulDrive keeps, ordered by
// orderDrives. Always holds the main root.
QStringList machineDrives();

}  // namespace qm
