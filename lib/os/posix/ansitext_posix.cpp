// Quillmark — POSIX systems have no ANSI code page: their settings files are UTF-8 only.
#include "os/AnsiText.h"

namespace qm::platform {

std::optional<std::string> ansiFileTextToUtf8(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> utf8ToAnsiText(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> narrowFilePath(const std::filesystem::path &path)
{
    return path.native();
}

}  // namespace qm::platform
