// Quillmark — quillmark-export: the window's search and workbook from the command line, for
// scheduled inventories of a share. QtCore and lib/ only.
#include "settings/CommaText.h"
#include "export/CsvText.h"
#include "text/ErrorText.h"
#include "search/LimitText.h"
#include "export/Fnc_ExcelCnv.h"
#include "picker/FolderList.h"
#include "settings/IniFlData.h"
#include "text/PathText.h"
#include "search/ResultColumns.h"
#include "search/SearchEngine.h"
#include "os/BufferedFile.h"
#include "os/Console.h"
#include "os/DirList.h"
#include "os/DirWalker.h"
#include "os/FileError.h"
#include "os/FileUrl.h"
#include "os/PathRules.h"
#include "os/AtomicFile.h"
#include "workbook/XlsxBook.h"
#include "workbook/XlsxLimits.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QM_VERSION
#error "QM_VERSION must give the program's version"
#endif

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm {
namespace {

// The exit codes.
enum Exit : int {
    kDone = 0,
    kUsage = 2,
    kFolderFailed = 3,
    kOutputFailed = 4,
    kRowLimit = 5,
    kIncomplete = 6,  // finished, but some folders could not be read
    kInterrupted = 130,  // 128 + the signal's number for any other stopping signal
};

constexpr const char *kProgram = "quillmark-export";
constexpr int kSheetDataRows = platform::kSheetRows - 1;  // below the header row
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kMaxNameChars = 255;  // the longest name a file system gives

std::atomic<int> g_signal{0};

extern "C" void onStopSignal(int sig)
{
    g_signal = sig;
}

// On a terminal, control characters of names (ESC, say) are shown as \x1b instead of reaching it
// raw; line breaks stay where `keepLineBreaks`.
QString shownOnTerminal(const QString &text, bool keepLineBreaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && !(keepLineBreaks && u == u'\n')) || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += u"\\x%1"_s.arg(unsigned(u), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

void say(const QString &text)
{
    const QString line = QString::fromLatin1(kProgram) + u": "_s + text;
    const bool console = platform::isConsole(platform::Stream::Err);
    platform::writeText(platform::Stream::Err, ((console ? shownOnTerminal(line, true) : line) + u'\n').toStdString());
}

enum class Format { Xlsx, Csv };

struct Options {
    std::string folder;
    std::optional<std::string> output;
    std::optional<Format> format;
    std::optional<long long> maxRows;
    std::optional<QString> ext;
    bool all = false;
    std::optional<bool> times;
    std::optional<bool> ancestors;
    std::optional<QString> marker;
    bool hyperlinks = false;
    bool relativeLinks = false;
    bool outline = false;
    bool freeze = false;
    bool filter = false;
    bool quiet = false;
    bool force = false;
    bool noFollow = false;
    std::optional<double> timeout;
    bool help = false;
    bool version = false;
};

const char kHelp[] = R"(使い方: quillmark-export [オプション] フォルダー [-o ファイル]

フォルダーの下のフォルダーとファイルを、クイルマークのウィンドウの「Excel」と同じ
ワークブック（.xlsx）か CSV に書き出します。設定はウィンドウの設定ファイル
（Quillmark.ini）から読み、次のオプションでその回だけ変えられます。

  -o, --output ファイル   書き出すファイル（既定: フォルダー名.xlsx、現在のフォルダーに）。
                          - なら標準出力へ（CSV は行ごとに、xlsx はでき上がってから）
      --force             読み込み専用の前回のファイルも置き換える
      --format xlsx|csv   形式（既定: ファイル名の拡張子 .csv なら csv、ほかは xlsx）
      --ext 一覧          拡張子をカンマ区切りで（例: DLL,PAS）
      --all               すべてのファイル（*.*）
      --times, --no-times 日時とサイズを出す／出さない
      --ancestors, --no-ancestors
                          上位フォルダー名を各行に繰り返す／繰り返さない
      --marker 文字列     フォルダー名の前後に付ける印
      --max-rows N        書き出す行数の上限（既定: xlsx は 1048575、csv は無制限）
      --timeout 秒        応答しないフォルダーをその秒数で諦める（行は残し、中は見ない）
      --no-follow         フォルダーへのリンクをたどらない（行は残す）
      --hyperlinks        名前のセルから各ファイル・フォルダーへのリンク（file: URL）
      --relative-links    リンクをワークブックからの相対パスにする
      --outline           行を階層ごとにグループ化する（8 階層目より深い行はレベル 7）
      --freeze            見出し行を固定する
      --filter            見出し行にオートフィルターを付ける
  -q, --quiet             進行状況を表示しない
  -h, --help              この説明を表示する
      --version           版を表示する

終了コード: 0 完了、2 使い方の誤り、3 フォルダーを検索できない、4 ファイルに書き込めない、
5 行数の上限で打ち切った（それまでの行は書き出す）、6 完了したが読めないフォルダーがあった
（ファイルは書き出す）、130 中断（Ctrl-C、ファイルは残さない）。二つ当てはまるときは
130、4、3、6、5 の順に先のものになります。

リンク: フォルダーへのリンクのうち、検索するフォルダーの中を指すものはたどらず、その
フォルダーは元の場所に一度だけ載ります。一度入ったフォルダーには、どの道からも二度と入り
ません（同じデバイスと i ノード）。-o のファイルがリンクなら、リンクそのものを置き換えます。
)";

QString usageHint()
{
    return u"詳しくは quillmark-export --help を参照してください。"_s;
}

// Parses the arguments (UTF-8, the program's name first); nullopt after a usage message.
std::optional<Options> parseArguments(const std::vector<std::string> &argv)
{
    const int argc = int(argv.size());
    Options o;
    std::vector<std::string> folders;
    auto bad = [](const QString &text) {
        say(text + u'\n' + usageHint());
        return std::nullopt;
    };
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            folders.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        } else if (arg.size() > 2 && arg[1] == 'o') {
            inlineValue = arg.substr(2);
            arg = "-o";
        }
        const QString name = QString::fromStdString(arg);
        std::optional<std::string> value;
        auto takeValue = [&]() -> bool {
            if (inlineValue) {
                value = inlineValue;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        auto flag = [&](bool &target) {
            target = true;
            return !inlineValue;
        };
        auto valueText = [&] { return QString::fromStdString(*value); };

        bool ok = true;
        if (arg == "-o" || arg == "--output") {
            ok = takeValue();
            if (ok)
                o.output = *value;
        } else if (arg == "--format") {
            ok = takeValue();
            if (ok && *value == "xlsx")
                o.format = Format::Xlsx;
            else if (ok && *value == "csv")
                o.format = Format::Csv;
            else if (ok)
                return bad(u"--format には xlsx か csv を指定してください: %1"_s.arg(valueText()));
        } else if (arg == "--max-rows") {
            ok = takeValue();
            if (ok) {
                char *end = nullptr;
                errno = 0;
                const long long n = std::strtoll(value->c_str(), &end, 10);
                if (value->empty() || *end || errno || n < 1 || n > std::numeric_limits<int>::max() - 2)
                    return bad(u"--max-rows には 1 以上の整数を指定してください: %1"_s.arg(valueText()));
                o.maxRows = n;
            }
        } else if (arg == "--timeout") {
            ok = takeValue();
            if (ok) {
                char *end = nullptr;
                const double seconds = std::strtod(value->c_str(), &end);
                if (value->empty() || *end || !(seconds > 0) || seconds > 1e6)
                    return bad(u"--timeout には 0 より大きい秒数を指定してください: %1"_s.arg(valueText()));
                o.timeout = seconds;
            }
        } else if (arg == "--ext") {
            ok = takeValue();
            if (ok)
                o.ext = valueText();
        } else if (arg == "--marker") {
            ok = takeValue();
            if (ok)
                o.marker = valueText();
        } else if (arg == "--times" || arg == "--no-times") {
            o.times = arg == "--times";
            ok = !inlineValue;
        } else if (arg == "--ancestors" || arg == "--no-ancestors") {
            o.ancestors = arg == "--ancestors";
            ok = !inlineValue;
        } else if (arg == "--all") {
            ok = flag(o.all);
        } else if (arg == "--hyperlinks") {
            ok = flag(o.hyperlinks);
        } else if (arg == "--relative-links") {
            ok = flag(o.relativeLinks);
        } else if (arg == "--outline") {
            ok = flag(o.outline);
        } else if (arg == "--freeze") {
            ok = flag(o.freeze);
        } else if (arg == "--filter") {
            ok = flag(o.filter);
        } else if (arg == "--force") {
            ok = flag(o.force);
        } else if (arg == "--no-follow") {
            ok = flag(o.noFollow);
        } else if (arg == "-q" || arg == "--quiet") {
            ok = flag(o.quiet);
        } else if (arg == "-h" || arg == "--help") {
            ok = flag(o.help);
        } else if (arg == "--version") {
            ok = flag(o.version);
        } else {
            return bad(u"不明なオプションです: %1"_s.arg(name));
        }
        if (!ok)
            return bad(inlineValue ? u"オプション %1 は値を取りません。"_s.arg(name)
                                   : u"オプション %1 には値が必要です。"_s.arg(name));
    }
    if (o.help || o.version)
        return o;
    if (folders.size() != 1)
        return bad(folders.empty() ? u"フォルダーを指定してください。"_s
                                   : u"フォルダーは一つだけ指定してください。"_s);
    if (folders.front().empty())
        return bad(u"フォルダーの名前が空です（値のない変数かもしれません）。"_s);
    if (o.ext && o.all)
        return bad(u"--ext と --all は同時に指定できません。"_s);
    if (o.relativeLinks)
        o.hyperlinks = true;
    o.folder = folders.front();
    return o;
}

// The folder as an absolute, clean path without a trailing separator (a root stays itself).
// Throws FileError naming the folder when the current folder is gone (a relative path then has
// no meaning).
std::string cleanFolder(const std::string &folder)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(bytesPath(folder), ec);
    if (ec)
        throw platform::FileError(platform::FileOp::ReadFolder, bytesPath(folder), ec.value());
    std::string path = pathString(absolute.lexically_normal());
    while (path.size() > platform::rootLength(path) && path.back() == platform::pathSeparator())
        path.pop_back();
    return path;
}

// Throws FileError naming the folder when it cannot be searched; never waits long on a share
// that does not answer.
void checkFolder(const std::string &folder)
{
    const fs::path path = bytesPath(folder);
    if (lookAtFolder(QByteArray::fromStdString(folder)) == FolderLook::NoAnswer)
        throw platform::FileError(platform::FileOp::ReadFolder, path, platform::kNoAnswer);
    if (const int error = platform::folderOpenError(path))
        throw platform::FileError(platform::FileOp::ReadFolder, path, error);
}

// One line on standard error (a console), redrawn at most ten times a second.
class Progress {
public:
    explicit Progress(bool on) : m_on(on), m_start(std::chrono::steady_clock::now()) {}

    void show(std::int32_t files, std::int32_t folders, const std::string &current, bool force = false)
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
                           .arg(qlonglong(seconds / 60))
                           .arg(qlonglong(seconds % 60), 2, 10, QChar(u'0'));
        // The folder's end fits the terminal: two columns for each character outside ASCII.
        const int columns = platform::consoleColumns(platform::Stream::Err);
        auto width = [](const QString &text) {
            int w = 0;
            for (const QChar c : text)
                w += c.unicode() < 0x80 ? 1 : 2;
            return w;
        };
        QString folder = shownOnTerminal(QString::fromUtf8(current), false);
        const int room = columns - 1 - width(line);
        if (room < 4) {
            folder.clear();
        } else if (width(folder) > room) {
            while (!folder.isEmpty() && width(folder) > room - 1)
                folder.remove(0, 1);
            folder.prepend(u'…');
        }
        platform::showStatusLine(platform::Stream::Err, (line + folder).toStdString());
    }

    // Ends the line, so that what follows starts on a line of its own.
    void finish()
    {
        if (m_on && m_shown)
            platform::clearStatusLine(platform::Stream::Err);
    }

private:
    bool m_on;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start, m_last;
};

// What the search noted of each row, for the options that need it.
struct RowNotes {
    std::vector<std::uint16_t> depth;  // index = grid row: the column of the row's name
    std::vector<std::string> path;     // index = grid row: the entry's path (links only)
};

// CSV rows leave the grid as soon as they are whole (the next row is written), so memory stays
// flat however many rows the search lists: each goes to an unnamed spool file beside the target
// as a record. The file is written from the spool at the end, every record padded to the last
// column count, which only the end of the search knows. To standard output the rows stream
// instead, each as far as its own columns go.
class CsvSpool {
public:
    // Spools beside the target.
    CsvSpool(const platform::AtomicFile &file, fs::path target)
        : m_target(std::move(target)), m_spool(onTarget([&] { return file.scratch(); }))
    {
    }
    // Streams to `out`.
    CsvSpool(platform::BufferedFile &out, fs::path shownAs) : m_target(std::move(shownAs)), m_stream(&out) {}

    // Moves the data rows up to `last` out of the grid.
    void take(TStringGrid &grid, int last)
    {
        if (m_stream) {
            stream(grid, last);
            return;
        }
        for (; m_next <= last; ++m_next) {
            m_record.clear();
            appendCsvRecord(m_record, grid, m_next, 1, grid.ColCount() - 1);
            m_record.resize(m_record.size() - 2);  // the line end comes with the padding
            onTarget([&] { m_spool->write(m_record); });
            m_lengths.push_back(std::uint32_t(m_record.size()));
            m_fields.push_back(std::uint16_t(grid.ColCount() - 1));
            grid.releaseRow(m_next);
        }
    }

    // Writes the header row and every record to the file (streamed: what is left). Failures name
    // the file or the spool.
    void write(TStringGrid &grid, const fs::path &file)
    {
        if (m_stream) {
            stream(grid, grid.RowCount() - 1);
            m_stream->close();
            return;
        }
        platform::BufferedFile out = platform::BufferedFile::create(file);
        const int fields = grid.ColCount() - 1;
        std::string record = headerRecord(grid);
        out.write(record);
        m_spool->rewind();
        for (std::size_t i = 0; i < m_lengths.size() && g_signal == 0; ++i) {
            record.resize(m_lengths[i]);
            if (!m_spool->read(record.data(), record.size()))
                throw platform::FileError(platform::FileOp::Write, m_target, platform::kIncompleteFile);
            record.append(std::size_t(std::max(fields - m_fields[i], 0)), ',');
            record += "\r\n";
            out.write(record);
        }
        out.close();
    }

private:
    // The byte order mark and the header row, over the columns the grid has now.
    static std::string headerRecord(const TStringGrid &grid)
    {
        std::string record(kUtf8Bom);
        appendCsvRecord(record, grid, 0, 1, grid.ColCount() - 1);
        return record;
    }

    // The header once, then each whole row as it is.
    void stream(TStringGrid &grid, int last)
    {
        if (!m_headerDone) {
            m_stream->write(headerRecord(grid));
            m_headerDone = true;
        }
        for (; m_next <= last; ++m_next) {
            m_record.clear();
            appendCsvRecord(m_record, grid, m_next, 1, grid.ColCount() - 1);
            m_stream->write(m_record);
            grid.releaseRow(m_next);
        }
    }

    // Runs `step`; a failure names the target, not the spool.
    template <class Step>
    auto onTarget(Step step) -> decltype(step())
    {
        try {
            return step();
        } catch (const platform::FileError &e) {
            throw platform::FileError(platform::FileOp::Write, m_target, e.cause());
        }
    }

    fs::path m_target;
    std::optional<platform::BufferedFile> m_spool;
    platform::BufferedFile *m_stream = nullptr;  // rows go straight out
    bool m_headerDone = false;
    int m_next = 1;  // the first data row not yet taken
    std::string m_record;
    std::vector<std::uint32_t> m_lengths;  // per record
    std::vector<std::uint16_t> m_fields;   // per record: fields written, before padding
};

// The workbook's rows leave the grid in bands once they are whole, so that only the workbook's
// compact copy of them stays; row 1 stays too, as the column widths are taken from it. Given a
// file, the workbook writes the bands into it ahead, on a thread of its own, while the search
// goes on; a band that adds a column starts that again, a few times at most.
class XlsxRows {
public:
    static constexpr int kBandRows = 4096;
    static constexpr int kAheadStarts = 4;

    XlsxRows(std::optional<fs::path> ahead, const fs::path &scratchFolder)
        : m_state(std::make_shared<platform::XlsxBookState>()), m_sheet(platform::xlsxWorksheet(m_state)),
          m_ahead(std::move(ahead))
    {
        m_state->book.setScratchFolder(scratchFolder);
    }

    // Moves the data rows up to `last` into the workbook when a band is full (or `all`).
    void take(TStringGrid &grid, int last, bool all = false)
    {
        if (last < m_next || (!all && last - m_next + 1 < kBandRows))
            return;
        WriteSheetRows(grid, m_types, *m_sheet, m_next, last);
        for (int row = std::max(m_next, 2); row <= last; ++row)
            grid.releaseRow(row);
        m_next = last + 1;
        if (!m_ahead || all)
            return;
        platform::XlsxBook &book = m_state->book;
        if (m_aheadStarts == 0 || (book.aheadStale() && m_aheadStarts < kAheadStarts)) {
            // The header, font and widths as they stand; the end sets them again for every row.
            WriteSheetFrame(grid, *m_sheet, 1);
            book.writeAhead(*m_ahead);
            ++m_aheadStarts;
        }
        book.rowsDone(m_next);
    }

    platform::XlsxBookState &state() { return *m_state; }
    platform::ExcelWorksheet &sheet() { return *m_sheet; }

private:
    const TColTypes m_types = searchColumnTypes();
    std::shared_ptr<platform::XlsxBookState> m_state;
    std::shared_ptr<platform::ExcelWorksheet> m_sheet;
    std::optional<fs::path> m_ahead;
    int m_aheadStarts = 0;
    int m_next = 1;  // the first data row not yet taken
};

void writeXlsx(TStringGrid &grid, XlsxRows &rows, const Options &o, const RowNotes &notes, const fs::path &file,
               const fs::path &target)
{
    rows.take(grid, grid.RowCount() - 1, true);
    WriteSheetFrame(grid, rows.sheet(), grid.RowCount());
    platform::XlsxBook &book = rows.state().book;
    const int cols = std::min(grid.ColCount() - 1, kMaxExportColumns);
    if (o.freeze)
        book.freezeRowsAbove(1);
    if (o.filter && cols > 0)
        book.setAutofilter({0, 0, cols - 1, std::max(grid.RowCount() - 1, 0)});
    if (o.outline) {
        // Top-level entries stay at level 0 and each depth below goes one level in, to the
        // format's deepest; deeper rows share that level with their ancestors there.
        for (std::size_t row = 1; row < notes.depth.size(); ++row)
            if (notes.depth[row] > 1)
                book.setRowLevel(int(row), std::min<int>(notes.depth[row] - 1, platform::kMaxOutlineLevel));
    }
    if (o.hyperlinks) {
        const fs::path base = fs::absolute(target).lexically_normal().parent_path();
        int links = 0;
        int tooLong = 0, firstTooLong = 0;
        for (std::size_t row = 1; row < notes.path.size(); ++row) {
            const int col = notes.depth[row] - 1;
            if (notes.path[row].empty() || col >= cols)
                continue;
            // A path on another drive or share than the workbook has no relative form.
            const std::string relative =
                o.relativeLinks ? pathString(bytesPath(notes.path[row]).lexically_relative(base)) : std::string();
            const std::string url = platform::fileUrl(relative.empty() ? notes.path[row] : relative);
            if (url.size() > platform::kMaxLinkBytes) {
                // Longer than a link may be: the name stays without one.
                if (tooLong++ == 0)
                    firstTooLong = int(row);
                continue;
            }
            if (++links > platform::kMaxSheetLinks) {
                say(u"リンクは 1 シートに %1 個までのため、%2 行目より後の行にはリンクがありません。"_s
                        .arg(platform::kMaxSheetLinks)
                        .arg(row));
                break;
            }
            book.setLink(col, int(row), url);
        }
        if (tooLong > 0)
            say(u"リンクの URL が %1 バイトを超えるため、「%2」（%3 行目）ほか %4 行にはリンクがありません。"_s
                    .arg(platform::kMaxLinkBytes)
                    .arg(QString::fromUtf8(notes.path[std::size_t(firstTooLong)]))
                    .arg(firstTooLong)
                    .arg(tooLong - 1));
    }
    rows.state().closed = true;
    book.save(file);
}

// The command's own files, left out of the report when the output lies inside the tree: the
// target's name (the last report) and the private folder of the write, in the target's folder.
struct OwnFiles {
    platform::FolderId folder;
    std::vector<std::string> names;
};

// A walker that drops the command's own files from their folder's listing.
class OwnFilesHidden : public platform::DirWalker {
public:
    OwnFilesHidden(std::unique_ptr<platform::DirWalker> inner, std::shared_ptr<const OwnFiles> own)
        : m_inner(std::move(inner)), m_own(std::move(own))
    {
    }

    bool readFolder(const std::string &path, bool withStats, platform::DirListing &out) override
    {
        if (!m_giveUpPassed) {
            m_inner->setGiveUp(giveUp());
            m_giveUpPassed = true;
        }
        const bool ok = m_inner->readFolder(path, withStats, out);
        if (out.id == m_own->folder && !(out.id == platform::FolderId{})) {
            std::erase_if(out.entries, [&](const platform::DirEntry &e) {
                return std::find(m_own->names.begin(), m_own->names.end(), out.name(e)) != m_own->names.end();
            });
        }
        return ok;
    }
    bool statEntry(const std::string &path, const platform::DirListing &listing, platform::DirEntry &entry) override
    {
        return m_inner->statEntry(path, listing, entry);
    }
    const void *sourceKey() const override { return m_inner->sourceKey(); }
    std::string realPath(const std::string &path) override { return m_inner->realPath(path); }

private:
    std::unique_ptr<platform::DirWalker> m_inner;
    std::shared_ptr<const OwnFiles> m_own;
    bool m_giveUpPassed = false;
};

// Ends the process promptly when a stop is asked for while the workbook is being written, which
// libxlsxwriter cannot be asked to break off: the unwritten file goes with the process, the last
// report stays. Held off while the file is being put in place.
class StopWatch {
public:
    StopWatch()
        : m_thread([this] {
              std::unique_lock lock(m_lock);
              while (!m_done) {
                  if (g_signal != 0 && !m_placing)
                      std::_Exit(128 + g_signal);
                  m_wake.wait_for(lock, std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~StopWatch()
    {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Runs `place` (the commit) where no stop cuts in.
    template <class Place>
    void placing(Place place)
    {
        {
            std::lock_guard lock(m_lock);
            m_placing = true;
        }
        place();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_placing = false;
    std::thread m_thread;
};

// The settings of the run: the settings file, then the options.
TIniFlData runSettings(const Options &o)
{
    TIniFlData settings;
    ReadIniFlData(settings);
    if (o.ext)
        settings.ExtdStr = *o.ext;
    if (o.all)
        settings.ExtdStr = u"*.*"_s;
    if (o.times)
        settings.TmStamp = *o.times;
    if (o.ancestors)
        settings.FldrNam = *o.ancestors;
    if (o.marker)
        settings.FldrStr = *o.marker;
    return settings;
}

// The system's temporary folder, for a workbook that goes to standard output.
fs::path temporaryFolder()
{
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path(".") : folder;
}

// Where the report goes and in which form.
struct Output {
    Format format = Format::Xlsx;
    fs::path target;        // "-" for standard output
    bool toStdout = false;
};

Output chooseOutput(const Options &o, const std::string &root)
{
    Output out;
    if (o.output && *o.output == "-") {
        out.toStdout = true;
        out.target = "-";
        out.format = o.format.value_or(Format::Xlsx);
    } else if (o.output) {
        out.target = bytesPath(*o.output);
        const std::string ext = pathString(out.target.extension());
        out.format = o.format.value_or(ext == ".csv" || ext == ".CSV" ? Format::Csv : Format::Xlsx);
    } else {
        out.format = o.format.value_or(Format::Xlsx);
        out.target = platform::isRoot(bytesPath(root)) ? fs::path("Quillmark") : bytesPath(root).filename();
        out.target += out.format == Format::Csv ? ".csv" : ".xlsx";
    }
    return out;
}

// The folder id of the target's folder and the names there that are the command's own.
std::shared_ptr<const OwnFiles> ownFilesOf(const Output &out, const platform::AtomicFile *file)
{
    auto own = std::make_shared<OwnFiles>();
    if (out.toStdout || !file)
        return own;
    const fs::path folder = out.target.parent_path().empty() ? fs::path(".") : out.target.parent_path();
    own->folder = platform::folderIdOf(pathString(folder));
    own->names.push_back(pathString(out.target.filename()));
    if (!file->privateFolder().empty())
        own->names.push_back(pathString(file->privateFolder().filename()));
    return own;
}

// An output failure in the user's words: standard output by that name, a read-only last report
// with the way to replace it all the same.
QString outputFailureText(const std::exception &e, const Output &out)
{
    const auto *fileError = dynamic_cast<const platform::FileError *>(&e);
    if (fileError && fileError->file() == "-")
        return u"標準出力に書き込めません。\n原因："_s + japaneseCause(fileError->cause());
    QString text = japaneseErrorText(e);
    std::error_code ec;
    if (fileError && fileError->cause() == EACCES && !out.toStdout && fs::is_regular_file(out.target, ec)
        && (fs::status(out.target, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
        text += u"\n前回のファイルは読み込み専用です。置き換えるには --force を付けてください。"_s;
    return text;
}

int run(const Options &o)
{
    const TIniFlData settings = runSettings(o);

    std::string root;
    try {
        root = cleanFolder(o.folder);
        checkFolder(root);
    } catch (const std::exception &e) {
        say(japaneseErrorText(e));
        return kFolderFailed;
    }

    const Output out = chooseOutput(o, root);
    if (out.format == Format::Xlsx && o.maxRows && *o.maxRows > kSheetDataRows) {
        say(u"--max-rows は xlsx では 1 シートに入る %1 行までです。"_s.arg(kSheetDataRows) + u'\n' + usageHint());
        return kUsage;
    }
    // A folder's cell holds the marker twice around the name: a marker that leaves no room for a
    // name cannot be written into any cell.
    if (out.format == Format::Xlsx && 2 * qsizetype(settings.FldrStr.size()) + 2 + kMaxNameChars > platform::kMaxCellText) {
        say(u"フォルダーの印が長すぎます（%1 文字）: xlsx のセルには印を前後に付けた名前が %2 文字までしか入りません。"_s
                .arg(settings.FldrStr.size())
                .arg(platform::kMaxCellText)
            + u'\n' + usageHint());
        return kUsage;
    }
    const int maxRows = int(o.maxRows.value_or(out.format == Format::Xlsx ? kSheetDataRows
                                                                          : std::numeric_limits<int>::max() - 2));
    // A target that cannot be written fails before the search, not after an hour of it: the file
    // that becomes it is made now, beside it (gone again unless the run ends well).
    std::optional<platform::AtomicFile> file;
    std::optional<platform::BufferedFile> stdoutFile;
    try {
        if (out.toStdout && out.format == Format::Csv)
            stdoutFile.emplace(platform::BufferedFile::standardOutput());
        else if (out.toStdout)
            file.emplace(platform::AtomicFile::Unplaced{}, temporaryFolder());
        else
            file.emplace(out.target, o.force);
    } catch (const std::exception &e) {
        say(outputFailureText(e, out));
        return kOutputFailed;
    }

    TStringGrid grid(4, 2, 128);
    grid.setColCount(startColumnCount(settings.TmStamp));
    for (int c = 0; c < grid.ColCount(); ++c)
        setColumnHeading(grid, c, 8);

    Progress progress(!o.quiet && platform::isConsole(platform::Stream::Err));
    RowNotes notes;
    const bool noteRows = o.outline || o.hyperlinks;
    std::string current = root;
    std::string waitingFor;
    std::chrono::steady_clock::time_point waitStart;
    std::vector<std::pair<std::string, int>> incomplete;  // folder, cause
    std::int32_t files = 0, folders = 0;
    std::optional<CsvSpool> spool;
    try {
        if (stdoutFile)
            spool.emplace(*stdoutFile, out.target);
        else if (out.format == Format::Csv)
            spool.emplace(*file, out.target);
    } catch (const std::exception &e) {
        say(japaneseErrorText(e));
        return kOutputFailed;
    }
    std::optional<platform::FileError> spoolFailed;
    std::optional<XlsxRows> xlsxRows;
    // Links and outline levels are given at the end, which writing ahead would not survive.
    if (out.format == Format::Xlsx)
        xlsxRows.emplace(noteRows ? std::nullopt : std::optional<fs::path>(file->path()), file->scratchFolder());
    std::exception_ptr xlsxFailed;

    SearchHooks hooks;
    hooks.afterPass = [&](std::int32_t f, std::int32_t d) {
        files = f;
        folders = d;
        waitingFor.clear();
        progress.show(files, folders, current);
    };
    hooks.afterRow = [&](int row, int col, const std::string &folder, std::string_view name) {
        current = folder;
        waitingFor.clear();
        // The row before this one is whole now (its ancestors have been copied from it).
        if (spool && !spoolFailed) {
            try {
                spool->take(grid, row - 1);
            } catch (const platform::FileError &e) {
                spoolFailed = e;
            }
        }
        if (xlsxRows && !xlsxFailed) {
            try {
                xlsxRows->take(grid, row - 1);
            } catch (...) {
                xlsxFailed = std::current_exception();
            }
        }
        if (!noteRows)
            return;
        if (notes.depth.size() <= std::size_t(row))
            notes.depth.resize(std::size_t(row) + 1, 0);
        notes.depth[std::size_t(row)] = std::uint16_t(std::min(col, 65535));
        if (o.hyperlinks) {
            if (notes.path.size() <= std::size_t(row))
                notes.path.resize(std::size_t(row) + 1);
            std::string path = folder;
            platform::appendName(path, name);
            notes.path[std::size_t(row)] = std::move(path);
        }
    };
    hooks.giveUpFolder = [&](const std::string &folder) {
        const auto now = std::chrono::steady_clock::now();
        if (folder != waitingFor) {
            waitingFor = folder;
            waitStart = now;
        }
        progress.show(files, folders, folder);
        if (!o.timeout || std::chrono::duration<double>(now - waitStart).count() < *o.timeout)
            return false;
        waitingFor.clear();
        return true;
    };
    hooks.folderIncomplete = [&](const std::string &folder, int cause) { incomplete.emplace_back(folder, cause); };

    const std::shared_ptr<const OwnFiles> own = ownFilesOf(out, file ? &*file : nullptr);
    auto makeWalker = [own]() -> std::unique_ptr<platform::DirWalker> {
        return std::make_unique<OwnFilesHidden>(platform::makeSystemDirWalker(), own);
    };
    SearchState state{grid, settings, 8, [] { return g_signal != 0; }, maxRows};
    state.followLinks = !o.noFollow;
    SearchEngine engine(state, makeWalker, hooks);
    QList<ExtListItem> extItems;
    for (const QString &ext : splitCommaText(settings.ExtdStr))
        extItems.append({ext, true});
    try {
        engine.beginSearch(extItems);
        engine.SearchFolder(root, 1, 0);
        engine.SearchFolder(root, 1, 1);
        engine.endSearch();
    } catch (const std::exception &e) {
        progress.finish();
        say(japaneseErrorText(e));
        return kFolderFailed;
    }
    progress.show(engine.fileCount(), engine.folderCount(), root, true);
    progress.finish();
    if (g_signal != 0)
        return 128 + g_signal;

    try {
        if (spoolFailed)
            throw *spoolFailed;
        if (xlsxFailed)
            std::rethrow_exception(xlsxFailed);
        if (spool)
            spool->take(grid, grid.RowCount() - 1);
        StopWatch stopWatch;
        try {
            if (spool)
                spool->write(grid, file ? file->path() : fs::path());
            else
                writeXlsx(grid, *xlsxRows, o, notes, file->path(), out.toStdout ? fs::path("Quillmark.xlsx") : out.target);
        } catch (const platform::FileError &e) {
            // The file's own name means nothing to the user: the error names the target.
            throw platform::FileError(e.op() == platform::FileOp::Read ? e.op() : platform::FileOp::Write,
                                      out.target, e.cause());
        }
        if (g_signal != 0)
            return 128 + g_signal;
        stopWatch.placing([&] {
            if (file && out.toStdout)
                file->copyToStandardOutput();
            else if (file)
                file->commit();
        });
    } catch (const std::exception &e) {
        say(outputFailureText(e, out));
        return kOutputFailed;
    }

    for (const auto &[folder, cause] : incomplete) {
        const QString name = QString::fromUtf8(folder);
        if (cause == platform::kNoAnswer && o.timeout)
            say(u"フォルダー「%1」が %2 秒以内に応答しないため、その中は一覧に含まれていません。"_s.arg(
                name, QString::number(*o.timeout)));
        else
            say(u"フォルダー「%1」の中を読めなかったため、一覧に含まれていません: %2"_s.arg(name, japaneseCause(cause)));
    }
    if (engine.depthReached())
        say(depthLimitText());
    if (engine.capReached())
        say(rowLimitText(maxRows));
    if (!incomplete.empty()) {
        say(u"読めなかったフォルダーが %1 個あります（それぞれの行は一覧にあります）。"_s.arg(incomplete.size()));
        return kIncomplete;
    }
    return engine.capReached() ? kRowLimit : kDone;
}

}  // namespace
}  // namespace qm

int main(int argc, char **argv)
{
    using qm::platform::Stream;
    qm::platform::onStopRequest(qm::onStopSignal);
#ifdef SIGPIPE
    // A closed pipe on "-o -" is a write error that is reported, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Libraries say nothing on standard error; every failure reaches the user as our message.
    qm::platform::keepStandardErrorOurs();

    const auto options = qm::parseArguments(qm::platform::commandLineArguments(argc, argv));
    if (!options)
        return qm::kUsage;
    if (options->help) {
        qm::platform::writeText(Stream::Out, qm::kHelp);
        return qm::kDone;
    }
    if (options->version) {
        qm::platform::writeText(Stream::Out, std::string(qm::kProgram) + " " + QM_VERSION + "\n");
        return qm::kDone;
    }
    const int code = qm::run(*options);
    // A worker stuck on a share that does not answer must not hold the exit up.
    std::_Exit(code);
}
