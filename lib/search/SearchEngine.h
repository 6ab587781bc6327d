// Quillmark — the folder search: walks a folder tree depth first and fills the result grid.
// No windows here: the caller hands over its grid and settings and runs its message pump in hooks.
#pragma once

#include "search/FolderReadAhead.h"
#include "search/FolderRule.h"
#include "settings/IniFlData.h"
#include "search/StringGrid.h"
#include "os/DirWalker.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The window's row limit: one of its searches writes at most this many data rows, files and
// folders together (SearchState::maxRows).
inline constexpr int kMaxSearchRows = 50000;

// One item of the extension list as the main window shows it.
struct ExtListItem {
    QString text;
    bool checked = false;
};

// The extension filter of a search: "*.*" when item 0 is exactly "*.*" (ticked or not), else
// the texts of the ticked items joined by "," in list order; no ticked item (or no item at
// all) gives "", which lists folders only.
QString buildExtFilter(const QList<ExtListItem> &items);

// The file test of a search, made from the filter text. "*.*" admits every file. Otherwise a
// file passes when its extension (after the last "." that is not the name's first character,
// without that ".") is not empty and equals one of the comma-separated items, both compared with
// the ASCII letters a-z upper-cased: "DLL" admits a.dll and b.DLL but not c.ll; README and
// .gitignore have no extension.
class ExtensionFilter {
public:
    explicit ExtensionFilter(const QString &extFilter = QString());
    // `name` is the file name as raw bytes (UTF-8 on this machine).
    bool matches(std::string_view name) const;
    bool admitsAll() const { return m_all; }

private:
    bool m_all = false;
    std::vector<std::string> m_items;  // UTF-8, ASCII upper-cased
};

// The time separator of the user's locale (QLocale::system()), ":" when it names none.
QString localeTimeSeparator();

// The caller's side of a search, used on the calling thread only; grid and settings must outlive
// the engine. The engine writes rows into the grid and reads the settings at each use (a change
// during a search affects the rows written after it). The filter text and the counters are the
// engine's own (extFilter(), fileCount(), folderCount(), and SearchHooks::afterPass).
struct SearchState {
    TStringGrid &grid;                    // the result grid
    const TIniFlData &settings;           // FldrStr, TmStamp, FldrNam
    std::int32_t charWidth = 0;           // pixels per character of the grid's font
    std::function<bool()> stopRequested;  // tested on entry to every SearchFolder call and while
                                          // the search waits for a folder; none: never stops
    int maxRows = kMaxSearchRows;         // data rows, files and folders together, at most
    // A link to a folder is entered (by the rule of FolderRule.h); false: it is listed, described
    // by its target, and never entered.
    bool followLinks = true;
};

struct SearchHooks {
    // Runs after each folder row, before the folder is entered: the caller's message pump. It
    // may set the stop flag. Never called for file rows.
    std::function<void()> afterFolderRow;
    // Runs at the end of every directory pass (also for folders that could not be read) with
    // the counters: the caller shows them.
    std::function<void(std::int32_t fileCount, std::int32_t folderCount)> afterPass;
    // Runs every 10 ms while the search waits for a folder that the workers have not read yet
    // (a search that reads ahead), from 30 ms into the wait: the caller's message pump. It may
    // set the stop flag; the search then gives the folder up and lists nothing of it.
    std::function<void()> whileWaiting;
    // Runs after each row is written, files and folders alike: its grid row, the column of its
    // name (its depth), the folder it is in and its name, as path bytes, and the entry's facts
    // the grid shows only as text or not at all: whether it is a link, and its time (seconds)
    // and size (bytes) when hasStat (with TmStamp wherever the system gave them; without it,
    // only the entries whose kind took a look of their own, links among them).
    std::function<void(int row, int col, const std::string &folder, std::string_view name,
                       const platform::DirEntry &entry)>
        afterRow = {};
    // Asked with the folder's path bytes on each turn of that waiting (after whileWaiting): true
    // gives that one folder up. Its row stays; the names its reading had got (when it was stuck
    // looking at its entries one by one) are listed without time stamp and size, its folders
    // not entered; folderIncomplete names it with kNoAnswer; and the search goes on.
    std::function<bool(const std::string &folder)> giveUpFolder = {};
    // Runs once for each folder the search enters but could not read through, with its path
    // bytes and why: the system's error number (DirWalker::readFolder: access denied, an I/O
    // error) or platform::kNoAnswer for one given up (giveUpFolder). Its row stays and what was
    // read of it is listed. The searched folder itself (ACol 1) is named too.
    std::function<void(const std::string &folder, int cause)> folderIncomplete = {};
};

// The search. Rows, columns and counters follow the result grid's layout: one row per folder
// and per file that passes the filter, depth first (entries named "__history", and files named
// "Thumbs.db", are skipped: neither listed nor entered; FolderRule.h), a folder's files before
// its subfolders, each subfolder's contents right after its row; the name in the column of its
// depth, then the time stamp ("YYYY.MM.DD hh:nn", local time) and, for files, the size ("%9d")
// (ResultColumns.h); column 0 holds the row number ("%4d"). While a search runs RowCount is rows written + 2 (the last row is the
// trailing row written next). Names are joined with the system's separator (platform::appendName):
// the root "/" joins as "/name", a drive "C:" as "C:\name".
//
// Use: beginSearch, SearchFolder(root, 1, 0), SearchFolder(root, 1, 1) (or search(root)),
// endSearch. Not reentrant: beginSearch from inside a hook throws std::runtime_error.
//
// Read-ahead: made with a walker factory, the engine reads folders on worker threads (see
// FolderReadAhead), ahead of the rows it writes, and writes the same rows. Only the calling
// thread touches the grid and the caller's state. A folder read ahead carries the times asked
// for when it was read; a folder read without them is read again when TmStamp is switched on.
class SearchEngine {
public:
    // Reads each folder with `walker` on the calling thread.
    SearchEngine(SearchState state, platform::DirWalker &walker, SearchHooks hooks = {});
    // Reads ahead, each worker with a walker from `makeWalker`. No worker outlives endSearch, the
    // next beginSearch or the engine, but one stuck in a system call (see ~FolderReadAhead).
    SearchEngine(SearchState state, FolderReadAhead::WalkerFactory makeWalker, SearchHooks hooks = {},
                 FolderReadAhead::Limits limits = {});
    ~SearchEngine();

    // ColCount startColumnCount (ResultColumns.h): 5 with time stamps, else 3 (columns that
    // appear get their "Tree n" header and tree width); RowCount 2 with row 1 blank; extFilter()
    // from `extItems`; both counters 0.
    void beginSearch(const QList<ExtListItem> &extItems);

    // One pass over folder `Path`, whose entries stand in column `ACol` (their depth, >= 1):
    // `Mode` 0 lists its files, `Mode` 1 its subfolders, entering each right after its row.
    // Returns at once when the stop flag is set. A folder that cannot be read lists what was
    // read of it (SearchHooks::folderIncomplete).
    // Which folders are entered is FolderRule.h's: not one this search has entered already
    // (through a second link, a bind mount: told by FolderId), nor one reached through a link
    // that leads to the search's root (ACol 1) or below it (told by DirWalker::realPath), nor
    // any through a link without SearchState::followLinks, nor one on a kernel pseudo file
    // system (/proc, /sys, ...) unless the root lies on one itself, nor one whose row stands in
    // column kMaxSearchDepth; each is listed all the same.
    // The folder pass reuses the listing read by the file pass just before it on the same path.
    // Throws std::runtime_error when ACol < 1.
    void SearchFolder(const QString &Path, int ACol, int Mode);
    // The same with the path as raw bytes, as the file system names it.
    void SearchFolder(const std::string &path, int ACol, int Mode);

    // Both passes over the root: SearchFolder(root, 1, 0) then SearchFolder(root, 1, 1).
    void search(const QString &root);

    // Removes the trailing row when at least one row was written (RowCount > 2), and stops the
    // read-ahead.
    void endSearch();

    // True when the row limit left out at least one row of the current or last search.
    bool capReached() const { return m_capReached; }
    // True when the current or last search listed a folder in column kMaxSearchDepth, which it
    // does not enter (FolderRule.h).
    bool depthReached() const { return m_depthReached; }
    // The filter text beginSearch made (buildExtFilter), parsed there once.
    const QString &extFilter() const { return m_extFilter; }
    // File and folder rows written by the current or last search.
    std::int32_t fileCount() const { return m_fileCount; }
    std::int32_t folderCount() const { return m_folderCount; }

    // The locale's time separator is read when the engine is made; a caller may fix another.
    void setTimeSeparator(const QString &separator)
    {
        m_timeSeparator = separator;
        m_stampTime = kNoTime;
        m_stamp.clear();
    }

private:
    struct Level {
        bool valid = false;  // listing holds `path`, read by this level's file pass
        std::string path;
        platform::DirListing listing;
        std::string realPath;  // of a folder reached through a link (and of the root)
    };
    enum class RowKind { File, Folder };
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

    Level &level(int col);
    // The steps of one pass, in the order SearchFolder takes them.
    // Reads or reuses; null: stopped. `viaLink`: reached through a link.
    Level *listingOf(const std::string &path, int col, int mode, bool viaLink);
    // False: stopped. Else `out` holds the folder, out.error why it is not whole.
    bool readListing(const std::string &path, platform::DirListing &out, std::string *realPath);
    void haltReadAhead();
    bool stopRequested() const { return m_s.stopRequested && m_s.stopRequested(); }
    bool mayEnter(int col, const Level &lv, bool viaLink);
    std::optional<RowKind> rowKindOf(const platform::DirEntry &entry, std::string_view name,
                                     int mode) const;  // nullopt: skipped in this pass
    void listEntries(Level &lv, int col, int mode);
    void enterFolder(Level &lv, std::size_t index, int col);

    bool onKernelFileSystem(const platform::DirListing &listing);
    void writeRow(RowKind kind, int col, Level &lv, platform::DirEntry &entry);
    const QString &stampText(std::int64_t mtime);
    void addColumnIfNeeded(int col);

    SearchState m_s;
    platform::DirWalker *m_walker = nullptr;     // reads on the calling thread; null: reads ahead
    FolderReadAhead::WalkerFactory m_makeWalker;
    FolderReadAhead::Limits m_limits;
    std::unique_ptr<FolderReadAhead> m_readAhead;  // the current search's, made at its first read
    SearchHooks m_hooks;
    std::deque<Level> m_levels;  // index = column; a deque keeps references valid as it grows
    FlatMap<platform::FolderId, bool, FolderIdKeys> m_entered;  // by the current search
    std::string m_realRoot;      // the current search's root, links resolved; "" unknown
    bool m_nextViaLink = false;  // the folder SearchFolder reads next is reached through a link
    bool m_skipKernelFileSystems = true;  // the root is on an ordinary file system
    std::string m_lastFileSystem;
    bool m_lastIsKernel = false;
    QString m_extFilter;
    ExtensionFilter m_filter;  // the current search's, made by beginSearch
    std::int32_t m_fileCount = 0;
    std::int32_t m_folderCount = 0;
    bool m_capReached = false;
    bool m_depthReached = false;
    int m_activeCalls = 0;  // SearchFolder calls under way
    QString m_timeSeparator;
    std::int64_t m_stampTime = kNoTime;  // the last time formatted and its text
    int m_stampKey[5] = {};
    QString m_stamp;
};

}  // namespace qm
