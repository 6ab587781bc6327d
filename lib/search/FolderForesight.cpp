// Quillmark — the folders a depth-first search will enter below a folder just read.
#include "search/FolderForesight.h"

#include "os/PathRules.h"

#include <string_view>

namespace qm {

std::vector<FolderPlace> foreseeSubfolders(const FolderPlace &folder,
                                           const platform::DirListing &listing, bool followLinks)
{
    std::vector<FolderPlace> children;
    const bool isRoot = folder.key.empty();
    const bool kernel = platform::isKernelFileSystem(listing.fileSystem);
    // The root's own listing decides this once, true on an ordinary file system and false on a
    // kernel one; each folder below inherits it.
    const bool skipKernel = isRoot ? !kernel : folder.skipKernel;
    // The folder's entries stand in column depth + 1, its subfolders' rows too.
    const int entriesColumn = static_cast<int>(folder.key.size()) + 1;
    if (!entersListing(isRoot, false, false, kernel, !skipKernel) || !entersBelow(entriesColumn)
        || listing.error == platform::kNoAnswer)
        return children;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const platform::DirEntry &entry = listing.entries[i];
        const std::string_view name = listing.name(entry);
        if (!entersFolder(entry, name) || (entry.isLink && !followLinks))
            continue;
        FolderPlace &child = children.emplace_back();
        child.path = folder.path;
        platform::appendName(child.path, name);
        child.key = folder.key;
        // The index counts skipped entries too: entry 5 below key {2} gets {2, 5}, which sorts
        // after {2} and before {3}.
        child.key.push_back(static_cast<std::uint32_t>(i));
        child.skipKernel = skipKernel;
        child.viaLink = entry.isLink;
    }
    return children;
}

bool ExpandedFolders::expands(const FolderPlace &folder, const platform::FolderId &id)
{
    // Folders without an identity share this default value; stored, they would pass for one
    // folder.
    if (id == platform::FolderId{})
        return true;
    auto [found, first] = m_expanded.tryEmplace(id, Expanded{folder.key, folder.viaLink});
    if (first)
        return true;
    Expanded &seen = *found;
    // A place without a link beats one through a link; otherwise the smaller key wins. With {3}
    // stored, {1, 4} replaces it and {5} is refused; an equal key passes again.
    if ((seen.viaLink && !folder.viaLink)
        || (seen.viaLink == folder.viaLink && folder.key <= seen.key)) {
        // Workers can finish out of order, so a later place may already have been told true.
        seen = {folder.key, folder.viaLink};
        return true;
    }
    return false;
}

}  // namespace qm
