// latencyfs — a read-only FUSE passthrough over a real folder that answers every request late,
// as a network file system does. Used by the tests and the benches to measure and exercise the
// search on slow and dead mounts.
//
//   latencyfs [OPTIONS] SOURCE MOUNTPOINT
//     --delay=MS           delay of every operation, in milliseconds (fractions allowed)
//     --delay-OP=MS        delay of one operation: getattr, opendir, readdir, readlink, open, read
//                          (lookups reach this file system as getattr)
//     --block=PATH         every operation on SOURCE/PATH or below never answers until unmount;
//                          "/" blocks the whole mount, its root and statfs included, as a dead
//                          network share does; a blocked call of a process that is killed (or
//                          ends) gives up with EINTR, as on a network file system
//     --stats=FILE         at exit, one line per operation: "NAME COUNT DELAYED_US"
//     --log=FILE           one line per blocked operation: "blocked PATH", as it starts to block
//     --threads=N          idle worker threads kept (default 16)
//     --die-with-parent    end (and unmount) when the process that started it ends
//
// Runs in the foreground. SIGTERM, SIGINT and SIGHUP release the blocked operations (they fail
// with EIO), detach the mount and end the program; so does an unmount by `fusermount3 -u`.
// The kernel caches neither entries, attributes nor directory listings.
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

enum Op { kGetattr, kOpendir, kReaddir, kReadlink, kOpen, kRead, kOpCount };
constexpr const char *kOpNames[kOpCount] = {"getattr", "opendir", "readdir", "readlink", "open", "read"};

struct Options {
    std::string source;                // absolute, no trailing slash
    std::string mountpoint;            // absolute
    long delayUs[kOpCount] = {};
    std::string block;                 // "/PATH" inside the mount, empty: nothing blocks
    std::string statsFile;
    std::string logFile;
    unsigned threads = 16;
    bool dieWithParent = false;
};

Options opts;
std::atomic<long> counts[kOpCount];
std::atomic<long> delayedUs[kOpCount];

// Blocked operations wait here until the mount ends.
std::mutex releaseMutex;
std::condition_variable releaseCv;
bool released = false;
std::mutex logMutex;

bool isBlocked(const char *path)
{
    if (opts.block.empty())
        return false;
    if (opts.block == "/")
        return true;
    const std::string_view p(path);
    return p == opts.block || (p.size() > opts.block.size() && p.starts_with(opts.block) &&
                               p[opts.block.size()] == '/');
}

void logLine(const std::string &line)
{
    if (opts.logFile.empty())
        return;
    std::lock_guard lock(logMutex);
    if (FILE *f = std::fopen(opts.logFile.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Blocks until unmount when path is blocked, and then fails the operation: returns -EIO, or
// -EINTR when the kernel interrupted the request first. A process that ends while one of its
// threads waits here is such an interrupt: its call gives up, as a network file system's call
// does for a process that is killed, instead of holding the process until unmount.
int passesBlock(const char *path)
{
    if (!isBlocked(path))
        return 0;
    logLine(std::string("blocked ") + path);
    std::unique_lock lock(releaseMutex);
    while (!released) {
        if (fuse_interrupted())
            return -EINTR;
        releaseCv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return -EIO;
}

// Counts the operation, waits its delay, and blocks it when its path is the blocked folder.
// 0, or the error of a blocked operation (see passesBlock), which the caller returns.
int arrive(Op op, const char *path)
{
    counts[op].fetch_add(1, std::memory_order_relaxed);
    if (const int error = passesBlock(path))
        return error;
    if (const long us = opts.delayUs[op]; us > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        delayedUs[op].fetch_add(us, std::memory_order_relaxed);
    }
    return 0;
}

void releaseBlocked()
{
    {
        std::lock_guard lock(releaseMutex);
        released = true;
    }
    releaseCv.notify_all();
}

std::string real(const char *path)
{
    return opts.source + (std::strcmp(path, "/") == 0 ? "" : path);
}

int fsGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    if (const int error = arrive(kGetattr, path))
        return error;
    return lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int fsReadlink(const char *path, char *buf, size_t size)
{
    if (const int error = arrive(kReadlink, path))
        return error;
    const ssize_t n = readlink(real(path).c_str(), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int fsOpendir(const char *path, fuse_file_info *fi)
{
    if (const int error = arrive(kOpendir, path))
        return error;
    DIR *dir = opendir(real(path).c_str());
    if (!dir)
        return -errno;
    fi->fh = reinterpret_cast<uint64_t>(dir);
    fi->cache_readdir = 0;
    fi->keep_cache = 0;
    return 0;
}

int fsReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info *fi,
              fuse_readdir_flags)
{
    if (const int error = arrive(kReaddir, path))
        return error;
    DIR *dir = reinterpret_cast<DIR *>(fi->fh);
    if (offset != 0)
        seekdir(dir, offset);
    else
        rewinddir(dir);
    errno = 0;
    while (dirent *e = readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, telldir(dir), static_cast<fuse_fill_dir_flags>(0)))
            return 0;
    }
    return errno ? -errno : 0;
}

int fsReleasedir(const char *, fuse_file_info *fi)
{
    closedir(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int fsOpen(const char *path, fuse_file_info *fi)
{
    if (const int error = arrive(kOpen, path))
        return error;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = open(real(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->keep_cache = 0;
    return 0;
}

int fsRead(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (const int error = arrive(kRead, path))
        return error;
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fsRelease(const char *, fuse_file_info *fi)
{
    close(static_cast<int>(fi->fh));
    return 0;
}

int fsStatfs(const char *path, struct statvfs *st)
{
    if (const int error = passesBlock(path))
        return error;
    return statvfs(opts.source.c_str(), st) == 0 ? 0 : -errno;
}

void *fsInit(fuse_conn_info *conn, fuse_config *cfg)
{
    // Lookups and listings in one folder run side by side, as on a server.
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
        conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    // A network file system that revalidates everything: nothing is cached by the kernel.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    return nullptr;
}

void fsDestroy(void *)
{
    releaseBlocked();
}

void writeStats()
{
    if (opts.statsFile.empty())
        return;
    std::ofstream out(opts.statsFile, std::ios::trunc);
    for (int i = 0; i < kOpCount; ++i)
        out << kOpNames[i] << ' ' << counts[i].load() << ' ' << delayedUs[i].load() << '\n';
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "latencyfs: %s\nusage: latencyfs [--delay=MS] [--delay-OP=MS] [--block=PATH] "
                         "[--stats=FILE] [--log=FILE] [--threads=N] [--die-with-parent] SOURCE MOUNTPOINT\n",
                 why);
    std::exit(2);
}

long parseMs(const std::string &text)
{
    char *end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(ms >= 0) || ms > 3.6e6)
        usage(("bad delay: " + text).c_str());
    return static_cast<long>(ms * 1000.0 + 0.5);
}

std::string absolute(const char *path)
{
    char buf[PATH_MAX];
    if (!realpath(path, buf))
        usage((std::string("no such folder: ") + path).c_str());
    return buf;
}

void parse(int argc, char **argv)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string_view name) { return arg.substr(name.size()); };
        if (arg.starts_with("--delay=")) {
            const long us = parseMs(value("--delay="));
            for (long &d : opts.delayUs)
                d = us;
        } else if (arg.starts_with("--delay-")) {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(8, eq == std::string::npos ? 0 : eq - 8);
            int op = 0;
            while (op < kOpCount && name != kOpNames[op])
                ++op;
            if (op == kOpCount || eq == std::string::npos)
                usage(("unknown option: " + arg).c_str());
            opts.delayUs[op] = parseMs(arg.substr(eq + 1));
        } else if (arg.starts_with("--block=")) {
            std::string p = value("--block=");
            while (!p.empty() && p.back() == '/')
                p.pop_back();
            if (p.empty() && value("--block=").empty())
                usage("--block needs a folder below the source, or / for the whole mount");
            opts.block = p.empty() ? "/" : p.front() == '/' ? p : '/' + p;
        } else if (arg.starts_with("--stats=")) {
            opts.statsFile = value("--stats=");
        } else if (arg.starts_with("--log=")) {
            opts.logFile = value("--log=");
        } else if (arg.starts_with("--threads=")) {
            opts.threads = static_cast<unsigned>(std::max(1L, std::strtol(value("--threads=").c_str(), nullptr, 10)));
        } else if (arg == "--die-with-parent") {
            opts.dieWithParent = true;
        } else if (arg.starts_with("-")) {
            usage(("unknown option: " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        usage("needs SOURCE and MOUNTPOINT");
    opts.source = absolute(positional[0].c_str());
    if (opts.source == "/")
        opts.source.clear();
    opts.mountpoint = absolute(positional[1].c_str());
}

// The kernel's connection number of our mount (its device minor), or -1.
int connectionOf(const std::string &mountpoint)
{
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT ...
        char dev[64], root[PATH_MAX], mnt[PATH_MAX];
        if (std::sscanf(line.c_str(), "%*d %*d %63s %4095s %4095s", dev, root, mnt) == 3 &&
            mountpoint == mnt && line.find(" - fuse") != std::string::npos) {
            const char *colon = std::strchr(dev, ':');
            if (colon)
                return std::atoi(colon + 1);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    const pid_t parent = getppid();
    parse(argc, argv);
    if (opts.dieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 1;
    }

    // The signals go to one thread that ends the mount; the workers never see them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    fuse_operations ops{};
    ops.getattr = fsGetattr;
    ops.readlink = fsReadlink;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.release = fsRelease;
    ops.statfs = fsStatfs;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.releasedir = fsReleasedir;
    ops.init = fsInit;
    ops.destroy = fsDestroy;

    const std::string fsname = "fsname=latencyfs:" + (opts.source.empty() ? std::string("/") : opts.source);
    char *fuseArgv[] = {argv[0], const_cast<char *>("-o"), const_cast<char *>("ro,default_permissions"),
                        const_cast<char *>("-o"), const_cast<char *>(fsname.c_str()), nullptr};
    fuse_args args = FUSE_ARGS_INIT(5, fuseArgv);
    fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs)
        return 1;
    if (fuse_mount(fs, opts.mountpoint.c_str()) != 0) {
        fuse_destroy(fs);
        return 1;
    }
    const int connection = connectionOf(opts.mountpoint);
    static std::atomic<bool> detached{false};
    // The loop may also end by itself (a lazy unmount); then a late signal must not reach a
    // destroyed session.
    static std::mutex sessionMutex;
    static bool sessionGone = false;

    std::thread ender([&] {
        int sig = 0;
        sigwait(&ending, &sig);
        releaseBlocked();
        std::lock_guard lock(sessionMutex);
        if (sessionGone)
            return;
        fuse_exit(fs);
        detached = true;
        // Detach: once no one uses the mount, the kernel ends the session and the loop returns.
        // A client that still sits in the mount is cut off by aborting the connection.
        umount2(opts.mountpoint.c_str(), MNT_DETACH);
        if (connection >= 0) {
            if (FILE *abort = std::fopen(("/sys/fs/fuse/connections/" + std::to_string(connection) + "/abort").c_str(), "w")) {
                std::fputs("1", abort);
                std::fclose(abort);
            }
        }
    });
    ender.detach();

    fuse_loop_config *loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_idle_threads(loop, opts.threads);
    const int rc = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    releaseBlocked();
    writeStats();
    std::lock_guard lock(sessionMutex);
    sessionGone = true;
    if (!detached.load())
        fuse_unmount(fs);
    fuse_destroy(fs);
    return rc == 0 ? 0 : 1;
}
