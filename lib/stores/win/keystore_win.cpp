// Quillmark — the user's key store on Windows: the registry, HKEY_CURRENT_USER.
#include "stores/KeyStore.h"

#include "formats/RegText.h"
#include "os/win/WideText.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace qm::platform {

namespace {

// Closes a registry key on every path out of a function.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would close the same HKEY a second time, so the handle has one owner.
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;
    // Lets the open and create calls fill in the key. Use it once on a fresh object: a second fill
    // would overwrite the first key, which would then never be closed.
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The registry calls used here take names as NUL-terminated strings, so a name such as "a",
// U+0000, "b" would silently reach the value "a". Callers test for this first.
bool holdsNul(std::u16string_view text)
{
    return text.find(u'\0') != std::u16string_view::npos;
}

// Keeps only the path and no open handle. Each read or write opens the key for the one right it
// needs and closes it on return, so a read gives what the registry holds at that moment, and the
// object can exist before its key does.
class RegistryKey final : public StoreKey {
public:
    explicit RegistryKey(std::u16string_view path) : m_path(wideText(path)) {}

    std::optional<KeyValue> readValue(std::u16string_view name) const override
    {
        if (holdsNul(name))
            return std::nullopt;
        KeyHandle key;
        // A missing key and one the user may not query both end as a missing value.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
            ERROR_SUCCESS)
            return std::nullopt;
        const std::wstring valueName = wideText(name);
        DWORD type = 0;
        std::vector<BYTE> data(256);
        // The size goes in as the buffer's capacity and comes back as the value's length. A value
        // of 600 bytes fails the first call, the buffer grows to 602, and the second call fills
        // 600. It is a loop because the value may grow again between two calls.
        for (;;) {
            DWORD size = static_cast<DWORD>(data.size());
            const LSTATUS rc =
                RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, data.data(), &size);
            if (rc == ERROR_MORE_DATA) {
                data.resize(size + sizeof(wchar_t));
                continue;
            }
            if (rc != ERROR_SUCCESS)
                return std::nullopt;
            // Trims the buffer to the bytes received, since the length checks below go by its
            // size.
            data.resize(size);
            break;
        }
        KeyValue value;
        switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            value.type = type == REG_SZ ? ValueType::String : ValueType::ExpandString;
            // An odd byte count rounds down, so 7 bytes give 3 characters and the copy stays
            // inside the data.
            value.text.resize(data.size() / sizeof(char16_t));
            std::memcpy(value.text.data(), data.data(), value.text.size() * sizeof(char16_t));
            // The text ends at its first NUL, as the system's own readers take it; a text
            // stored without one is taken whole.
            if (const auto nul = value.text.find(u'\0'); nul != std::u16string::npos)
                value.text.resize(nul);
            break;
        }
        case REG_DWORD:
            // A REG_DWORD can be stored with a wrong length; copying 4 bytes from a shorter one
            // would read past its data.
            if (data.size() != sizeof(DWORD)) {
                value.type = ValueType::Other;
                break;
            }
            value.type = ValueType::Dword;
            std::memcpy(&value.number, data.data(), sizeof(DWORD));
            break;
        default:
            // The value exists but has a type this store does not decode, so it is told apart from
            // a missing one.
            value.type = ValueType::Other;
            break;
        }
        return value;
    }

    void writeString(std::u16string_view name, std::u16string_view text) override
    {
        writeText(name, REG_SZ, text);
    }
    void writeExpandString(std::u16string_view name, std::u16string_view text) override
    {
        writeText(name, REG_EXPAND_SZ, text);
    }
    void writeDword(std::u16string_view name, std::uint32_t number) override
    {
        const DWORD data = number;
        write(name, REG_DWORD, &data, sizeof data);
    }

private:
    [[noreturn]] void fail(std::u16string_view name, int cause) const
    {
        throw KeyStoreError(FileOp::WriteKey, std::wstring(L"HKEY_CURRENT_USER\\") + m_path, cause,
                            utf16ToUtf8(name));
    }

    void writeText(std::u16string_view name, DWORD type, std::u16string_view text)
    {
        // A NUL would end the text early when it is read back.
        if (holdsNul(text))
            fail(name, kUnstorableText);
        const std::wstring data = wideText(text);
        // The registry counts bytes and expects the closing NUL among them: "abc" is stored as (3
        // + 1) * 2 = 8 bytes.
        write(name, type, data.c_str(), (data.size() + 1) * sizeof(wchar_t));
    }

    void write(std::u16string_view name, DWORD type, const void *data, std::size_t size)
    {
        // Tested before the key is created, so a refused name leaves no empty key behind.
        if (holdsNul(name))
            fail(name, kUnstorableText);
        KeyHandle key;
        // Opens the key when it exists, otherwise creates it with any missing parents.
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.out(),
                                     nullptr);
        if (rc != ERROR_SUCCESS)
            fail(name, static_cast<int>(rc));
        rc = RegSetValueExW(key.get(), wideText(name).c_str(), 0, type,
                            static_cast<const BYTE *>(data), static_cast<DWORD>(size));
        if (rc != ERROR_SUCCESS)
            fail(name, static_cast<int>(rc));
    }

    std::wstring m_path;
};

class RegistryStore final : public KeyStore {
public:
    std::unique_ptr<StoreKey> openKey(std::u16string_view path, bool create) override
    {
        if (!isValidRegKeyPath(path))
            return nullptr;
        // Only a probe: the handle closes at the end of this block. With create set the registry
        // is not touched until the first write.
        if (!create) {
            KeyHandle key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, wideText(path).c_str(), 0, KEY_READ, key.out()) !=
                ERROR_SUCCESS)
                return nullptr;
        }
        return std::make_unique<RegistryKey>(path);
    }
};

}  // namespace

std::unique_ptr<KeyStore> openUserKeyStore()
{
    return std::make_unique<RegistryStore>();
}

}  // namespace qm::platform
