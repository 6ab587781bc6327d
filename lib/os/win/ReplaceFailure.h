// Quillmark — what a failed ReplaceFileW (called without a backup name) left behind, and so what
// becomes of the new content under its temporary name (Windows only).
#pragma once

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

}  // namespace qm::platform
