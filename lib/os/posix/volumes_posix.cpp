// Quillmark — the mounted file systems as drives on POSIX systems.
#include "os/Volumes.h"

#include "os/PathRules.h"
#include "os/PendingCall.h"
#include "os/posix/MountTable.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qm::platform {

namespace {

// Mounts that serve the system rather than hold anyone's files; their roots are not looked at
// (an automount point would mount its share for that look).
bool servesTheSystem(const posix::Mount &m)
{
    return isSystemFolder(m.mountPoint) || isKernelFileSystem(m.type)
           || m.type == "rootfs";  // the initial root some systems keep under the real one
}

// A look at a mount's root (statvfs and stat) on a thread of its own: the server of a network
// share that cannot be reached holds these calls for minutes, and the caller is a window.
std::shared_ptr<PendingCall<bool>> startProbe(const std::string &mountPoint)
{
    return PendingCall<bool>::start("root:" + mountPoint, [mountPoint] {
        struct statvfs space;
        struct stat st;
        // Not ready, a single file bound into place (containers do that), or a file system of
        // no size, a view of the kernel's rather than a disk: no drive.
        return statvfs(mountPoint.c_str(), &space) == 0 && stat(mountPoint.c_str(), &st) == 0
               && S_ISDIR(st.st_mode) && (space.f_blocks != 0 || mountPoint == "/");
    });
}

}  // namespace

std::vector<Volume> mountedVolumes()
{
    // A share whose server answers within kAnswerPatience is listed; one that does not is left out
    // (a probe that has been waiting that long already is not waited for again).
    std::vector<posix::Mount> mounts;
    std::vector<std::shared_ptr<PendingCall<bool>>> probes;
    for (posix::Mount &m : posix::readMountTable()) {
        if (servesTheSystem(m))
            continue;
        probes.push_back(startProbe(m.mountPoint));  // all at once: one wait for every share
        mounts.push_back(std::move(m));
    }
    const auto deadline = PendingCall<bool>::Clock::now() + kAnswerPatience;
    std::vector<Volume> volumes;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        // No thread to spare leaves the mount out this time.
        if (probes[i] && probes[i]->waitUntil(deadline, kAnswerPatience).value_or(false))
            volumes.push_back({std::move(mounts[i].mountPoint), std::move(mounts[i].type)});
    }
    return volumes;
}

}  // namespace qm::platform
