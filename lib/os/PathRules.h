// Quillmark — how this system writes paths and which names it hides.
// Plain C++. Paths given as bytes are the file system's own bytes on POSIX systems and UTF-8 on
// Windows. A backend per system (pathrules_posix.cpp, pathrules_win.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

// The character between a folder and the names inside it.
char pathSeparator();

// How many bytes at the start of `path` name its root: "/" 1; on Windows "C:\" 3, a bare drive
// "C:" 2, a share "\\server\share\" up to its last separator. 0 for a relative path.
std::size_t rootLength(std::string_view path);

// True when `path` is a root and nothing more.
bool isRoot(const std::filesystem::path &path);

// True when `path` is `folder` or lies below it, compared by whole names: "/mnt/ab" is not below
// "/mnt/a", nor is the share "\\srv\shared" below "\\srv\share". A root holds every path on it.
// Both as bytes, absolute and clean.
bool isAtOrBelow(std::string_view path, std::string_view folder);

// The root the system starts from and the first drive: "/", which holds every path; on Windows
// the drive that holds Windows ("C:").
std::filesystem::path mainRoot();

// Appends `name` to folder `dir`, both as bytes, with one separator between them; a root gives
// root + name, never a doubled separator ("/name", "C:\name" from "C:" and from "C:\").
void appendName(std::string &dir, std::string_view name);

// The folder a user starts from when none is stored or the stored one is gone ("/", "C:").
std::filesystem::path defaultFolder();

// True for names the system's file browsers hide: names starting with "." on POSIX systems;
// none on Windows, where hiding is an attribute.
bool isHiddenName(std::string_view name);

// True for the types of the kernel's pseudo file systems (proc, sysfs, cgroup, devpts, ...): views
// of the kernel's state, not files of anyone's.
bool isKernelFileSystem(std::string_view fileSystemType);

// True for the system's own folders (/proc, /sys, /dev, /run and the older /var/run and
// /var/lock) and the package images (/snap): mounts at or below them hold nothing worth
// searching. Never true on Windows.
bool isSystemFolder(const std::filesystem::path &path);

}  // namespace qm::platform
