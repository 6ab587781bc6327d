// Quillmark — tests of the profile-file rules and of writing INI files on disk.
#include "TestFiles.h"

#include "os/WholeFile.h"
#include "stores/ProfileFile.h"
#include "formats/ProfileText.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm::platform;
using qm::test::TempDir;

namespace {

constexpr std::u16string_view kSection = u"Quillmark";

std::optional<std::u16string> valueIn(std::string_view bytes, std::u16string_view key = u"FldrStr")
{
    return profileValue(bytes, kSection, key);
}

struct ReadCase {
    const char *name;
    std::string_view file;
    std::optional<std::u16string> expected;
};

TEST(ProfileRead, LineAndMatchingRules)
{
    const ReadCase cases[] = {
        {"plain", "[Quillmark]\nFldrStr=abc\n", u"abc"},
        {"section and key in other case", "[QUILLMARK]\nfldrstr=abc\n", u"abc"},
        {"blanks around key and value", "[Quillmark]\n \t FldrStr \t= \t a b \t\n", u"a b"},
        {"blanks inside the brackets", "[ Quillmark ]\nFldrStr=x\n", u"x"},
        {"indented section line", "  [Quillmark]\nFldrStr=x\n", u"x"},
        {"double quotes removed", "[Quillmark]\nFldrStr=\" a \"\n", u" a "},
        {"single quotes removed", "[Quillmark]\nFldrStr='a'\n", u"a"},
        {"only one pair removed", "[Quillmark]\nFldrStr=\"\"a\"\"\n", u"\"a\""},
        {"mismatched quotes kept", "[Quillmark]\nFldrStr=\"a'\n", u"\"a'"},
        {"lone quote kept", "[Quillmark]\nFldrStr=\"\n", u"\""},
        {"empty quotes give empty", "[Quillmark]\nFldrStr=\"\"\n", u""},
        {"empty value is present", "[Quillmark]\nFldrStr=\n", u""},
        {"only blanks after =", "[Quillmark]\nFldrStr=   \n", u""},
        {"value keeps later =", "[Quillmark]\nFldrStr=a=b;c[d]\n", u"a=b;c[d]"},
        {"Japanese", "[Quillmark]\nFldrStr=【フォルダ】\n", u"【フォルダ】"},
        {"BOM", "\xEF\xBB\xBF[Quillmark]\nFldrStr=x\n", u"x"},
        {"CRLF", "[Quillmark]\r\nFldrStr=x\r\nExtend=y\r\n", u"x"},
        {"no line end at the end", "[Quillmark]\nFldrStr=x", u"x"},
        {"first of duplicate keys", "[Quillmark]\nFldrStr=1\nFldrStr=2\n", u"1"},
        {"first of duplicate sections",
         "[Quillmark]\nFldrStr=1\n[Other]\n[Quillmark]\nFldrStr=2\n", u"1"},
        {"key only in the second duplicate section",
         "[Quillmark]\nExtend=1\n[Quillmark]\nFldrStr=2\n", std::nullopt},
        {"key in another section", "[Other]\nFldrStr=x\n[Quillmark]\n", std::nullopt},
        {"key before any section", "FldrStr=x\n[Quillmark]\n", std::nullopt},
        {"commented out", "[Quillmark]\n;FldrStr=x\n", std::nullopt},
        {"line without =", "[Quillmark]\nFldrStr\n", std::nullopt},
        {"unclosed section header", "[Quillmark\nFldrStr=x\n", std::nullopt},
        {"longer key", "[Quillmark]\nFldrStrX=x\n", std::nullopt},
        {"no section", "FldrStr=x\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"only a BOM", "\xEF\xBB\xBF", std::nullopt},
        {"truncated header", "[Quill", std::nullopt},
        {"truncated key", "[Quillmark]\nFldrSt", std::nullopt},
        {"bad UTF-8 becomes U+FFFD", "[Quillmark]\nFldrStr=a\xFF\xC3z\n", u"a\uFFFD\uFFFDz"},
        {"NUL bytes elsewhere", std::string_view("\0\0junk\n[Quillmark]\nFldrStr=x\n\0", 30), u"x"},
    };
    for (const ReadCase &c : cases)
        EXPECT_EQ(valueIn(c.file), c.expected) << c.name;
}

TEST(ProfileRead, ValueCutAt2047Units)
{
    const std::string longValue(3000, 'a');
    auto value = valueIn("[Quillmark]\nFldrStr=" + longValue + "\n");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), kProfileValueMax);

    // The quotes of a long quoted value come off before the cut.
    value = valueIn("[Quillmark]\nFldrStr=\"" + longValue + "\"\n");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::u16string(kProfileValueMax, u'a'));

    // Exactly 2047 units stay whole.
    value = valueIn("[Quillmark]\nFldrStr=" + std::string(2047, 'b') + "\n");
    EXPECT_EQ(value->size(), 2047u);

    // A character outside the BMP that would straddle the cut is left out, not halved.
    value = valueIn("[Quillmark]\nFldrStr=" + std::string(2046, 'c') + "\xF0\x9F\x98\x80" + "\n");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::u16string(2046, u'c'));
}

TEST(ProfileWrite, ReplacesAddsAndKeepsOtherBytes)
{
    const std::string original = "; settings\n"
                                 "[Other]\n"
                                 "FldrStr=other  \n"
                                 "\n"
                                 "[quillmark]\n"
                                 "  fldrstr = old ; not a comment\n"
                                 "Junk line\t\n"
                                 "\n"
                                 "[Last]\n"
                                 "k=v";
    // Replacing: only the key's line changes.
    EXPECT_EQ(profileWithValue(original, kSection, u"FldrStr", u"new"),
              "; settings\n[Other]\nFldrStr=other  \n\n[quillmark]\nFldrStr=new\nJunk line\t\n"
              "\n[Last]\nk=v");
    // Adding a key: after the section's last non-blank line, before the blank separator.
    EXPECT_EQ(profileWithValue(original, kSection, u"Extend", u"TXT"),
              "; settings\n[Other]\nFldrStr=other  \n\n[quillmark]\n  fldrstr = old ; not a "
              "comment\nJunk line\t\nExtend=TXT\n\n[Last]\nk=v");
    // Adding a section to a file without a final line end.
    EXPECT_EQ(profileWithValue("[Last]\nk=v", u"New", u"a", u"b"), "[Last]\nk=v\n\n[New]\na=b\n");
    // A new file.
    EXPECT_EQ(profileWithValue("", kSection, u"FldrStr", u"*"), "[Quillmark]\nFldrStr=*\n");
    // A section that is the file's last line, without a line end.
    EXPECT_EQ(profileWithValue("[Quillmark]", kSection, u"FldrStr", u"*"),
              "[Quillmark]\nFldrStr=*\n");
    // CRLF files get CRLF lines; a BOM stays.
    EXPECT_EQ(profileWithValue("\xEF\xBB\xBF[Quillmark]\r\nExtend=x\r\n", kSection, u"FldrStr",
                               u"y"),
              "\xEF\xBB\xBF[Quillmark]\r\nExtend=x\r\nFldrStr=y\r\n");
    EXPECT_EQ(profileWithValue("[Quillmark]\r\nFldrStr=x\r\n", kSection, u"FldrStr", u"y"),
              "[Quillmark]\r\nFldrStr=y\r\n");
    // The first of duplicate keys is the one replaced, so the written value is the one read.
    const std::string twice = profileWithValue("[Quillmark]\nFldrStr=1\nFldrStr=2\n", kSection,
                                               u"FldrStr", u"3");
    EXPECT_EQ(twice, "[Quillmark]\nFldrStr=3\nFldrStr=2\n");
}

// A last line ending in a bare CR: the reader drops that CR, so the writer only adds its LF; a
// second CR would have stayed in the old line's value.
TEST(ProfileWrite, ALastLineEndingInACarriageReturnKeepsItsValue)
{
    const struct {
        const char *file;
        std::u16string_view section;
        std::u16string_view key;
        const char *written;
    } cases[] = {
        {"[Quillmark]\r\nTmStamp=1\r", kSection, u"FldrStr",
         "[Quillmark]\r\nTmStamp=1\r\nFldrStr=v\r\n"},
        {"[Quillmark]\r\nTmStamp=1\r", u"New", u"FldrStr",
         "[Quillmark]\r\nTmStamp=1\r\n\r\n[New]\r\nFldrStr=v\r\n"},
        {"[Quillmark]\nTmStamp=1\r", kSection, u"FldrStr",
         "[Quillmark]\nTmStamp=1\r\nFldrStr=v\n"},
        {"[Quillmark]\r", kSection, u"FldrStr", "[Quillmark]\r\nFldrStr=v\n"},
    };
    for (const auto &c : cases) {
        const std::string written = profileWithValue(c.file, c.section, c.key, u"v");
        EXPECT_EQ(written, c.written) << c.file;
        EXPECT_EQ(profileValue(written, c.section, c.key), u"v") << c.file;
        EXPECT_EQ(profileValue(written, kSection, u"TmStamp"), profileValue(c.file, kSection, u"TmStamp"))
            << c.file;
    }
}

TEST(ProfileWrite, ValuesSurviveAWriteAndARead)
{
    // Everything below reads back unchanged: blanks at the ends and values wrapped in matching
    // quotes are written inside one more pair of double quotes, which the reading takes off.
    // What the rules cannot keep: values over 2047 units are cut on reading, and a line break or
    // U+0000 cannot sit on a line at all (the write refuses them); an unpaired surrogate has no
    // UTF-8 form and comes back as U+FFFD.
    const std::u16string values[] = {
        u"",
        u"plain",
        u"say \"hi\"",
        u"C:\\dir\\",
        u"a=b=c",
        u";not a comment",
        u"[NotASection]",
        u"日本語のフォルダ【】",
        u"  leading",
        u"trailing  ",
        u"\ttab\t",
        u" ",
        u"\"quoted\"",
        u"'single'",
        u"\"\"",
        u"\"",
        u"'",
        u"\"half",
        u"half'",
        u"😀 outside the BMP",
        std::u16string(2047, u'x'),
    };
    for (const auto &value : values) {
        const std::string file = profileWithValue("[Quillmark]\nExtend=keep\n", kSection,
                                                  u"FldrStr", value);
        EXPECT_EQ(valueIn(file), value) << file;
        EXPECT_EQ(valueIn(file, u"Extend"), u"keep") << file;
    }

    EXPECT_EQ(valueIn(profileWithValue("", kSection, u"FldrStr", std::u16string(3000, u'x'))),
              std::u16string(2047, u'x'));
    EXPECT_EQ(valueIn(profileWithValue("", kSection, u"FldrStr", u"a\xD800z")), u"a\uFFFDz");
    using View = std::u16string_view;
    for (const View bad : {View(u"a\nb"), View(u"a\rb"), View(u"a\0b", 3)})
        EXPECT_THROW(profileWithValue("", kSection, u"FldrStr", bad), std::invalid_argument);
    EXPECT_THROW(profileWithValue("", kSection, u"a=b", u"x"), std::invalid_argument);
    EXPECT_THROW(profileWithValue("", kSection, u"", u"x"), std::invalid_argument);
    EXPECT_THROW(profileWithValue("", u" S", u"k", u"x"), std::invalid_argument);
}

class ProfileFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "Quillmark.ini";
};

TEST_F(ProfileFileTest, CreatesUtf8FileWithoutBomAndReadsItBack)
{
    ProfileFile ini(file);
    EXPECT_FALSE(ini.readString(kSection, u"FldrStr"));
    ini.writeString(kSection, u"FldrStr", u"【");
    ini.writeString(kSection, u"Extend", u"TXT,CSV");
    EXPECT_EQ(qm::test::readAll(file), "[Quillmark]\nFldrStr=【\nExtend=TXT,CSV\n");
    EXPECT_EQ(ProfileFile(file).readString(kSection, u"Extend"), u"TXT,CSV");

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(qm::test::countOtherFiles(dir.path(), "Quillmark.ini"), 0);
}

TEST_F(ProfileFileTest, KeepsModeAndFollowsLinks)
{
    qm::test::writeAll(file, "[Quillmark]\nFldrStr=a\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const auto link = dir / "link.ini";
    std::filesystem::create_symlink(file.filename(), link);

    ProfileFile(link).writeString(kSection, u"FldrStr", u"b");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(qm::test::readAll(file), "[Quillmark]\nFldrStr=b\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileFileTest, WritesThatCannotHappenNameTheFileAndChangeNothing)
{
    // The settings file replaced by a folder: reads give nothing, writes fail.
    std::filesystem::create_directory(file);
    EXPECT_FALSE(ProfileFile(file).readString(kSection, u"FldrStr"));
    try {
        ProfileFile(file).writeString(kSection, u"FldrStr", u"x");
        ADD_FAILURE() << "no error";
    } catch (const FileError &e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(file));

    // A folder that cannot hold files even for root: its path runs through a regular file.
    const auto notAFolder = dir / "plain";
    qm::test::writeAll(notAFolder, "");
    const auto inside = notAFolder / "Quillmark.ini";
    try {
        ProfileFile(inside).writeString(kSection, u"FldrStr", u"x");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(inside.string()), std::string::npos) << e.what();
    }
}

TEST_F(ProfileFileTest, FullDiskLeavesTheOldFileWhole)
{
    const std::string old = "[Quillmark]\nFldrStr=old\n; " + std::string(100000, 'p') + "\n";
    qm::test::writeAll(file, old);
    {
        qm::test::FileSizeLimit limit(4096);
        EXPECT_THROW(ProfileFile(file).writeString(kSection, u"FldrStr", u"new"), FileError);
    }
    EXPECT_EQ(qm::test::readAll(file), old);
    EXPECT_EQ(qm::test::countOtherFiles(dir.path(), "Quillmark.ini"), 0);
}

TEST_F(ProfileFileTest, FifoAtThePathDoesNotHang)
{
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(ProfileFile(file).readString(kSection, u"FldrStr"));
    EXPECT_THROW(ProfileFile(file).writeString(kSection, u"FldrStr", u"x"), FileError);
}

TEST_F(ProfileFileTest, HugeAndBinaryFiles)
{
    // 50 MB in one line without a line end: no key, and a write keeps the line byte for byte.
    std::string huge(50u << 20, 'z');
    qm::test::writeAll(file, huge);
    EXPECT_FALSE(ProfileFile(file).readString(kSection, u"FldrStr"));
    ProfileFile(file).writeString(kSection, u"FldrStr", u"x");
    const std::string written = qm::test::readAll(file);
    EXPECT_EQ(written.compare(0, huge.size(), huge), 0);
    EXPECT_EQ(written.substr(huge.size()), "\n\n[Quillmark]\nFldrStr=x\n");

    // A 50 MB value comes back cut.
    huge.replace(0, 21, "[Quillmark]\nFldrStr=\"");
    qm::test::writeAll(file, huge);
    EXPECT_EQ(ProfileFile(file).readString(kSection, u"FldrStr"),
              u"\"" + std::u16string(kProfileValueMax - 1, u'z'));

    // Random bytes: reads find nothing or something, never crash; a write keeps them.
    std::mt19937 random(20261215);
    std::string junk(1 << 20, '\0');
    for (char &c : junk)
        c = static_cast<char>(random());
    qm::test::writeAll(file, junk);
    ProfileFile(file).readString(kSection, u"FldrStr");
    ProfileFile(file).writeString(kSection, u"Marker", u"m");
    const std::string after = qm::test::readAll(file);
    EXPECT_EQ(ProfileFile(file).readString(kSection, u"Marker"), u"m");
    EXPECT_EQ(after.compare(0, junk.size(), junk), 0);
}

}  // namespace
