// Quillmark — a new search held against an earlier report: each entry's state, OLD's entries the
// search no longer lists put back at their place, and the summary of what changed.
#pragma once

#include "report/EarlierEntries.h"
#include "report/ReportReader.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

enum class RowState { Added, Removed, Changed, Unchanged };

// A compared report's state: the CSV's first column, 「状態」, says 追加, 削除, 変更 or nothing
// (unchanged); the JSON Lines' "state" field "added", "removed", "changed" or "unchanged". Read
// back as an earlier report, such a file gives the search it lists: its removed rows left out.
QString stateHeading();
QString stateWord(RowState state);
const char *stateKey(RowState state);
// A compared workbook shows a changed row's earlier stamp and size in the two columns after the
// state, so that they stay apart from the tree's columns: read back, they are left out.
QString oldStampHeading();
QString oldSizeHeading();

// An entry of the new search, as it lists it.
struct SearchedEntry {
    std::string_view path;  // below the searched folder, real bytes, the system's separator
    EntryKind kind = EntryKind::File;
    int depth = 1;
    std::optional<std::uint64_t> size;    // files whose facts the system gave
    std::optional<std::int64_t> seconds;  // the time stamp, seconds since 1970 UTC
};

struct ChangeCounts {
    std::int64_t added = 0, removed = 0, changed = 0, unchanged = 0;
    std::int64_t grown = 0, shrunk = 0;  // changed files whose size went up or down
    std::uint64_t addedBytes = 0, removedBytes = 0, grownBytes = 0, shrunkBytes = 0;
    // Added and grown bytes less removed and shrunk.
    std::int64_t netBytes() const;
};

// A folder and the net bytes of the files directly in it.
struct FolderGrowth {
    std::string path;  // below the searched folder; empty for the searched folder itself
    std::int64_t bytes = 0;
};

// What the comparison sheet and the end of a run show.
struct CompareSummary {
    static constexpr std::size_t kMostGrown = 20;  // a list one reads at a glance
    QDateTime oldDate, newDate;
    ChangeCounts total;
    // By the first name of the path; entries directly in the searched folder under "".
    std::map<std::string, ChangeCounts> topLevel;
    std::vector<FolderGrowth> mostGrown;  // at most kMostGrown, most first; growth above 0 only
};

// OLD's entries are held compactly in a hash by path; the new search's entries are handed over one by one
// in the search's order (a folder's files, then its folders, each followed by what it holds).
// OLD's entries of a folder that the search no longer lists come right after the search's entries
// of that folder, in OLD's order, a removed folder followed by what it held. A path whose kind
// changed (a file that became a folder) is OLD's entry removed and the new one added.
class ReportComparison {
public:
    using Removed = std::function<void(const ReportEntry &)>;

    // Reads the earlier report (readReport: FileError, ReportError); its date is the one it
    // tells, else its file's time.
    explicit ReportComparison(const std::filesystem::path &oldFile);

    const ReportInfo &oldInfo() const { return m_oldInfo; }
    // OLD's paths are real bytes (JSON Lines); else names that are not UTF-8 have U+FFFD in them
    // and the search's paths are matched in that form.
    bool lossless() const { return m_oldInfo.form == ReportForm::Jsonl; }

    // The search's next entry: hands OLD's entries that go before it to `removed`, then gives its
    // state and, when changed, OLD's entry in `old` (else null), valid until the next call. An
    // entry handed to `removed` is valid during that call.
    RowState next(const SearchedEntry &entry, const Removed &removed, const ReportEntry **old = nullptr);
    // After the search: OLD's entries left, in their places at the end.
    void finish(const Removed &removed);

    // The summary so far, made `newDate`.
    CompareSummary summary(QDateTime newDate) const;

private:
    static constexpr std::int32_t kNone = -1;
    // Hands `removed` OLD's entries of folder `parent` (kNone: the searched folder) not matched.
    void removedChildren(std::int32_t parent, const Removed &removed);
    void removedTree(std::int32_t index, const Removed &removed);
    bool sameTime(std::int32_t old, std::int64_t seconds) const;
    void count(RowState state, std::string_view path, EntryKind kind, std::optional<std::uint64_t> size,
               std::optional<std::uint64_t> oldSize);

    ReportInfo m_oldInfo;
    EarlierEntries m_old;  // in OLD's order
    std::vector<bool> m_matched;
    ReportEntry m_given, m_removed;  // OLD's entries as handed out: to `old`, to `removed`
    std::vector<std::int32_t> m_open;  // index = depth - 1: OLD's entry of the search's folder, or kNone
    std::int32_t m_likely = 0;         // the entry after the last one found: most often the next
    std::string m_key;
    QDateTime m_oldDate;
    ChangeCounts m_total;
    std::map<std::string, ChangeCounts> m_topLevel;
    std::map<std::string, ChangeCounts>::value_type *m_lastTop = nullptr;  // most often the next
    std::unordered_map<std::string, std::int64_t> m_folderBytes;
};

}  // namespace qm
