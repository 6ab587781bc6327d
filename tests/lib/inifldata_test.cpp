// Quillmark — tests of the settings file: defaults, Booleans, round trips and failed writes.
#include "../platform/TestFiles.h"
#include "QtPrint.h"

#include "settings/IniFlData.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using qm::TIniFlData;

namespace {

// Points the settings folder at a fresh temp folder and then runs ReadIniFlData and WriteIniFlData
// against the one file there, comparing field values or the file's exact bytes. The folder is
// state shared by the whole process: SetUp redirects it before a test's body and TearDown clears
// it again, so tests must not rely on a file left by another. Most tests put raw text in place or
// write through the code under test, and read the result back through read().
class IniFlDataTest : public ::testing::Test {
protected:
    qm::test::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in order of
    // declaration.
    std::filesystem::path file = dir / "Quillmark.ini";

    void SetUp() override { qm::setIniDirectory(QString::fromStdString(dir.path().string())); }
    void TearDown() override { qm::setIniDirectory(QString()); }

    static TIniFlData read()
    {
        // The opposite of each default, so a field the reader leaves untouched fails the default
        // checks instead of passing by luck.
        TIniFlData data{u"x"_s, u"x"_s, false, false};
        qm::ReadIniFlData(data);
        return data;
    }
};

TEST_F(IniFlDataTest, PathIsBesideTheExecutableUnlessRedirected)
{
    EXPECT_EQ(qm::iniFilePath(), QString::fromStdString(file.string()));
    // An empty string cancels the redirection made in SetUp and brings back the folder of the
    // running program.
    qm::setIniDirectory(QString());
    const auto exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(qm::iniFilePath(), QString::fromStdString((exeDir / "Quillmark.ini").string()));
    EXPECT_EQ(qm::IniBaseName, u"Quillmark"_s);
}

TEST_F(IniFlDataTest, DefaultsWithoutFileSectionOrKeys)
{
    for (const char *content : {static_cast<const char *>(nullptr), "", "[Other]\nFldrStr=x\n",
                                "[Quillmark]\n", "\xEF\xBB\xBF\x01\xFF junk\n[Quillmark"}) {
        // The null case has to come first: it needs the file to be absent, and the later cases
        // leave one behind.
        if (content)
            qm::test::writeAll(file, content);
        const TIniFlData data = read();
        EXPECT_EQ(data.FldrStr, u"*"_s);
        EXPECT_EQ(data.ExtdStr, u"*.*"_s);
        EXPECT_TRUE(data.TmStamp);
        EXPECT_TRUE(data.FldrNam);
    }
}

TEST_F(IniFlDataTest, WritesTheFourKeysInOrderAndReadsThemBack)
{
    // The two Booleans differ, so swapping them on either side would be noticed.
    const TIniFlData written{u"【】"_s, u"TXT,CSV"_s, false, true};
    qm::WriteIniFlData(written);
    EXPECT_EQ(qm::test::readAll(file),
              "[Quillmark]\nFldrStr=【】\nExtend=TXT,CSV\nTmStamp=0\nFldrNam=1\n");
    TIniFlData data = read();
    EXPECT_EQ(data.FldrStr, written.FldrStr);
    EXPECT_EQ(data.ExtdStr, written.ExtdStr);
    EXPECT_FALSE(data.TmStamp);
    EXPECT_TRUE(data.FldrNam);

    // Writing over an existing section replaces the four values where they stand; no second
    // section and no repeated key appears.
    qm::WriteIniFlData({u"*"_s, u"*.*"_s, true, false});
    EXPECT_EQ(qm::test::readAll(file), "[Quillmark]\nFldrStr=*\nExtend=*.*\nTmStamp=1\nFldrNam=0\n");
}

TEST_F(IniFlDataTest, MarkerTextsSurviveARoundTrip)
{
    // Blanks at the ends and quote-wrapped texts are kept by writing them inside quotes; a
    // line break could not be stored on one line and is refused (see the failure test).
    for (const QString &marker : {u"\""_s, u"\\"_s, u"="_s, u";"_s, u"["_s, u"[Quillmark]"_s,
                                  u"フォルダ"_s, u"  ＜ "_s, u"\"q\""_s, u"'s'"_s, u""_s}) {
        qm::WriteIniFlData({marker, u"TXT"_s, true, true});
        const TIniFlData data = read();
        EXPECT_EQ(data.FldrStr, marker);
        // A marker such as "[Quillmark]" must not be taken for a section line, which would lose
        // the keys after it.
        EXPECT_EQ(data.ExtdStr, u"TXT"_s);
    }
}

TEST_F(IniFlDataTest, BooleansReadAsIntegersWithTrueForAnythingElse)
{
    // Only text that reads as the integer zero gives false. Blanks or quotes around it do not
    // matter, while "0 x", "0.0" and the too large 99999999999 are no integers and give true.
    const struct {
        const char *value;  // nullptr: key missing
        bool expected;
    } cases[] = {
        {"1", true},      {"0", false},       {"0x0", false},  {"0X00", false},
        {"$0", false},    {"-0", false},      {" 0 ", false},  {"\"0\"", false},
        {"00", false},    {"-1", true},       {"2", true},     {"$ff", true},
        {"yes", true},    {"false", true},    {"no", true},    {"", true},
        {nullptr, true},  {"0 x", true},      {"0x", true},    {"99999999999", true},
        {"0.0", true},    {"０", true},
    };
    for (const auto &c : cases) {
        std::string content = "[Quillmark]\n";
        if (c.value)
            content += std::string("TmStamp=") + c.value + "\nFldrNam=" + c.value + "\n";
        qm::test::writeAll(file, content);
        const TIniFlData data = read();
        EXPECT_EQ(data.TmStamp, c.expected) << (c.value ? c.value : "(missing)");
        EXPECT_EQ(data.FldrNam, c.expected) << (c.value ? c.value : "(missing)");
    }
}

TEST_F(IniFlDataTest, EmptyValuesAndTheLengthCut)
{
    // A key that is present but empty gives an empty text, unlike a missing key, which gives the
    // default.
    qm::test::writeAll(file, "[Quillmark]\nFldrStr=\nExtend=\n");
    TIniFlData data = read();
    EXPECT_EQ(data.FldrStr, QString());
    EXPECT_EQ(data.ExtdStr, QString());

    // 3000 characters are written and 2047 come back.
    qm::WriteIniFlData({u"*"_s, QString(3000, u'A'), true, true});
    data = read();
    EXPECT_EQ(data.ExtdStr, QString(2047, u'A'));
}

TEST_F(IniFlDataTest, WritingKeepsEveryOtherLine)
{
    const std::string head = "\xEF\xBB\xBF; hand-made\r\n[Other]\r\nFldrStr=keep\r\n\r\n";
    const std::string tail = "\r\n[Last]\r\nx = y \r\n";
    // The section is found whatever its case. TmStamp is rewritten in place without its blanks,
    // and the three missing keys go after Extra, before the blank line that opens tail, with CRLF
    // endings like the rest.
    qm::test::writeAll(file, head + "[QUILLMARK]\r\n  TmStamp = 1 \r\nExtra=1\r\n" + tail);
    qm::WriteIniFlData({u"<"_s, u"BAT"_s, false, false});
    EXPECT_EQ(qm::test::readAll(file),
              head +
                  "[QUILLMARK]\r\nTmStamp=0\r\nExtra=1\r\nFldrStr=<\r\nExtend=BAT\r\n"
                  "FldrNam=0\r\n" +
                  tail);
}

TEST_F(IniFlDataTest, FailedWritesNameTheFile)
{
    auto expectFailure = [](const TIniFlData &data) {
        try {
            qm::WriteIniFlData(data);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            // The path is asked for at this moment, so a case must redirect the folder before it
            // calls this helper.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(qm::iniFilePath())) << e.what();
        }
    };
    const TIniFlData data{u"<"_s, u"TXT"_s, true, true};

    // The folder is a path through a regular file, which stops root as well.
    qm::test::writeAll(dir / "plain", "");
    qm::setIniDirectory(QString::fromStdString((dir / "plain").string()));
    expectFailure(data);

    // The settings file replaced by a folder.
    qm::setIniDirectory(QString::fromStdString(dir.path().string()));
    std::filesystem::create_directory(file);
    expectFailure(data);
    // The folder has to go first, or the next case would fail for this reason and not for its line
    // break.
    std::filesystem::remove(file);

    // A text that cannot sit on one line.
    expectFailure({u"a\nb"_s, u"TXT"_s, true, true});
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A save is one replace: the disk "filling up" with the large second key leaves every key as
// it was, the first one included.
TEST_F(IniFlDataTest, AFailedSaveChangesNoKey)
{
    qm::test::writeAll(file, "[Quillmark]\nFldrStr=old\nExtend=old\n");
    {
        // The 8000 characters must reach the file whole to pass 4096 bytes, so the cut to 2047
        // belongs to reading. The inner block ends the limit before the file is read back.
        qm::test::FileSizeLimit limit(4096);
        EXPECT_THROW(qm::WriteIniFlData({u"new"_s, QString(8000, u'X'), false, false}),
                     std::runtime_error);
    }
    EXPECT_EQ(qm::test::readAll(file), "[Quillmark]\nFldrStr=old\nExtend=old\n");
    EXPECT_EQ(qm::test::countOtherFiles(dir.path(), "Quillmark.ini"), 0);
}

}  // namespace
