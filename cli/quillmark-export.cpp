// Quillmark — quillmark-export: the window's search and workbook from the command line, for
// scheduled inventories of a share. QtCore and lib/ only.
#include "ExportCommand.h"
#include "Options.h"
#include "Output.h"
#include "Progress.h"
#include "ReportFolders.h"
#include "RowSinks.h"
#include "RunTotals.h"

#include "CompareRows.h"

#include "report/ReportCompare.h"
#include "report/ReportError.h"
#include "settings/CommaText.h"
#include "text/ErrorText.h"
#include "search/LimitText.h"
#include "picker/FolderList.h"
#include "settings/IniFlData.h"
#include "text/PathText.h"
#include "search/ResultColumns.h"
#include "search/SearchEngine.h"
#include "os/Console.h"
#include "os/DirList.h"
#include "os/DirWalker.h"
#include "os/FileError.h"
#include "os/PathRules.h"
#include "workbook/XlsxLimits.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef QM_VERSION
#error "QM_VERSION must give the program's version"
#endif

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm::cli {
namespace {

constexpr int kSheetDataRows = platform::kSheetRows - 1;  // below the header row
constexpr int kMaxNameChars = 255;  // the longest name a file system gives
// A folder's cell: the marker, a space, the name, a space, the marker.
constexpr int kMarkersPerCell = 2;
constexpr int kMarkerSpaces = 2;
// The grid's pixels per character. Nothing draws the grid here, and the workbook takes its column
// widths from the cells' text, so this shows nowhere; a window font's usual width.
constexpr std::int32_t kCharWidth = 8;
// The root's entries stand in the first tree column; the engine lists them in two passes, files
// first, then folders.
constexpr int kRootColumn = 1;
constexpr int kFilesPass = 0, kFoldersPass = 1;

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

// A usage fault only the output's format shows (a workbook's limits), before anything is made.
std::optional<QString> formatRefusal(const Options &o, const Output &out, const TIniFlData &settings)
{
    if (out.format != Format::Xlsx)
        return std::nullopt;
    if (o.maxRows && *o.maxRows > kSheetDataRows)
        return u"--max-rows は xlsx では 1 シートに入る %1 行までです。"_s.arg(kSheetDataRows);
    // A folder's cell holds the marker twice around the name: a marker that leaves no room for a
    // name cannot be written into any cell.
    if (kMarkersPerCell * qsizetype(settings.FldrStr.size()) + kMarkerSpaces + kMaxNameChars > platform::kMaxCellText)
        return u"フォルダーの印が長すぎます（%1 文字）: xlsx のセルには印を前後に付けた名前が %2 文字までしか入りません。"_s
            .arg(settings.FldrStr.size())
            .arg(platform::kMaxCellText);
    return std::nullopt;
}

// The grid the search fills, with the headings of the columns it starts with.
TStringGrid startGrid(const TIniFlData &settings)
{
    TStringGrid grid = newResultGrid();
    grid.setColCount(startColumnCount(settings.TmStamp));
    for (int c = 0; c < grid.ColCount(); ++c)
        setColumnHeading(grid, c, kCharWidth);
    return grid;
}

// What the search's hooks keep between their calls.
struct Tracking {
    std::string current;  // the folder shown on the status line
    std::string waitingFor;
    std::chrono::steady_clock::time_point waitStart;
    std::vector<std::pair<std::string, int>> incomplete;  // folder, cause
    std::int32_t files = 0, folders = 0;
    RunTotals *totals = nullptr;  // --totals, --summary
    bool depthReached = false;       // by any folder's search
    std::vector<std::string> capped;  // the folders whose search stopped at the row limit
};

// The hooks: the status line, the rows to the sink as they become whole, the notes the workbook
// needs, and the give-up time of a folder that does not answer.
SearchHooks searchHooks(const Options &o, TStringGrid &grid, Progress &progress, RowSink &sink, RowNotes &notes,
                        Tracking &t)
{
    const bool noteRows = o.outline || o.hyperlinks;
    SearchHooks hooks;
    hooks.afterPass = [&](std::int32_t f, std::int32_t d) {
        t.files = f;
        t.folders = d;
        t.waitingFor.clear();
        progress.show(t.files, t.folders, t.current);
    };
    hooks.afterRow = [&, noteRows](int row, int col, const std::string &folder, std::string_view name,
                                   const platform::DirEntry &entry) {
        t.current = folder;
        t.waitingFor.clear();
        // The row before this one is whole now (its ancestors have been copied from it).
        sink.rowsWhole(grid, row - 1);
        sink.rowWritten(row, col, folder, name, entry);
        if (t.totals)
            t.totals->row(row, col, name, entry);
        if (noteRows)
            notes.note(row, col, folder, name, o.hyperlinks);
    };
    hooks.giveUpFolder = [&](const std::string &folder) {
        const auto now = std::chrono::steady_clock::now();
        if (folder != t.waitingFor) {
            t.waitingFor = folder;
            t.waitStart = now;
        }
        progress.show(t.files, t.folders, folder);
        if (!o.timeout || std::chrono::duration<double>(now - t.waitStart).count() < *o.timeout)
            return false;
        t.waitingFor.clear();
        return true;
    };
    hooks.folderIncomplete = [&](const std::string &folder, int cause) {
        t.incomplete.emplace_back(folder, cause);
        sink.folderIncomplete(folder, cause);
    };
    return hooks;
}

// The workbook's rows. Links and outline levels are given at the end, which writing ahead would
// not survive.
std::unique_ptr<RowSink> workbookRows(const Options &o, const RowNotes &notes, const Output &out,
                                      const platform::AtomicFile &file)
{
    const bool ahead = !(o.outline || o.hyperlinks || o.totals || o.summary);
    return std::make_unique<WorkbookRows>(o, notes, out.toStdout ? fs::path("Quillmark.xlsx") : out.target,
                                          ahead ? std::optional<fs::path>(file.path()) : std::nullopt,
                                          file.scratchFolder());
}

// Where the rows go, as the output's format and place say. Throws what making a spool throws.
std::unique_ptr<RowSink> rowSink(const Options &o, const Output &out, HeldOutput &held, const RowNotes &notes,
                                 const std::string &root, bool times)
{
    if (out.format == Format::Jsonl && held.stdoutFile)
        return std::make_unique<JsonlRows>(*held.stdoutFile, out.target, root, times);
    if (out.format == Format::Jsonl)
        return std::make_unique<JsonlRows>(*held.file, out.target, root, times);
    if (held.stdoutFile)
        return std::make_unique<CsvRows>(*held.stdoutFile, out.target);
    if (out.format == Format::Csv)
        return std::make_unique<CsvRows>(*held.file, out.target);
    return workbookRows(o, notes, out, *held.file);
}

// Writes the report from the rows and puts it in place: kDone, or the exit code of a stop or a
// failure (told).
int writeReport(RowSink &sink, TStringGrid &grid, HeldOutput &held, const Output &out)
{
    try {
        sink.finishRows(grid);
        StopWatch stopWatch;
        try {
            sink.write(grid, held.path());
        } catch (const platform::FileError &e) {
            // The file's own name means nothing to the user: the error names the target.
            throw platform::FileError(e.op() == platform::FileOp::Read ? e.op() : platform::FileOp::Write,
                                      out.target, e.cause());
        }
        if (g_signal != 0)
            return stoppedExit();
        stopWatch.placing([&] { held.place(out); });
    } catch (const std::exception &e) {
        say(outputFailureText(e, out));
        return kOutputFailed;
    }
    return kDone;
}

// What the search of every folder of the run shares.
struct SearchSetup {
    const Options &o;
    const TIniFlData &settings;
    int maxRows;
    std::function<std::unique_ptr<platform::DirWalker>()> makeWalker;
    QList<ExtListItem> extItems;
};

// Searches `root` into `grid`, its rows to the sink as they become whole; `t` keeps what the
// search could not read and the limits it reached. kDone, or the exit code of a failure (told) or
// a stop.
int searchFolder(const SearchSetup &s, const std::string &root, TStringGrid &grid, Progress &progress, RowSink &sink,
                 RowNotes &notes, Tracking &t)
{
    t.current = root;
    SearchState state{grid, s.settings, kCharWidth, [] { return g_signal != 0; }, s.maxRows};
    state.followLinks = !s.o.noFollow;
    SearchEngine engine(state, s.makeWalker, searchHooks(s.o, grid, progress, sink, notes, t));
    try {
        engine.beginSearch(s.extItems);
        engine.SearchFolder(root, kRootColumn, kFilesPass);
        engine.SearchFolder(root, kRootColumn, kFoldersPass);
        engine.endSearch();
    } catch (const std::exception &e) {
        progress.finish();
        say(japaneseErrorText(e));
        return kFolderFailed;
    }
    progress.show(engine.fileCount(), engine.folderCount(), root, true);
    t.depthReached = t.depthReached || engine.depthReached();
    if (engine.capReached())
        t.capped.push_back(root);
    return g_signal != 0 ? stoppedExit() : kDone;
}

// Tells what the report lacks and gives the exit code of a run whose report is in place.
int endOfRun(const Options &o, const Tracking &t, int maxRows)
{
    for (const auto &[folder, cause] : t.incomplete) {
        const QString name = QString::fromUtf8(folder);
        if (cause == platform::kNoAnswer && o.timeout)
            say(u"フォルダー「%1」が %2 秒以内に応答しないため、その中は一覧に含まれていません。"_s.arg(
                name, QString::number(*o.timeout)));
        else
            say(u"フォルダー「%1」の中を読めなかったため、一覧に含まれていません: %2"_s.arg(name, japaneseCause(cause)));
    }
    if (t.depthReached)
        say(depthLimitText());
    // Each folder has the limit to itself: with several, the message names the one that met it.
    for (const std::string &root : t.capped)
        say(o.folders.size() > 1 ? u"フォルダー「%1」: "_s.arg(QString::fromUtf8(root)) + rowLimitText(maxRows)
                                 : rowLimitText(maxRows));
    if (!t.incomplete.empty()) {
        say(u"読めなかったフォルダーが %1 個あります（それぞれの行は一覧にあります）。"_s.arg(t.incomplete.size()));
        return kIncomplete;
    }
    return t.capped.empty() ? kDone : kRowLimit;
}

int run(const Options &o)
{
    TIniFlData settings = runSettings(o);

    // Every folder is looked at before anything is made: one that cannot be searched fails the run.
    std::vector<std::string> roots;
    try {
        for (const std::string &folder : o.folders) {
            roots.push_back(cleanFolder(folder));
            checkFolder(roots.back());
        }
    } catch (const std::exception &e) {
        say(japaneseErrorText(e));
        return kFolderFailed;
    }
    if (const std::optional<QString> refused = overlapRefusal(roots)) {
        say(*refused + u'\n' + usageHint());
        return kUsage;
    }
    const std::string &root = roots.front();

    const Output out = chooseOutput(o, root);
    // A script wants the times and sizes: the window's setting does not drop them, --no-times does.
    if (out.format == Format::Jsonl && !o.times)
        settings.TmStamp = true;
    // So does a comparison, whose changes are sizes and times, and so do totals.
    if ((o.compare || o.totals || o.summary) && !o.times)
        settings.TmStamp = true;
    std::optional<QString> refused = formatRefusal(o, out, settings);
    if (!refused)
        refused = totalsRefusal(o, out);
    if (refused) {
        say(*refused + u'\n' + usageHint());
        return kUsage;
    }
    std::optional<ReportComparison> comparison;
    if (o.compare) {
        try {
            comparison.emplace(bytesPath(*o.compare));
        } catch (const ReportError &e) {
            say(e.message() + u'\n' + usageHint());
            return kUsage;
        } catch (const std::exception &e) {
            say(japaneseErrorText(e) + u'\n' + usageHint());
            return kUsage;
        }
    }
    const int maxRows = int(o.maxRows.value_or(out.format == Format::Xlsx ? kSheetDataRows : kMostRows));
    HeldOutput held;
    try {
        held.open(out, o.force);
    } catch (const std::exception &e) {
        say(outputFailureText(e, out));
        return kOutputFailed;
    }

    TStringGrid grid = startGrid(settings);
    Progress progress(!o.quiet && platform::isConsole(platform::Stream::Err));
    RowNotes notes;
    std::unique_ptr<RowSink> sink;
    try {
        sink = rowSink(o, out, held, notes, root, settings.TmStamp);
    } catch (const std::exception &e) {
        say(japaneseErrorText(e));
        return kOutputFailed;
    }
    std::optional<CompareRows> compareRows;
    if (comparison) {
        compareRows.emplace(*comparison, root, o.changesOnly);
        sink->compareWith(*compareRows, settings);
    }

    std::optional<RunTotals> totals;
    if (o.totals || o.summary) {
        try {
            sink->addTotals(totals.emplace(), held.file ? &*held.file : nullptr);
        } catch (const std::exception &e) {
            say(japaneseErrorText(e));
            return kOutputFailed;
        }
    }

    Tracking tracking;
    tracking.totals = totals ? &*totals : nullptr;
    const std::shared_ptr<const OwnFiles> own = ownFilesOf(out, held.file ? &*held.file : nullptr);
    SearchSetup setup{o, settings, maxRows, [own]() -> std::unique_ptr<platform::DirWalker> {
                          return std::make_unique<OwnFilesHidden>(platform::makeSystemDirWalker(), own);
                      }, {}};
    for (const QString &ext : splitCommaText(settings.ExtdStr))
        setup.extItems.append({ext, true});
    // One folder's report is as it always was; several name the folder of each row.
    const std::vector<ReportFolder> folders = roots.size() > 1 ? reportFolders(roots) : std::vector<ReportFolder>();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i > 0) {
            sink->endFolder(grid);
            grid = startGrid(settings);
            notes = RowNotes();
        }
        if (!folders.empty())
            sink->beginFolder(folders[i]);
        // The summary names each folder's entries after its sheet.
        if (totals)
            totals->beginRoot(folders.empty() ? std::string() : QString::fromStdU16String(folders[i].sheetName).toStdString());
        if (const int code = searchFolder(setup, roots[i], grid, progress, *sink, notes, tracking); code != kDone) {
            progress.finish();
            return code;
        }
        if (totals)
            totals->endRoot();
    }
    progress.finish();
    if (const int code = writeReport(*sink, grid, held, out); code != kDone)
        return code;
    const int code = endOfRun(o, tracking, maxRows);
    if (comparison && !o.quiet)
        say(summaryText(comparison->summary(QDateTime::currentDateTime())));
    return code;
}

}  // namespace
}  // namespace qm::cli

int main(int argc, char **argv)
{
    using qm::platform::Stream;
    qm::platform::onStopRequest(qm::cli::onStopSignal);
#ifdef SIGPIPE
    // A closed pipe on "-o -" is a write error that is reported, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Libraries say nothing on standard error; every failure reaches the user as our message.
    qm::platform::keepStandardErrorOurs();

    const auto options = qm::cli::parseArguments(qm::platform::commandLineArguments(argc, argv));
    if (!options)
        return qm::cli::kUsage;
    if (options->help) {
        qm::platform::writeText(Stream::Out, qm::cli::kHelp);
        return qm::cli::kDone;
    }
    if (options->version) {
        qm::platform::writeText(Stream::Out, std::string(qm::cli::kProgram) + " " + QM_VERSION + "\n");
        return qm::cli::kDone;
    }
    const int code = qm::cli::run(*options);
    // A worker stuck on a share that does not answer must not hold the exit up.
    std::_Exit(code);
}
