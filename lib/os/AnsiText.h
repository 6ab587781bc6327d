// Quillmark — text in the system's ANSI code page: the settings files that earlier versions
// wrote on Windows are in it (Shift-JIS, code page 932, on a Japanese system). POSIX systems
// have no such code page, and there both functions give nullopt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

// The text of file bytes that are not UTF-8 but are valid in the ANSI code page, as UTF-8.
// nullopt for UTF-8 bytes (with or without a BOM), for bytes the code page cannot read, and
// where there is no ANSI code page.
std::optional<std::string> ansiFileTextToUtf8(std::string_view bytes);

// UTF-8 text as bytes of the ANSI code page; nullopt when a character has no form there, or
// where there is no ANSI code page.
std::optional<std::string> utf8ToAnsiText(std::string_view text);

// The path as the C library's narrow file functions (fopen) take it: its bytes on POSIX; on
// Windows in the ANSI code page, through the short (8.3) names of the existing file or folder when
// a character has no form there. nullopt when neither gives a name.
std::optional<std::string> narrowFilePath(const std::filesystem::path &path);

}  // namespace qm::platform
