// Quillmark — the workbook files on POSIX: a private folder (mode 0700, no link, nobody else may
// write to it), new files of mode 0600, and a file's inode, size and times.
#include "cache/WorkbookCache.h"

#include "os/FileError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm::platform {

const int kFileExists = EEXIST;

namespace {

// Creates every missing folder of the path with mode 0700.
void makeFolder(const std::filesystem::path &folder)
{
    std::filesystem::path partial;
    for (const auto &part : folder) {
        partial /= part;
        struct stat st;
        if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw FileError(FileOp::CreateFolder, partial, errno);
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw FileError(FileOp::CreateFolder, folder, ENOTDIR);
}

// A real folder (no link) of this user that nobody else may write to: no other user can swap,
// plant or remove files in it.
bool isPrivateFolder(const std::filesystem::path &folder)
{
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 022) == 0;
}

}  // namespace

// A fresh folder beside a wanted one that is not private is "Quillmk-XXXXXX", or below
// $XDG_RUNTIME_DIR when the parent is not private either: mkdtemp in a folder only this user may
// write cannot be raced.
std::filesystem::path privateWorkbookFolder(const std::filesystem::path &wanted)
{
    // Missing: made. Neither a folder nor a link (a file in its place): fails, naming it.
    struct stat st;
    if (::lstat(wanted.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        makeFolder(wanted);
    if (isPrivateFolder(wanted))
        return wanted;
    std::vector<std::filesystem::path> parents{wanted.parent_path()};
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        parents.emplace_back(runtime);
    for (const auto &parent : parents) {
        if (!isPrivateFolder(parent))
            continue;
        std::string name = (parent / wanted.filename()).string() + "-XXXXXX";
        if (::mkdtemp(name.data()))
            return name;
    }
    throw FileError(FileOp::CreateFolder, wanted, kNotPrivate);
}

bool createNewFile(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw FileError(FileOp::Write, file, errno);
    }
    ::fchmod(fd, 0600);  // whatever the umask
    ::close(fd);
    return true;
}

// The change time cannot be set back: a save that restores the size and the modification time
// still shows.
std::optional<FileStamp> ownFileStamp(const std::filesystem::path &file)
{
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return FileStamp{st.st_ino, (unsigned long long)st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace qm::platform
