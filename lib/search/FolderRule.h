// Quillmark — which folders a search enters: one rule for the search and for the read-ahead that
// foresees it.
#pragma once

#include "os/DirWalker.h"
#include "search/FlatMap.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

// The deepest column a search lists entries in: a folder whose row stands in this column is
// listed but not entered. Every row holds a cell for each column up to its own, so a tree of one
// folder per level costs memory with the square of its depth: the window searching a chain this
// deep peaks at about 190 MB, the walk, which recurses once per level, stays far from the end of
// its stack (one of 25,000 levels overflowed it), and the grid stays far narrower than a sheet's
// 16,384 columns. A tree deeper than this is a loop through mounts or a hostile tree.
inline constexpr int kMaxSearchDepth = 2048;

// Names neither listed nor entered, files and folders alike.
bool isSkippedName(std::string_view name);

// True for an entry the search neither lists nor counts: a skipped name (isSkippedName), or a
// file named "Thumbs.db" (the picture cache Windows leaves in folders). A folder named
// "Thumbs.db" is listed and entered like any other.
bool isSkippedEntry(const platform::DirEntry &entry, std::string_view name);

// True for an entry that the search enters once its row is written: a folder not named ".",
// ".." or "__history".
bool entersFolder(const platform::DirEntry &entry, std::string_view name);

// True when a folder whose row stands in column `col` is entered (its entries stand in col + 1).
constexpr bool entersBelow(int col)
{
    return col < kMaxSearchDepth;
}

// Whether the search enters a folder it has read. The searched folder itself always. Below it
// not a folder this search has entered already (`enteredBefore`: reached once more through a
// link or a bind mount; folders are told apart by FolderId), nor one reached through a link that
// leads to the searched folder or below it (`linkIntoTree`: its content is listed at its own
// place), nor a folder on a kernel pseudo file system (/proc, /sys, ...) unless the searched
// folder lies on one as well (`rootOnKernel`). Each of them keeps its row all the same.
constexpr bool entersListing(bool isRoot, bool enteredBefore, bool linkIntoTree, bool onKernel,
                             bool rootOnKernel)
{
    return isRoot || (!enteredBefore && !linkIntoTree && !(onKernel && !rootOnKernel));
}

// A FolderId as the key of a FlatMap, for the sets of folders a search has entered or foreseen.
// The unknown id (all zero) marks a free slot: such a folder is never taken for another anyway.
struct FolderIdKeys {
    static std::uint64_t hash(const platform::FolderId &id) { return mixBits(id.ino ^ mixBits(id.dev)); }
    static bool isEmpty(const platform::FolderId &id) { return id == platform::FolderId{}; }
    static platform::FolderId empty() { return {}; }
};

// True when `realPath` (DirWalker::realPath) is `realRoot` or lies below it; false when either
// is unknown ("").
bool liesWithin(std::string_view realPath, std::string_view realRoot);

}  // namespace qm
