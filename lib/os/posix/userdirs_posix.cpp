// Quillmark — where the program and the user's files live: XDG folders and /proc/self/exe.
#include "os/UserDirs.h"

#include "os/FileError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qm::platform {

namespace {
// HOME, else the home folder the user database gives. Without either there is no place of the
// user's own, and the caller fails rather than use a folder every user shares (such as /tmp).
std::filesystem::path homeDir(const char *below)
{
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int error;
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    throw FileError(FileOp::CreateFolder, std::filesystem::path("~") / below, kNoHomeFolder);
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdgDir(const char *variable, const char *fallback)
{
    if (const char *value = std::getenv(variable); value && *value == '/')
        return value;
    return homeDir(fallback) / fallback;
}
}  // namespace

std::filesystem::path userConfigDir()
{
    return xdgDir("XDG_CONFIG_HOME", ".config") / "Quillmk";
}

std::filesystem::path userCacheDir()
{
    return xdgDir("XDG_CACHE_HOME", ".cache") / "Quillmk";
}

std::filesystem::path executableDir()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

bool userMayWriteFolder(const std::filesystem::path &dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    return errno != EACCES && errno != EPERM && errno != EROFS;
}

}  // namespace qm::platform
