// Quillmark — where the program and the user's files live: XDG folders and /proc/self/exe.
#include "platform/UserDirs.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qm::platform {

namespace {
std::filesystem::path homeDir()
{
    // An empty HOME counts as unset: joined with ".cache" it would give a path relative to the
    // current folder.
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdgDir(const char *variable, const char *fallback)
{
    if (const char *value = std::getenv(variable); value && *value == '/')
        return value;
    // With HOME=/home/u, XDG_CACHE_HOME=cache is passed over and gives /home/u/.cache.
    return homeDir() / fallback;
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
    // An unreadable link gives an empty path, not an exception, so callers must check for it.
    return ec ? std::filesystem::path() : exe.parent_path();
}

// False only when writing is known to be refused; a missing folder or a plain file gives true.
bool userMayWriteFolder(const std::filesystem::path &dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    // AT_EACCESS asks for the effective user, as opening a file does; the default is the real one.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    return errno != EACCES && errno != EPERM && errno != EROFS;
}

}  // namespace qm::platform
