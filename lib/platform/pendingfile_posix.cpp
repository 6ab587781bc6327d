// Quillmark — a file put in place of its target whole, on POSIX systems: mkstemp, fsync, rename.
#include "platform/PendingFile.h"

#include "platform/FileError.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

PendingFile::PendingFile(std::filesystem::path target) : m_target(std::move(target))
{
    struct stat st;
    if (::stat(m_target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw FileError(FileOp::Write, m_target, EISDIR);
    // The temporary file sits beside the target because rename cannot cross file systems. A bare
    // "a.txt" gives "./.a.txt." plus six characters that mkstemp writes into name.
    const std::filesystem::path folder = m_target.parent_path().empty() ? "." : m_target.parent_path();
    // A hidden name, so that file browsers and searches of the folder pass it by.
    std::string name = (folder / ("." + m_target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw FileError(FileOp::Write, m_target, errno);
    ::close(fd);
    m_temp = name;
}

PendingFile::~PendingFile()
{
    if (!m_committed)
        ::unlink(m_temp.c_str());
}

// Any throw before the rename leaves the target as it was, and the destructor removes the
// temporary file.
void PendingFile::commit()
{
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on incomplete data.
    const int fd = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw FileError(FileOp::Write, m_target, error);
    }
    struct stat st;
    mode_t mode;
    // mkstemp creates the file as 0600, so the replacement takes the target's mode, or for a new
    // target the usual default: a umask of 022 gives 0644.
    if (::stat(m_target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, hence the second call.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const bool ok = ::fchmod(fd, mode) == 0;
    const int chmodError = errno;
    ::close(fd);
    if (!ok)
        throw FileError(FileOp::Write, m_target, chmodError);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
        throw FileError(FileOp::Write, m_target, errno);
    m_committed = true;
}

}  // namespace qm::platform
