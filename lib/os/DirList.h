// Quillmark — the subfolders of one folder, as the folder picker lists them.
// Plain C++: names are the file system's own bytes; on Windows the UTF-8 of the UTF-16 names.
#pragma once

#include "os/DirWalker.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qm::platform {

// Names of the entries of dir that are folders, in the order the file system gives them; "." and
// ".." are left out, a symbolic link counts by its target (a dangling link is no folder). Only
// entries whose kind the directory itself does not tell are examined one by one. On Windows only
// the folders Explorer shows: hidden ones when the user's Explorer setting shows hidden items,
// those marked both hidden and system never (elsewhere hiding goes by name, isHiddenName).
// Throws FileError (FileOp::ReadFolder) naming dir when it cannot be read.
std::vector<std::string> subdirectoryNames(const std::filesystem::path &dir);

// 0 when dir is a folder this process may list, else the cause: the system's error number
// (missing, not a folder, access denied). Reads no entry but the first; never throws.
int folderOpenError(const std::filesystem::path &dir);

// The names of the folders of `listing`, in its order.
inline std::vector<std::string> folderNames(const DirListing &listing)
{
    std::vector<std::string> names;
    for (const DirEntry &e : listing.entries)
        if (e.isDir)
            names.emplace_back(listing.name(e));
    return names;
}

}  // namespace qm::platform
