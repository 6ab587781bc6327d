// Quillmark — the kernel's table of this process's mounts (POSIX backends only).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qm::platform::posix {

struct Mount {
    dev_t device = 0;
    std::string mountPoint;  // the file system's bytes, escapes of the table undone
    std::string type;        // "ext4", "proc", ...
};

// The mounts in the order of /proc/self/mountinfo; empty when it cannot be read.
std::vector<Mount> readMountTable();

}  // namespace qm::platform::posix
