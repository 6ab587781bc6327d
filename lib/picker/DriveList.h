// Quillmark — the "drives" of this machine: its mounted file systems, and which one holds a path.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

namespace qm {

// The drive of a path, both as path bytes: the index of the mount point that holds it
// (platform::isAtOrBelow) with the longest name, the first of equals; -1 when none does (only
// possible when "/" is not among them, or for a relative path).
qsizetype driveIndex(const QByteArray &path, const QByteArrayList &mountPoints);

// The same for a path and mount points as text: the mount point, or an empty string.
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
