// Quillmark — the tree rebuilt from a report's grid.
#include "report/ReportTree.h"

#include "report/ReportCompare.h"
#include "report/ReportLimits.h"
#include "report/ReportTime.h"
#include "report/TreeTotals.h"
#include "os/PathRules.h"
#include "search/ResultColumns.h"

#include <algorithm>
#include <limits>

namespace qm {

namespace {

// "YYYY.MM.DD hh<sep>nn" (a year outside 0..9999 in full) as the search writes it.
constexpr int kMonths = 12, kDays = 31, kHours = 24, kMinutes = 60;
constexpr std::int64_t kMinutesPerDay = 24 * 60;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Two digits at `i`, moved past.
bool twoDigits(QStringView s, qsizetype &i, int &value)
{
    if (i + 2 > s.size() || !isDigit(s[i]) || !isDigit(s[i + 1]))
        return false;
    value = (s[i].unicode() - u'0') * 10 + (s[i + 1].unicode() - u'0');
    i += 2;
    return true;
}

// Read left to right, with `i` at the next unread character; the first thing that does not fit
// gives nullopt. The callers use that as the test of whether a cell is a stamp at all, so a looser
// parse here would turn names into stamps.
std::optional<std::int64_t> stampMinute(QStringView s)
{
    constexpr qsizetype kMostYearDigits = 6;  // what a 64-bit time_t's local time gives, and more
    qsizetype i = 0;
    const bool negative = !s.isEmpty() && s[0] == u'-';
    i += negative;
    std::int64_t year = 0;
    const qsizetype yearStart = i;
    while (i < s.size() && isDigit(s[i]) && i - yearStart < kMostYearDigits)
        year = year * 10 + (s[i++].unicode() - u'0');
    int month = 0, day = 0, hour = 0, minute = 0;
    // Each `i >= s.size()` stands before the `s[i++]` it guards, so a text that ends early fails
    // instead of being read past its end. A year of seven digits stops the loop above after six,
    // and the seventh then fails the test for ".".
    if (i == yearStart || i >= s.size() || s[i++] != u'.' || !twoDigits(s, i, month) || i >= s.size()
        || s[i++] != u'.' || !twoDigits(s, i, day) || i >= s.size() || s[i++] != u' ' || !twoDigits(s, i, hour))
        return std::nullopt;
    // The locale's time separator: anything but digits, then the minutes end the text.
    const qsizetype sepStart = i;
    while (i < s.size() && !isDigit(s[i]))
        ++i;
    if (i == sepStart || !twoDigits(s, i, minute) || i != s.size())
        return std::nullopt;
    if (month < 1 || month > kMonths || day < 1 || day > kDays || hour >= kHours || minute >= kMinutes)
        return std::nullopt;
    // "1970.01.02 00:01" is day 1, so 1 * 1440 + 0 * 60 + 1 = 1441.
    return report_time::daysFromCivil(negative ? -year : year, month, day) * kMinutesPerDay + hour * kMinutes + minute;
}

// "%9d": blanks, then digits; a spreadsheet program may have made it a plain number.
std::optional<std::uint64_t> sizeOf(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == u' ')
        ++i;
    // Blanks alone, or an empty cell, are no size; nameColumn relies on this to tell a size from a
    // gap.
    if (i == s.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            return std::nullopt;
        const unsigned digit = s[i].unicode() - u'0';
        // Tested before the multiplication, so `value` cannot wrap. With 1844674407370955161 read
        // so far, a further 5 still gives the largest 64-bit number, and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The shortest marker M that makes the cell "M <name> M" with a name of one character or more;
// `nonEmpty`: M of one character or more.
std::optional<QString> markerOf(const QString &cell, bool nonEmpty)
{
    // The bound leaves room for both markers, two blanks and one character of name. "* a *" has 5
    // characters: i = 1 finds the blank, "*" on both sides and the blank at index 3, so the marker
    // is "*". With `nonEmpty` false, " a " matches at i = 0 and gives an empty marker.
    for (qsizetype i = nonEmpty ? 1 : 0; 2 * i + 3 <= cell.size(); ++i) {
        if (cell[i] != u' ')
            continue;
        const QStringView m = QStringView(cell).left(i);
        if (cell[cell.size() - 1 - i] == u' ' && QStringView(cell).right(i) == m)
            return m.toString();
    }
    return std::nullopt;
}

// The first name starts the path without a separator; later ones go through platform::appendName.
// An empty `path` therefore means the searched folder itself.
void joinName(std::string &path, const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    if (path.empty())
        path.assign(bytes.constData(), std::size_t(bytes.size()));
    else
        platform::appendName(path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}  // namespace

namespace {

constexpr qsizetype kTotalsHeadings = 2;  // 「合計サイズ」 and 「ファイル数」

}  // namespace

// `info` is kept as a reference and filled while rows arrive, so it must outlive the tree.
ReportTree::ReportTree(std::filesystem::path file, ReportInfo &info, std::function<void(ReportEntry &&)> onEntry)
    : m_file(std::move(file)), m_info(info), m_onEntry(std::move(onEntry))
{
}

void ReportTree::fail(ReportProblem problem, int line, const QString &detail) const
{
    throw ReportError(m_file, problem, line, detail);
}

void ReportTree::header(const std::vector<QString> &given)
{
    // Several folders' rows, each naming its folder: one comparison takes one folder's.
    if (!given.empty() && given.front() == QStringView(kFolderHeading))
        fail(ReportProblem::SeveralFolders, 1);
    // A compared report: its state column first.
    m_stateColumn = !given.empty() && given.front() == stateHeading();
    m_leadCells = m_stateColumn ? 1 : 0;
    if (m_stateColumn && given.size() > 2 && given[1] == oldStampHeading() && given[2] == oldSizeHeading())
        m_leadCells = 3;
    // From here on columns count from the tree's first one. m_totalsAt is counted the same way,
    // which is why row() takes the lead cells off before it cuts the totals.
    const std::vector<QString> cells(given.begin() + qsizetype(m_leadCells), given.end());
    qsizetype n = qsizetype(cells.size());
    while (n > 0 && cells[std::size_t(n - 1)].isEmpty())
        --n;
    // A report with totals: their two columns after the tree's are no part of the tree.
    if (n > kTotalsHeadings && cells[std::size_t(n - 2)] == totalSizeHeading() &&
        cells[std::size_t(n - 1)] == totalFilesHeading()) {
        // The test above asks for more than two headings, so at least one column is left for the
        // tree.
        n -= kTotalsHeadings;
        m_totalsAt = int(n);
    }
    if (n == 0)
        fail(ReportProblem::NotReport, 1);
    for (qsizetype c = 0; c < n; ++c)
        if (cells[std::size_t(c)] != columnHeading(int(c) + 1))
            fail(ReportProblem::NotReport, 1);
    m_info.columns = int(n);
}

// Example: "", "a.txt", "2024.05.01 09:30", "  12" has last = 3; size and stamp are both found,
// and the name is in column 3 - 2 = 1. The cell before the stamp must be filled, so a name that
// looks like a stamp, with blanks to its left, stays a name. The caller passes both flags as false
// and a `last` of 0 or more.
int ReportTree::nameColumn(const std::vector<QString> &cells, int last, bool &hasStamp, bool &hasSize)
{
    // Read from the right: a size after a stamp, or a stamp, after a name.
    auto cell = [&](int c) -> const QString & { return cells[std::size_t(c)]; };
    if (last >= 2 && sizeOf(cell(last)) && stampMinute(cell(last - 1)) && !cell(last - 2).isEmpty())
        hasStamp = hasSize = true;
    else if (last >= 1 && stampMinute(cell(last)) && !cell(last - 1).isEmpty())
        hasStamp = true;
    if (hasStamp && !m_timesKnown) {
        m_timesKnown = true;
        m_info.timeStamps = true;
    }
    return last - int(hasStamp) - int(hasSize);
}

// The first row below depth 1 decides for the whole report whether folders are repeated, by its
// leftmost cell; later rows must keep to that. row() must have cut m_levels to this row's
// ancestors first, as they are compared column by column.
void ReportTree::checkLeftCells(int line, const std::vector<QString> &cells, int nameCol)
{
    if (nameCol == 0)
        return;
    if (!m_ancestorsKnown) {
        m_ancestorsKnown = true;
        m_info.ancestorsRepeated = !cells[0].isEmpty();
    }
    for (int c = 0; c < nameCol; ++c) {
        if (m_info.ancestorsRepeated && cells[std::size_t(c)] != m_levels[std::size_t(c)].cell)
            fail(ReportProblem::AncestorsDiffer, line);
        if (!m_info.ancestorsRepeated && !cells[std::size_t(c)].isEmpty())
            fail(ReportProblem::StrayCell, line, QString::number(c + 1));
    }
}

// With an empty marker this asks for a blank at both ends and one character or more between them.
bool ReportTree::hasMarkerForm(const QString &cell) const
{
    const qsizetype m = m_marker.size();
    return cell.size() >= 2 * m + 3 && cell[m] == u' ' && cell[cell.size() - 1 - m] == u' '
           && QStringView(cell).left(m) == m_marker && QStringView(cell).right(m) == m_marker;
}

QString ReportTree::nameOf(const QString &cell, State state) const
{
    if (state != State::Folder || !m_markerKnown)
        return cell;
    // "* docs *" with the marker "*" has 8 characters: from index 2, 8 - 2 - 2 = 4 characters,
    // "docs".
    const qsizetype m = m_marker.size();
    return cell.mid(m + 1, cell.size() - 2 * m - 2);
}

// Called with the cell of a row taken for a folder. The first such cell fixes the marker and sorts
// the rows that waited for it; later cells must have the same form or the report is refused.
void ReportTree::learnMarker(const QString &cell, int line)
{
    if (m_markerKnown) {
        if (!hasMarkerForm(cell))
            fail(ReportProblem::MarkerDiffers, line, m_marker);
        return;
    }
    // An empty marker is accepted here, since `cell` is already taken for a folder's; guessMarker,
    // which has no such ground, looks for a marker of one character or more.
    const std::optional<QString> marker = markerOf(cell, false);
    if (!marker)
        fail(ReportProblem::MarkerDiffers, line);
    m_marker = *marker;
    m_markerKnown = true;
    m_info.marker = m_marker;
    sortWaiting();
}

void ReportTree::sortWaiting()
{
    // The rows that waited for the marker are all entries of the searched folder: any deeper
    // row would have shown a folder. A plain file among them makes the undecided before it files.
    std::vector<Pending *> undecided;
    for (Pending &p : m_queue) {
        if (p.entry.depth != 1)
            continue;
        // With the marker "*", the waiting rows "* a *" and "b.txt" become undecided and file; the
        // file then makes "* a *" a file too, because files stand before folders.
        if (p.state == State::Unsorted)
            p.state = hasMarkerForm(p.cell) ? State::Undecided : State::File;
        if (p.state == State::Undecided) {
            undecided.push_back(&p);
            continue;
        }
        for (Pending *u : undecided)
            u->state = p.state;
        undecided.clear();
    }
}

void ReportTree::guessMarker()
{
    // From the last row back, because subfolders come after files: the later a row stands, the
    // likelier it is a folder's. The first cell that fits is enough, as learnMarker then sorts the
    // other waiting rows by it.
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
        if (it->state != State::Unsorted)
            continue;
        if (const std::optional<QString> marker = markerOf(it->cell, true)) {
            learnMarker(it->cell, it->entry.line);
            return;
        }
    }
    // No cell has a marker's form: no folder among them.
    for (Pending &p : m_queue)
        if (p.state == State::Unsorted)
            p.state = State::File;
}

// Walks back from the newest waiting row, passing over deeper rows. It stops at a shallower row,
// where the folder began, or at a sibling already decided.
void ReportTree::settleSiblings(int depth, State state)
{
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
        if (it->entry.depth > depth)
            continue;
        if (it->entry.depth < depth || it->state != State::Undecided)
            break;
        it->state = state;
    }
}

// Once a row at `depth` arrives, no plain file can follow in the deeper folders, so their
// undecided rows cannot be files any more. Unsorted rows are left as they are; they need the
// marker first.
void ReportTree::closeBelow(int depth)
{
    for (auto it = m_queue.rbegin(); it != m_queue.rend() && it->entry.depth > depth; ++it)
        if (it->state == State::Undecided)
            it->state = State::Folder;
}

void ReportTree::confirmParent(int line)
{
    Level &parent = m_levels.back();
    Pending *last = m_queue.empty() ? nullptr : &m_queue.back();
    // The last row's kind is in the queue while it waits there, and in its Level after handOn has
    // passed it on.
    State &state = last ? last->state : parent.state;
    // A size proves the row above a file, so the row inside it is at fault. Otherwise the row
    // above was a file just for lacking the marker, and it is the one named.
    if (state == State::File)
        fail(parent.hasSize ? ReportProblem::UnderFile : ReportProblem::MarkerDiffers, parent.hasSize ? line : m_lastLine,
             m_markerKnown ? m_marker : QString());
    if (state != State::Folder) {
        learnMarker(parent.cell, m_lastLine);
        state = State::Folder;
        settleSiblings(int(m_levels.size()), State::Folder);
    }
    parent.state = State::Folder;
    // An undecided row's Level has no path yet. It is built here from the folder above, before
    // row() copies it into the new entry.
    parent.path = m_levels.size() > 1 ? m_levels[m_levels.size() - 2].path : std::string();
    joinName(parent.path, nameOf(parent.cell, State::Folder));
}

void ReportTree::row(int line, std::vector<QString> &cells)
{
    if (m_stateColumn && !cells.empty()) {
        // Read before the erase below, which takes the state cell away.
        const bool removed = cells.front() == stateWord(RowState::Removed);
        cells.erase(cells.begin(), cells.begin() + qsizetype(std::min(m_leadCells, cells.size())));
        if (removed)
            return;  // OLD's row, not the search's
    }
    if (m_totalsAt >= 0 && int(cells.size()) > m_totalsAt)
        cells.resize(std::size_t(m_totalsAt));
    int last = int(cells.size()) - 1;
    while (last >= 0 && cells[std::size_t(last)].isEmpty())
        --last;
    // A search that listed nothing leaves its one blank row: only that is no fault.
    if (m_blankLine > 0)
        fail(ReportProblem::BlankRow, m_blankLine);
    if (last < 0) {
        if (m_info.entries > 0 || !m_queue.empty())
            fail(ReportProblem::BlankRow, line);
        m_blankLine = line;
        return;
    }
    bool hasStamp = false, hasSize = false;
    const int col = nameColumn(cells, last, hasStamp, hasSize);
    const int depth = col + 1;
    const int top = int(m_levels.size());
    // A row may go one level deeper than the row above it, not more: after a row at depth 2, depth
    // 3 is accepted and depth 4 is not.
    if (depth > top + 1)
        fail(ReportProblem::DepthJump, line);
    if (depth == top + 1 && top >= 1)
        confirmParent(line);
    else
        closeBelow(depth);
    // Keeps the ancestors of this row and drops the rest of the last chain. It comes after
    // confirmParent, which still needs the row above as the last level.
    m_levels.resize(std::size_t(depth - 1));
    checkLeftCells(line, cells, col);

    Pending p;
    p.entry.depth = depth;
    p.entry.line = line;
    p.cell = std::move(cells[std::size_t(col)]);
    if (hasStamp) {
        p.entry.stamp = std::move(cells[std::size_t(col + 1)]);
        p.entry.stampMinute = stampMinute(p.entry.stamp);
    }
    if (hasSize)
        p.entry.size = sizeOf(cells[std::size_t(col + 2)]);
    if (depth > 1)
        p.entry.path = m_levels.back().path;
    // A size means a file and a stamp without one a folder. Without either, the cell's form
    // decides as far as it can, and before the marker is known the row stays unsorted.
    if (hasSize) {
        p.state = State::File;
    } else if (hasStamp) {
        learnMarker(p.cell, line);
        p.state = State::Folder;
    } else if (m_markerKnown) {
        p.state = hasMarkerForm(p.cell) ? State::Undecided : State::File;
    }
    if (p.state == State::File || p.state == State::Folder)
        settleSiblings(depth, p.state);

    Level level{p.cell, {}, p.state, hasSize};
    if (p.state == State::Folder) {
        level.path = p.entry.path;
        joinName(level.path, nameOf(p.cell, State::Folder));
    }
    m_levels.push_back(std::move(level));
    // Set before handOn, which finds the last row by its line number.
    m_lastLine = line;
    m_queue.push_back(std::move(p));
    handOn(false);
}

// Rows leave from the front, so the report's order holds: one waiting row keeps back the decided
// ones behind it. `all`, or more than kMaxPendingRows waiting, forces a decision, which bounds the
// queue.
void ReportTree::handOn(bool all)
{
    while (!m_queue.empty()) {
        Pending &front = m_queue.front();
        const bool forced = all || m_queue.size() > report_limits::kMaxPendingRows;
        if (front.state == State::Unsorted) {
            if (!forced)
                return;
            // Afterwards the front row has a kind or is undecided, so the loop looks at the same
            // row again.
            guessMarker();
            continue;
        }
        if (front.state == State::Undecided) {
            if (!forced)
                return;
            front.state = State::Folder;
        }
        ReportEntry entry = std::move(front.entry);
        entry.kind = front.state == State::Folder ? EntryKind::Folder : EntryKind::File;
        joinName(entry.path, nameOf(front.cell, front.state));
        // The row is about to leave the queue; confirmParent will look for its kind in the Level
        // if the next row lies inside it.
        if (entry.line == m_lastLine)
            m_levels.back().state = front.state;
        m_info.maxDepth = std::max(m_info.maxDepth, entry.depth);
        ++m_info.entries;
        m_queue.pop_front();
        m_onEntry(std::move(entry));
    }
}

// Must follow the last row, or the rows still waiting are not reported. The order matters: ended
// folders are settled first, then what is left is forced.
void ReportTree::finish()
{
    closeBelow(0);
    handOn(true);
}

}  // namespace qm
