// Quillmark — a private X server (Xvfb) for one bench, stopped with it.
#pragma once

#include "ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qmbench {

class PrivateX {
public:
    // Starts Xvfb on a free display and waits until it accepts clients; exits on failure.
    explicit PrivateX(const char *screen = "1024x768x24")
    {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        // Xvfb writes its display number to the inherited descriptor once it is ready.
        m_pid = startChild({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                            "-nolisten", "tcp", "-noreset"},
                           {}, true);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            std::fprintf(stderr, "Xvfb did not start (Debian package xvfb)\n");
            stopChild(m_pid);
            std::exit(1);
        }
        m_display = ":" + number;
    }
    ~PrivateX() { stopChild(m_pid); }
    PrivateX(const PrivateX &) = delete;
    PrivateX &operator=(const PrivateX &) = delete;

    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace qmbench
