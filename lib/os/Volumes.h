// Quillmark — the file systems of this machine that a user can pick as a drive.
// Plain C++. A backend per system (volumes_posix.cpp, volumes_win.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::platform {

// A drive: where its file system is reached, and the file system's type ("ext4", "NTFS").
struct Volume {
    std::filesystem::path root;  // "/media/usb" here, "C:" on Windows (no trailing separator)
    std::string fileSystemType;
};

// The drives that are ready now and whose root is a folder, in the system's order: on Windows
// the drive letters with media in them; elsewhere the mounted file systems, without the mounts
// that only serve the system (isSystemFolder, isKernelFileSystem in PathRules.h, the initial
// "rootfs") and without those of no size but the root. On both, a drive whose root does not
// answer within a second (the share of a server that cannot be reached) is left out; the look at
// it goes on in the background (PendingCall) and is not repeated while it lasts. Never throws;
// an empty list when the system does not say.
std::vector<Volume> mountedVolumes();

}  // namespace qm::platform
