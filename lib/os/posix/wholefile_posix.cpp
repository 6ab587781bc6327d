// Quillmark — whole-file reads and atomic replaces with POSIX calls (open, fsync, rename).
#include "os/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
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
    // Closes now and reports the error close() gives (delayed write errors show up there).
    int closeChecked()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

bool writeAll(int fd, std::string_view bytes, int &error)
{
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string tempSuffix()
{
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(seed) + "-" +
           std::to_string(counter++);
}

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

    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    if (createParents) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw FileError(FileOp::Write, file, ec.value());
    }

    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        // The rename below only needs the folder to be writable; a file its owner made
        // read-only must still refuse the write, as an in-place write would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            fail(errno);
        exists = true;
    } else if (errno != ENOENT) {
        fail(errno);
    }

    std::filesystem::path temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        temp = folder / ("." + target.filename().string() + tempSuffix());
        // The kernel applies the umask to the mode of a new file.
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(newFileMode & 07777)));
        if (fd.get() < 0 && errno != EEXIST)
            fail(errno);
    }
    if (fd.get() < 0)
        fail(EEXIST);

    auto failAndRemove = [&](int err) {
        fd.reset();
        ::unlink(temp.c_str());
        fail(err);
    };
    if (exists) {
        // Best effort: only root may give the file back to another owner.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        }
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            failAndRemove(errno);
    }
    int err = 0;
    if (!writeAll(fd.get(), bytes, err))
        failAndRemove(err);
    if (::fsync(fd.get()) != 0)
        failAndRemove(errno);
    if ((err = fd.closeChecked()) != 0) {
        ::unlink(temp.c_str());
        fail(err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        fail(err);
    }
    // Makes the rename itself durable; a failure here leaves a correct file, so it is not fatal.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

}  // namespace qm::platform
