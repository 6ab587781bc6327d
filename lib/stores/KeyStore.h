// Quillmark — the per-user key store, shaped like the registry's HKEY_CURRENT_USER.
#pragma once

#include "formats/RegValue.h"
#include "os/FileError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

// A value could not be written: the platform's one error, FileOp::Write on the store's file (on
// Windows the key, "HKEY_CURRENT_USER\...") with the value's name as subject.
using KeyStoreError = FileError;

// An open key. Reads see the store as it was when the key was opened plus this key's writes.
class StoreKey {
public:
    virtual ~StoreKey() = default;
    // nullopt when the value is missing. Value names are matched case-insensitively.
    virtual std::optional<KeyValue> readValue(std::u16string_view name) const = 0;
    // Each write reaches the store before it returns, creating the key when it does not
    // exist yet. Throws KeyStoreError naming the value.
    virtual void writeString(std::u16string_view name, std::u16string_view text) = 0;
    virtual void writeExpandString(std::u16string_view name, std::u16string_view text) = 0;
    virtual void writeDword(std::u16string_view name, std::uint32_t value) = 0;
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // Opens a key below HKEY_CURRENT_USER, path parts separated by "\" ("Software\Quillmk\X").
    // Without `create`: nullptr when the key does not exist or cannot be read. With `create`: a
    // key that will be created by its first write; nullptr only for a path no key can have.
    // Never throws for a bad store.
    virtual std::unique_ptr<StoreKey> openKey(std::u16string_view path, bool create) = 0;
};

// The current user's store: the registry on Windows, userRegFilePath() elsewhere.
std::unique_ptr<KeyStore> openUserKeyStore();

// The store kept as a registry export file (.reg text); the user's store on POSIX systems uses
// userConfigDir() / "registry.reg". Tests point it at a file of their own.
std::unique_ptr<KeyStore> openRegFileStore(const std::filesystem::path &file);
std::filesystem::path userRegFilePath();

}  // namespace qm::platform
