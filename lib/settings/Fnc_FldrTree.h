// Quillmark — the window state (last folder, main window size) in the per-user key store.
#pragma once

#include <QString>

#include <cstdint>

namespace qm::platform {
class KeyStore;
}

namespace qm {

struct TFldrTreeDt {
    QString FmPath;           // the folder to search
    std::int32_t Height = 0;  // main window's outer height in pixels
    std::int32_t Width = 0;   // main window's outer width in pixels
};

// The folder used when none is stored or the stored one is unusable (platform::defaultFolder).
QString defaultFolder();

// Reads key "Software\Quillmk\<name>". True when "Height" and "Width" were read as 32-bit
// numbers and "FolderNam" as a string (a missing "FolderNam" gives empty FmPath). A missing key
// leaves the record untouched; any other failure sets FmPath to defaultFolder(), and Height
// keeps the value read when only Width failed. Never throws.
// The overloads without a store use the current user's (platform::openUserKeyStore()).
bool ReadFldrTreeDt(const QString &name, TFldrTreeDt &data);
bool ReadFldrTreeDt(platform::KeyStore &store, const QString &name, TFldrTreeDt &data);

// Writes "FolderNam", "Height", "Width" in that order, creating the key. Throws
// std::runtime_error naming the value and the store's file at the first value that cannot be
// written; the values before it stay written. A key path no key can have is skipped silently.
void WriteFldrTreeDt(const QString &name, TFldrTreeDt data);
void WriteFldrTreeDt(platform::KeyStore &store, const QString &name, TFldrTreeDt data);

}  // namespace qm
