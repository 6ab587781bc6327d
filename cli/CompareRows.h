// Quillmark — quillmark-export --compare: each row's state against the earlier report, OLD's rows
// the search no longer lists put back in their places, --changes-only, and the summary.
#pragma once

#include "report/ReportCompare.h"
#include "os/DirWalker.h"
#include "settings/IniFlData.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::cli {

// OLD's stamp in the grid's form ("2026.12.18 11:22"): a JSON Lines stamp cut to its minute.
QString gridStamp(const ReportEntry &old);
// A size in the grid's form: right-aligned in nine places.
QString gridSize(std::uint64_t size);
// The cells of OLD's row put back, laid out as `settings` lays out the search's rows: the
// folders above (or blanks), the name, then the stamp and size.
std::vector<QString> removedCells(const ReportEntry &old, const TIniFlData &settings);

class CompareRows {
public:
    using Write = std::function<void(const std::string &record, int fields)>;

    // Paths are below `root` (path bytes, as the search was given it).
    CompareRows(ReportComparison &comparison, std::string root, bool changesOnly);

    // The search wrote a row of `entry`, named `name` in `folder`: OLD's rows that go before it
    // to `removed`, then its state; OLD's entry in `old` when changed, else null.
    RowState next(const std::string &folder, std::string_view name, int depth, const platform::DirEntry &entry,
                  const ReportComparison::Removed &removed, const ReportEntry **old);
    // After the search: OLD's rows left, at the end.
    void finish(const ReportComparison::Removed &removed) { m_comparison.finish(removed); }
    // The summary so far, made `newDate`.
    CompareSummary summary(QDateTime newDate) const { return m_comparison.summary(std::move(newDate)); }

    // A row's record (or line) on its way out: with --changes-only, unchanged files are left out
    // and unchanged folders held until a change inside them needs them as its ancestors.
    void put(int depth, bool folder, RowState state, std::string &&record, int fields, const Write &write);

private:
    struct Held {
        std::string record;
        int fields = 0;
        bool written = false;
    };
    ReportComparison &m_comparison;
    std::string m_root;
    bool m_changesOnly;
    std::string m_path;
    std::vector<Held> m_chain;  // index = depth - 1: the folders above the next record
};

// The summary on standard error, compact.
QString summaryText(const CompareSummary &summary);
// The summary's words, for the workbook's sheet too: a date ("2026-12-18 11:22", 不明), a
// top-level folder ("" for the files directly in the searched folder), a grown folder ("" for
// the searched folder itself).
QString compareDateText(const QDateTime &date);
QString topLevelName(const std::string &top);
QString grownFolderName(const std::string &path);

}  // namespace qm::cli
