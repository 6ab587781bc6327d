// Quillmark — the path rules that read the same on every system, on top of its backend.
#include "os/PathRules.h"

namespace qm::platform {

bool isAtOrBelow(std::string_view path, std::string_view folder)
{
    if (!path.starts_with(folder))
        return false;
    // The folder ends the path, or a separator follows it or ends it ("/", "C:\"); a bare drive
    // "C:" is followed by one in any absolute path on it.
    const char separator = pathSeparator();
    return path.size() == folder.size() || path[folder.size()] == separator
           || (!folder.empty() && folder.back() == separator);
}

}  // namespace qm::platform
