// Quillmark — paths between the text the windows show and the platform layer.
#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace qm {

// A path of the platform layer as text (the file system's bytes decoded as QFile decodes them).
inline QString pathText(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// A path shown as text, for the platform layer (encoded as QFile encodes file names).
inline std::filesystem::path filePath(const QString &text)
{
    return QFile::encodeName(text).toStdString();
}

}  // namespace qm
