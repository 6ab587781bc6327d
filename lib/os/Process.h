// Quillmark — starting another program: finding it on PATH, and starting it on its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::platform {

// The first executable regular file of that name in the absolute directories of PATH (on Windows
// the name with an extension of PATHEXT); empty when none.
std::filesystem::path findProgramOnPath(const std::string &name);

#ifndef _WIN32
// Starts the program with these arguments (argv[1]...) in a new session, stdio on /dev/null,
// without a shell and without leaving a child to reap. Throws FileError (FileOp::Start) naming
// the program when it cannot be started. POSIX systems only: on Windows a file is handed to the
// program its type is associated with instead.
void startDetached(const std::filesystem::path &program, const std::vector<std::string> &args);
#endif

}  // namespace qm::platform
