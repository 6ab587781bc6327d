// Quillmark — file URLs on POSIX systems: "file://" and the path's bytes, percent-encoded.
#include "os/FileUrl.h"

#include "formats/UrlText.h"

namespace qm::platform {

std::string fileUrl(std::string_view path)
{
    std::string url = path.starts_with('/') ? "file://" : "";
    appendUrlPath(url, path, false);
    return url;
}

}  // namespace qm::platform
