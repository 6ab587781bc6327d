// Quillmark — a path written as a link: the "file:" URL of an absolute path in this system's own
// form, a relative reference for a relative one. Plain C++; a backend per system
// (fileurl_posix.cpp, fileurl_win.cpp) on formats/UrlText.h.
#pragma once

#include <string>
#include <string_view>

namespace qm::platform {

// A path (bytes) as a link: an absolute one as a "file:" URL ("file:///home/a%20b"; on Windows
// "file:///C:/a%20b", a share "file://server/share/a"), a relative one as a relative reference
// with "/" between names. On Windows names beyond ASCII stay as they are, as Windows writes them
// in its own file URLs; elsewhere each byte outside ASCII letters, digits and "-._~/" is
// percent-encoded.
std::string fileUrl(std::string_view path);

}  // namespace qm::platform
