// Quillmark — file URLs on Windows: "file:///C:/...", a share as "file://server/share/...", "/"
// between names, names beyond ASCII as they are.
#include "os/FileUrl.h"

#include "os/PathRules.h"
#include "formats/UrlText.h"

namespace qm::platform {

std::string fileUrl(std::string_view path)
{
    // The long-path forms name the same file as the plain ones.
    std::string plain;
    if (path.starts_with("\\\\?\\UNC\\"))
        plain = "\\\\" + std::string(path.substr(8));
    else if (path.starts_with("\\\\?\\"))
        plain = path.substr(4);
    else
        plain = path;
    for (char &c : plain)
        if (c == '\\')
            c = '/';
    std::string url;
    std::string_view rest = plain;
    if (rest.starts_with("//")) {
        url = "file:";  // "//server/share/..." follows
    } else if (rootLength(rest) >= 2) {  // a drive: "C:", "C:/..."
        url = "file:///";
        url += rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    appendUrlPath(url, rest, true);
    return url;
}

}  // namespace qm::platform
