// Quillmark — the mounted file systems as drives on POSIX systems.
#include "platform/Volumes.h"

#include "platform/Paths.h"
#include "platform/posix/MountTable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>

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
struct RootProbe {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool usable = false;  // a folder of some size (or the root)
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

std::shared_ptr<RootProbe> startProbe(const std::string &mountPoint)
{
    auto probe = std::make_shared<RootProbe>();
    std::thread([probe, mountPoint] {
        struct statvfs space;
        struct stat st;
        // Not ready, a single file bound into place (containers do that), or a file system of
        // no size, a view of the kernel's rather than a disk: no drive.
        const bool usable = statvfs(mountPoint.c_str(), &space) == 0 && stat(mountPoint.c_str(), &st) == 0
                            && S_ISDIR(st.st_mode) && (space.f_blocks != 0 || mountPoint == "/");
        std::lock_guard lock(probe->mutex);
        probe->usable = usable;
        probe->done = true;
        probe->answered.notify_all();
    }).detach();
    return probe;
}

// Probes that have not answered yet, by mount point: a later listing waits for the same probe
// instead of leaving one more thread stuck on the same share.
std::mutex probesMutex;
std::map<std::string, std::shared_ptr<RootProbe>> pendingProbes;

std::shared_ptr<RootProbe> probeOf(const std::string &mountPoint)
{
    std::lock_guard lock(probesMutex);
    std::shared_ptr<RootProbe> &probe = pendingProbes[mountPoint];
    if (probe) {
        std::lock_guard probeLock(probe->mutex);
        if (!probe->done)
            return probe;
    }
    try {
        probe = startProbe(mountPoint);
    } catch (const std::system_error &) {
        pendingProbes.erase(mountPoint);  // no thread to spare: the mount is left out this time
        return nullptr;
    }
    return probe;
}

}  // namespace

std::vector<Volume> mountedVolumes()
{
    // A share whose server answers within this time is listed; one that does not is left out
    // (a probe that has been waiting that long already is not waited for again).
    constexpr auto kAnswerTime = std::chrono::seconds(1);
    std::vector<posix::Mount> mounts;
    std::vector<std::shared_ptr<RootProbe>> probes;
    for (posix::Mount &m : posix::readMountTable()) {
        if (servesTheSystem(m))
            continue;
        probes.push_back(probeOf(m.mountPoint));
        mounts.push_back(std::move(m));
    }
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    std::vector<Volume> volumes;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        RootProbe *probe = probes[i].get();
        if (!probe)
            continue;
        std::unique_lock lock(probe->mutex);
        probe->answered.wait_until(lock, std::min(deadline, probe->started + kAnswerTime),
                                   [probe] { return probe->done; });
        if (probe->done && probe->usable)
            volumes.push_back({std::move(mounts[i].mountPoint), std::move(mounts[i].type)});
    }
    return volumes;
}

}  // namespace qm::platform
