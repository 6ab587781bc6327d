// Quillmark — folder paths and listings for the folder picker.
#include "picker/FolderList.h"
#include "text/PathText.h"

#include "os/DirList.h"
#include "os/FileError.h"
#include "os/PathRules.h"
#include "os/PendingCall.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {
// Compares two digit runs by value without converting them (runs may exceed any integer).
int compareDigitRuns(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

qsizetype rootLengthOf(const QByteArray &path)
{
    return static_cast<qsizetype>(
        platform::rootLength(bytesView(path)));
}

bool isRootBytes(const QByteArray &path)
{
    return !path.isEmpty() && rootLengthOf(path) == path.size();
}

// lookAtFolder on dir, given as path bytes and as the path made of them.
FolderLook lookAt(const std::filesystem::path &path, const QByteArray &dir)
{
    std::string key = "folder:";
    key += bytesView(dir);
    const std::optional<bool> isFolder = platform::answerWithin<bool>(
        key,
        [path] {
            std::error_code error;  // a failing look is no folder
            return std::filesystem::is_directory(path, error);
        },
        platform::kAnswerPatience);
    if (!isFolder)
        return FolderLook::NoAnswer;
    return *isFolder ? FolderLook::Folder : FolderLook::NotFolder;
}

qsizetype digitRunEnd(QStringView s, qsizetype i)
{
    while (i < s.size() && s.at(i).isDigit())
        ++i;
    return i;
}
}  // namespace

// Written out rather than QCollator in numeric mode: under the C locale QCollator compares plain
// code points (d10 before d9, B before a), and elsewhere its order depends on the locale.
int naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
            if (const int c = compareDigitRuns(QStringView(a).sliced(i, ie - i),
                                               QStringView(b).sliced(j, je - j)))
                return c;
            i = ie;
            j = je;
            continue;
        }
        const char32_t ca = a.at(i).toCaseFolded().unicode(), cb = b.at(j).toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

FolderLook lookAtFolder(const QByteArray &dir)
{
    return lookAt(bytesPath(dir), dir);
}

QByteArrayList subfolderNames(const QByteArray &dir)
{
    // A folder that answers a look is then listed as it answers; one that does not is not
    // opened at all, which would hold the window for as long as the server is gone.
    const std::filesystem::path path = bytesPath(dir);
    if (lookAt(path, dir) == FolderLook::NoAnswer)
        throw platform::FileError(platform::FileOp::ReadFolder, path, platform::kNoAnswer);
    const std::vector<std::string> raw = platform::subdirectoryNames(path);
    struct Entry {
        QByteArray name;
        QString text;
    };
    std::vector<Entry> entries;
    entries.reserve(raw.size());
    for (const std::string &n : raw) {
        if (platform::isHiddenName(n))
            continue;
        QByteArray name = QByteArray::fromStdString(n);
        QString text = bytesText(name);
        entries.push_back({std::move(name), std::move(text)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) {
        const int c = naturalCompare(x.text, y.text);
        return c != 0 ? c < 0 : x.name < y.name;
    });
    QByteArrayList names;
    names.reserve(qsizetype(entries.size()));
    for (Entry &e : entries)
        names.append(std::move(e.name));
    return names;
}

QByteArrayList folderChain(const QByteArray &dir)
{
    const qsizetype rootEnd = rootLengthOf(dir);
    QByteArrayList chain{dir.left(rootEnd)};
    qsizetype pos = rootEnd;
    while (pos < dir.size()) {
        qsizetype next = dir.indexOf(platform::pathSeparator(), pos);
        if (next < 0)
            next = dir.size();
        chain.append(dir.left(next));
        pos = next + 1;
    }
    return chain;
}

QByteArray joinFolder(const QByteArray &dir, const QByteArray &name)
{
    std::string joined = dir.toStdString();
    platform::appendName(joined, bytesView(name));
    return QByteArray::fromStdString(joined);
}

QByteArray cleanFolder(const QByteArray &path, const QByteArray &base)
{
    // Cleaning works on separator and '.' bytes only, so a Latin-1 round trip keeps every other byte.
    const QChar separator = QChar::fromLatin1(platform::pathSeparator());
    QString text = QString::fromLatin1(path);
    if (rootLengthOf(path) == 0)
        text = QString::fromLatin1(base) + separator + text;
    // cleanPath writes "/" between names, also where the system's separator is another.
    QByteArray clean = QDir::cleanPath(text).toLatin1().replace('/', platform::pathSeparator());
    // cleanPath keeps ".." above the root; there is nothing above it.
    const QByteArray root = clean.left(rootLengthOf(clean));
    const QByteArray up = root + "..";
    while (!root.isEmpty() && (clean == up || clean.startsWith(up + platform::pathSeparator())))
        clean = clean.size() == up.size() ? root : root + clean.mid(up.size() + 1);
    return clean;
}

QByteArray textSafeFolder(const QByteArray &dir)
{
    QByteArray folder = dir;
    while (!isRootBytes(folder) && pathBytes(bytesText(folder)) != folder) {
        const qsizetype rootEnd = rootLengthOf(folder);
        const qsizetype cut = folder.lastIndexOf(platform::pathSeparator());
        folder = folder.left(std::max(cut, rootEnd));
    }
    return folder;
}

}  // namespace qm
