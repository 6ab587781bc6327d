// Quillmark — paths for the Windows W functions at any length. Only the *_win.cpp backends
// include this.
#pragma once

#include <string>

namespace qm::platform {

// The form of `path` that every wide call takes at any length: absolute, "\" only, with the
// "\\?\" prefix ("\\?\UNC\server\share" for a share). A bare drive "C:" names its root, as a
// search of "C:" lists the drive's root. "." and ".." are resolved here, keeping the dots and
// blanks that end a name.
std::wstring longPath(std::wstring path);

}  // namespace qm::platform
