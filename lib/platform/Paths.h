// Quillmark — how this system writes paths, which names it hides, and its local time.
// Plain C++: paths are the file system's own bytes. A backend per system (paths_posix.cpp).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

// The character between a folder and the names inside it.
char pathSeparator();

// How many bytes at the start of `path` (the file system's bytes) name its root ("/" here: 1);
// 0 for a relative path.
std::size_t rootLength(std::string_view path);

// True when `path` is a root and nothing more.
bool isRoot(const std::filesystem::path &path);

// The root the system starts from ("/" here): it holds every path, and is the first drive.
std::filesystem::path mainRoot();

// Appends `name` to folder `dir`, both the file system's bytes, with one separator between them;
// a root gives root + name, never a doubled separator.
void appendName(std::string &dir, std::string_view name);

// The folder a user starts from when none is stored or the stored one is gone.
std::filesystem::path defaultFolder();

// True for names the system's file browsers hide (here: names starting with ".").
bool isHiddenName(std::string_view name);

// True for the types of the kernel's pseudo file systems (proc, sysfs, cgroup, devpts, ...): views
// of the kernel's state, not files of anyone's.
bool isKernelFileSystem(std::string_view fileSystemType);

// True for the system's own folders (/proc, /sys, /dev, /run) and the package images (/snap):
// mounts at or below them hold nothing worth searching.
bool isSystemFolder(const std::filesystem::path &path);

// `seconds` since the epoch as the local calendar time in `out`; false when the system cannot
// convert it.
bool localTime(std::int64_t seconds, std::tm &out);

}  // namespace qm::platform
