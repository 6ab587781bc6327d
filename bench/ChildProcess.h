// Quillmark — the helper programs a bench starts (a file system, an X server, the program under
// test). Each child ends with the bench even when the bench is killed, and is stopped by its owner.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qmbench {

// Starts argv[0] (searched in PATH) with extra "NAME=VALUE" environment entries. The child gets
// SIGTERM when the bench ends; quiet sends its error output to /dev/null. Descriptors without
// close-on-exec are inherited. Exits on failure.
inline pid_t startChild(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                        bool quiet = false)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid > 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    if (quiet) {
        if (FILE *null = std::freopen("/dev/null", "w", stderr); !null)
            _exit(127);
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    _exit(127);
}

// Waits for the child up to `grace`, then kills it; returns its wait status.
inline int stopChild(pid_t pid, int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(10))
{
    if (pid <= 0)
        return 0;
    kill(pid, sig);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// How a child went: its wall time since `start`, its peak resident memory and its wait status.
struct ChildUsage {
    double seconds = 0;
    double peakMb = 0;
    int status = 0;
};

// Waits for the child started at `start` and measures it.
inline ChildUsage waitMeasured(pid_t pid, std::chrono::steady_clock::time_point start)
{
    ChildUsage u;
    struct rusage usage {};
    ::wait4(pid, &u.status, 0, &usage);
    u.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    u.peakMb = double(usage.ru_maxrss) / 1024.0;
    return u;
}

}  // namespace qmbench
