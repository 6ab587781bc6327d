// Quillmark — whole-file reads and atomic whole-file replaces for the small stores.
#pragma once

#include "os/FileError.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

enum class ReadStatus {
    Ok,
    Missing,     // no file at the path (or a path component is missing)
    Unreadable,  // not a regular file, no permission, I/O error
};

// Reads a regular file completely into bytes. Never blocks on FIFOs or devices: anything but a
// regular file is Unreadable. `error` gets the cause (an errno value or kNotRegularFile) when
// the result is Unreadable.
ReadStatus readFileBytes(const std::filesystem::path &file, std::string &bytes, int *error = nullptr);

// The file a symbolic link (or a chain of them) at the path leads to; the path itself when it is
// no link or the link cannot be read. Never throws.
std::filesystem::path resolveLinks(const std::filesystem::path &file);

// Replaces the file's content in one step, as an AtomicFile (os/AtomicFile.h): a file beside it
// is written, flushed to disk and renamed over it, so readers see the old or the new content,
// never a mix. An existing
// file that this process may not write (read-only for it) is left alone and the call fails; one
// it may write keeps its permission bits (and, where allowed, its owner); a new one gets
// `newFileMode` less the umask. A symbolic link is followed and its target replaced. Missing parent folders
// are created when `createParents` is set. Throws FileError (FileOp::Write) naming the file.
void replaceFileAtomically(const std::filesystem::path &file, std::string_view bytes,
                           unsigned newFileMode = 0666, bool createParents = false);

}  // namespace qm::platform
