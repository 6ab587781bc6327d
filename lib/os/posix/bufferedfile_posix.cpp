// Quillmark — a BufferedFile on POSIX systems: open, write, read, lseek, close; a scratch file is
// unlinked as soon as it is made.
#include "os/BufferedFile.h"

#include "os/FileError.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace qm::platform {

// Opens descriptors for a named file, standard output or an unlinked scratch file, and moves bytes
// through them. The three factories throw FileError on failure, while the functions taking a
// handle return 0 or an errno value. Scratch data is read back through the same descriptor after
// seekStart, as its name is gone.
BufferedFile BufferedFile::create(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError(FileOp::Write, file, errno);
    return BufferedFile(fd, file);
}

BufferedFile BufferedFile::standardOutput()
{
    // A duplicate numbered 3 or above, so closing it leaves descriptor 1 open.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        throw FileError(FileOp::Write, "-", errno);
    return BufferedFile(fd, "-");
}

BufferedFile BufferedFile::scratch()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        folder = "/tmp";
    std::string name = (folder / "quillmark-XXXXXX").string();
    // Overwrites the X's in place, giving unlink the real name.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileOp::Write, folder, errno);
    ::unlink(name.c_str());
    return BufferedFile(fd, folder);
}

int BufferedFile::writeAll(Handle handle, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(int(handle), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as a full disk; retrying could loop forever.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

int BufferedFile::readSome(Handle handle, char *data, std::size_t size, std::size_t &got)
{
    ssize_t n;
    do
        n = ::read(int(handle), data, size);
    while (n < 0 && errno == EINTR);
    // With a nonzero size, got 0 and result 0 mean end of file.
    got = n > 0 ? std::size_t(n) : 0;
    return n < 0 ? errno : 0;
}

int BufferedFile::seekStart(Handle handle)
{
    return ::lseek(int(handle), 0, SEEK_SET) < 0 ? errno : 0;
}

int BufferedFile::closeHandle(Handle handle)
{
    // EINTR counts as closed: on Linux the descriptor is already released, and a retry could close
    // a reused number.
    return ::close(int(handle)) != 0 && errno != EINTR ? errno : 0;
}

}  // namespace qm::platform
