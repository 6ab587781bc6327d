// Quillmark — the mounted file systems as drives on POSIX systems.
#include "platform/Volumes.h"

#include "platform/posix/MountTable.h"

#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qm::platform {

namespace {

// True when `path` is `folder` or lies below it; "/" holds every path.
bool isAtOrBelow(std::string_view path, std::string_view folder)
{
    return path.starts_with(folder)
           && (path.size() == folder.size() || folder.size() == 1 || path[folder.size()] == '/');
}

// Mounts that serve the system rather than hold anyone's files.
bool servesTheSystem(const posix::Mount &m)
{
    for (std::string_view folder : {"/dev", "/proc", "/sys", "/var/run", "/var/lock"})
        if (isAtOrBelow(m.mountPoint, folder))
            return true;
    return m.type == "rootfs";  // the initial root some systems keep under the real one
}

}  // namespace

std::vector<Volume> mountedVolumes()
{
    std::vector<Volume> volumes;
    for (posix::Mount &m : posix::readMountTable()) {
        if (servesTheSystem(m))
            continue;
        struct statvfs space;
        struct stat st;
        if (statvfs(m.mountPoint.c_str(), &space) != 0 || stat(m.mountPoint.c_str(), &st) != 0
            || !S_ISDIR(st.st_mode))
            continue;  // not ready, or a single file bound into place (containers do that)
        if (space.f_blocks == 0 && m.mountPoint != "/")
            continue;  // a file system of no size is a view of the kernel's, not a disk
        volumes.push_back({std::move(m.mountPoint), std::move(m.type)});
    }
    return volumes;
}

}  // namespace qm::platform
