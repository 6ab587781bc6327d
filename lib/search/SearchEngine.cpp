// Quillmark — the folder search: walks a folder tree depth first and fills the result grid.
#include "search/SearchEngine.h"
#include "search/FolderRule.h"
#include "text/PathText.h"

#include "search/ResultColumns.h"
#include "formats/AsciiCase.h"
#include "os/LocalTime.h"
#include "os/PathRules.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <optional>
#include <ctime>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

// Right-aligned decimal in at least `width` characters, like "%<width>d", in one allocation.
QString paddedNumber(std::int64_t value, int width)
{
    char16_t digits[24];
    int n = 0;
    const bool negative = value < 0;
    auto u = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + u % 10);
        u /= 10;
    } while (u);
    const int used = n + (negative ? 1 : 0);
    const int length = std::max(width, used);
    QString text(length, Qt::Uninitialized);
    QChar *out = text.data();
    int i = 0;
    for (; i < length - used; ++i)
        out[i] = u' ';
    if (negative)
        out[i++] = u'-';
    while (n)
        out[i++] = QChar(digits[--n]);
    return text;
}

void appendTwoDigits(QChar *&out, int value)
{
    *out++ = QChar(u'0' + value / 10 % 10);
    *out++ = QChar(u'0' + value % 10);
}

}  // namespace

QString buildExtFilter(const QList<ExtListItem> &items)
{
    if (!items.isEmpty() && items.front().text == u"*.*"_s)
        return u"*.*"_s;
    QString filter;
    for (const ExtListItem &item : items) {
        if (item.checked) {
            filter += u',';
            filter += item.text;
        }
    }
    filter.remove(0, 1);  // the "," before the first item
    return filter;
}

ExtensionFilter::ExtensionFilter(const QString &extFilter)
{
    if (extFilter == u"*.*"_s) {
        m_all = true;
        return;
    }
    const QByteArray utf8 = extFilter.toUtf8();
    std::string_view rest(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string item(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty())
            continue;  // an empty extension never passes
        platform::toAsciiUpper(item);
        m_items.push_back(std::move(item));
    }
}

bool ExtensionFilter::matches(std::string_view name) const
{
    if (m_all)
        return true;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty())
        return false;
    for (const std::string &item : m_items) {
        if (platform::equalsAsciiNoCase(ext, item))
            return true;
    }
    return false;
}

QString localeTimeSeparator()
{
    // The text between the hour and the minute fields of the short time format, quotes removed.
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format[i] != u'h' && format[i] != u'H')
        ++i;
    while (i < format.size() && (format[i] == u'h' || format[i] == u'H'))
        ++i;
    QString separator;
    for (; i < format.size() && format[i] != u'm'; ++i) {
        if (format[i] != u'\'')
            separator += format[i];
    }
    return separator.isEmpty() || i == format.size() ? u":"_s : separator;
}

SearchEngine::SearchEngine(SearchState state, platform::DirWalker &walker, SearchHooks hooks)
    : m_s(state), m_walker(&walker), m_hooks(std::move(hooks)), m_timeSeparator(localeTimeSeparator())
{
}

SearchEngine::SearchEngine(SearchState state, FolderReadAhead::WalkerFactory makeWalker,
                           SearchHooks hooks, FolderReadAhead::Limits limits)
    : m_s(state), m_makeWalker(std::move(makeWalker)), m_limits(limits), m_hooks(std::move(hooks)),
      m_timeSeparator(localeTimeSeparator())
{
}

SearchEngine::~SearchEngine() = default;

void SearchEngine::beginSearch(const QList<ExtListItem> &extItems)
{
    // A search started from a hook would pull the listings away under the running one.
    if (m_activeCalls > 0)
        throw std::runtime_error("a folder search is already running");
    TStringGrid &grid = m_s.grid;
    const int oldCols = grid.ColCount();
    const int cols = startColumnCount(m_s.settings.TmStamp);
    grid.setColCount(cols);
    // Columns that come back (time stamps switched on since the grid had them) get their
    // heading and width again, as the window gives them at start-up.
    for (int c = oldCols; c < cols; ++c)
        setColumnHeading(grid, c, m_s.charWidth);
    grid.setRowCount(2);
    grid.clearCells(1, 0, cols - 1);  // a search that writes no row shows a blank row 1

    m_extFilter = buildExtFilter(extItems);
    m_filter = ExtensionFilter(m_extFilter);  // parsed once: every file pass reads it
    m_fileCount = 0;
    m_folderCount = 0;
    m_capReached = false;
    m_depthReached = false;
    for (Level &lv : m_levels)
        lv.valid = false;
    m_entered.clear();
    m_realRoot.clear();
    m_nextViaLink = false;
    m_readAhead.reset();
}

void SearchEngine::search(const QString &root)
{
    const std::string path = pathBytes(root).toStdString();
    SearchFolder(path, 1, 0);
    SearchFolder(path, 1, 1);
}

void SearchEngine::endSearch()
{
    m_readAhead.reset();
    if (m_s.grid.RowCount() > 2)
        m_s.grid.setRowCount(m_s.grid.RowCount() - 1);
}

void SearchEngine::SearchFolder(const QString &Path, int ACol, int Mode)
{
    SearchFolder(pathBytes(Path).toStdString(), ACol, Mode);
}

SearchEngine::Level &SearchEngine::level(int col)
{
    while (static_cast<int>(m_levels.size()) <= col)
        m_levels.emplace_back();
    return m_levels[col];
}

bool SearchEngine::onKernelFileSystem(const platform::DirListing &listing)
{
    // Folders come in runs on one file system: look its type up once per run.
    if (listing.fileSystem != m_lastFileSystem) {
        m_lastFileSystem = listing.fileSystem;
        m_lastIsKernel = platform::isKernelFileSystem(m_lastFileSystem);
    }
    return m_lastIsKernel;
}

void SearchEngine::SearchFolder(const std::string &path, int ACol, int Mode)
{
    const bool viaLink = std::exchange(m_nextViaLink, false) && ACol > 1;
    if (stopRequested()) {
        haltReadAhead();
        return;
    }
    if (ACol < 1)
        throw std::runtime_error("SearchFolder: column " + std::to_string(ACol) + " for " + path);

    ++m_activeCalls;
    struct Leave {
        int &calls;
        ~Leave() { --calls; }
    } leave{m_activeCalls};

    Level *lv = listingOf(path, ACol, Mode, viaLink);
    if (!lv)
        return;  // stopped while the folder was being read: nothing of it is listed
    listEntries(*lv, ACol, Mode);
    if (Mode == 1)
        lv->valid = false;  // both passes are done: the next visit of this depth reads afresh
    if (m_hooks.afterPass)
        m_hooks.afterPass(m_fileCount, m_folderCount);
}

SearchEngine::Level *SearchEngine::listingOf(const std::string &path, int col, int mode, bool viaLink)
{
    Level &lv = level(col);
    // The folder pass follows the file pass on the same path: one read serves both.
    if (mode == 1 && lv.valid && lv.path == path)
        return &lv;
    lv.valid = false;
    lv.path = path;
    lv.realPath.clear();
    if (!readListing(path, lv.listing, col == 1 || viaLink ? &lv.realPath : nullptr))
        return nullptr;
    if (col == 1) {
        m_skipKernelFileSystems = !onKernelFileSystem(lv.listing);
        m_realRoot = lv.realPath;
    }
    if (!mayEnter(col, lv, viaLink))
        lv.listing.clear();
    else if (lv.listing.error != 0 && m_hooks.folderIncomplete)
        m_hooks.folderIncomplete(path, lv.listing.error);
    lv.valid = true;
    return &lv;
}

bool SearchEngine::readListing(const std::string &path, platform::DirListing &out, std::string *realPath)
{
    const bool withStats = m_s.settings.TmStamp;
    if (m_walker) {
        if (m_walker->readFolder(path, withStats, out))
            out.error = 0;
        else if (out.error == 0)
            out.error = EIO;  // a walker that did not say why
        if (realPath && (out.error == 0 || !out.entries.empty()))
            *realPath = m_walker->realPath(path);
        return true;
    }
    if (!m_readAhead)
        m_readAhead = std::make_unique<FolderReadAhead>(m_makeWalker, m_limits, m_s.followLinks);
    bool folderGivenUp = false;
    const auto keepWaiting = [&] {
        if (m_hooks.whileWaiting)
            m_hooks.whileWaiting();
        if (stopRequested())
            return false;
        folderGivenUp = m_hooks.giveUpFolder && m_hooks.giveUpFolder(path);
        return !folderGivenUp;
    };
    switch (m_readAhead->take(path, withStats, out, keepWaiting, realPath)) {
    case FolderReadAhead::Outcome::Listed:
        return true;
    case FolderReadAhead::Outcome::Unreadable:
        if (out.error == 0)
            out.error = EIO;
        return true;
    case FolderReadAhead::Outcome::GivenUp:
        if (folderGivenUp) {
            out.error = platform::kNoAnswer;  // that folder alone: the search goes on without it
            return true;
        }
        break;
    }
    out.clear();
    haltReadAhead();
    return false;
}

void SearchEngine::haltReadAhead()
{
    if (m_readAhead)
        m_readAhead->halt();
}

bool SearchEngine::mayEnter(int col, const Level &lv, bool viaLink)
{
    const platform::DirListing &listing = lv.listing;
    if (col == 1) {
        if (listing.id != platform::FolderId{})
            m_entered.tryEmplace(listing.id, true);
        return true;
    }
    const bool linkIntoTree = viaLink && liesWithin(lv.realPath, m_realRoot);
    if (!entersListing(false, false, linkIntoTree, onKernelFileSystem(listing), !m_skipKernelFileSystems))
        return false;
    // Last, so that only folders entered are taken as entered.
    return listing.id == platform::FolderId{} || m_entered.tryEmplace(listing.id, true).second;
}

std::optional<SearchEngine::RowKind> SearchEngine::rowKindOf(const platform::DirEntry &entry,
                                                              std::string_view name, int mode) const
{
    if (isSkippedEntry(entry, name))
        return std::nullopt;
    if (mode == 1 && entry.isDir)
        return RowKind::Folder;
    if (mode == 0 && !entry.isDir && m_filter.matches(name))
        return RowKind::File;
    return std::nullopt;
}

void SearchEngine::listEntries(Level &lv, int col, int mode)
{
    const std::size_t count = lv.listing.entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        platform::DirEntry &entry = lv.listing.entries[i];
        const std::optional<RowKind> kind = rowKindOf(entry, lv.listing.name(entry), mode);
        if (!kind)
            continue;
        if (m_fileCount + m_folderCount >= m_s.maxRows) {
            if (!m_capReached)
                haltReadAhead();  // nothing more is entered
            m_capReached = true;  // the row limit: the rest is counted out, not listed
            continue;
        }
        writeRow(*kind, col, lv, entry);
        if (*kind == RowKind::Folder)
            enterFolder(lv, i, col);
    }
}

void SearchEngine::enterFolder(Level &lv, std::size_t index, int col)
{
    const bool enters = entersBelow(col);
    if (enters)
        addColumnIfNeeded(col);
    else
        m_depthReached = true;  // listed, not entered
    if (m_hooks.afterFolderRow)
        m_hooks.afterFolderRow();
    const platform::DirEntry &entry = lv.listing.entries[index];
    // Not below a folder given up: each of its folders would be waited for in turn.
    if (!enters || (entry.isLink && !m_s.followLinks) || lv.listing.error == platform::kNoAnswer)
        return;
    std::string child = lv.path;
    platform::appendName(child, lv.listing.name(entry));
    m_nextViaLink = entry.isLink;
    SearchFolder(child, col + 1, 0);
    SearchFolder(child, col + 1, 1);
}

void SearchEngine::writeRow(RowKind kind, int col, Level &lv, platform::DirEntry &entry)
{
    TStringGrid &grid = m_s.grid;
    const TIniFlData &settings = m_s.settings;
    const int r = grid.RowCount() - 1;
    grid.clearCells(r, 1, grid.ColCount() - 1);

    // Highest column first, so that the row's cells are sized once.
    if (settings.TmStamp) {
        // A folder read ahead had its entries looked at once more already, on a worker.
        if (!entry.hasStat && m_walker)
            m_walker->statEntry(lv.path, lv.listing, entry);
        if (entry.hasStat) {
            if (kind == RowKind::File)
                grid.setCell(sizeColumn(col), r, paddedNumber(entry.size, 9));
            grid.setCell(stampColumn(col), r, stampText(entry.mtime));
        }
    }

    const std::string_view raw = lv.listing.name(entry);
    // Bytes that are not UTF-8 show as U+FFFD; the path keeps the real bytes.
    QString name = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (kind == RowKind::Folder) {
        const QString &marker = settings.FldrStr;
        QString cell;
        cell.reserve(marker.size() * 2 + name.size() + 2);
        cell.append(marker).append(u' ').append(name).append(u' ').append(marker);
        grid.setCell(col, r, std::move(cell));
    } else {
        grid.setCell(col, r, std::move(name));
    }

    if (settings.FldrNam) {
        for (int c = col - 1; c >= 1; --c)
            grid.setCell(c, r, grid.Cells(c, r - 1));
    }
    grid.setCell(0, r, paddedNumber(r, 4));
    grid.setRowCount(r + 2);

    if (kind == RowKind::File)
        ++m_fileCount;
    else
        ++m_folderCount;
    if (m_hooks.afterRow)
        m_hooks.afterRow(r, col, lv.path, raw, entry);
}

void SearchEngine::addColumnIfNeeded(int col)
{
    TStringGrid &grid = m_s.grid;
    // The folder in column `col` is entered: its entries stand in col + 1.
    const int needed = columnCountFor(col + 1, m_s.settings.TmStamp);
    if (grid.ColCount() >= needed)
        return;
    const int n = grid.ColCount();
    grid.setColCount(n + 1);
    setColumnHeading(grid, n, m_s.charWidth);
    for (int r = 1; r < grid.RowCount(); ++r)
        grid.clearCells(r, n, n);
}

const QString &SearchEngine::stampText(std::int64_t mtime)
{
    if (mtime == m_stampTime)
        return m_stamp;
    m_stampTime = mtime;
    std::tm local{};
    if (!platform::localTime(mtime, local)) {
        m_stamp.clear();  // a time the C library cannot convert shows no stamp
        return m_stamp;
    }
    const int key[5] = {local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min};
    if (!m_stamp.isEmpty() && std::equal(key, key + 5, m_stampKey))
        return m_stamp;  // same minute: the text is shared, not built again
    std::copy(key, key + 5, m_stampKey);

    // "YYYY.MM.DD hh<sep>nn"; a year outside 0..9999 is written in full.
    const int year = local.tm_year + 1900;
    const QString yearText = year >= 0 && year <= 9999 ? QString() : QString::number(year);
    const qsizetype yearLength = yearText.isEmpty() ? 4 : yearText.size();
    QString text(yearLength + 11 + m_timeSeparator.size(), Qt::Uninitialized);
    QChar *out = text.data();
    if (yearText.isEmpty()) {
        appendTwoDigits(out, year / 100);
        appendTwoDigits(out, year % 100);
    } else {
        for (QChar c : yearText)
            *out++ = c;
    }
    *out++ = u'.';
    appendTwoDigits(out, local.tm_mon + 1);
    *out++ = u'.';
    appendTwoDigits(out, local.tm_mday);
    *out++ = u' ';
    appendTwoDigits(out, local.tm_hour);
    for (QChar c : m_timeSeparator)
        *out++ = c;
    appendTwoDigits(out, local.tm_min);
    m_stamp = std::move(text);
    return m_stamp;
}

}  // namespace qm
