// Quillmark — JSON texts written by hand, for JSON Lines that must keep up with a search of a
// million rows: strings, Base64, and names that are not UTF-8 made safe to write.
#pragma once

#include <string>
#include <string_view>

namespace qm::platform {

// True when `bytes` is UTF-8: no stray, overlong or truncated sequence, no surrogate, nothing
// past U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// `bytes` as UTF-8, each byte that starts no valid sequence turned into U+FFFD.
std::string validUtf8(std::string_view bytes);

// Appends `utf8` (valid UTF-8) as a JSON string, in quotes: the quote and the backslash after a
// backslash, the control characters below U+0020 as \u00XX, every other character as it is.
void appendJsonString(std::string &out, std::string_view utf8);

// Appends `bytes` in Base64 (RFC 4648, with padding), in quotes.
void appendJsonBase64(std::string &out, std::string_view bytes);

}  // namespace qm::platform
