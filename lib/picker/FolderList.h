// Quillmark — folder paths and listings for the folder picker.
// Paths are path bytes (PathText.h), so names that are not UTF-8 survive.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace qm {

// Orders names as people read them: letters without regard to case, runs of digits by their
// value ("d9" before "d10"); ties broken by plain text order so that the order is total.
int naturalCompare(const QString &a, const QString &b);

// What a look at a folder found (following links). The look is made on a thread of its own and
// given a second: the share of a server that cannot be reached holds it for minutes, and the
// callers are windows. While a look is stuck, a later one at the same folder waits for it again
// instead of starting another.
enum class FolderLook { Folder, NotFolder, NoAnswer };
FolderLook lookAtFolder(const QByteArray &dir);

// The folders below dir that the picker offers: hidden ones left out as the system's file browser
// leaves them out (dot names; on Windows by attribute, per Explorer's setting), sorted by
// naturalCompare on their shown text. Throws platform::FileError naming dir when it cannot be
// read, with platform::kNoAnswer when lookAtFolder has no answer from it.
QByteArrayList subfolderNames(const QByteArray &dir);

// dir and its ancestors from the root down: "/a/b" gives "/", "/a", "/a/b". dir is absolute and
// clean (no trailing separator except for "/").
QByteArrayList folderChain(const QByteArray &dir);

// name inside dir; the root gives "/name", never "//name".
QByteArray joinFolder(const QByteArray &dir, const QByteArray &name);

// The absolute, clean form of path; a relative path counts from base.
QByteArray cleanFolder(const QByteArray &path, const QByteArray &base);

// dir when its name survives the trip to text and back, else its nearest ancestor that does
// ("/" always does): a folder kept as text must name the same folder again.
QByteArray textSafeFolder(const QByteArray &dir);

}  // namespace qm
