// Quillmark — the kernel's table of this process's mounts, from /proc/self/mountinfo.
#include "os/posix/MountTable.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>

namespace qm::platform::posix {

namespace {

// The table writes blanks, tabs, newlines and backslashes in names as "\ooo" (octal).
std::string unescape(const std::string &field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::vector<Mount> readMountTable()
{
    // Lines: "36 35 98:0 /root /mnt opts [tags...] - ext4 source opts".
    std::vector<Mount> mounts;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string mountId, parentId, majorMinor, fsRoot, mountPoint, field;
        if (!(fields >> mountId >> parentId >> majorMinor >> fsRoot >> mountPoint))
            continue;
        while (fields >> field && field != "-") {
        }
        Mount m;
        unsigned major = 0, minor = 0;
        if (!(fields >> m.type) || std::sscanf(majorMinor.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        m.device = makedev(major, minor);
        m.mountPoint = unescape(mountPoint);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

}  // namespace qm::platform::posix
