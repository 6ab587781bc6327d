// Quillmark — paths, hidden names and local time on POSIX systems: one root "/", "/" between names.
#include "os/PathRules.h"

#include "formats/UrlText.h"

#include <array>
#include <ctime>

namespace qm::platform {

char pathSeparator()
{
    return '/';
}

std::size_t rootLength(std::string_view path)
{
    return path.starts_with('/') ? 1 : 0;
}

bool isRoot(const std::filesystem::path &path)
{
    return path.native() == "/";
}

std::filesystem::path mainRoot()
{
    return "/";
}

void appendName(std::string &dir, std::string_view name)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    dir.append(name);
}

std::string fileUrl(std::string_view path)
{
    std::string url = path.starts_with('/') ? "file://" : "";
    appendUrlPath(url, path, false);
    return url;
}

std::filesystem::path defaultFolder()
{
    return "/";
}

bool isHiddenName(std::string_view name)
{
    return name.starts_with('.');
}

bool isKernelFileSystem(std::string_view fileSystemType)
{
    static constexpr std::array<std::string_view, 21> pseudo = {
        "proc",     "sysfs",     "devtmpfs",    "devpts",  "cgroup",     "cgroup2",
        "mqueue",   "debugfs",   "tracefs",     "securityfs", "pstore",  "bpf",
        "configfs", "fusectl",   "hugetlbfs",   "binfmt_misc", "autofs", "nsfs",
        "efivarfs", "rpc_pipefs", "selinuxfs"};
    for (std::string_view type : pseudo) {
        if (type == fileSystemType)
            return true;
    }
    return false;
}

bool isSystemFolder(const std::filesystem::path &folder)
{
    for (std::string_view system : {"/proc", "/sys", "/dev", "/run", "/var/run", "/var/lock", "/snap"}) {
        if (isAtOrBelow(folder.native(), system))
            return true;
    }
    return false;
}

bool localTime(std::int64_t seconds, std::tm &out)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace qm::platform
