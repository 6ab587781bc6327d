// Quillmark — a file written under a temporary name beside its target and put in its place
// whole, so that a failed or stopped write never leaves half a file where the last good one was.
#pragma once

#include <filesystem>

namespace qm::platform {

class PendingFile {
public:
    // Creates an empty temporary file (mode 0600 on POSIX systems) in the target's folder. Throws
    // FileError (FileOp::Write) naming the target when the folder takes no new file or the target
    // is a folder (on Windows also a read-only file); so a PendingFile made and dropped tells early
    // whether the target can be written.
    explicit PendingFile(std::filesystem::path target);
    // Removes the temporary file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // The temporary file, to be written by name.
    const std::filesystem::path &path() const { return m_temp; }
    const std::filesystem::path &target() const { return m_target; }

    // Flushes the temporary file to disk, gives it the target's permission bits (a new target:
    // 0666 less the umask; on Windows the target's hidden and system attributes, the security of
    // the folder) and renames it over the target. Throws FileError naming the target.
    void commit();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    bool m_committed = false;
};

}  // namespace qm::platform
