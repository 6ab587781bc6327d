// Quillmark — the folders a depth-first search will enter below a folder just read, foreseen by
// the search's own rule (FolderRule.h) so that they can be read ahead of it.
#pragma once

#include "os/DirWalker.h"
#include "search/FolderRule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// Entry indexes from the root: compared as they are, keys give depth-first order.
using FolderKey = std::vector<std::uint32_t>;

// A folder's place in the search: where it is, and how the search got there.
struct FolderPlace {
    std::string path;
    FolderKey key;
    bool skipKernel = true;  // the root lies on an ordinary file system
    bool viaLink = false;    // reached through a link
};

// The folders the search enters below `folder`, read into `listing`, in its entries' order, as
// far as one folder shows it: whether one was entered before is for ExpandedFolders to tell.
// The root's listing (an empty key) sets the kernel file system rule for the whole search.
// Without `followLinks` no folder reached through a link is entered.
std::vector<FolderPlace> foreseeSubfolders(const FolderPlace &folder,
                                           const platform::DirListing &listing, bool followLinks);

// Which of the folders read have the folders below them foreseen: a folder is searched once,
// so only below the first place it was read at in depth-first order, and a way to it that is no
// link comes before any through one (a link into the searched tree is not entered).
class ExpandedFolders {
public:
    // Whether the folders below `folder`, read with identity `id`, are foreseen. A folder whose
    // identity is unknown always is.
    bool expands(const FolderPlace &folder, const platform::FolderId &id);
    // Forgets every folder: a new search starts.
    void clear() { m_expanded.clear(); }

private:
    struct Expanded {
        FolderKey key;
        bool viaLink = false;
    };
    FlatMap<platform::FolderId, Expanded, FolderIdKeys> m_expanded;
};

}  // namespace qm
