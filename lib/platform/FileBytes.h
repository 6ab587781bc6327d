// Quillmark — whole-file reads and atomic whole-file replaces for the small stores.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qm::platform {

// "<what> \"<file>\": <reason>", the error text used by the stores.
std::string describeFileError(std::string_view what, const std::filesystem::path &file,
                              std::string_view reason);

// A failed read or write of a store file; the text names the file.
class FileError : public std::runtime_error {
public:
    FileError(std::string_view what, const std::filesystem::path &file, std::string reason)
        : std::runtime_error(describeFileError(what, file, reason)), m_reason(std::move(reason))
    {
    }
    // The cause alone ("Permission denied"), for callers that word the message themselves.
    const std::string &reason() const { return m_reason; }

private:
    std::string m_reason;
};

enum class ReadStatus {
    Ok,
    Missing,     // no file at the path (or a path component is missing)
    Unreadable,  // not a regular file, no permission, I/O error
};

// Reads a regular file completely into bytes. Never blocks on FIFOs or devices: anything but a
// regular file is Unreadable. `error` gets the reason when the result is Unreadable.
ReadStatus readFileBytes(const std::filesystem::path &file, std::string &bytes,
                         std::string *error = nullptr);

// Replaces the file's content in one step: a temporary file beside it is written, flushed to
// disk and renamed over it, so readers see the old or the new content, never a mix. An existing
// file that this process may not write (read-only for it) is left alone and the call fails; one
// it may write keeps its permission bits (and, where allowed, its owner); a new one gets
// `newFileMode` less the umask. A symbolic link is followed and its target replaced. Missing parent folders
// are created when `createParents` is set. Throws FileError naming the file.
void replaceFileAtomically(const std::filesystem::path &file, std::string_view bytes,
                           unsigned newFileMode = 0666, bool createParents = false);

}  // namespace qm::platform
