// Quillmark — the window state (last folder, main window size) in the per-user key store.
#pragma once

#include <QString>

#include <cstdint>

namespace qm {

struct TFldrTreeDt {
    QString FmPath;           // the folder to search
    std::int32_t Height = 0;  // main window's outer height in pixels
    std::int32_t Width = 0;   // main window's outer width in pixels
};

// The folder used when none is stored or the stored one is unusable: the system's root.
QString defaultFolder();

// Reads key "Software\Quillmk\<name>". True only when "FolderNam", "Height" and "Width" were all
// read. A missing key leaves the record untouched; any other failure sets FmPath to
// defaultFolder(). Never throws.
bool ReadFldrTreeDt(const QString &name, TFldrTreeDt &data);
// Writes "FolderNam", "Height", "Width" in that order. Throws std::runtime_error naming the
// value that could not be written; the values before it stay written.
void WriteFldrTreeDt(const QString &name, TFldrTreeDt data);

}  // namespace qm
