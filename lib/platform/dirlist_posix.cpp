// Quillmark — the subfolders of one folder, read with opendir/readdir.
#include "DirList.h"

#include "platform/FileError.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

namespace {
[[noreturn]] void fail(int err, const std::filesystem::path &dir)
{
    throw FileError(FileOp::ReadFolder, dir, err);
}
}  // namespace

// Names come in readdir order, unsorted, with hidden folders included.
std::vector<std::string> subdirectoryNames(const std::filesystem::path &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, dir);
    DIR *d = ::fdopendir(fd);
    if (!d) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        fail(err, dir);
    }
    std::vector<std::string> names;
    for (;;) {
        // A null from readdir means either the end or an error, and only errno tells them apart;
        // the fstatat of an earlier round may have left a value there.
        errno = 0;
        const dirent *ent = ::readdir(d);
        if (!ent)
            break;
        const char *name = ent->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isDir = ent->d_type == DT_DIR;
        // d_type saves a stat per entry; links and file systems without it need one.
        if (ent->d_type == DT_UNKNOWN || ent->d_type == DT_LNK) {
            struct stat st {};
            // Flags of 0 follow links, so a link to a folder is listed and a dangling one is left
            // out.
            isDir = ::fstatat(::dirfd(d), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(d);
    // An error midway discards the names gathered so far.
    if (err != 0)
        fail(err, dir);
    return names;
}

}  // namespace qm::platform
