// Quillmark — directory enumeration on POSIX systems: getdents64 on Linux, else readdir;
// a look at an entry (statx on Linux, else fstatat) only when needed.
// One reading loop serves the folder search (DirWalker.h) and the folder picker (DirList.h).
#include "os/DirList.h"
#include "os/DirWalker.h"
#include "os/FileError.h"
#include "os/posix/MountTable.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm::platform {

namespace {

// What one look at an entry tells: its kind, time and size, and its identity.
struct Look {
    bool isDir = false;
    bool isLink = false;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    FolderId id;
};

void fillStat(DirEntry &e, const Look &look)
{
    e.hasStat = true;
    e.mtime = look.mtime;
    e.size = look.size;
}

Look lookFrom(const struct stat &st)
{
    Look look;
    look.isDir = S_ISDIR(st.st_mode);
    look.isLink = S_ISLNK(st.st_mode);
    look.mtime = static_cast<std::int64_t>(st.st_mtime);
    look.size = static_cast<std::int64_t>(st.st_size);
    look.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return look;
}

#if defined(__linux__) && defined(STATX_BASIC_STATS)
// statx may be refused (an old kernel, a sandbox that filters it): then fstatat from then on.
// Our flags and mask are always valid, so EINVAL too means it is not there.
std::atomic<bool> g_statxRefused{false};

// statx with AT_STATX_DONT_SYNC: a network file system answers from what the look-up of the name
// has just brought, instead of asking its server once more for the same entry. False with errno
// set when it failed; ENOSYS when statx is refused.
bool statxLook(int dirFd, const char *name, int flags, Look &look)
{
    if (g_statxRefused.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return false;
    }
    struct statx sx;
    constexpr unsigned kWanted = STATX_TYPE | STATX_MTIME | STATX_SIZE | STATX_INO;
    if (::statx(dirFd, name, flags | AT_STATX_DONT_SYNC, kWanted, &sx) != 0) {
        // ENOSYS from the kernel reaches us as EINVAL from the C library's stand-in, which
        // takes no AT_STATX_DONT_SYNC; a sandbox's filter may answer EPERM.
        if (errno == ENOSYS || errno == EINVAL || errno == EPERM) {
            g_statxRefused.store(true, std::memory_order_relaxed);
            errno = ENOSYS;
        }
        return false;
    }
    look.isDir = S_ISDIR(sx.stx_mode);
    look.isLink = S_ISLNK(sx.stx_mode);
    look.mtime = static_cast<std::int64_t>(sx.stx_mtime.tv_sec);
    look.size = static_cast<std::int64_t>(sx.stx_size);
    look.id = {static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
               static_cast<std::uint64_t>(sx.stx_ino)};
    return true;
}
#endif

// One look at `name` in folder `dirFd` (AT_FDCWD: a whole path), links followed unless `flags`
// holds AT_SYMLINK_NOFOLLOW. False, errno set, when the entry cannot be looked at.
bool lookAtName(int dirFd, const char *name, int flags, Look &look)
{
#if defined(__linux__) && defined(STATX_BASIC_STATS)
    if (statxLook(dirFd, name, flags, look))
        return true;
    if (errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if (::fstatat(dirFd, name, &st, flags) != 0)
        return false;
    look = lookFrom(st);
    return true;
}

// The look at open folder `fd` itself.
bool lookAtFolder(int fd, Look &look)
{
#if defined(__linux__) && defined(STATX_BASIC_STATS)
    if (statxLook(fd, "", AT_EMPTY_PATH, look))
        return true;
    if (errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    look = lookFrom(st);
    return true;
}

// Looks at `name` in folder `dirFd` (AT_FDCWD: `name` is a whole path): a link through to its
// target, a dangling one (or one we may not follow) at itself. False when neither can be looked
// at; `byTarget` tells which look answered.
bool statByTarget(int dirFd, const char *name, Look &look, bool &byTarget)
{
    byTarget = lookAtName(dirFd, name, 0, look);
    return byTarget || lookAtName(dirFd, name, AT_SYMLINK_NOFOLLOW, look);
}

// A link is described by its target; a dangling one (or one we may not follow) by itself, as a file.
void describeByTarget(int dirFd, const char *name, DirEntry &e)
{
    Look look;
    bool byTarget;
    if (statByTarget(dirFd, name, look, byTarget)) {
        e.isDir = byTarget && look.isDir;
        fillStat(e, look);
    }
}

// Opens a folder for reading. A path longer than the system takes in one call (deep trees) is
// opened piece by piece, each piece relative to the folder the previous one reached, so folders
// deeper than that are still listed; so is one whose path passes more links than one call
// follows (ELOOP: a chain of links, each to the next folder), one name at a time. -1 with errno
// set when the folder cannot be opened.
int openFolder(const std::string &path)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    std::size_t longest = PATH_MAX - 1;
    if (path.size() < PATH_MAX) {
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ELOOP || path.find('/', 1) == std::string::npos)
            return fd;
        longest = 1;  // each name on its own: a loop of links still fails there
    }
    std::string_view rest(path);
    int fd = AT_FDCWD;
    while (!rest.empty()) {
        // The longest run of whole components that fits; a single component never exceeds
        // NAME_MAX, so a cut is always found.
        std::size_t cut = rest.size();
        if (cut > longest) {
            cut = rest.rfind('/', longest);
            if (cut == 0 || cut == std::string_view::npos)
                cut = rest.find('/', 1);
            if (cut == std::string_view::npos)
                cut = rest.size();
        }
        const std::string piece(rest.substr(0, cut));
        rest.remove_prefix(piece.size());
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        const int next = ::openat(fd, piece.c_str(), flags);
        const int error = errno;
        if (fd != AT_FDCWD)
            ::close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
    }
    return fd;
}

// Opens folders the way a search reads them: sibling after sibling. From the second folder in a
// row with the same parent on, the parent is held open and the next sibling opened by its name
// in it, so the kernel does not walk the whole path again for each one (on a tree of small
// folders that walk was a sixth of a worker's time). A folder that does not open so is opened
// by its whole path, which gives the error as before.
class SiblingOpener {
public:
    SiblingOpener() = default;
    SiblingOpener(const SiblingOpener &) = delete;
    SiblingOpener &operator=(const SiblingOpener &) = delete;
    ~SiblingOpener() { letGo(); }

    // Off: every folder is opened by its whole path.
    void holdParents() { m_holds = true; }

    // The folder `path` open for reading, as openFolder gives it.
    int open(const std::string &path)
    {
#if defined(O_PATH)
        const std::size_t slash = path.rfind('/');
        if (!m_holds || slash == std::string::npos || slash == 0 || slash + 1 == path.size()
            || path.size() >= PATH_MAX)
            return openFolder(path);
        const std::string_view parent(path.data(), slash);
        if (parent != m_parent) {
            letGo();
            m_parent.assign(parent);  // held from the next sibling on
            return openFolder(path);
        }
        if (m_fd < 0)
            m_fd = ::open(m_parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0) {
            const int fd = ::openat(m_fd, path.c_str() + slash + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0)
                return fd;
        }
#endif
        return openFolder(path);
    }

private:
    void letGo()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_parent.clear();
    }

    std::string m_parent;  // of the folder opened last
    int m_fd = -1;         // m_parent, once a second folder in it was opened
    bool m_holds = false;
};

// The entries of an open folder, one by one, "." and ".." included. On Linux straight through
// getdents64 into a buffer the caller keeps: no DIR allocation and no fcntl for each of the tens
// of thousands of folders a search opens. Elsewhere through fdopendir and readdir.
class EntryReader {
public:
    // Takes over `fd`, an open folder (-1: nothing to read).
    EntryReader(int fd, std::vector<char> &buffer) : m_fd(fd), m_buffer(buffer)
    {
#if !defined(__linux__)
        if (m_fd >= 0 && !(m_dir = fdopendir(m_fd)))
            m_error = errno;
#endif
    }
    ~EntryReader()
    {
#if !defined(__linux__)
        if (m_dir) {
            closedir(m_dir);
            return;
        }
#endif
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EntryReader(const EntryReader &) = delete;
    EntryReader &operator=(const EntryReader &) = delete;

    int fd() const { return m_fd; }
    // 0, or the error that ended the reading early.
    int error() const { return m_error; }

    // The next entry's name and kind (a DT_ value); false at the end or on an error.
    bool next(const char *&name, unsigned char &type)
    {
#if defined(__linux__)
        if (m_pos >= m_end) {
            if (m_fd < 0 || m_error)
                return false;
            if (m_buffer.size() < kBufferSize)
                m_buffer.resize(kBufferSize);
            const ssize_t n = ::getdents64(m_fd, m_buffer.data(), m_buffer.size());
            if (n <= 0) {
                m_error = n < 0 ? errno : 0;
                return false;
            }
            m_pos = 0;
            m_end = static_cast<std::size_t>(n);
        }
        const auto *d = reinterpret_cast<const struct dirent64 *>(m_buffer.data() + m_pos);
        m_pos += d->d_reclen;
#else
        if (!m_dir)
            return false;
        errno = 0;
        const dirent *d = readdir(m_dir);
        if (!d) {
            m_error = errno;
            return false;
        }
#endif
        name = d->d_name;
        type = d->d_type;
        return true;
    }

private:
    static constexpr std::size_t kBufferSize = 32u << 10;
    int m_fd;
    std::vector<char> &m_buffer;
    int m_error = 0;
#if defined(__linux__)
    std::size_t m_pos = 0, m_end = 0;
#else
    DIR *m_dir = nullptr;
#endif
};

// Fills `e`, an entry named `name` in folder `dirFd` of kind `type` (a DT_ value), with what
// a look at it tells: a link (or an entry of unknown kind that turns out to be one) by its target.
void lookAt(int dirFd, const char *name, unsigned char type, DirEntry &e)
{
    Look look;
    switch (type) {
    case DT_LNK:
        e.isLink = true;
        describeByTarget(dirFd, name, e);
        break;
    case DT_UNKNOWN:
        // The entry itself first: for all but links the one look it needs.
        if (!lookAtName(dirFd, name, AT_SYMLINK_NOFOLLOW, look))
            break;
        if (look.isLink) {
            e.isLink = true;
            Look target;
            if (!lookAtName(dirFd, name, 0, target)) {
                fillStat(e, look);  // dangling: the link itself, as looked at already
                break;
            }
            look = target;
        }
        e.isDir = look.isDir;
        fillStat(e, look);
        break;
    default:
        // The kind is known without a look at the file; this look is for its time and size.
        if (lookAtName(dirFd, name, AT_SYMLINK_NOFOLLOW, look))
            fillStat(e, look);
        break;
    }
}

// Appends the folder's entries but "." and "..", with times and sizes as readFolder describes:
// every name first, then the looks. `types` is room for the kinds between the two, reused.
// 0, or the error that ended the reading early; kNoAnswer when `giveUp` said so before an
// entry that needed a look of its own (the names stay, the rest unlooked).
int readEntries(EntryReader &reader, bool withStats, DirListing &out, std::vector<unsigned char> &types,
                const std::function<bool(const DirListing &)> &giveUp = {})
{
    const int fd = reader.fd();
    const char *name;
    unsigned char type;
    types.clear();
    bool anyLook = withStats;
    while (reader.next(name, type)) {
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        out.add(name).isDir = type == DT_DIR;
        types.push_back(type);
        anyLook = anyLook || type == DT_LNK || type == DT_UNKNOWN;
    }
    const int error = reader.error();
    if (!anyLook)
        return error;
    std::string cName;  // the name as the system takes it, NUL-terminated
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        const unsigned char t = types[i];
        if (!withStats && t != DT_LNK && t != DT_UNKNOWN)
            continue;
        if (giveUp && giveUp(out))
            return kNoAnswer;
        DirEntry &e = out.entries[i];
        cName.assign(out.name(e));
        lookAt(fd, cName.c_str(), t, e);
    }
    return error;
}

#if defined(__linux__)
// The type of the file system holding open folder `fd` as the kernel itself tells it, without
// the mount table: the names of the kernel's pseudo file systems (isKernelFileSystem), else the
// type's number ("0xef53"). devtmpfs answers as tmpfs. "" when the kernel does not answer.
std::string kernelTypeName(int fd)
{
    struct statfs info;
    if (fstatfs(fd, &info) != 0)
        return {};
    static constexpr struct {
        unsigned long magic;
        const char *name;
    } kTypes[] = {
        {0x9fa0, "proc"},           {0x62656572, "sysfs"},     {0x1cd1, "devpts"},
        {0x27e0eb, "cgroup"},       {0x63677270, "cgroup2"},   {0x19800202, "mqueue"},
        {0x64626720, "debugfs"},    {0x74726163, "tracefs"},   {0x73636673, "securityfs"},
        {0x6165676c, "pstore"},     {0xcafe4a11, "bpf"},       {0x62656570, "configfs"},
        {0x65735543, "fusectl"},    {0x958458f6, "hugetlbfs"}, {0x42494e4d, "binfmt_misc"},
        {0x0187, "autofs"},         {0x6e736673, "nsfs"},      {0xde5e81e4, "efivarfs"},
        {0x67596969, "rpc_pipefs"}, {0xf97cff8c, "selinuxfs"}, {0x01021994, "tmpfs"},
    };
    const auto magic = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
    for (const auto &type : kTypes) {
        if (type.magic == magic)
            return type.name;
    }
    char number[24];
    std::snprintf(number, sizeof number, "0x%lx", magic);
    return number;
}
#endif

// File system types by device, from the kernel's table of this process's mounts, else from the
// kernel's answer for the folder itself: in a chroot or a container whose root is no mount
// point, the table leaves out the mounts it cannot show.
class MountTypes {
public:
    // The type of the file system on device `dev`, which holds open folder `fd`; "" unknown.
    const std::string &typeOf(dev_t dev, [[maybe_unused]] int fd)
    {
        auto it = m_types.find(dev);
        // A device not seen yet may have been mounted since: read the table again, once per device.
        if (it == m_types.end() && m_unknown.insert(dev).second) {
            load();
            it = m_types.find(dev);
#if defined(__linux__)
            if (it == m_types.end())
                it = m_types.emplace(dev, kernelTypeName(fd)).first;
#endif
        }
        static const std::string unknown;
        return it == m_types.end() ? unknown : it->second;
    }

private:
    void load()
    {
        // Mounts of one device share its type; the first one read stands for all.
        for (posix::Mount &m : posix::readMountTable())
            m_types.emplace(m.device, std::move(m.type));
    }

    std::unordered_map<dev_t, std::string> m_types;
    std::unordered_set<dev_t> m_unknown;
};

class PosixDirWalker final : public DirWalker {
public:
    bool readFolder(const std::string &path, bool withStats, DirListing &out) override
    {
        out.clear();
        const int fd = m_siblings.open(path);
        if (fd < 0) {
            out.error = errno;
            return false;
        }
        EntryReader reader(fd, m_buffer);
        Look self;
        if (lookAtFolder(fd, self)) {
            out.id = self.id;
            out.fileSystem = m_mounts.typeOf(static_cast<dev_t>(self.id.dev), fd);
        }
        out.error = readEntries(reader, withStats, out, m_types, giveUp());
        return out.error == 0;
    }

    void holdParentsBetweenReads() override { m_siblings.holdParents(); }

    std::string realPath(const std::string &path) override
    {
#if defined(__linux__)
        // The kernel's name of the open folder: at any length and through any chain of links.
        const int fd = openFolder(path);
        if (fd < 0)
            return {};
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        std::string name(PATH_MAX, '\0');
        ssize_t n;
        while ((n = ::readlink(link, name.data(), name.size())) == static_cast<ssize_t>(name.size()))
            name.resize(name.size() * 2);
        ::close(fd);
        if (n > 0 && name[0] == '/') {
            name.resize(static_cast<std::size_t>(n));
            return name;
        }
#endif
        char *real = ::realpath(path.c_str(), nullptr);
        if (!real)
            return {};
        std::string result(real);
        std::free(real);
        return result;
    }

    bool statEntry(const std::string &path, const DirListing &listing, DirEntry &entry) override
    {
        Look look;
        bool byTarget;
        std::string full = path;
        if (full.empty() || full.back() != '/')
            full += '/';
        full += listing.name(entry);
        bool ok;
        if (full.size() < PATH_MAX) {
            ok = statByTarget(AT_FDCWD, full.c_str(), look, byTarget);
        } else {
            const int fd = openFolder(path);
            if (fd < 0)
                return false;
            ok = statByTarget(fd, std::string(listing.name(entry)).c_str(), look, byTarget);
            ::close(fd);
        }
        if (ok)
            fillStat(entry, look);
        return ok;
    }

private:
    MountTypes m_mounts;
    std::vector<char> m_buffer;  // the entries as the system hands them over, reused
    SiblingOpener m_siblings;    // the folders read, opened in their parent when they follow a sibling
    std::vector<unsigned char> m_types;  // their kinds between names and looks, reused
};

}  // namespace

std::unique_ptr<DirWalker> makeSystemDirWalker()
{
    return std::make_unique<PosixDirWalker>();
}

std::vector<std::string> subdirectoryNames(const std::filesystem::path &dir)
{
    const int fd = openFolder(dir.string());
    if (fd < 0)
        throw FileError(FileOp::ReadFolder, dir, errno);
    std::vector<char> buffer;
    EntryReader reader(fd, buffer);
    DirListing listing;
    std::vector<unsigned char> types;
    const int error = readEntries(reader, false, listing, types);
    if (error != 0)
        throw FileError(FileOp::ReadFolder, dir, error);
    return folderNames(listing);
}

int folderOpenError(const std::filesystem::path &dir)
{
    const int fd = openFolder(dir.string());
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

FolderId folderIdOf(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace qm::platform
