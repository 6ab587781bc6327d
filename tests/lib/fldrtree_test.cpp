// Quillmark — tests of the window state in the key store, on real .reg files.
#include "../platform/TestFiles.h"
#include "QtPrint.h"

#include "settings/Fnc_FldrTree.h"
#include "stores/KeyStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;
using qm::TFldrTreeDt;

namespace {

// Checks how a folder and two window sizes are read from and written to a registry text file. The
// fixture tests share one pattern: a store opened on a file in a fresh temp folder, with the
// file's text either planted before ReadFldrTreeDt or compared after WriteFldrTreeDt. The last
// test uses the overloads that take no store and steers them to a temp folder through
// XDG_CONFIG_HOME.
const std::string kHead = "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n";

class FldrTreeTest : public ::testing::Test {
protected:
    // Declaration order matters: file is built from dir and store from file, and destruction runs
    // in reverse, so the store goes before its folder.
    qm::test::TempDir dir;
    std::filesystem::path file = dir / "registry.reg";
    std::unique_ptr<qm::platform::KeyStore> store = qm::platform::openRegFileStore(file);
};

// Values are taken in the order FolderNam, Height, Width, and the first failure stops the read. A
// missing key leaves the record as it was; a failure inside an existing key puts the default
// folder in FmPath and keeps the sizes not yet reached. With Height 5 and no Width, the result is
// "/", 5, 22. A missing FolderNam alone is no failure and gives an empty folder.
TEST_F(FldrTreeTest, ReadCases)
{
    // No case stores these values, so finding one afterwards proves the field was not written.
    const TFldrTreeDt start{u"start"_s, 11, 22};
    const struct {
        const char *name;
        std::string file;  // empty: no file
        bool result;
        TFldrTreeDt expected;
    } cases[] = {
        {"no file: record untouched", "", false, start},
        {"other key only", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n",
         false, start},
        {"unparsable file: a missing key", "garbage\n" + kHead, false, start},
        {"all three", kHead + "\"FolderNam\"=\"/home/u\"\n\"Height\"=dword:00000280\n"
                              "\"Width\"=dword:000001f4\n",
         true, {u"/home/u"_s, 640, 500}},
        {"no FolderNam: empty folder", kHead + "\"Height\"=dword:1\n\"Width\"=dword:2\n", true,
         {u""_s, 1, 2}},
        {"expandable folder, not expanded",
         kHead + "\"FolderNam\"=hex(2):24,00,48,00,00,00\n\"Height\"=dword:1\n\"Width\"=dword:2\n",
         true, {u"$H"_s, 1, 2}},
        {"negative sizes", kHead + "\"Height\"=dword:ffffffff\n\"Width\"=dword:80000000\n", true,
         {u""_s, -1, INT32_MIN}},
        {"empty key", kHead, false, {u"/"_s, 11, 22}},
        {"no Height: default folder although one was stored",
         kHead + "\"FolderNam\"=\"/home/u\"\n\"Width\"=dword:2\n", false, {u"/"_s, 11, 22}},
        {"Height as a string", kHead + "\"FolderNam\"=\"/a\"\n\"Height\"=\"640\"\n\"Width\"=dword:2\n",
         false, {u"/"_s, 11, 22}},
        {"no Width: Height keeps what was read", kHead + "\"FolderNam\"=\"/a\"\n\"Height\"=dword:5\n",
         false, {u"/"_s, 5, 22}},
        {"Width as a qword", kHead + "\"Height\"=dword:5\n\"Width\"=hex(b):01,00,00,00,00,00,00,00\n",
         false, {u"/"_s, 5, 22}},
        {"FolderNam as a number", kHead + "\"FolderNam\"=dword:1\n\"Height\"=dword:1\n\"Width\"=dword:2\n",
         false, {u"/"_s, 11, 22}},
        {"FolderNam as binary", kHead + "\"FolderNam\"=hex:2f,00\n\"Height\"=dword:1\n\"Width\"=dword:2\n",
         false, {u"/"_s, 11, 22}},
    };
    for (const auto &c : cases) {
        // Clears the previous case's file, so that a case with empty text really runs without one.
        // The store stays open throughout and has to notice each change on disk.
        std::filesystem::remove(file);
        if (!c.file.empty())
            qm::test::writeAll(file, c.file);
        TFldrTreeDt data = start;
        EXPECT_EQ(qm::ReadFldrTreeDt(*store, u"Quillmark"_s, data), c.result) << c.name;
        EXPECT_EQ(data.FmPath, c.expected.FmPath) << c.name;
        EXPECT_EQ(data.Height, c.expected.Height) << c.name;
        EXPECT_EQ(data.Width, c.expected.Width) << c.name;
    }
}

TEST_F(FldrTreeTest, WriteCreatesThenOverwrites)
{
    // Sizes are stored as eight hex digits, 640 as 00000280, and quotes and backslashes in the
    // folder get a backslash before them.
    qm::WriteFldrTreeDt(*store, u"Quillmark"_s, {u"/home/太郎/\"q\" \\"_s, 640, 500});
    EXPECT_EQ(qm::test::readAll(file),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
              "\"FolderNam\"=\"/home/太郎/\\\"q\\\" \\\\\"\n"
              "\"Height\"=dword:00000280\n"
              "\"Width\"=dword:000001f4\n");

    // The second write must replace the three lines, not add to them; -1 is stored as ffffffff and
    // must come back negative.
    qm::WriteFldrTreeDt(*store, u"Quillmark"_s, {u"/"_s, -1, 700});
    TFldrTreeDt data;
    EXPECT_TRUE(qm::ReadFldrTreeDt(*store, u"Quillmark"_s, data));
    EXPECT_EQ(data.FmPath, u"/"_s);
    EXPECT_EQ(data.Height, -1);
    EXPECT_EQ(data.Width, 700);
    EXPECT_EQ(qm::test::readAll(file),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
              "\"FolderNam\"=\"/\"\n"
              "\"Height\"=dword:ffffffff\n"
              "\"Width\"=dword:000002bc\n");

    // Another subkey lives beside it without disturbing it.
    qm::WriteFldrTreeDt(*store, u"Second"_s, {u"/tmp"_s, 1, 2});
    EXPECT_TRUE(qm::ReadFldrTreeDt(*store, u"Quillmark"_s, data));
    EXPECT_EQ(data.Height, -1);
}

// The file format is built of lines, quotes and brackets, so folders containing these characters
// must come back unchanged.
TEST_F(FldrTreeTest, FoldersWithLineBreaksAndOddNamesRoundTrip)
{
    for (const QString &folder : {u"/a\nb"_s, u"/ends with blank "_s, u"/;[=]\""_s,
                                  u"/\U0001F600"_s}) {
        qm::WriteFldrTreeDt(*store, u"Quillmark"_s, {folder, 1, 2});
        TFldrTreeDt data;
        EXPECT_TRUE(qm::ReadFldrTreeDt(*store, u"Quillmark"_s, data));
        EXPECT_EQ(data.FmPath, folder);
    }
}

TEST_F(FldrTreeTest, FailedWritesNameTheValueAndTheFile)
{
    // Expects a write to target to throw a runtime_error whose text holds both the quoted value
    // name and the path of the file.
    auto expectFailure = [](qm::platform::KeyStore &target, const std::filesystem::path &shown,
                            const char *value) {
        try {
            qm::WriteFldrTreeDt(target, u"Quillmark"_s, {QString(3000, u'x'), 1, 2});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(value), std::string::npos) << text;
            EXPECT_NE(text.find(shown.string()), std::string::npos) << text;
        }
    };
    // A config folder that cannot be created, even by root.
    qm::test::writeAll(dir / "plain", "");
    // "plain" is a regular file, so no folder can be made below it whatever the user's rights.
    const auto blocked = dir / "plain" / "Quillmk" / "registry.reg";
    expectFailure(*qm::platform::openRegFileStore(blocked), blocked, "\"FolderNam\"");

    // The disk fills up at "Height": "FolderNam" stays written, "Width" is never tried.
    qm::WriteFldrTreeDt(*store, u"Quillmark"_s, {QString(3000, u'x'), 1, 2});
    const std::string full = qm::test::readAll(file);
    // Cutting the text just before the Height line leaves a valid file that holds FolderNam alone.
    const std::string folderOnly = full.substr(0, full.find("\"Height\""));
    qm::test::writeAll(file, folderOnly);
    {
        // Five spare bytes let the same FolderNam be written again but are too few for the Height
        // line. The braces end the limit before the checks below.
        qm::test::FileSizeLimit limit(folderOnly.size() + 5);
        expectFailure(*store, file, "\"Height\"");
    }
    // The failed write must leave the earlier content byte for byte, with no half-written line.
    EXPECT_EQ(qm::test::readAll(file), folderOnly);
    TFldrTreeDt data{u"start"_s, 7, 8};
    // The folder is stored but Height is missing, so the read fails and falls back to the default
    // folder.
    EXPECT_FALSE(qm::ReadFldrTreeDt(*store, u"Quillmark"_s, data));
    EXPECT_EQ(data.FmPath, qm::defaultFolder());
}

TEST(FldrTreeUserStore, DefaultOverloadsUseTheConfigFolder)
{
    qm::test::TempDir dir;
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may not survive the setenv that follows.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

    TFldrTreeDt data{u"untouched"_s, 1, 2};
    EXPECT_FALSE(qm::ReadFldrTreeDt(u"Quillmark"_s, data));
    EXPECT_EQ(data.FmPath, u"untouched"_s);
    qm::WriteFldrTreeDt(u"Quillmark"_s, {u"/srv"_s, 480, 640});
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Quillmk" / "registry.reg"));
    EXPECT_TRUE(qm::ReadFldrTreeDt(u"Quillmark"_s, data));
    EXPECT_EQ(data.FmPath, u"/srv"_s);
    EXPECT_EQ(data.Width, 640);

    // Restores the environment for later tests in the process; a variable that was unset is
    // removed again, not left empty. EXPECT checks carry on after a failure, so a failed one still
    // gets here.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
