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

// A path of the platform layer as text.
inline QString pathText(const std::filesystem::path &path)
{
    const std::u8string bytes = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// A path shown as text, for the platform layer.
inline std::filesystem::path filePath(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::u8string(reinterpret_cast<const char8_t *>(bytes.constData()), std::size_t(bytes.size()));
}

// Path bytes as the platform layer's byte strings take them (valid while `bytes` lives).
inline std::string_view bytesView(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Path bytes as a path for the platform layer.
inline std::filesystem::path bytesPath(const QByteArray &bytes)
{
    return std::u8string(reinterpret_cast<const char8_t *>(bytes.constData()), std::size_t(bytes.size()));
}

}  // namespace qm
