// Quillmark — a file put in place of its target whole, on POSIX systems. The target's folder and
// the file are held by descriptor from the start: the file is unnamed (O_TMPFILE) until the commit
// links it in and renames it over the target, or, where the file system has no unnamed files, it
// lives in a private folder held open. Writers that need a name get /proc/self/fd/N.
#include "os/AtomicFile.h"

#include "os/FileError.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

namespace {

// The name of a descriptor's file or folder that leads to it whatever happens to its names.
std::filesystem::path handleName(std::intptr_t fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Asked for each file made, which then keeps the answer: a long-running program may lose /proc
// meanwhile (a sandbox that hides it), and its next save must still work.
bool haveHandleNames()
{
    return ::access("/proc/self/fd", X_OK) == 0;
}

// Six random letters and digits for a name that nobody guesses in advance.
std::string randomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix(6, 'x');
    for (char &c : suffix)
        c = kChars[random() % (sizeof kChars - 1)];
    return suffix;
}

// An unnamed file in the folder `dir`; -1 with errno when the file system has none.
int openUnnamed(int dir)
{
#ifdef O_TMPFILE
    return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)dir;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// True when openUnnamed's failure means "not on this file system", not "may not write here".
bool noUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Gives the file the target's permission bits (a link's: what it leads to), and its owner when
// asked; a new target's bits are `newFileMode` less the umask. 0, or the error of fchmod.
int takeTargetsMode(int file, int folder, const std::string &name, const AtomicFile::Options &options)
{
    struct stat st;
    mode_t mode;
    if (::fstatat(folder, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        // Best effort: only root may give the file to another owner. Before the mode, as a change
        // of owner clears the set-ID bits.
        if (options.keepOwner && ::fchown(file, st.st_uid, st.st_gid) != 0) {
        }
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = mode_t(options.newFileMode) & 07777 & ~mask;
    }
    return ::fchmod(file, mode) == 0 ? 0 : errno;
}

constexpr const char *kPrivateFile = "file";

// Closes what a AtomicFile holds; an uncommitted file goes, and so does the private folder, by
// name only while that name still leads to the folder held.
void release(std::intptr_t file, std::intptr_t privateDir, std::intptr_t folder,
             const std::filesystem::path &privateFolder, bool committed)
{
    // Closed first: some file systems (FUSE) keep an open file that is removed under a new name.
    if (file >= 0)
        ::close(int(file));
    if (privateDir >= 0) {
        if (!committed)
            ::unlinkat(int(privateDir), kPrivateFile, 0);
        struct stat held, named;
        if (::fstat(int(privateDir), &held) == 0
            && ::fstatat(int(folder), privateFolder.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlinkat(int(folder), privateFolder.filename().c_str(), AT_REMOVEDIR);
    }
    for (const std::intptr_t fd : {privateDir, folder})
        if (fd >= 0)
            ::close(int(fd));
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, const Options &options)
    : m_target(std::move(target)), m_options(options)
{
    // What was made is undone when a later step fails: no destructor runs then.
    try {
        auto fail = [&](int error) { throw FileError(FileOp::Write, m_target, error); };
        const std::string name = m_target.filename().string();
        if (name.empty() || name == "." || name == "..")
            fail(EISDIR);
        const std::filesystem::path folder = m_target.parent_path().empty() ? "." : m_target.parent_path();
        m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0)
            fail(errno);

        struct stat st;
        if (::fstatat(int(m_folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                fail(EISDIR);
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                fail(kNotRegularFile);
            // A file made read-only stays unless asked: also for root, who may write it anyway.
            if (S_ISREG(st.st_mode) && !m_options.replaceReadOnly) {
                if (::faccessat(int(m_folder), name.c_str(), W_OK, AT_EACCESS) != 0)
                    fail(errno);
                if ((st.st_mode & 0222) == 0)
                    fail(EACCES);
            }
        } else if (errno != ENOENT) {
            fail(errno);
        }

        const bool named = haveHandleNames();
        if (named) {
            const int fd = openUnnamed(int(m_folder));
            if (fd >= 0) {
                m_file = fd;
                m_path = handleName(m_file);
                m_scratchFolder = handleName(m_folder);
                return;
            }
            if (!noUnnamedFiles(errno))
                fail(errno);
        }

        // A private folder beside the target, made and opened without following links, checked to
        // be ours before anything goes into it.
        for (int attempt = 0; attempt < 100 && m_private < 0; ++attempt) {
            const std::string privateName = ".quillmark-" + randomSuffix();
            if (::mkdirat(int(m_folder), privateName.c_str(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                fail(errno);
            }
            const int dir = ::openat(int(m_folder), privateName.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat own;
            if (dir < 0 || ::fstat(dir, &own) != 0 || own.st_uid != ::geteuid() || (own.st_mode & 077) != 0) {
                if (dir >= 0)
                    ::close(dir);
                fail(kNotPrivate);
            }
            m_private = dir;
            m_privateFolder = folder / privateName;
        }
        if (m_private < 0)
            fail(EEXIST);
        const int fd = ::openat(int(m_private), kPrivateFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            ::unlinkat(int(m_folder), m_privateFolder.filename().c_str(), AT_REMOVEDIR);
            fail(error);
        }
        m_file = fd;
        m_path = named ? handleName(m_private) / kPrivateFile : m_privateFolder / kPrivateFile;
        m_scratchFolder = named ? handleName(m_private) : m_privateFolder;

    } catch (...) {
        release(m_file, m_private, m_folder, m_privateFolder, false);
        throw;
    }
}

AtomicFile::AtomicFile(Unplaced, std::filesystem::path folder) : m_target("-")
{
    m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0)
        throw FileError(FileOp::Write, folder, errno);
    const bool named = haveHandleNames();
    int fd = named ? openUnnamed(int(m_folder)) : -1;
    if (fd < 0) {
        std::string name = (folder / "quillmark-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ::close(int(m_folder));
            throw FileError(FileOp::Write, folder, error);
        }
        // Kept by name where no handle names exist; otherwise unnamed at once.
        if (named)
            ::unlink(name.c_str());
        else
            m_privateFolder = name;  // removed by the destructor
        m_path = named ? handleName(fd) : std::filesystem::path(name);
    } else {
        m_path = handleName(fd);
    }
    m_file = fd;
    m_scratchFolder = named ? handleName(m_folder) : folder;
    m_committed = true;  // nothing to put in place
}

AtomicFile::~AtomicFile()
{
    if (m_target == "-" && !m_privateFolder.empty())
        ::unlink(m_privateFolder.c_str());
    release(m_file, m_private, m_folder, m_privateFolder, m_committed);
}

BufferedFile AtomicFile::scratch() const
{
    const int dir = int(m_private >= 0 ? m_private : m_folder);
    int fd = haveHandleNames() ? openUnnamed(dir) : -1;
    if (fd < 0) {
        const std::string name = ".quillmark-spool-" + randomSuffix();
        fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw FileError(FileOp::Write, m_target, errno);
        ::unlinkat(dir, name.c_str(), 0);
    }
    return BufferedFile::adopt(fd, m_target);
}

void AtomicFile::commit()
{
    auto fail = [&](int error) { throw FileError(FileOp::Write, m_target, error); };
    const int file = int(m_file);
    const int folder = int(m_folder);
    const std::string name = m_target.filename().string();
    // The mode first, so that the flush takes it to disk with the content.
    if (const int error = takeTargetsMode(file, folder, name, m_options))
        fail(error);
    if (::fsync(file) != 0)
        fail(errno);
    if (m_private >= 0) {
        if (::renameat(int(m_private), kPrivateFile, folder, name.c_str()) != 0)
            fail(errno);
    } else {
        // The unnamed file gets a hidden name for the moment between the link and the rename.
        std::string hidden;
        for (int attempt = 0;; ++attempt) {
            hidden = "." + name + "." + randomSuffix();
            if (::linkat(AT_FDCWD, m_path.c_str(), folder, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST || attempt == 100)
                fail(errno);
        }
        if (::renameat(folder, hidden.c_str(), folder, name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(folder, hidden.c_str(), 0);
            fail(error);
        }
    }
    m_committed = true;
    // The name must lead to this file now; somebody who swapped the hidden name in that moment
    // had a link put there instead.
    struct stat ours, named;
    if (::fstat(file, &ours) != 0 || ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || ours.st_dev != named.st_dev || ours.st_ino != named.st_ino)
        fail(kReplacedMeanwhile);
    // Makes the rename itself durable.
    if (::fsync(folder) != 0 && errno != EINVAL && !m_options.folderFlushOptional)
        fail(errno);
}

void AtomicFile::copyToStandardOutput()
{
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(int(m_file), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(FileOp::Read, m_target, errno);
        if (n == 0)
            return;
        at += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw FileError(FileOp::Write, "-", w < 0 ? errno : ENOSPC);
            done += w;
        }
    }
}

}  // namespace qm::platform
