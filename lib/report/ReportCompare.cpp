// Quillmark — a new search held against an earlier report.
#include "report/ReportCompare.h"

#include "report/ReportTime.h"
#include "formats/JsonText.h"
#include "os/LocalTime.h"
#include "os/PathRules.h"

#include <algorithm>
#include <chrono>
#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

constexpr int kTmYearBase = 1900;  // std::tm counts years from it, months from 0
constexpr int kSecondsPerMinute = 60, kMinutesPerHour = 60, kHoursPerDay = 24;

// The wall clock's minute of `seconds` in local time, as a report of this machine writes it.
std::optional<std::int64_t> wallMinute(std::int64_t seconds)
{
    // A moment the system cannot turn into local time gives no minute, and sameTime then takes the
    // stamps as equal.
    std::tm local{};
    if (!platform::localTime(seconds, local))
        return std::nullopt;
    const std::int64_t days = report_time::daysFromCivil(std::int64_t(local.tm_year) + kTmYearBase, local.tm_mon + 1,
                                                         local.tm_mday);
    // Seconds are dropped. With a day number of 1 and a clock at 09:30:45 this gives (1 * 24 + 9)
    // * 60 + 30 = 2010.
    return (days * kHoursPerDay + local.tm_hour) * kMinutesPerHour + local.tm_min;
}

// With "/" as the separator, "a/b/c.txt" gives "a/b". A path without a separator gives "", the key
// of the searched folder itself. The result is a view into `path` and lives no longer than its
// bytes.
std::string_view folderOf(std::string_view path)
{
    const std::size_t cut = path.rfind(platform::pathSeparator());
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

std::string_view topOf(std::string_view path)
{
    // Without a separator find returns npos, which min brings down to the path's length, so the
    // whole path is its own top.
    return path.substr(0, std::min(path.find(platform::pathSeparator()), path.size()));
}

}  // namespace

QString stateHeading()
{
    return u"状態"_s;
}

QString stateWord(RowState state)
{
    switch (state) {
    case RowState::Added: return u"追加"_s;
    case RowState::Removed: return u"削除"_s;
    case RowState::Changed: return u"変更"_s;
    case RowState::Unchanged: break;
    }
    return {};
}

QString oldStampHeading()
{
    return u"前回の日時"_s;
}

QString oldSizeHeading()
{
    return u"前回のサイズ"_s;
}

const char *stateKey(RowState state)
{
    switch (state) {
    case RowState::Added: return "added";
    case RowState::Removed: return "removed";
    case RowState::Changed: return "changed";
    case RowState::Unchanged: break;
    }
    return "unchanged";
}

std::int64_t ChangeCounts::netBytes() const
{
    // Each side is summed unsigned and converted before the subtraction, so a net loss comes out
    // negative: 15 bytes gained and 20 lost give -5.
    return std::int64_t(addedBytes + grownBytes) - std::int64_t(removedBytes + shrunkBytes);
}

// The order matters: every entry is added before seal makes the hash that find needs, and
// m_matched takes its length from the final count.
ReportComparison::ReportComparison(const std::filesystem::path &oldFile)
{
    m_oldInfo = readReport(oldFile, [&](ReportEntry &&entry) { m_old.add(std::move(entry)); });
    m_old.seal();
    m_matched.assign(std::size_t(m_old.count()), false);
    if (m_oldInfo.date) {
        m_oldDate = *m_oldInfo.date;
    } else {
        // With the error_code form a file time that cannot be had throws nothing, and m_oldDate
        // stays a null date.
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(oldFile, ec);
        if (!ec)
            m_oldDate = QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(
                std::filesystem::file_time_type::clock::to_sys(written).time_since_epoch()).count());
    }
}

// Compares at the precision OLD offers: to the second if it has one, else by the wall clock's
// minute. An old stamp of 09:30 thus equals a new one of 09:30:45.
bool ReportComparison::sameTime(std::int32_t old, std::int64_t seconds) const
{
    if (const std::optional<std::int64_t> second = m_old.stampSecond(old))
        return *second == seconds;
    const std::optional<std::int64_t> oldMinute = m_old.stampMinute(old);
    if (!oldMinute)
        return true;  // OLD has no stamp for it: presence alone
    const std::optional<std::int64_t> minute = wallMinute(seconds);
    return !minute || *minute == *oldMinute;
}

// `entry.depth` must be at least 1, as the loop below would otherwise go on with m_open empty. An
// entry of depth 2 met with three folders open closes two of them and leaves its parent.
RowState ReportComparison::next(const SearchedEntry &entry, const Removed &removed, const ReportEntry **old)
{
    // The search's folders deeper than or as deep as this entry are done: OLD's entries left in
    // them go before it, the deepest first.
    while (m_open.size() >= std::size_t(entry.depth)) {
        const std::int32_t folder = m_open.back();
        m_open.pop_back();
        if (folder != kNone)
            removedChildren(folder, removed);
    }
    std::string_view key = entry.path;
    if (!lossless() && !platform::isValidUtf8(key)) {
        // `key` is only a view, so the converted text is kept in a member that outlives this
        // block.
        m_key = platform::validUtf8(key);
        key = m_key;
    }
    std::int32_t index = m_old.find(key, m_likely);
    // Moved on even if the entry is turned down below, since the search has still reached this
    // place in OLD.
    if (index != kNone)
        m_likely = index + 1;
    // Two of the search's paths can become the same once their bad bytes are replaced: the first
    // takes OLD's entry, the second counts as added. On a change of kind OLD's entry stays
    // unmatched, and so is told as removed later.
    if (index != kNone && (m_matched[std::size_t(index)] || m_old.kind(index) != entry.kind))
        index = kNone;
    // Pushed for an added folder too, as kNone, or the index in m_open would no longer be depth -
    // 1.
    if (entry.kind == EntryKind::Folder)
        m_open.push_back(index);
    if (old)
        *old = nullptr;
    if (index == kNone) {
        count(RowState::Added, entry.path, entry.kind, entry.size, std::nullopt);
        return RowState::Added;
    }
    m_matched[std::size_t(index)] = true;
    const std::optional<std::uint64_t> oldSize = m_old.size(index);
    // A size missing on either side is no evidence of a change.
    const bool sizeDiffers = oldSize && entry.size && *oldSize != *entry.size;
    const bool timeDiffers = entry.seconds && !sameTime(index, *entry.seconds);
    const RowState state = sizeDiffers || timeDiffers ? RowState::Changed : RowState::Unchanged;
    // Only a changed row shows OLD's facts: the others need no entry made again.
    if (old && state == RowState::Changed) {
        m_old.get(index, m_given);
        *old = &m_given;
    }
    count(state, entry.path, entry.kind, entry.size, oldSize);
    return state;
}

void ReportComparison::finish(const Removed &removed)
{
    while (!m_open.empty()) {
        const std::int32_t folder = m_open.back();
        m_open.pop_back();
        if (folder != kNone)
            removedChildren(folder, removed);
    }
    // The top level comes last, stepping from sibling to sibling. Matched folders are passed over
    // because what they had left was told when they were closed.
    for (std::int32_t c = 0; c < m_old.count(); c = m_old.end(c))
        if (!m_matched[std::size_t(c)])
            removedTree(c, removed);
}

// `parent` must be a real entry, as its end is looked up; callers leave out kNone. If folder 3
// ends at 9 and its child 4 is a folder ending at 7, c takes 4, 7 and 8.
void ReportComparison::removedChildren(std::int32_t parent, const Removed &removed)
{
    // A folder's entries follow it: its children are the first and each one's end.
    for (std::int32_t c = parent + 1; c < m_old.end(parent); c = m_old.end(c))
        if (!m_matched[std::size_t(c)])
            removedTree(c, removed);
}

void ReportComparison::removedTree(std::int32_t index, const Removed &removed)
{
    m_matched[std::size_t(index)] = true;  // told once
    m_old.get(index, m_removed);
    count(RowState::Removed, m_removed.path, m_removed.kind, std::nullopt, m_removed.size);
    // Must come before the recursion, which overwrites m_removed with the entries inside this one.
    removed(m_removed);
    removedChildren(index, removed);
}

void ReportComparison::count(RowState state, std::string_view path, EntryKind kind, std::optional<std::uint64_t> size,
                             std::optional<std::uint64_t> oldSize)
{
    // One tally serves both the total and the top-level entry, so the two cannot drift apart.
    auto tally = [&](ChangeCounts &c) {
        switch (state) {
        case RowState::Added:
            ++c.added;
            c.addedBytes += size.value_or(0);
            break;
        case RowState::Removed:
            ++c.removed;
            c.removedBytes += oldSize.value_or(0);
            break;
        case RowState::Unchanged:
            ++c.unchanged;
            break;
        case RowState::Changed:
            ++c.changed;
            // A changed row with equal sizes, or one size unknown, counts as changed but neither
            // grown nor shrunk. The comparison also keeps the unsigned subtractions from wrapping.
            if (size && oldSize && *size > *oldSize) {
                ++c.grown;
                c.grownBytes += *size - *oldSize;
            } else if (size && oldSize && *size < *oldSize) {
                ++c.shrunk;
                c.shrunkBytes += *oldSize - *size;
            }
            break;
        }
    };
    tally(m_total);
    // A file directly in the searched folder counts under "", a top-level folder under its name.
    const bool rootFile = kind == EntryKind::File && path.find(platform::pathSeparator()) == std::string_view::npos;
    const std::string_view top = rootFile ? std::string_view() : topOf(path);
    // The pointer may be kept across calls because a std::map never moves its elements when others
    // are inserted.
    if (!m_lastTop || m_lastTop->first != top)
        m_lastTop = &*m_topLevel.try_emplace(std::string(top)).first;
    tally(m_lastTop->second);
    std::int64_t delta = 0;
    if (state == RowState::Added)
        delta = std::int64_t(size.value_or(0));
    else if (state == RowState::Removed)
        delta = -std::int64_t(oldSize.value_or(0));
    else if (state == RowState::Changed && size && oldSize)
        delta = std::int64_t(*size) - std::int64_t(*oldSize);
    // Bytes go to the direct folder only, not to those above it. A file changed from 100 to 40
    // bytes adds -60 there.
    if (delta != 0)
        m_folderBytes[std::string(folderOf(path))] += delta;
}

CompareSummary ReportComparison::summary(QDateTime newDate) const
{
    CompareSummary s;
    s.oldDate = m_oldDate;
    s.newDate = std::move(newDate);
    s.total = m_total;
    s.topLevel = m_topLevel;
    for (const auto &[path, bytes] : m_folderBytes)
        if (bytes > 0)
            s.mostGrown.push_back({path, bytes});
    // Equal growth is ordered by path, since the unordered map yields its folders in no fixed
    // order.
    const auto most = [](const FolderGrowth &a, const FolderGrowth &b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    };
    // With 35 grown folders 20 are kept, with 3 all 3. Only the kept front is sorted; the rest is
    // cut off.
    const std::size_t keep = std::min(s.mostGrown.size(), CompareSummary::kMostGrown);
    std::partial_sort(s.mostGrown.begin(), s.mostGrown.begin() + std::ptrdiff_t(keep), s.mostGrown.end(), most);
    s.mostGrown.resize(keep);
    return s;
}

}  // namespace qm
