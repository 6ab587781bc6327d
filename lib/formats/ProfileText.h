// Quillmark — the text of INI ("profile") files, read and written as the Windows profile-string
// functions do, without the file itself. The file service (ProfileFile.h) and the tests use it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

// At most this many UTF-16 code units of a value are returned (a 2048-unit buffer with its
// terminating zero). A cut never leaves half of a surrogate pair: that character goes whole.
inline constexpr std::size_t kProfileValueMax = 2047;

// The rules, on the file's bytes (UTF-8, an optional BOM, LF or CRLF line ends):
// - a line whose first non-blank character is "[" starts a section, named by the text up to
//   the last "]" with blanks trimmed (no "]": a section no name matches); lines before the
//   first section belong to none;
// - in a section, a line with "=" is a key: the text before the first "=" and the text after
//   it, blanks (space, tab) trimmed; a line without "=" (comments included) is no key;
// - sections and keys are matched ASCII case-insensitively; of duplicate sections only the
//   first counts, and in it the first matching key;
// - a value wrapped in one pair of matching double or single quotes loses them; bytes that are
//   not UTF-8 read as U+FFFD.

// The value of [section] key in the given file bytes; nullopt when the section or key is absent.
std::optional<std::u16string> profileValue(std::string_view bytes, std::u16string_view section,
                                           std::u16string_view key);

// The file bytes with [section] key set to value: the key's line replaced in place, else the
// line added after the section's last non-blank line, else the section added at the end. Every
// other byte is kept; added lines use the file's line end (LF for a new file). A value that the
// reading rules would change (blanks at its ends, or wrapped in matching quotes) is written
// inside double quotes so that it reads back unchanged.
// Throws std::invalid_argument when section, key or value holds CR, LF or U+0000, or the section
// or key is empty, has blanks at its ends, or holds a character its line cannot carry.
std::string profileWithValue(std::string_view bytes, std::u16string_view section,
                             std::u16string_view key, std::u16string_view value);

}  // namespace qm::platform
