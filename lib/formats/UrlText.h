// Quillmark — path bytes in a URL, percent-encoded: the part of the "file:" URLs that every
// system shares.
#pragma once

#include <string>
#include <string_view>

namespace qm::platform {

// Appends `bytes` to `url`: ASCII letters, digits, "-._~" and "/" as they are, every other byte as
// "%XX"; with `keepNonAscii`, the bytes of characters beyond ASCII stay as they are too.
inline void appendUrlPath(std::string &url, std::string_view bytes, bool keepNonAscii)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/' || (keepNonAscii && c >= 0x80)) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
}

}  // namespace qm::platform
