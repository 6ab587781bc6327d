// The user's key store on Windows: real registry calls below HKEY_CURRENT_USER (wine's registry
// under test), checked against what the registry itself holds.
#include "stores/KeyStore.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm::platform;

namespace {

// A key of its own per test below HKEY_CURRENT_USER\Software\Quillmk, deleted at the end.
class KeyStoreWin : public testing::Test {
protected:
    // Process id and test name together form the path, so runs side by side and tests within one
    // run never share a key. The key is only deleted here, never created: tests such as the
    // first-write one count on it being absent at the start.
    void SetUp() override
    {
        const std::wstring pid = std::to_wstring(GetCurrentProcessId());
        m_path = u"Software\\Quillmk\\Test" + std::u16string(pid.begin(), pid.end()) + u"\\" +
                 asU16(testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left; the result is ignored
        // because a missing key is the normal case.
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(m_path).c_str());
    }
    void TearDown() override
    {
        // Cuts the test's name off, so "Software\Quillmk\Test12\Name" becomes
        // "Software\Quillmk\Test12" and the per-process key goes too. This needs the test name to
        // hold no backslash.
        const auto parent = m_path.substr(0, m_path.rfind(u'\\'));
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(parent).c_str());
    }

    // Widens char by char, which is right for ASCII only; test names are C++ identifiers.
    static std::u16string asU16(const char *ascii)
    {
        return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii));
    }
    // wchar_t is 16 bits wide on Windows, so UTF-16 units copy one to one and surrogate pairs
    // survive.
    static std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

    // The value as the registry holds it: type and raw bytes; type 0 and no bytes when missing.
    std::pair<DWORD, std::vector<BYTE>> raw(std::u16string_view key, const wchar_t *name) const
    {
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_QUERY_VALUE, &h) !=
            ERROR_SUCCESS)
            return {};
        DWORD type = 0, size = 0;
        // The first query passes no buffer and only learns the size in bytes; the second fetches
        // the data. Neither adds or strips a terminator, so tests can check that one was stored.
        RegQueryValueExW(h, name, nullptr, &type, nullptr, &size);
        std::vector<BYTE> data(size);
        RegQueryValueExW(h, name, nullptr, &type, data.data(), &size);
        RegCloseKey(h);
        return {type, data};
    }
    // Goes round the store so that a test can plant data the store would not write; the registry
    // does not check the size against the type. A failed ASSERT leaves only this helper, and the
    // calling test runs on.
    void setRaw(const wchar_t *name, DWORD type, const void *data, DWORD size) const
    {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(m_path).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(h, name, 0, type, static_cast<const BYTE *>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    // Opens without creating, so the check itself leaves no key behind. Any failure to open counts
    // as absent.
    bool keyExists(std::u16string_view key) const
    {
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            return false;
        RegCloseKey(h);
        return true;
    }

    // Relative to HKEY_CURRENT_USER, with no backslash at either end, since the store refuses such
    // paths.
    std::u16string m_path;
};

// Lays text out as UTF-16 with the low byte first. The vector starts zeroed, so the terminator
// needs no write: "ab" gives 61 00 62 00 00 00, and empty text gives two zero bytes.
std::vector<BYTE> bytesOf(std::u16string_view text, bool terminated = true)
{
    std::vector<BYTE> out((text.size() + (terminated ? 1 : 0)) * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
    return out;
}

}  // namespace

TEST_F(KeyStoreWin, WritesReachTheRegistryWithTheirTypes)
{
    auto key = openUserKeyStore()->openKey(m_path, true);
    ASSERT_TRUE(key);
    // Nine UTF-16 units, as the last character takes a surrogate pair; with the terminator the
    // registry must hold 20 bytes.
    const std::u16string folder = u"C:\\\u30c7\u30fc\u30bf\\\U0001F600";
    // Takes 10002 bytes with its terminator, so a reader with a small fixed buffer would fail or
    // cut it.
    const std::u16string long_(5000, u'\u5b57');
    key->writeString(u"FldrStr", folder);
    key->writeString(u"Empty", u"");
    key->writeString(u"Long", long_);
    key->writeExpandString(u"Where", u"%APPDATA%\\Quillmk");
    key->writeDword(u"Height", 0xFFFFFFFFu);
    key->writeDword(u"Zero", 0);

    EXPECT_EQ(raw(m_path, L"FldrStr"), std::make_pair(DWORD(REG_SZ), bytesOf(folder)));
    EXPECT_EQ(raw(m_path, L"Empty"), std::make_pair(DWORD(REG_SZ), bytesOf(u"")));
    EXPECT_EQ(raw(m_path, L"Long"), std::make_pair(DWORD(REG_SZ), bytesOf(long_)));
    EXPECT_EQ(raw(m_path, L"Where"),
              std::make_pair(DWORD(REG_EXPAND_SZ), bytesOf(u"%APPDATA%\\Quillmk")));
    EXPECT_EQ(raw(m_path, L"Height"),
              std::make_pair(DWORD(REG_DWORD), std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));

    // A new store reads them back, names matched without case, the expandable text unexpanded.
    const auto again = openUserKeyStore()->openKey(m_path, false);
    ASSERT_TRUE(again);
    // The field that does not belong to a type is checked too: strings must give number 0, and
    // numbers an empty text.
    const struct {
        const char16_t *name;
        ValueType type;
        std::u16string text;
        std::uint32_t number;
    } cases[] = {
        {u"FLDRSTR", ValueType::String, folder, 0},
        {u"empty", ValueType::String, u"", 0},
        {u"Long", ValueType::String, long_, 0},
        {u"where", ValueType::ExpandString, u"%APPDATA%\\Quillmk", 0},
        {u"Height", ValueType::Dword, u"", 0xFFFFFFFFu},
        {u"Zero", ValueType::Dword, u"", 0},
    };
    for (const auto &c : cases) {
        const auto value = again->readValue(c.name);
        ASSERT_TRUE(value) << std::wstring(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->text, c.text);
        EXPECT_EQ(value->number, c.number);
    }
    EXPECT_FALSE(again->readValue(u"Missing"));
    // Overwriting changes the type as well.
    key->writeDword(u"FldrStr", 7);
    // This key object was opened before the overwrite, so it must read the registry's present
    // state, not a copy taken at opening.
    EXPECT_EQ(again->readValue(u"FldrStr")->type, ValueType::Dword);
}

TEST_F(KeyStoreWin, ValuesOtherProgramsWrote)
{
    const DWORD number = 42;
    const unsigned long long qword = 1;
    const BYTE binary[] = {1, 2, 3};
    // Six bytes with no zero at the end: the reader has to take the length from the stored size.
    const auto unterminated = bytesOf(u"abc", false);
    const auto embeddedNul = bytesOf(u"ab\0cd");  // ends at the NUL, as the system reads it
    const auto multi = bytesOf(u"a\0b\0");
    // Two bytes stored as REG_DWORD, too few for a number, so the store must report Other and not
    // a value made up from them.
    const BYTE shortDword[] = {1, 2};
    setRaw(L"Dword", REG_DWORD, &number, sizeof number);
    setRaw(L"Qword", REG_QWORD, &qword, sizeof qword);
    setRaw(L"Binary", REG_BINARY, binary, sizeof binary);
    setRaw(L"Unterminated", REG_SZ, unterminated.data(), DWORD(unterminated.size()));
    setRaw(L"EmbeddedNul", REG_SZ, embeddedNul.data(), DWORD(embeddedNul.size()));
    setRaw(L"Multi", REG_MULTI_SZ, multi.data(), DWORD(multi.size()));
    setRaw(L"ShortDword", REG_DWORD, shortDword, sizeof shortDword);
    // The empty name stands for the key's default value.
    setRaw(L"", REG_SZ, bytesOf(u"default").data(), DWORD(bytesOf(u"default").size()));

    const auto key = openUserKeyStore()->openKey(m_path, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readValue(u"dword")->number, 42u);
    EXPECT_EQ(key->readValue(u"Unterminated")->text, u"abc");
    EXPECT_EQ(key->readValue(u"EmbeddedNul")->text, u"ab");
    EXPECT_EQ(key->readValue(u"")->text, u"default");
    for (const char16_t *other : {u"Qword", u"Binary", u"Multi", u"ShortDword"})
        EXPECT_EQ(key->readValue(other)->type, ValueType::Other);
}

TEST_F(KeyStoreWin, KeysAreCreatedByTheirFirstWrite)
{
    const std::u16string deep = m_path + u"\\a\\b";
    auto store = openUserKeyStore();
    EXPECT_FALSE(store->openKey(deep, false));
    auto key = store->openKey(deep, true);
    ASSERT_TRUE(key);
    // Opening for creation gives a usable object but touches nothing: even the parent of the two
    // new levels is still absent, and reading gives no value instead of an error.
    EXPECT_FALSE(keyExists(m_path));
    EXPECT_FALSE(key->readValue(u"Height"));
    key->writeDword(u"Height", 1);
    EXPECT_TRUE(keyExists(deep));
    EXPECT_EQ(key->readValue(u"Height")->number, 1u);
    EXPECT_TRUE(store->openKey(deep, false));
}

TEST_F(KeyStoreWin, PathsNoKeyCanHave)
{
    auto store = openUserKeyStore();
    // Each path has an empty component: no text at all, or a leading, trailing or doubled
    // backslash. They are refused at opening, even when creation is asked for, and not left to
    // fail at the first write.
    for (const std::u16string &path : {std::u16string(), u"\\" + m_path, m_path + u"\\",
                                       m_path + u"\\\\x"}) {
        EXPECT_FALSE(store->openKey(path, true));
        EXPECT_FALSE(store->openKey(path, false));
    }
}

TEST_F(KeyStoreWin, AKeyThatCannotBeCreatedIsAnErrorNamingTheValue)
{
    // Below a volatile key only volatile keys may be made; the store makes lasting ones.
    HKEY h = nullptr;
    // The volatile option counts only when the call creates the key, which holds because SetUp
    // deleted it. Closing the handle does not remove the key; TearDown does.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(m_path).c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    const std::u16string child = m_path + u"\\Child";
    auto key = openUserKeyStore()->openKey(child, true);
    // Opening succeeds because creation waits for the first write, so the failure can only show
    // there.
    ASSERT_TRUE(key);
    try {
        key->writeString(u"FldrStr", u"C:\\");
        FAIL() << "the write did not fail";
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::WriteKey);
        EXPECT_EQ(e.cause(), ERROR_CHILD_MUST_BE_VOLATILE);
        EXPECT_EQ(e.subject(), "FldrStr");
        EXPECT_EQ(e.file(), std::filesystem::path(L"HKEY_CURRENT_USER\\" + wide(child)));
        EXPECT_NE(std::string(e.what()).find("\"FldrStr\""), std::string::npos) << e.what();
    }
    EXPECT_FALSE(keyExists(child));
}

TEST_F(KeyStoreWin, TextsTheRegistryCannotGiveBackAreRefused)
{
    auto key = openUserKeyStore()->openKey(m_path, true);
    ASSERT_TRUE(key);
    // The length is given because the constructor would otherwise stop at the NUL and yield just
    // "a".
    const std::u16string withNul(u"a\0b", 3);
    // True only for a FileError with this one cause; a write that succeeds or fails for another
    // reason gives false.
    const auto refused = [&](auto write) {
        try {
            write();
        } catch (const FileError &e) {
            return e.cause() == kUnstorableText;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { key->writeString(withNul, u"x"); }));
    EXPECT_TRUE(refused([&] { key->writeString(u"Name", withNul); }));
    EXPECT_TRUE(refused([&] { key->writeExpandString(u"Name", withNul); }));
    EXPECT_TRUE(refused([&] { key->writeDword(withNul, 1); }));
    // Reading under such a name finds nothing and does not throw. The next two checks show that no
    // refused write left a value behind, not even under the name cut at its NUL, "a".
    EXPECT_FALSE(key->readValue(withNul));
    EXPECT_FALSE(key->readValue(u"Name"));
    EXPECT_FALSE(key->readValue(u"a"));
}
