// Quillmark — the key store kept as one registry export file (.reg text, UTF-8).
#include "stores/KeyStore.h"

#include "formats/AsciiCase.h"
#include "os/WholeFile.h"
#include "formats/RegText.h"
#include "os/UserDirs.h"
#include "formats/Utf8.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qm::platform {

namespace {

using KeyValues = std::vector<std::pair<std::u16string, KeyValue>>;

bool keyExists(const std::vector<RegTextKey> &keys, std::u16string_view fullPath)
{
    for (const RegTextKey &key : keys) {
        // A key with subkeys exists even without a line of its own.
        if (equalsAsciiNoCase(key.path, fullPath) ||
            (startsWithAsciiNoCase(key.path, fullPath) && key.path.size() > fullPath.size() &&
             key.path[fullPath.size()] == u'\\'))
            return true;
    }
    return false;
}

// Moves a file that cannot be parsed out of the way under a name no earlier one has taken
// ("registry.reg.bad", then ".bad.1", ".bad.2", ...). Through a symbolic link the file it points
// to is moved and the link stays, so the fresh file is written where the link points, as every
// replace of the file is.
std::error_code setAside(const std::filesystem::path &file)
{
    constexpr int kMaxAsideFiles = 10000;
    const std::filesystem::path target = resolveLinks(file);
    for (int n = 0; n < kMaxAsideFiles; ++n) {
        std::filesystem::path aside = target;
        aside += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        std::error_code ec;
        if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found)
            continue;
        std::filesystem::rename(target, aside, ec);
        return ec;
    }
    return std::make_error_code(std::errc::file_exists);
}

class RegFileKey final : public StoreKey {
public:
    RegFileKey(std::filesystem::path file, std::u16string keyPath, KeyValues values)
        : m_file(std::move(file)), m_keyPath(std::move(keyPath)), m_values(std::move(values))
    {
    }

    std::optional<KeyValue> readValue(std::u16string_view name) const override
    {
        for (auto it = m_values.rbegin(); it != m_values.rend(); ++it)
            if (equalsAsciiNoCase(it->first, name))
                return it->second;
        return std::nullopt;
    }

    void writeString(std::u16string_view name, std::u16string_view text) override
    {
        write(name, KeyValue{ValueType::String, std::u16string(text), 0});
    }
    void writeExpandString(std::u16string_view name, std::u16string_view text) override
    {
        write(name, KeyValue{ValueType::ExpandString, std::u16string(text), 0});
    }
    void writeDword(std::u16string_view name, std::uint32_t number) override
    {
        write(name, KeyValue{ValueType::Dword, {}, number});
    }

private:
    [[noreturn]] void fail(std::u16string_view name, int cause) const
    {
        throw KeyStoreError(FileOp::Write, m_file, cause, utf16ToUtf8(name));
    }

    void write(std::u16string_view name, const KeyValue &value)
    {
        if (!isValidRegValueName(name))
            fail(name, kUnstorableText);

        // Start from the file as it is now, so other keys written meanwhile are kept.
        std::string bytes;
        int reason = 0;
        const ReadStatus status = readFileBytes(m_file, bytes, &reason);
        if (status == ReadStatus::Unreadable)
            fail(name, reason);
        // The key path and the name are valid, so no text only means a file that does not parse.
        std::optional<std::string> updated;
        if (status == ReadStatus::Ok)
            updated = regFileTextWithValue(bytes, m_keyPath, name, value);
        if (!updated) {
            // Nothing in a broken file can be read; keep it aside for the user, start afresh.
            if (status == ReadStatus::Ok) {
                if (const std::error_code ec = setAside(m_file))
                    fail(name, ec.value());
            }
            std::string fresh(kRegHeader);
            fresh.push_back('\n');
            updated = regFileTextWithValue(fresh, m_keyPath, name, value);
        }
        try {
            replaceFileAtomically(m_file, *updated, 0600, true);
        } catch (const FileError &e) {
            fail(name, e.cause());
        }
        m_values.emplace_back(std::u16string(name), value);
    }

    std::filesystem::path m_file;
    std::u16string m_keyPath;  // below the hive, as openKey took it
    KeyValues m_values;        // the last of a name counts
};

class RegFileStore final : public KeyStore {
public:
    explicit RegFileStore(std::filesystem::path file) : m_file(std::move(file)) {}

    std::unique_ptr<StoreKey> openKey(std::u16string_view path, bool create) override
    {
        if (!isValidRegKeyPath(path))
            return nullptr;
        std::u16string fullPath(kRegHive);
        fullPath += path;

        KeyValues values;
        std::string bytes;
        std::optional<std::vector<RegTextKey>> keys;
        if (readFileBytes(m_file, bytes) == ReadStatus::Ok)
            keys = parseRegFileText(bytes);
        if (keys && keyExists(*keys, fullPath)) {
            for (RegTextKey &key : *keys)
                if (equalsAsciiNoCase(key.path, fullPath))
                    for (auto &value : key.values)
                        values.push_back(std::move(value));
        } else if (!create) {
            return nullptr;
        }
        return std::make_unique<RegFileKey>(m_file, std::u16string(path), std::move(values));
    }

private:
    std::filesystem::path m_file;
};

}  // namespace

std::unique_ptr<KeyStore> openRegFileStore(const std::filesystem::path &file)
{
    return std::make_unique<RegFileStore>(file);
}

std::filesystem::path userRegFilePath()
{
    return userConfigDir() / "registry.reg";
}

}  // namespace qm::platform
