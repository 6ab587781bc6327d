// Quillmark — paths and hidden names on POSIX systems: one root "/", "/" between names.
#include "os/PathRules.h"

#include <array>

namespace qm::platform {

// Settles questions about paths by comparing their text, without asking the file system itself. A
// link or a ".." is therefore taken as written.
char pathSeparator()
{
    return '/';
}

std::size_t rootLength(std::string_view path)
{
    // "/a" gives 1, "a/b" and an empty path give 0.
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
    // The separator goes in only where none ends dir: "/" and "b" give "/b", not "//b". An empty
    // dir also gives "/b", an absolute path.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    dir.append(name);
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
    // The size must match the list: a larger one would add empty names, which an empty type would
    // equal.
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

}  // namespace qm::platform
