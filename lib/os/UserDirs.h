// Quillmark — where the program and the user's files live on this system.
#pragma once

#include <filesystem>

namespace qm::platform {

// The per-user folder for this program's settings ("Quillmk" under the user's config folder).
// Throws FileError (kNoHomeFolder) when that folder would be below a home folder the user does
// not have (no HOME and none in the user database): never a shared folder in its place.
std::filesystem::path userConfigDir();
// The per-user folder for files that may be thrown away ("Quillmk" under the user's cache
// folder). Throws as userConfigDir does.
std::filesystem::path userCacheDir();
// The folder of the running executable; empty when it cannot be found.
std::filesystem::path executableDir();
// False when this user may not create files in the folder: no write permission, or a read-only
// file system. A folder that is missing or no folder at all counts as writable, so that writing
// there fails and names the file. Never throws.
bool userMayWriteFolder(const std::filesystem::path &dir);

}  // namespace qm::platform
