// Quillmark — directory enumeration on POSIX systems: opendir/readdir, fstatat only when needed.
#include "platform/DirWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace qm::platform {

namespace {

void fillStat(DirEntry &e, const struct stat &st)
{
    e.hasStat = true;
    e.mtime = static_cast<std::int64_t>(st.st_mtime);
    e.size = static_cast<std::int64_t>(st.st_size);
}

// A link is described by its target; a dangling one (or one we may not follow) by itself, as a file.
void describeByTarget(int dirFd, const char *name, DirEntry &e)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, 0) == 0) {
        e.isDir = S_ISDIR(st.st_mode);
        fillStat(e, st);
    } else if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.isDir = false;
        fillStat(e, st);
    }
}

class PosixDirWalker final : public DirWalker {
public:
    bool readFolder(const std::string &path, bool withStats, DirListing &out) override
    {
        out.clear();
        DIR *dir = opendir(path.c_str());
        if (!dir)
            return false;
        const int fd = dirfd(dir);
        struct stat self;
        if (fstat(fd, &self) == 0)
            out.id = {static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino)};

        while (const dirent *d = readdir(dir)) {
            const char *name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            DirEntry &e = out.add(name);
            switch (d->d_type) {
            case DT_LNK:
            case DT_UNKNOWN:
                describeByTarget(fd, name, e);
                break;
            default:
                // The kind is known without a look at the file; its time and size only when asked.
                e.isDir = d->d_type == DT_DIR;
                if (withStats) {
                    struct stat st;
                    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                        fillStat(e, st);
                }
                break;
            }
        }
        closedir(dir);
        return true;
    }

    bool statEntry(const std::string &path, const DirListing &listing, DirEntry &entry) override
    {
        std::string full = path;
        if (full.empty() || full.back() != '/')
            full += '/';
        full += listing.name(entry);
        struct stat st;
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0)
            return false;
        fillStat(entry, st);
        return true;
    }
};

}  // namespace

std::unique_ptr<DirWalker> makeSystemDirWalker()
{
    return std::make_unique<PosixDirWalker>();
}

}  // namespace qm::platform
