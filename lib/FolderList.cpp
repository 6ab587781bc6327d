// Quillmark — folder paths and listings for the folder picker.
#include "FolderList.h"

#include "platform/DirList.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {
// Compares two digit runs by value without converting them (runs may exceed any integer).
int compareDigitRuns(QStringView a, QStringView b)
{
    // The last digit always stays, so "000" becomes "0" and not an empty run.
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    // Without leading zeros the longer run is the larger number: "12" beats "9".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

qsizetype digitRunEnd(QStringView s, qsizetype i)
{
    while (i < s.size() && s.at(i).isDigit())
        ++i;
    return i;
}
}  // namespace

// Walks both strings in step, digit runs by value and other characters by folded case, so "file9"
// sorts before "File10". Zero means the strings are identical.
int naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
            if (const int c = compareDigitRuns(QStringView(a).sliced(i, ie - i),
                                               QStringView(b).sliced(j, je - j)))
                return c;
            // Equal values can differ in length, so each index jumps to its own run's end: 3 in
            // "a01b", 2 in "a1b".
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
    // Strings that differ only in case or leading zeros, such as "a01" and "a1", get a fixed order
    // here.
    return a.compare(b);
}

QByteArrayList subfolderNames(const QByteArray &dir)
{
    const std::vector<std::string> raw =
        platform::subdirectoryNames(std::filesystem::path(dir.toStdString()));
    struct Entry {
        QByteArray name;
        QString text;
    };
    std::vector<Entry> entries;
    entries.reserve(raw.size());
    for (const std::string &n : raw) {
        if (n.starts_with('.'))
            continue;
        QByteArray name = QByteArray::fromStdString(n);
        QString text = QFile::decodeName(name);
        entries.push_back({std::move(name), std::move(text)});
    }
    // Different byte names may decode to the same text; comparing the bytes then keeps the order
    // definite.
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

// Expects a clean absolute path: "/a/b" gives "/", "/a", "/a/b", while "/" skips the loop and
// gives just itself.
QByteArrayList folderChain(const QByteArray &dir)
{
    QByteArrayList chain{"/"};
    qsizetype pos = 1;
    while (pos < dir.size()) {
        qsizetype next = dir.indexOf('/', pos);
        if (next < 0)
            next = dir.size();
        chain.append(dir.left(next));
        pos = next + 1;
    }
    return chain;
}

QByteArray joinFolder(const QByteArray &dir, const QByteArray &name)
{
    // The root already ends in its separator, so "/" and "usr" give "/usr", not "//usr".
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

QByteArray cleanFolder(const QByteArray &path, const QByteArray &base)
{
    // Cleaning works on '/' and '.' bytes only, so a Latin-1 round trip keeps every other byte.
    QString text = QString::fromLatin1(path);
    // A relative path is taken from base; an empty one ends up as base itself.
    if (!text.startsWith(u'/'))
        text = QString::fromLatin1(base) + u'/' + text;
    QByteArray clean = QDir::cleanPath(text).toLatin1();
    // cleanPath keeps ".." above the root; there is nothing above it.
    while (clean == "/.." || clean.startsWith("/../"))
        clean = clean.size() == 3 ? QByteArray("/") : clean.mid(3);
    return clean;
}

QByteArray textSafeFolder(const QByteArray &dir)
{
    QByteArray folder = dir;
    // Climbs to the nearest folder whose bytes survive the trip to text and back. Each round cuts
    // the last component, so the loop ends at "/" at the latest.
    while (folder != "/" && QFile::encodeName(QFile::decodeName(folder)) != folder) {
        const qsizetype cut = folder.lastIndexOf('/');
        // A cut at 0 means the parent is the root, which left(0) would turn into an empty path.
        folder = cut <= 0 ? QByteArray("/") : folder.left(cut);
    }
    return folder;
}

}  // namespace qm
