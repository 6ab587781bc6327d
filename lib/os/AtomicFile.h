// Quillmark — a file written out of sight and put in place of its target whole, so that a failed
// or stopped write never leaves half a file where the last good one was, and nobody else who may
// write the target's folder can steer the write: from the start to the final rename nothing in
// that folder is opened or made again by name.
#pragma once

#include "os/BufferedFile.h"

#include <cstdint>
#include <filesystem>
#include <utility>

namespace qm::platform {

class AtomicFile {
public:
    // How the file takes its target's place. The defaults are those of a report the command
    // writes; the small stores' whole-file replace asks for more of the old file to be kept.
    struct Options {
        // A read-only target is replaced (and stays read-only) instead of refused.
        bool replaceReadOnly = false;
        // POSIX: the permission bits of a new target, less the umask.
        unsigned newFileMode = 0666;
        // POSIX: the replaced target's owner and group go to the file, where this process may
        // give them (root; a group of the user's own).
        bool keepOwner = false;
        // A folder that cannot be flushed after the rename is no failure: the file is in place
        // and whole, only that rename may not yet be on disk.
        bool folderFlushOptional = false;
        // Windows: the target is replaced by name with ReplaceFileW, so that the file keeps what
        // makes the old one the same file to the system (its creation time, security, streams);
        // when that call fails half way, the new content is put in place all the same.
        bool keepIdentity = false;
    };

    // Holds the target's folder and makes the file in it that becomes the target: on Linux an
    // unnamed file (O_TMPFILE), so that nothing stays behind even after a kill; where the file
    // system has none, a file in a private folder (0700) made beside the target and held open.
    // On Windows the private folder, held open so that it cannot be moved or removed meanwhile.
    //
    // Throws FileError (FileOp::Write) naming the target when the folder takes no new file, or
    // when the target exists and is not a regular file or a link (a folder: EISDIR; a device,
    // FIFO or socket: kNotRegularFile); and, unless `replaceReadOnly`, when it is a read-only
    // file (EACCES; a file without write permission bits counts as read-only also for root). A
    // link as target is replaced by the file; what it leads to stays as it was.
    explicit AtomicFile(std::filesystem::path target, bool replaceReadOnly = false)
        : AtomicFile(std::move(target), Options{.replaceReadOnly = replaceReadOnly})
    {
    }
    AtomicFile(std::filesystem::path target, const Options &options);
    // A file that is never put in place, only copied out (copyToStandardOutput): unnamed, in
    // `folder` (the system's temporary folder).
    struct Unplaced {};
    AtomicFile(Unplaced, std::filesystem::path folder);
    // Removes the file (and the private folder) unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // A name of the file for writers that open it by name. It leads to this file whatever is done
    // meanwhile to the names in the target's folder (on Linux /proc/self/fd/N).
    const std::filesystem::path &path() const { return m_path; }
    // A folder for a writer's own temporary files, beside the target (the private folder, or on
    // Linux the target's folder as held).
    const std::filesystem::path &scratchFolder() const { return m_scratchFolder; }
    const std::filesystem::path &target() const { return m_target; }
    // The private folder beside the target; empty when the file needs none.
    const std::filesystem::path &privateFolder() const { return m_privateFolder; }

    // A file without a name beside the target (in the private folder when there is one), to be
    // written and read back; gone once closed. Throws FileError (FileOp::Write) naming the target.
    BufferedFile scratch() const;

    // Gives the file the target's permission bits (a new target: Options::newFileMode less the
    // umask), flushes it to disk, puts it in the target's place in one rename and flushes the
    // folder. Fails when the
    // name then leads to another file than this one (somebody swapped it meanwhile). Throws
    // FileError naming the target.
    void commit();

    // Copies the whole file, as written, to standard output (the output "-"). Throws FileError
    // (FileOp::Write) naming "-" when standard output takes no more (a closed pipe, a full disk).
    void copyToStandardOutput();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    std::filesystem::path m_scratchFolder;
    std::filesystem::path m_privateFolder;  // empty without one
    std::intptr_t m_folder = -1;            // the target's folder (POSIX: a descriptor)
    std::intptr_t m_file = -1;              // the file itself
    std::intptr_t m_private = -1;           // the private folder, when there is one
    Options m_options;
    bool m_committed = false;
};

}  // namespace qm::platform
