// Quillmark — paths between the text the windows show and the platform layer.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// Path bytes are what the platform layer's byte-string paths and names hold: the file system's
// own bytes on POSIX systems, UTF-8 on Windows. Both read as UTF-8 text, which is also how Qt 6
// encodes file names on POSIX systems (QFile::encodeName there); on Windows QFile::encodeName
// gives the ANSI code page, which cannot carry every name, so it is not used for paths.

// A path as path bytes.
inline QByteArray pathBytes(const QString &text)
{
    return text.toUtf8();
}

// Path bytes shown as text; bytes that are no UTF-8 show as U+FFFD.
inline QString bytesText(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// Path bytes as the platform layer's byte strings take them (valid while `bytes` lives).
inline std::string_view bytesView(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Path bytes as a path for the platform layer (never through the ANSI code page on Windows, as a
// path made from a plain std::string would be).
inline std::filesystem::path bytesPath(std::string_view bytes)
{
    return std::u8string(reinterpret_cast<const char8_t *>(bytes.data()), bytes.size());
}
inline std::filesystem::path bytesPath(const QByteArray &bytes)
{
    return bytesPath(bytesView(bytes));
}

// A path shown as text, for the platform layer.
inline std::filesystem::path filePath(const QString &text)
{
    return bytesPath(text.toUtf8());
}

// A path of the platform layer as path bytes.
inline std::string pathString(const std::filesystem::path &path)
{
    const std::u8string bytes = path.u8string();
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// A path of the platform layer as text.
inline QString pathText(const std::filesystem::path &path)
{
    return QString::fromStdString(pathString(path));
}

}  // namespace qm
