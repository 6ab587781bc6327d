// Quillmark — whole-file reads with POSIX calls; atomic replaces through AtomicFile, with the
// small stores' rules for which files they refuse and what the new file keeps.
#include "os/WholeFile.h"

#include "os/AtomicFile.h"
#include "os/BufferedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace

std::filesystem::path resolveLinks(const std::filesystem::path &path)
{
    std::filesystem::path file = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)))
            return file;
        const auto target = std::filesystem::read_symlink(file, ec);
        if (ec)
            return file;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

ReadStatus readFileBytes(const std::filesystem::path &file, std::string &bytes, int *error)
{
    bytes.clear();
    auto fail = [&](ReadStatus status, int err) {
        if (error)
            *error = err;
        bytes.clear();
        return status;
    };
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; fstat then turns it away.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int err = errno;
        return fail(err == ENOENT || err == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable,
                    err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(ReadStatus::Unreadable, errno);
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        bytes.clear();
        return ReadStatus::Unreadable;
    }
    if (st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(ReadStatus::Unreadable, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadStatus::Ok;
}

void replaceFileAtomically(const std::filesystem::path &file, std::string_view bytes,
                           unsigned newFileMode, bool createParents)
{
    const std::filesystem::path target = resolveLinks(file);
    auto fail = [&](int err) {
        throw FileError(FileOp::Write, file, err);
    };
    if (createParents) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path().empty() ? "." : target.parent_path(), ec);
        if (ec)
            fail(ec.value());
    }

    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        // The rename only needs the folder to be writable; a file its owner made read-only must
        // still refuse the write, as an in-place write would (root may write it all the same).
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            fail(errno);
    } else if (errno != ENOENT) {
        fail(errno);
    }

    try {
        AtomicFile replacement(target, {.replaceReadOnly = true,  // refused above where it must be
                                        .newFileMode = newFileMode,
                                        .keepOwner = true,
                                        .folderFlushOptional = true});
        BufferedFile out = BufferedFile::create(replacement.path());
        out.write(bytes);
        out.close();
        replacement.commit();
    } catch (const FileError &e) {
        fail(e.cause());
    }
}

}  // namespace qm::platform
