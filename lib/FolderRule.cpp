// Quillmark — which folders a search enters.
#include "FolderRule.h"

namespace qm {

bool isSkippedName(std::string_view name)
{
    return name == "." || name == ".." || name == "__history";
}

bool entersFolder(const platform::DirEntry &entry, std::string_view name)
{
    return entry.isDir && !isSkippedName(name);
}

}  // namespace qm
