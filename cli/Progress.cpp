// Quillmark — quillmark-export: the status line.
#include "Progress.h"

#include "ExportCommand.h"

#include "os/Console.h"

#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

namespace {

// Redrawn at most this often: the eye sees no faster change, and each redraw costs a write.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsDigits = 2;  // "m:ss"
constexpr int kDecimal = 10;
// Terminal columns: ASCII takes one, anything else is counted as wide (two), so the line never
// wraps.
constexpr char16_t kPastAscii = 0x80;
constexpr int kWideColumns = 2;
// The last column stays free (a terminal may wrap as soon as it is written); a folder shown in
// fewer columns than this says nothing and is left out.
constexpr int kCursorColumn = 1;
constexpr int kLeastFolderColumns = 4;
constexpr int kEllipsisColumns = 1;  // the '…' that marks a cut folder

int width(const QString &text)
{
    int w = 0;
    for (const QChar c : text)
        w += c.unicode() < kPastAscii ? 1 : kWideColumns;
    return w;
}

}  // namespace

void Progress::show(std::int32_t files, std::int32_t folders, const std::string &current, bool force)
{
    if (!m_on)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_shown && now - m_last < kProgressInterval)
        return;
    m_last = now;
    m_shown = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
    QString line = u"フォルダー %1  ファイル %2  行 %3  %4:%5  "_s.arg(folders)
                       .arg(files)
                       .arg(files + folders)
                       .arg(qlonglong(seconds / kSecondsPerMinute))
                       .arg(qlonglong(seconds % kSecondsPerMinute), kSecondsDigits, kDecimal, QChar(u'0'));
    // The folder's end fits the terminal.
    const int columns = platform::consoleColumns(platform::Stream::Err);
    QString folder = shownOnTerminal(QString::fromUtf8(current), false);
    const int room = columns - kCursorColumn - width(line);
    if (room < kLeastFolderColumns) {
        folder.clear();
    } else if (width(folder) > room) {
        while (!folder.isEmpty() && width(folder) > room - kEllipsisColumns)
            folder.remove(0, 1);
        folder.prepend(u'…');
    }
    platform::showStatusLine(platform::Stream::Err, (line + folder).toStdString());
}

void Progress::finish()
{
    if (m_on && m_shown)
        platform::clearStatusLine(platform::Stream::Err);
    m_shown = false;
}

}  // namespace qm::cli
