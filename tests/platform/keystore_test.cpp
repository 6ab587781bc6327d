// Quillmark — tests of the per-user key store kept as a .reg file.
#include "TestFiles.h"

#include "stores/KeyStore.h"
#include "formats/RegText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace qm::platform;
using qm::test::TempDir;

namespace {

// Path as openKey takes it, without a root. The store works below HKEY_CURRENT_USER, which the
// tests see only in the file's own key lines.
constexpr std::u16string_view kKey = u"Software\\Quillmk\\Quillmark";
// Header line plus the blank line after it, so a test can append a key line directly.
constexpr std::string_view kHead = "Windows Registry Editor Version 5.00\n\n";

// Fixture with a temporary folder for each test and one store on a file that does not exist yet,
// nor does its folder. Tests rewrite the file behind the store's back and go on using the same
// store, so opening a key has to go by what the file holds at that moment.
class KeyStoreTest : public ::testing::Test {
protected:
    // The order of these three members matters: file is built from dir and store from file, and
    // members are initialised in the order they are declared.
    TempDir dir;
    std::filesystem::path file = dir / "Quillmk" / "registry.reg";
    std::unique_ptr<KeyStore> store = openRegFileStore(file);

    // Makes the folder first, since the fixture only names it and a test may write before the
    // store ever has.
    void writeFile(std::string_view bytes)
    {
        std::filesystem::create_directories(file.parent_path());
        qm::test::writeAll(file, bytes);
    }
    // Opens without creating, so a read cannot bring a key into being. A missing key and a missing
    // value both give nullopt; tests that must tell them apart call openKey themselves.
    std::optional<KeyValue> read(std::u16string_view name, std::u16string_view key = kKey)
    {
        const auto open = store->openKey(key, false);
        return open ? open->readValue(name) : std::nullopt;
    }
};

TEST_F(KeyStoreTest, WritesTheExportSyntaxAndReadsItBack)
{
    EXPECT_EQ(store->openKey(kKey, false), nullptr);
    auto key = store->openKey(kKey, true);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(std::filesystem::exists(file)) << "opening alone writes nothing";

    key->writeString(u"FolderNam", u"/home/太郎/a \"b\" \\c");
    key->writeDword(u"Height", 640);
    key->writeDword(u"Width", 0xFFFFFFFFu);
    // Expandable strings go out as hex(2): UTF-16 little-endian bytes with a closing U+0000.
    // %HOME% is 6 units, 7 with the terminator, hence the 14 bytes expected below, where 25,00 is
    // the percent sign.
    key->writeExpandString(u"Path", u"%HOME%");
    EXPECT_EQ(qm::test::readAll(file),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
              "\"FolderNam\"=\"/home/太郎/a \\\"b\\\" \\\\c\"\n"
              "\"Height\"=dword:00000280\n"
              "\"Width\"=dword:ffffffff\n"
              "\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\n");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 0077 covers all the permission bits of group and others, so any one of them being set fails
    // the test.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the file is the user's own";
    // Nothing but registry.reg may remain in the folder, so four writes have left no temporary
    // file behind.
    EXPECT_EQ(qm::test::countOtherFiles(file.parent_path(), "registry.reg"), 0);

    // Value names match without regard to case: this finds the value written as FolderNam.
    const auto folder = read(u"foldernam");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, ValueType::String);
    EXPECT_EQ(folder->text, u"/home/太郎/a \"b\" \\c");
    EXPECT_EQ(read(u"Height")->number, 640u);
    EXPECT_EQ(read(u"Width")->number, 0xFFFFFFFFu);
    EXPECT_EQ(read(u"Path")->type, ValueType::ExpandString);
    EXPECT_EQ(read(u"Path")->text, u"%HOME%");
    EXPECT_FALSE(read(u"Missing"));

    // Overwriting replaces in place.
    store->openKey(u"SOFTWARE\\quillmk\\QUILLMARK", true)->writeDword(u"HEIGHT", 1);
    // The searched piece runs from the line break before Height to the start of Width. It shows
    // that the line kept its place, and also its first spelling, although key and value were named
    // in other letter case.
    EXPECT_NE(qm::test::readAll(file).find("\n\"Height\"=dword:00000001\n\"Width\""),
              std::string::npos);
}

TEST_F(KeyStoreTest, StringsThatAQuotedLineCannotHoldGoAsHex)
{
    // The length 5 is needed for the text with U+0000, as a constructor given only the pointer
    // would stop at "nul". That text reads back as "nul", because find gives 3; for the others
    // find gives npos and the whole text is compared.
    const std::u16string texts[] = {u"two\nlines", u"cr\rhere", std::u16string(u"nul\0x", 5),
                                    u"lone \xD800 surrogate", u"", u"\"\\\"\\\\"};
    for (const auto &text : texts) {
        store->openKey(kKey, true)->writeString(u"FolderNam", text);
        const auto value = read(u"FolderNam");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, ValueType::String);
        // A string read stops at U+0000, as the registry's string reads do.
        EXPECT_EQ(value->text, text.substr(0, text.find(u'\0')));
    }
    const std::string bytes = qm::test::readAll(file);
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
}

TEST_F(KeyStoreTest, ReadsHandWrittenFiles)
{
    // One file mixes what an editor or an export may leave: a BOM, CRLF, a comment, blanks around
    // the name and the equals sign, a continued hex line and an upper-case DWORD. The same key
    // under HKEY_LOCAL_MACHINE comes first, to show that its Height of 1 is not picked up.
    writeFile("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; written by hand\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quillmk\\Quillmark]\r\n"
              "\"Height\"=dword:00000001\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\r\n"
              "  \"FolderNam\" = hex(2):25,00,55,00,53,00,45,00,52,00,25,00,2f,00,\\\r\n"
              "    61,00,00,00\r\n"
              "\"Height\"=DWORD:1F\r\n"
              "\"Width\"=\"300\"\r\n"
              "\"Bin\"=hex:00,01\r\n"
              "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
              "\"Hex4\"=hex(4):80,02,00,00\r\n"
              "@=\"default\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark\\Sub]\r\n");
    const auto folder = read(u"FolderNam");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, ValueType::ExpandString);
    // The trailing backslash joins both lines into one list of bytes. It ends 2f,00 61,00 00,00,
    // which is a slash, an "a" and the terminator, and the terminator is not part of the text.
    EXPECT_EQ(folder->text, u"%USER%/a") << "read without expanding";
    EXPECT_EQ(read(u"Height")->type, ValueType::Dword);
    EXPECT_EQ(read(u"Height")->number, 0x1Fu);
    EXPECT_EQ(read(u"Width")->type, ValueType::String);
    // Types the store has no form for are reported as Other; they neither vanish nor make the file
    // unreadable.
    EXPECT_EQ(read(u"Bin")->type, ValueType::Other);
    EXPECT_EQ(read(u"Multi")->type, ValueType::Other);
    // hex(4) is a dword given as little-endian bytes: 80,02,00,00 is 0x80 + 0x02 * 256 = 128 + 512
    // = 640.
    EXPECT_EQ(read(u"Hex4")->number, 640u);
    // The line starting with @ holds the key's default value, which is read under the empty name.
    EXPECT_EQ(read(u"")->text, u"default");
    // A key that only has subkeys exists too.
    EXPECT_NE(store->openKey(u"Software\\Quillmk", false), nullptr);
    // Quillm is only the beginning of Quillmk, so paths must be compared by whole components and
    // not as plain text prefixes.
    EXPECT_EQ(store->openKey(u"Software\\Quillm", false), nullptr);
    EXPECT_EQ(store->openKey(u"Software\\Quillmk\\Quillmark\\Other", false), nullptr);
}

TEST_F(KeyStoreTest, DuplicatesReadAsAnImportWouldLeaveThem)
{
    writeFile(std::string(kHead) +
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
              "\"Height\"=dword:00000001\n"
              "\"Height\"=dword:00000002\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
              "\"Width\"=dword:00000003\n");
    // Within a key the last of two equal names wins, and below, a second section of the same key
    // adds to the first instead of hiding it.
    EXPECT_EQ(read(u"Height")->number, 2u);
    EXPECT_EQ(read(u"Width")->number, 3u);
    // Writing replaces the definition that counts.
    store->openKey(kKey, true)->writeDword(u"Height", 9);
    EXPECT_EQ(read(u"Height")->number, 9u);
    // The first Height line stays at 1 and the second becomes 9. Had the first been changed,
    // reading would still have given the 2 from the later line.
    EXPECT_NE(qm::test::readAll(file).find("dword:00000001\n\"Height\"=dword:00000009\n"),
              std::string::npos);
}

// A single bad line spoils the whole file: Height is well formed in most of these cases, yet the
// key must not open at all. Deletion lines, which a registry import would accept, count as
// unparsable here too.
TEST_F(KeyStoreTest, UnparsableFilesReadAsMissingKeys)
{
    // Valid when it follows kHead, so a case built from both fails through the flaw its name
    // gives. The truncated case keeps 30 characters, which ends inside the key line before its
    // closing bracket.
    const std::string body = "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                             "\"Height\"=dword:00000280\n";
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"no header line", body},
        {"another header", "REGEDIT4\n\n" + body},
        {"a line that is not a value", std::string(kHead) + body + "Height=1\n"},
        {"value before any key", std::string(kHead) + "\"Height\"=dword:1\n" + body},
        {"unterminated string", std::string(kHead) + body + "\"A\"=\"abc\n"},
        {"nine hex digits", std::string(kHead) + body + "\"A\"=dword:000000001\n"},
        {"bad hex byte", std::string(kHead) + body + "\"A\"=hex(2):4g,00\n"},
        {"odd UTF-16 length", std::string(kHead) + body + "\"A\"=hex(2):41,00,42\n"},
        {"continuation at the end", std::string(kHead) + body + "\"A\"=hex:00,\\\n"},
        {"deletion", std::string(kHead) + body + "\"A\"=-\n"},
        {"key deletion", std::string(kHead) + "[-HKEY_CURRENT_USER\\Software]\n" + body},
        {"unclosed key", std::string(kHead) + "[HKEY_CURRENT_USER\\Software\n" + body},
        {"truncated", std::string(kHead) + body.substr(0, 30)},
        {"binary", std::string(kHead) + std::string("\0\xFF\x01[\"", 5) + "\n" + body},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        writeFile(c.file);
        EXPECT_EQ(store->openKey(kKey, false), nullptr) << c.name;
    }
}

TEST_F(KeyStoreTest, WritesKeepEveryOtherKeyAndValue)
{
    // The text is split just before the key to be written, so that everything in front of it can
    // be compared byte for byte, including the comment, the continued hex line and another key's
    // value of the same name.
    const std::string before = std::string(kHead) +
                               "; comment kept\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\n"
                               "\"FolderNam\"=\"other\"\n"
                               "\"Blob\"=hex:00,01,\\\n  02\n"
                               "\n";
    const std::string after = "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                              "\"Height\"=dword:00000001\n"
                              "\n"
                              "[HKEY_CURRENT_USER\\Software\\Later]\n"
                              "\"Z\"=\"z\"";
    writeFile(before + after);
    auto key = store->openKey(kKey, true);
    key->writeString(u"FolderNam", u"/tmp");
    key->writeDword(u"Height", 2);
    // Height changes where it stands, while FolderNam, though written first, is added after the
    // key's last value and before the blank line. The last line of the file still has no line end.
    EXPECT_EQ(qm::test::readAll(file),
              before +
                  "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                  "\"Height\"=dword:00000002\n"
                  "\"FolderNam\"=\"/tmp\"\n"
                  "\n"
                  "[HKEY_CURRENT_USER\\Software\\Later]\n"
                  "\"Z\"=\"z\"");
    EXPECT_EQ(read(u"FolderNam", u"Software\\Other")->text, u"other");

    // A new key goes at the end, after a blank line.
    store->openKey(u"Software\\Quillmk\\Second", true)->writeDword(u"Width", 5);
    // The old last line had no line end, so the write has to supply one before the blank line and
    // the new key.
    EXPECT_TRUE(qm::test::readAll(file).ends_with(
        "\"Z\"=\"z\"\n\n[HKEY_CURRENT_USER\\Software\\Quillmk\\Second]\n\"Width\"=dword:00000005\n"));
}

TEST_F(KeyStoreTest, CrlfFilesGetCrlfLines)
{
    writeFile("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\r\n\"Height\"=dword:00000001\r\n");
    store->openKey(kKey, true)->writeDword(u"Width", 7);
    EXPECT_TRUE(qm::test::readAll(file).ends_with(
        "\"Height\"=dword:00000001\r\n\"Width\"=dword:00000007\r\n"));
}

// A file whose last line ends in a bare CR: a write used to add CR LF after it, and the line's
// second CR made the whole file unreadable, so the next write put every value aside.
TEST_F(KeyStoreTest, ALastLineEndingInACarriageReturnStaysReadable)
{
    for (const char *eol : {"\r\n", "\n"}) {
        const std::string head = std::string("Windows Registry Editor Version 5.00") + eol + eol +
                                 "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]" + eol +
                                 "\"Height\"=dword:00000001\r";
        writeFile(head);
        store->openKey(kKey, true)->writeDword(u"Width", 7);  // into the same key
        // This write has to parse what the previous one left, so a file spoiled by the first write
        // would be put aside here and Height lost.
        store->openKey(u"Software\\Other", true)->writeString(u"Name", u"x");  // a new key
        EXPECT_EQ(read(u"Height")->number, 1u) << qm::test::readAll(file);
        EXPECT_EQ(read(u"Width")->number, 7u);
        EXPECT_EQ(read(u"Name", u"Software\\Other")->text, u"x");
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".bad"));
        // After the old CR only an LF is added, which completes a CRLF in both runs. The new line
        // itself ends as the file's other lines do.
        EXPECT_TRUE(qm::test::readAll(file).starts_with(
            head + "\n\"Width\"=dword:00000007" + eol));
    }
}

// The same rules without a file.
TEST(RegFileText, ReadsAndWritesWithoutAFile)
{
    // The last line ends in a bare CR on purpose: parsing must accept it, and the write further
    // down must complete it with an LF.
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n"
                             "\"s\"=\"q\\\"t\"\n@=dword:0000000a\n[HKEY_CURRENT_USER\\B]\r";
    const auto keys = parseRegFileText(text);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].path, u"HKEY_CURRENT_USER\\A");
    ASSERT_EQ((*keys)[0].values.size(), 2u);
    EXPECT_EQ((*keys)[0].values[0].first, u"s");
    EXPECT_EQ((*keys)[0].values[0].second.text, u"q\"t");
    EXPECT_EQ((*keys)[0].values[1].first, u"");
    EXPECT_EQ((*keys)[0].values[1].second.number, 10u);
    EXPECT_TRUE((*keys)[1].values.empty());

    // The path is given without the root here, whereas the parsed keys carry HKEY_CURRENT_USER in
    // theirs.
    const auto written = regFileTextWithValue(text, u"B", u"n", KeyValue{ValueType::Dword, {}, 3});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, text + "\n\"n\"=dword:00000003\n");
    ASSERT_TRUE(parseRegFileText(*written));

    EXPECT_FALSE(parseRegFileText("not a registry file\n"));
    // Unparsable text, a path with an empty last component and a name containing a line break all
    // give no result, so a caller never gets half-made text to save.
    EXPECT_FALSE(regFileTextWithValue("not a registry file\n", u"B", u"n", {}));
    EXPECT_FALSE(regFileTextWithValue(text, u"B\\", u"n", {}));
    EXPECT_FALSE(regFileTextWithValue(text, u"B", u"a\nb", {}));
}

TEST_F(KeyStoreTest, ABrokenFileIsKeptAsideWhenWritten)
{
    writeFile("garbage\n");
    // A read would treat this file as having no keys. A write instead starts a fresh file, and the
    // old bytes move to a name with .bad appended.
    store->openKey(kKey, true)->writeDword(u"Height", 3);
    EXPECT_EQ(read(u"Height")->number, 3u);
    auto aside = file;
    aside += ".bad";
    EXPECT_EQ(qm::test::readAll(aside), "garbage\n");
}

// A second broken file does not overwrite the first one kept aside. Behind a symbolic link the
// file it points to is kept aside, and the link goes on pointing to the fresh file.
TEST_F(KeyStoreTest, BrokenFilesAreEachKeptAsideWhereTheyAre)
{
    namespace fs = std::filesystem;
    writeFile("garbage 1\n");
    store->openKey(kKey, true)->writeDword(u"Height", 3);
    writeFile("garbage 2\n");
    store->openKey(kKey, true)->writeDword(u"Height", 4);
    EXPECT_EQ(qm::test::readAll(file.string() + ".bad"), "garbage 1\n");
    // The name .bad is already taken by the first file, so the second goes to .bad.1.
    EXPECT_EQ(qm::test::readAll(file.string() + ".bad.1"), "garbage 2\n");
    EXPECT_EQ(read(u"Height")->number, 4u);

    const fs::path real = dir / "elsewhere" / "registry.reg";
    fs::create_directories(real.parent_path());
    qm::test::writeAll(real, "garbage 3\n");
    // The regular file has to go first, as create_symlink fails on a name that exists.
    fs::remove(file);
    fs::create_symlink(real, file);
    store->openKey(kKey, true)->writeDword(u"Height", 5);
    ASSERT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), real);
    EXPECT_EQ(qm::test::readAll(real.string() + ".bad"), "garbage 3\n");
    EXPECT_EQ(read(u"Height")->number, 5u);
    // Still the two from the regular file: the third broken file was kept beside the link's target
    // and added nothing here.
    EXPECT_EQ(qm::test::countOtherFiles(file.parent_path(), "registry.reg"), 2);  // .bad, .bad.1
}

TEST_F(KeyStoreTest, FailedWritesNameTheValueAndTheFileAndChangeNothing)
{
    // Passes only if the write throws a KeyStoreError whose text holds both the value's name and
    // the path. An exception of another type is not caught and fails the test.
    auto expectFailure = [](StoreKey &key, const std::filesystem::path &shown) {
        try {
            key.writeString(u"FolderNam", u"/x");
            ADD_FAILURE() << "no error";
        } catch (const KeyStoreError &e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("FolderNam"), std::string::npos) << text;
            EXPECT_NE(text.find(shown.string()), std::string::npos) << text;
        }
    };
    // The config folder's path runs through a regular file: no folder can be made, even by root.
    qm::test::writeAll(dir / "plain", "");
    const auto blocked = dir / "plain" / "Quillmk" / "registry.reg";
    // Opening with create gives a key even for a path that can never exist, because the disk is
    // written only when a value is. The error therefore has to come from writeString.
    expectFailure(*openRegFileStore(blocked)->openKey(kKey, true), blocked);

    // The file replaced by a folder.
    std::filesystem::create_directories(file);
    expectFailure(*store->openKey(kKey, true), file);
    EXPECT_EQ(store->openKey(kKey, false), nullptr);
    // Frees the name for writeFile below. remove takes away only an empty folder and throws
    // otherwise, so it would also show anything left inside.
    std::filesystem::remove(file);

    // A full disk while writing: the old file stays whole, no temporary file is left.
    const std::string old = std::string(kHead) +
                            "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                            "\"Height\"=dword:00000001\n; " +
                            std::string(100000, 'p') + "\n";
    writeFile(old);
    // Opened before the limit is set, so that what fails is the write. The 100000 filler
    // characters, which a write must keep, take the new file far beyond 4096 bytes.
    auto key = store->openKey(kKey, true);
    {
        qm::test::FileSizeLimit limit(4096);
        expectFailure(*key, file);
    }
    EXPECT_EQ(qm::test::readAll(file), old);
    EXPECT_EQ(qm::test::countOtherFiles(file.parent_path(), "registry.reg"), 0);
}

TEST_F(KeyStoreTest, TenMegabyteLines)
{
    // A 10 MB string value goes through a write and a read whole.
    const std::u16string big(10u << 20, u'あ');
    store->openKey(kKey, true)->writeString(u"FolderNam", big);
    EXPECT_EQ(read(u"FolderNam")->text, big);

    // A 10 MB line of junk makes the file unreadable, not the program slow or dead.
    writeFile(std::string(kHead) + "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n" +
              std::string(10u << 20, '"') + "\n");
    EXPECT_EQ(store->openKey(kKey, false), nullptr);
}

// Refused even when asked to create: the empty path, a backslash at either end or doubled, which
// would make an empty component, and a line break, which would split the key's line in the file.
TEST_F(KeyStoreTest, BadKeyPathsOpenNothing)
{
    for (const std::u16string_view path :
         {std::u16string_view(u""), std::u16string_view(u"\\Software"),
          std::u16string_view(u"Software\\"), std::u16string_view(u"Software\\\\Quillmk"),
          std::u16string_view(u"Soft\nware")})
        EXPECT_EQ(store->openKey(path, true), nullptr);
}

TEST(UserKeyStore, LivesInTheUsersConfigFolder)
{
    TempDir dir;
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards old is
    // only tested for null, to tell a variable that was unset from one that was empty.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(userRegFilePath(), dir / "Quillmk" / "registry.reg");
    // The Quillmk folder does not exist yet in the temporary folder; writing the value has to
    // create it along with the file.
    openUserKeyStore()->openKey(kKey, true)->writeDword(u"Height", 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Quillmk" / "registry.reg"));
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
