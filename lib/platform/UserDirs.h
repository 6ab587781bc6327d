// Quillmark — where the program and the user's files live on this system.
#pragma once

#include <filesystem>

namespace qm::platform {

// The per-user folder for this program's settings ("Quillmk" under the user's config folder).
std::filesystem::path userConfigDir();
// The per-user folder for files that may be thrown away ("Quillmk" under the user's cache folder).
std::filesystem::path userCacheDir();
// The folder of the running executable; empty when it cannot be found.
std::filesystem::path executableDir();

}  // namespace qm::platform
