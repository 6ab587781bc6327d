// Quillmark — test helper: checks that need a user whom mode bits stop. Tests run as root in CI,
// and root reads a folder of mode 000; such checks run in a forked child that became `nobody`.
// Plain C++ (the GoogleTest programs and the window tests both use it); POSIX only.
#pragma once

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::test {

// Lines that say which checks failed; empty when every check held.
struct Findings {
    std::string text;
    void check(bool held, const std::string &what)
    {
        if (!held)
            text += what + '\n';
    }
};

// What the body said (its returned text), and why it could not run ("" when it ran to the end).
struct NobodyRun {
    std::string said;
    std::string problem;
};

// The ids of `nobody`; 65534 where the user database lacks the entry.
inline void nobodyIds(uid_t &uid, gid_t &gid)
{
    const passwd *pw = ::getpwnam("nobody");
    uid = pw ? pw->pw_uid : 65534;
    gid = pw ? pw->pw_gid : 65534;
}

// Runs body as this user when that is not root; as root, in a forked child that dropped its groups
// and took nobody's ids, so that mode bits hold for it. What the body returns comes back through
// a pipe. The child must reach the fixture: every folder above what it is to see needs x (and r
// for a folder it lists) for others (openToOthers).
inline NobodyRun runAsNobody(const std::function<std::string()> &body)
{
    if (::geteuid() != 0) {
        try {
            return {body(), {}};
        } catch (const std::exception &e) {
            return {{}, std::string("threw: ") + e.what()};
        }
    }
    uid_t uid;
    gid_t gid;
    nobodyIds(uid, gid);
    int fds[2];
    if (::pipe(fds) != 0)
        return {{}, std::string("pipe: ") + std::strerror(errno)};
    const pid_t child = ::fork();
    if (child < 0)
        return {{}, std::string("fork: ") + std::strerror(errno)};
    if (child == 0) {
        ::close(fds[0]);
        std::string said;
        int code = 0;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
            said = std::string("cannot become nobody: ") + std::strerror(errno);
            code = 3;
        } else {
            try {
                said = body();
            } catch (const std::exception &e) {
                said = std::string("threw: ") + e.what();
                code = 4;
            }
        }
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(fds[1], said.data() + done, said.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::_exit(code);  // no atexit handlers, no leak check of the parent's heap
    }
    ::close(fds[1]);
    NobodyRun run;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        run.said.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        run.problem = "the child as nobody died of signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        run.problem = "the child as nobody ended with " + std::to_string(WEXITSTATUS(status)) + ": " + run.said;
    return run;
}

// Lets others into and list the folder (a fresh temp folder is 0700, closed to nobody).
inline void openToOthers(const std::filesystem::path &folder)
{
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace qm::test
