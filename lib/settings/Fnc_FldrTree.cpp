// Quillmark — the window state (last folder, main window size) in the per-user key store.
#include "settings/Fnc_FldrTree.h"

#include "text/PathText.h"
#include "stores/KeyStore.h"
#include "os/PathRules.h"

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

// Loads and saves the window's folder and size as three values under one key per name. Both
// directions build the key path here, so what one writes the other finds. Reading reports failure
// by returning false, while writing lets exceptions reach the caller. The overloads without a
// store open the user's own and pass it on.
std::u16string keyPath(const QString &name)
{
    return (u"Software\\Quillmk\\"_s + name).toStdU16String();
}

// A value that is missing or of the wrong type: the read stops here.
class BadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A missing value throws just as a wrong type does, so the size has no silent default; the catch
// in ReadFldrTreeDt turns the throw into false.
std::int32_t readNumber(const platform::StoreKey &key, std::u16string_view name)
{
    const auto value = key.readValue(name);
    if (!value || value->type != platform::ValueType::Dword)
        throw BadValue("not a 32-bit number");
    // Undoes the unsigned cast of WriteFldrTreeDt: -1 is stored as 4294967295 and comes back as
    // -1.
    return static_cast<std::int32_t>(value->number);
}

}  // namespace

QString defaultFolder()
{
    return pathText(platform::defaultFolder());
}

bool ReadFldrTreeDt(platform::KeyStore &store, const QString &name, TFldrTreeDt &data)
{
    try {
        const auto key = store.openKey(keyPath(name), false);
        if (!key)
            return false;
        const auto folder = key->readValue(u"FolderNam");
        if (!folder)
            data.FmPath.clear();
        else if (folder->type == platform::ValueType::String ||
                 folder->type == platform::ValueType::ExpandString)
            data.FmPath = QString::fromStdU16String(folder->text);
        else
            throw BadValue("not a string");
        data.Height = readNumber(*key, u"Height");
        data.Width = readNumber(*key, u"Width");
        return true;
    } catch (...) {
        // Whatever went wrong, the caller gets a folder it can use.
        data.FmPath = defaultFolder();
        return false;
    }
}

bool ReadFldrTreeDt(const QString &name, TFldrTreeDt &data)
{
    std::unique_ptr<platform::KeyStore> store;
    // Opening the store can throw before the other overload's own handler is in reach, so this
    // step needs the same fallback.
    try {
        store = platform::openUserKeyStore();
    } catch (...) {
        data.FmPath = defaultFolder();
        return false;
    }
    return ReadFldrTreeDt(*store, name, data);
}

void WriteFldrTreeDt(platform::KeyStore &store, const QString &name, TFldrTreeDt data)
{
    const auto key = store.openKey(keyPath(name), true);
    if (!key)
        return;
    key->writeString(u"FolderNam", data.FmPath.toStdU16String());
    key->writeDword(u"Height", static_cast<std::uint32_t>(data.Height));
    key->writeDword(u"Width", static_cast<std::uint32_t>(data.Width));
}

void WriteFldrTreeDt(const QString &name, TFldrTreeDt data)
{
    const auto store = platform::openUserKeyStore();
    WriteFldrTreeDt(*store, name, std::move(data));
}

}  // namespace qm
