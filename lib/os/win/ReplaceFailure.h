// Quillmark — a file put in place of another by ReplaceFileW (called without a backup name), so
// that it keeps what makes the old one the same file to the system; and what a failed call left
// behind, and so what becomes of the new content under its temporary name (Windows only).
#pragma once

#include <filesystem>

namespace qm::platform {

enum class ReplaceFailure {
    // Both files kept their names, the old one as it was: the temporary file goes.
    OldFileKept,
    // The old file is gone from its name and the new content is only in the temporary file: that
    // is moved into place, and kept when the move fails too.
    OldFileGone,
};

// By ReplaceFileW's error (GetLastError()).
ReplaceFailure replaceFailure(unsigned long error);

// How a replace ended.
struct ReplaceOutcome {
    unsigned long error = 0;       // 0: the new content is in the target's place
    bool replacementKept = false;  // the replacement holds the only copy of it: never remove it
};

// Puts `replacement` in place of the existing file `target` with ReplaceFileW; where that fails
// half way, as finishFailedReplace says.
ReplaceOutcome replaceKeepingIdentity(const std::filesystem::path &replacement, const std::filesystem::path &target);

// Settles what a ReplaceFileW that failed with `error` left: where the old file is gone from its
// name, the replacement is moved there (and kept if that fails too); where it is kept, nothing is
// done and the caller removes the replacement.
ReplaceOutcome finishFailedReplace(unsigned long error, const std::filesystem::path &replacement,
                                   const std::filesystem::path &target);

}  // namespace qm::platform
