// Quillmark — quillmark-export: the JSON Lines rows, one object a line.
#include "RowSinks.h"

#include "formats/JsonText.h"
#include "os/LocalTime.h"
#include "os/PathRules.h"
#include "text/ErrorText.h"
#include "text/PathText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace qm::cli {

namespace {

constexpr int kTmYearBase = 1900;  // std::tm counts years from it, months from 0
constexpr int kSecondsPerMinute = 60, kSecondsPerHour = 3600, kSecondsPerDay = 86400;
// ISO 8601 writes four-digit years; others take a sign ("+10000", "-0001").
constexpr int kLastFourDigitYear = 9999;
// Room for the longest text: a signed five-digit year and an offset with seconds.
constexpr std::size_t kTimeTextBytes = 40;

// The key and a string that may not be UTF-8: its text (bad bytes as U+FFFD), and its bytes in
// Base64 under `bytesKey` when they are not UTF-8.
void appendText(std::string &line, std::string_view key, std::string_view bytesKey, std::string_view bytes)
{
    line += key;
    if (platform::isValidUtf8(bytes)) {
        platform::appendJsonString(line, bytes);
        return;
    }
    platform::appendJsonString(line, platform::validUtf8(bytes));
    line += bytesKey;
    platform::appendJsonBase64(line, bytes);
}

// `seconds` since the epoch as local time in ISO 8601 with the offset in force on that date
// ("2026-12-18T11:22:33+09:00"); false when the system cannot convert it.
bool appendLocalTime(std::string &line, std::int64_t seconds)
{
    std::tm local{};
    if (!platform::localTime(seconds, local))
        return false;
    using namespace std::chrono;
    const int year = local.tm_year + kTmYearBase;
    if (year < int(std::chrono::year::min()) || year > int(std::chrono::year::max()))
        return false;  // past the calendar's days: no offset to tell
    const sys_days day = year_month_day{std::chrono::year(year), month(unsigned(local.tm_mon + 1)),
                                        std::chrono::day(unsigned(local.tm_mday))};
    const std::int64_t localSeconds = std::int64_t(day.time_since_epoch().count()) * kSecondsPerDay +
                                      local.tm_hour * kSecondsPerHour + local.tm_min * kSecondsPerMinute +
                                      local.tm_sec;
    const std::int64_t offset = localSeconds - seconds;
    const std::int64_t away = std::abs(offset);
    char text[kTimeTextBytes];
    const bool fourDigits = year >= 0 && year <= kLastFourDigitYear;
    int n = std::snprintf(text, sizeof text, fourDigits ? "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d"
                                                        : "%+05d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                          year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          offset < 0 ? '-' : '+', int(away / kSecondsPerHour),
                          int(away % kSecondsPerHour / kSecondsPerMinute));
    // An offset of the old local mean times, not whole minutes, keeps its seconds.
    if (away % kSecondsPerMinute != 0 && n > 0)
        n += std::snprintf(text + n, sizeof text - std::size_t(n), ":%02d", int(away % kSecondsPerMinute));
    if (n <= 0 || std::size_t(n) >= sizeof text)
        return false;
    line += '"';
    line.append(text, std::size_t(n));
    line += '"';
    return true;
}

}  // namespace

JsonlRows::JsonlRows(const platform::AtomicFile &file, fs::path target, std::string root, bool times)
    : m_target(std::move(target)), m_root(std::move(root)), m_times(times),
      m_file(namingTarget(m_target, [&] { return platform::BufferedFile::create(file.path()); })), m_out(&*m_file)
{
}

JsonlRows::JsonlRows(platform::BufferedFile &out, fs::path shownAs, std::string root, bool times)
    : m_target(std::move(shownAs)), m_root(std::move(root)), m_times(times), m_out(&out)
{
}

void JsonlRows::addTotals(const RunTotals &totals, const platform::AtomicFile *file)
{
    m_totals = &totals;
    m_spool.emplace(namingTarget(m_target, [&] { return file ? file->scratch() : platform::BufferedFile::scratch(); }));
    m_spooledTo = m_out;
    m_out = &*m_spool;
}

void JsonlRows::compareWith(CompareRows &rows, const TIniFlData &)
{
    m_compare = &rows;
}

void JsonlRows::beginFolder(const ReportFolder &folder)
{
    m_root = folder.root;
    m_rootField = true;
    m_folderStarts.push_back(std::int64_t(m_lengths.size()));
    m_next = 1;
}

void JsonlRows::rowWritten(int row, int col, const std::string &folder, std::string_view name,
                           const platform::DirEntry &entry)
{
    const bool ran = holdingFailure(m_failed, [&] {
        // A row written after it: it is whole (rowsWhole takes it first, as a rule).
        if (m_lineRow >= 0)
            endLine();
        // OLD's lines that go before this one.
        if (m_compare)
            m_state = m_compare->next(folder, name, col, entry, [&](const ReportEntry &old) { putRemoved(old); }, &m_old);
    });
    if (!ran)
        return;
    m_lineDepth = col;
    m_lineFolder = entry.isDir;
    const char separator = platform::pathSeparator();
    std::string_view below(folder);
    below.remove_prefix(std::min(m_root.size(), below.size()));
    if (!below.empty() && below.front() == separator)
        below.remove_prefix(1);
    m_relative.assign(below);
    if (!m_relative.empty())
        m_relative += separator;
    m_relative += name;
    if (separator != '/')
        std::replace(m_relative.begin(), m_relative.end(), separator, '/');

    m_line.clear();
    if (m_rootField)
        appendText(m_line, "{\"root\":", ",\"root_bytes\":", m_root);
    appendText(m_line, m_rootField ? ",\"path\":" : "{\"path\":", ",\"path_bytes\":", m_relative);
    m_line += entry.isDir ? ",\"kind\":\"folder\"" : ",\"kind\":\"file\"";
    m_line += ",\"depth\":";
    m_line += std::to_string(col);
    if (m_times && entry.hasStat) {
        if (!entry.isDir) {
            m_line += ",\"size\":";
            m_line += std::to_string(entry.size);
        }
        const std::size_t before = m_line.size();
        m_line += ",\"time\":";
        if (!appendLocalTime(m_line, entry.mtime))
            m_line.resize(before);  // a time the system cannot convert: none, as in the grid
    }
    m_path.clear();
    if (entry.isDir || entry.isLink) {
        m_path = folder;
        platform::appendName(m_path, name);
    }
    if (entry.isLink) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(bytesPath(m_path), ec);
        if (ec)
            m_line += ",\"link\":null";
        else
            appendText(m_line, ",\"link\":", ",\"link_bytes\":", pathString(target));
    }
    m_lineRow = row;
}

void JsonlRows::folderIncomplete(const std::string &folder, int cause)
{
    // The searched folder has no row: standard error alone names it.
    if (m_failed || m_lineRow < 0 || folder != m_path)
        return;
    m_line += ",\"error\":";
    platform::appendJsonString(m_line, japaneseCause(cause).toStdString());
}

namespace {

// OLD's size and stamp, as OLD has them.
void appendOld(std::string &line, const ReportEntry &old)
{
    if (old.size) {
        line += ",\"old_size\":";
        line += std::to_string(*old.size);
    }
    if (!old.stamp.isEmpty()) {
        line += ",\"old_time\":";
        platform::appendJsonString(line, old.stamp.toStdString());
    }
}

}  // namespace

void JsonlRows::endLine()
{
    m_lineRow = -1;
    if (!m_compare) {
        putLine();
        return;
    }
    m_line += ",\"state\":\"";
    m_line += stateKey(m_state);
    m_line += '"';
    if (m_state == RowState::Changed && m_old)
        appendOld(m_line, *m_old);
    m_compare->put(m_lineDepth, m_lineFolder, m_state, std::move(m_line), 0, [&](const std::string &line, int) {
        // A failure names the target, not the held file.
        namingTarget(m_target, [&] {
            m_out->write(line);
            m_out->write("}\n");
        });
    });
}

void JsonlRows::putLine()
{
    m_line += "}\n";
    // A failure names the target, not the held file.
    namingTarget(m_target, [&] { m_out->write(m_line); });
    if (m_spool)
        m_lengths.push_back(std::uint32_t(m_line.size()));
}

void JsonlRows::putRemoved(const ReportEntry &old)
{
    std::string path = old.path;
    if (platform::pathSeparator() != '/')
        std::replace(path.begin(), path.end(), platform::pathSeparator(), '/');
    std::string line;
    appendText(line, "{\"path\":", ",\"path_bytes\":", path);
    line += old.kind == EntryKind::Folder ? ",\"kind\":\"folder\"" : ",\"kind\":\"file\"";
    line += ",\"depth\":";
    line += std::to_string(old.depth);
    line += ",\"state\":\"removed\"";
    appendOld(line, old);
    m_compare->put(old.depth, old.kind == EntryKind::Folder, RowState::Removed, std::move(line), 0,
                   [&](const std::string &l, int) {
                       namingTarget(m_target, [&] {
                           m_out->write(l);
                           m_out->write("}\n");
                       });
                   });
}

void JsonlRows::take(TStringGrid &grid, int last)
{
    if (m_lineRow >= 0 && m_lineRow <= last)
        endLine();
    for (; m_next <= last; ++m_next)
        grid.releaseRow(m_next);
}

void JsonlRows::rowsWhole(TStringGrid &grid, int last)
{
    holdingFailure(m_failed, [&] { take(grid, last); });
}

void JsonlRows::finishRows(TStringGrid &grid)
{
    if (m_failed)
        throw *m_failed;
    take(grid, grid.RowCount() - 1);
    if (m_compare)
        m_compare->finish([&](const ReportEntry &old) { putRemoved(old); });
}

void JsonlRows::write(TStringGrid &grid, const fs::path &)
{
    take(grid, grid.RowCount() - 1);
    if (m_spool) {
        namingTarget(m_target, [&] { copyLinesWithTotals(*m_spool, m_lengths, m_folderStarts, *m_spooledTo, *m_totals); });
        m_out = m_spooledTo;
    }
    m_out->close();
}

}  // namespace qm::cli
