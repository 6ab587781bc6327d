// Quillmark — which folders a search enters.
#include "search/FolderRule.h"

#include "os/PathRules.h"

namespace qm {

bool isSkippedName(std::string_view name)
{
    return name == "." || name == ".." || name == "__history";
}

bool isSkippedEntry(const platform::DirEntry &entry, std::string_view name)
{
    return isSkippedName(name) || (!entry.isDir && name == "Thumbs.db");
}

bool entersFolder(const platform::DirEntry &entry, std::string_view name)
{
    return entry.isDir && !isSkippedName(name);
}

bool liesWithin(std::string_view realPath, std::string_view realRoot)
{
    if (realPath.empty() || realRoot.empty() || !realPath.starts_with(realRoot))
        return false;
    const char separator = platform::pathSeparator();
    // "/data" holds "/data/x" but not "/database"; a root "/" (or "C:\") holds everything on it.
    return realPath.size() == realRoot.size() || realRoot.back() == separator
           || realPath[realRoot.size()] == separator;
}

}  // namespace qm
