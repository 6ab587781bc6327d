// Quillmark — the bytes and files below each folder of a search, counted entry by entry in the
// search's order, and the summary of one or more searched folders built from them.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The headings of the two columns a folder's totals stand in, after the tree's columns.
QString totalSizeHeading();   // 「合計サイズ」
QString totalFilesHeading();  // 「ファイル数」

// What lies below a folder, in all of its subfolders.
struct FolderTotals {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::optional<std::int64_t> newest;  // the latest time stamp of the folder and all below
};

// One searched folder's or several folders' figures, as the summary sheet shows them.
struct TreeSummary {
    // The most folders the list of the largest keeps.
    static constexpr std::size_t kLargestFolders = 20;

    struct Extension {
        std::string name;  // ASCII upper-cased, "" for files without one
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
    };
    struct Folder {
        std::string path;  // below the searched folder (after its label), '/' between names
        FolderTotals totals;
    };

    std::map<std::string, Extension> extensions;  // by name
    // The top-level folders in the search's order; the files directly in a searched folder come
    // as one more entry, its label (or "") with `direct` set.
    struct TopLevel {
        Folder folder;
        bool direct = false;
    };
    std::vector<TopLevel> topLevel;
    std::vector<Folder> largest;  // at most kLargestFolders, most bytes first, ties in search order

    // The extensions, most bytes first (ties by name).
    std::vector<Extension> extensionsByBytes() const;
    // Adds another summary's figures: extensions summed, top-level folders after these, the
    // largest folders of both cut to kLargestFolders.
    void add(const TreeSummary &other);
    // Offers one folder to the list of the largest.
    void offerLargest(const Folder &folder);
};

// Fed the rows of a search in its order (a folder's row before what is in it, depth first), it
// knows a folder's totals once the search has left it, and tells them to `folderDone` with the key
// the folder's row was given (its grid row, say). Several searched folders may be fed one after
// another, each between beginRoot and endRoot; the summary adds them up.
//
// Files count as the rows list them: the files the search listed (its extension filter applies),
// a link by what it leads to, each row once. A file without a size counts with 0 bytes.
class TreeTotals {
public:
    using FolderDone = std::function<void(std::int64_t key, const FolderTotals &totals)>;

    explicit TreeTotals(FolderDone folderDone = {}) : m_done(std::move(folderDone)) {}

    // A searched folder begins; `label` goes before its paths in the summary ("" for none).
    void beginRoot(std::string label = {});
    // One row: its name in column `depth` (1 directly in the searched folder).
    void add(std::int64_t key, int depth, std::string_view name, bool folder, std::optional<std::uint64_t> size,
             std::optional<std::int64_t> mtime);
    // The searched folder is done: the folders still open are told.
    void endRoot();

    const TreeSummary &summary() const { return m_summary; }

private:
    struct Open {
        std::int64_t key = 0;
        std::size_t pathLength = 0;  // of m_path up to this folder
        FolderTotals totals;
    };
    // Tells the innermost open folder and adds it to the one above.
    void closeInnermost();
    void countFile(std::string_view name, std::uint64_t bytes);

    FolderDone m_done;
    TreeSummary m_summary;
    std::string m_label;
    std::string m_path;       // of the innermost open folder, after the label
    std::vector<Open> m_open;  // index = depth - 1
    FolderTotals m_direct;     // the files directly in the searched folder
    bool m_inRoot = false;
};

}  // namespace qm
