// Quillmark — ReplaceFileW and what is done after it failed half way.
#include "os/win/ReplaceFailure.h"

#include <windows.h>

namespace qm::platform {

ReplaceFailure replaceFailure(unsigned long error)
{
    switch (error) {
    // Without a backup name the old file has been removed, the new one is under its own name.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    // The old file has been moved to another name, the new one is under its own name.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return ReplaceFailure::OldFileGone;
    default:  // ERROR_UNABLE_TO_REMOVE_REPLACED and every other error
        return ReplaceFailure::OldFileKept;
    }
}

ReplaceOutcome replaceKeepingIdentity(const std::filesystem::path &replacement, const std::filesystem::path &target)
{
    if (ReplaceFileW(target.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
        return {};
    return finishFailedReplace(GetLastError(), replacement, target);
}

ReplaceOutcome finishFailedReplace(unsigned long error, const std::filesystem::path &replacement,
                                   const std::filesystem::path &target)
{
    if (replaceFailure(error) == ReplaceFailure::OldFileKept)
        return {error, false};
    // Half done: the replacement holds the only copy left, so it is never removed here.
    if (MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return {GetLastError(), true};
}

}  // namespace qm::platform
