// Quillmark — a folder mounted through latencyfs for one bench: every file system operation
// answers late, as on a network share. Unmounted when the object goes, and by latencyfs itself
// when the bench dies.
#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QM_LATENCYFS
#error "QM_LATENCYFS must name the latencyfs program"
#endif

namespace qmbench {

class LatencyMount {
public:
    // Mounts source on mountpoint (an empty folder) with latencyfs OPTIONS; exits on failure.
    LatencyMount(const std::filesystem::path &source, const std::filesystem::path &mountpoint,
                 std::vector<std::string> options)
        : m_mountpoint(std::filesystem::canonical(mountpoint).string())
    {
        options.insert(options.begin(), QM_LATENCYFS);
        options.push_back("--die-with-parent");
        options.push_back(source.string());
        options.push_back(m_mountpoint);
        m_pid = startChild(options);
        for (int i = 0; i < 400 && !mounted(); ++i) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                std::fprintf(stderr, "latencyfs did not mount %s\n", m_mountpoint.c_str());
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!mounted()) {
            std::fprintf(stderr, "latencyfs: %s not mounted in time\n", m_mountpoint.c_str());
            stopChild(m_pid);
            std::exit(1);
        }
    }
    ~LatencyMount()
    {
        if (mounted()) {
            const pid_t um = startChild({"fusermount3", "-u", "-z", m_mountpoint});
            int status;
            waitpid(um, &status, 0);
        }
        stopChild(m_pid);
    }
    LatencyMount(const LatencyMount &) = delete;
    LatencyMount &operator=(const LatencyMount &) = delete;

    bool mounted() const
    {
        std::ifstream info("/proc/self/mountinfo");
        std::string line;
        const std::string needle = ' ' + m_mountpoint + ' ';
        while (std::getline(info, line)) {
            if (line.find(needle) != std::string::npos && line.find(" - fuse") != std::string::npos)
                return true;
        }
        return false;
    }

private:
    std::string m_mountpoint;
    pid_t m_pid = -1;
};

}  // namespace qmbench
