// Quillmark — starting programs on POSIX systems: the search of PATH, and a detached start through
// a double fork, without a shell.
#include "os/Process.h"

#include "os/FileError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::platform {

std::filesystem::path findProgramOnPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(begin, end - begin);
        begin = end + 1;
        // Relative entries (the current folder) are not searched: the program must not depend on it.
        if (dir.empty() || dir[0] != '/')
            continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

[[noreturn]] void throwErrno(FileOp op, const std::filesystem::path &path, int error = errno)
{
    throw FileError(op, path, error);
}

// Moves a descriptor above the standard ones, so the child's redirections cannot clobber it.
int aboveStdio(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The descriptors a start needs: the pipe that carries exec's errno back, and /dev/null for stdio.
struct StartPipes {
    int readEnd = -1;
    int writeEnd = -1;
    int devNull = -1;
};

StartPipes openStartPipes(const std::filesystem::path &program)
{
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throwErrno(FileOp::Start, program);
    StartPipes pipes;
    pipes.readEnd = errorPipe[0];
    pipes.writeEnd = aboveStdio(errorPipe[1]);
    pipes.devNull = aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (pipes.writeEnd < 0 || pipes.devNull < 0) {
        const int error = errno;
        ::close(pipes.readEnd);
        if (pipes.writeEnd >= 0)
            ::close(pipes.writeEnd);
        if (pipes.devNull >= 0)
            ::close(pipes.devNull);
        throwErrno(FileOp::Start, program, error);
    }
    return pipes;
}

// In the forked child, async-signal-safe calls only. The middle child exits at once, so the
// program is adopted by init and never left a zombie; the grandchild gets a new session, stdio on
// /dev/null, no other descriptor, default signals, and execs. A failure's errno goes to the pipe.
[[noreturn]] void runDetachedChild(const StartPipes &pipes, char *const argv[])
{
    const int writeEnd = pipes.writeEnd;
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] auto n = ::write(writeEnd, &error, sizeof error);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::setsid();
    ::dup2(pipes.devNull, 0);
    ::dup2(pipes.devNull, 1);
    ::dup2(pipes.devNull, 2);
    ::close_range(3, unsigned(writeEnd) - 1, 0);
    ::close_range(unsigned(writeEnd) + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    ::execv(argv[0], argv);
    const int error = errno;
    [[maybe_unused]] auto n = ::write(writeEnd, &error, sizeof error);
    ::_exit(127);
}

// Reaps the middle child and reads the pipe, which closes on a successful exec and carries errno
// otherwise.
void awaitExec(pid_t child, int readEnd, const std::filesystem::path &program)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(readEnd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(readEnd);
    if (got == ssize_t(sizeof error))
        throwErrno(FileOp::Start, program, error);
}

}  // namespace

void startDetached(const std::filesystem::path &program, const std::vector<std::string> &args)
{
    // Everything the child needs is prepared here: after fork only async-signal-safe calls are allowed.
    std::vector<std::string> strings;
    strings.push_back(program.string());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const StartPipes pipes = openStartPipes(program);
    const pid_t child = ::fork();
    if (child == 0)
        runDetachedChild(pipes, argv.data());
    const int forkError = errno;
    ::close(pipes.writeEnd);
    ::close(pipes.devNull);
    if (child < 0) {
        ::close(pipes.readEnd);
        throwErrno(FileOp::Start, program, forkError);
    }
    awaitExec(child, pipes.readEnd, program);
}

}  // namespace qm::platform
