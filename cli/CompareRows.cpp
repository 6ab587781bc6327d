// Quillmark — quillmark-export --compare: the rows' states and the summary's words.
#include "CompareRows.h"

#include "os/PathRules.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

namespace {

// "2026-12-18T11:22" of "2026-12-18T11:22:33+09:00": the date's and the time's lengths.
constexpr qsizetype kHourMinute = 5;
constexpr int kSizeWidth = 9;  // the grid's sizes, right-aligned in nine places

// "1,234,567" bytes, as a count one reads at a glance.
QString bytesText(std::uint64_t bytes)
{
    return QLocale::c().toString(qulonglong(bytes)).replace(u'.', u',');
}

// Zero takes the plus sign too, so 0 begins with "+"; the sign is set apart and the digits are
// made from the magnitude.
QString signedBytes(std::int64_t bytes)
{
    return (bytes < 0 ? u"-"_s : u"+"_s) + bytesText(std::uint64_t(bytes < 0 ? -bytes : bytes));
}

// "追加 3 件 +1,200 バイト、削除 1 件 -20 バイト、変更 2 件（大きく 1 件 +300、小さく 1 件 -2）":
// the parts that are not naught, empty when nothing changed.
QString countsText(const ChangeCounts &c)
{
    QStringList parts;
    if (c.added)
        parts << u"追加 %1 件 +%2 バイト"_s.arg(QString::number(c.added), bytesText(c.addedBytes));
    if (c.removed)
        parts << u"削除 %1 件 -%2 バイト"_s.arg(QString::number(c.removed), bytesText(c.removedBytes));
    if (c.changed) {
        // The brackets appear only if a grown or shrunk count is not naught; otherwise the part
        // ends after the count of changed entries.
        QStringList sizes;
        if (c.grown)
            sizes << u"大きく %1 件 +%2"_s.arg(QString::number(c.grown), bytesText(c.grownBytes));
        if (c.shrunk)
            sizes << u"小さく %1 件 -%2"_s.arg(QString::number(c.shrunk), bytesText(c.shrunkBytes));
        parts << u"変更 %1 件"_s.arg(c.changed) + (sizes.isEmpty() ? QString() : u"（"_s + sizes.join(u"、"_s) + u"）"_s);
    }
    return parts.join(u"、"_s);
}

QString shownPath(const std::string &path, const QString &ifEmpty)
{
    return path.empty() ? ifEmpty : QString::fromUtf8(path.data(), qsizetype(path.size()));
}

}  // namespace

QString compareDateText(const QDateTime &date)
{
    return date.isValid() ? date.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s) : u"不明"_s;
}

QString topLevelName(const std::string &top)
{
    return shownPath(top, u"（直下のファイル）"_s);
}

QString grownFolderName(const std::string &path)
{
    return shownPath(path, u"（検索したフォルダー）"_s);
}

// Pads but never cuts: 1234 gets five spaces before it, while a size of ten digits runs one place
// wider.
QString gridSize(std::uint64_t size)
{
    return QString::number(size).rightJustified(kSizeWidth);
}

// Walks the path one name per level, so old.depth must equal the number of names in old.path.
// "a/b.txt" at depth 2 gives a cell for "a", then "b.txt".
std::vector<QString> removedCells(const ReportEntry &old, const TIniFlData &settings)
{
    std::vector<QString> cells;
    std::size_t start = 0;
    for (int d = 1; d <= old.depth; ++d) {
        const std::size_t end = std::min(old.path.find(platform::pathSeparator(), start), old.path.size());
        const QString name = QString::fromUtf8(old.path.data() + start, qsizetype(end - start));
        start = end + 1;
        const bool folder = d < old.depth || old.kind == EntryKind::Folder;
        // A hidden ancestor still takes a blank cell, which keeps the row's own name in the column
        // of its depth.
        if (d < old.depth && !settings.FldrNam)
            cells.emplace_back();
        else
            cells.push_back(folder ? settings.FldrStr + u' ' + name + u' ' + settings.FldrStr : name);
    }
    // The size goes in only behind a stamp: without one it would land in the stamp's column.
    if (settings.TmStamp && old.stampMinute) {
        cells.push_back(gridStamp(old));
        if (old.size)
            cells.push_back(gridSize(*old.size));
    }
    return cells;
}

// Cuts the text without converting the time zone: "2026-12-18T11:22:33+09:00" has its T at 10, so
// the date is the first 10 characters and the time the 5 from 11, giving "2026.12.18 11:22". A
// stamp without seconds is returned as it stands.
QString gridStamp(const ReportEntry &old)
{
    if (!old.stampSecond)
        return old.stamp;
    const qsizetype t = old.stamp.indexOf(u'T');
    // Covers both a missing T (-1) and an empty date before it (0).
    if (t <= 0)
        return {};
    QString date = old.stamp.left(t);
    if (date.startsWith(u'+'))
        date.remove(0, 1);
    // The year's sign stays; the separators between year, month and day become dots.
    for (qsizetype i = 1; i < date.size(); ++i)
        if (date[i] == u'-')
            date[i] = u'.';
    return date + u' ' + old.stamp.mid(t + 1, kHourMinute);
}

CompareRows::CompareRows(ReportComparison &comparison, std::string root, bool changesOnly)
    : m_comparison(comparison), m_root(std::move(root)), m_changesOnly(changesOnly)
{
}

RowState CompareRows::next(const std::string &folder, std::string_view name, int depth,
                           const platform::DirEntry &entry, const ReportComparison::Removed &removed,
                           const ReportEntry **old)
{
    std::string_view below(folder);
    // Cuts by length alone, so `folder` must begin with the root. With root "/data", "/data/sub"
    // leaves "/sub", and the separator goes next; a root that ends in a separator leaves none to
    // remove.
    below.remove_prefix(std::min(m_root.size(), below.size()));
    if (!below.empty() && below.front() == platform::pathSeparator())
        below.remove_prefix(1);
    m_path.assign(below);
    if (!m_path.empty())
        m_path += platform::pathSeparator();
    m_path += name;
    SearchedEntry searched;
    searched.path = m_path;
    searched.kind = entry.isDir ? EntryKind::Folder : EntryKind::File;
    searched.depth = depth;
    // Without file information neither size nor time is set; a folder gets its time but no size.
    if (entry.hasStat) {
        if (!entry.isDir)
            searched.size = entry.size;
        searched.seconds = entry.mtime;
    }
    return m_comparison.next(searched, removed, old);
}

// Rows must come in tree order, a folder before what is in it, since the chain is rebuilt from
// depths alone.
void CompareRows::put(int depth, bool folder, RowState state, std::string &&record, int fields, const Write &write)
{
    if (!m_changesOnly) {
        write(record, fields);
        return;
    }
    // Drops the folders that are not above this row: at depth 2 only the first stays, at depth 1
    // none. A held folder dropped unwritten had no change inside and never goes out.
    m_chain.resize(std::min(m_chain.size(), std::size_t(std::max(depth - 1, 0))));
    if (state == RowState::Unchanged) {
        if (folder)
            m_chain.push_back({std::move(record), fields, false});
        return;
    }
    // Ancestors go out from the top down, each once; the flag keeps a second change in the same
    // folder from repeating them, and the text is let go once written.
    for (Held &above : m_chain) {
        if (above.written)
            continue;
        write(above.record, above.fields);
        above.written = true;
        above.record = std::string();
    }
    // A changed folder is written below at once, but still needs its place in the chain so that
    // index and depth agree for the rows inside it.
    if (folder)
        m_chain.push_back({{}, 0, true});
    write(record, fields);
}

QString summaryText(const CompareSummary &s)
{
    const QString changes = countsText(s.total);
    QString text = u"比較: 前回 %1 → 今回 %2\n  %3\n"_s.arg(
        compareDateText(s.oldDate), compareDateText(s.newDate),
        changes.isEmpty() ? u"変化なし（%1 件）"_s.arg(s.total.unchanged)
                          : u"%1（変化なし %2 件）"_s.arg(changes).arg(s.total.unchanged));
    bool heading = false;
    // The heading waits for the first entry with a change, so it never stands over an empty list.
    for (const auto &[top, c] : s.topLevel) {
        if (c.added + c.removed + c.changed == 0)
            continue;
        if (!heading)
            text += u"  最上位のフォルダーごと（変化のあったもの）:\n"_s;
        heading = true;
        // Both texts go into one arg() call: chained calls would replace a "%2" inside a folder's
        // name.
        text += u"    %1: %2\n"_s.arg(topLevelName(top), countsText(c));
    }
    if (!s.mostGrown.empty())
        text += u"  増えたフォルダー（直下のファイルの増減、上位 %1）:\n"_s.arg(CompareSummary::kMostGrown);
    for (const FolderGrowth &g : s.mostGrown)
        text += u"    %1 バイト  %2\n"_s.arg(signedBytes(g.bytes), grownFolderName(g.path));
    // Each part ends in a line break; the last is taken off.
    text.chop(1);
    return text;
}

}  // namespace qm::cli
