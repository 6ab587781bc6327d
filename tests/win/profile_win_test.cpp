// The settings file on Windows: the portable reader and writer on real files, checked against
// the system's own profile functions, and the Shift-JIS files of earlier versions.
#include "WinTestFiles.h"

#include "os/FileError.h"
#include "stores/ProfileFile.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace qm::platform;
using namespace qm::wintest;
namespace fs = std::filesystem;

namespace {

// What the system's profile function reads; nullopt when it falls back to the default.
std::optional<std::u16string> systemRead(const fs::path &file, const wchar_t *section,
                                         const wchar_t *key)
{
    wchar_t buffer[4096];
    // The default holds control characters so that no value in these tests can equal it. That
    // keeps an empty value, which comes back as an empty string, apart from a missing one.
    const DWORD n = GetPrivateProfileStringW(section, key, L"\x1\x2missing", buffer, 4096,
                                             file.c_str());
    const std::wstring text(buffer, n);
    if (text == L"\x1\x2missing")
        return std::nullopt;
    // wchar_t has 16 bits on Windows, so the units carry over one for one, surrogate pairs
    // included.
    return std::u16string(text.begin(), text.end());
}

std::u16string u16(const wchar_t *text)
{
    const std::wstring_view view(text);
    return std::u16string(view.begin(), view.end());
}

// "C:\データ" and "資料" in Shift-JIS, as earlier versions wrote them.
constexpr std::string_view kSjisData = "C:\\\x83\x66\x81\x5B\x83\x5E";
constexpr std::string_view kSjisShiryo = "\x8E\x91\x97\xBF";
// The same two texts in UTF-16, the form that both readString and systemRead give back.
constexpr char16_t kData[] = u"C:\\\u30c7\u30fc\u30bf";
constexpr char16_t kShiryo[] = u"\u8cc7\u6599";

bool shiftJisSystem()
{
    // The system's profile functions decode a file without a byte order mark by the ANSI code
    // page, so the Shift-JIS tests can compare with them only where that page is 932.
    return GetACP() == 932;
}

}  // namespace

TEST(ProfileWin, ReadsAsTheSystemsProfileFunctions)
{
    TempDir dir;
    const fs::path ini = dir / "Quillmark.ini";
    // Each line tries one reading rule: blanks around keys and values, matching and unmatched
    // quotes, an empty value, a key repeated in other case, a second equals sign, a line with
    // none, blanks inside the section brackets, and a last line without a line end.
    writeBytes(ini, "; saved by Quillmark\r\n"
                    "top=outside\r\n"
                    "[Quillmark]\r\n"
                    "FldrStr = C:\\Data  \r\n"
                    "Spaced=\"  two  \"\r\n"
                    "Single='one'\r\n"
                    "Mixed=\"one'\r\n"
                    "Empty=\r\n"
                    "  Indented\t=\tvalue\r\n"
                    "Dup=first\r\n"
                    "DUP=second\r\n"
                    "Eq=a=b\r\n"
                    "; Comment=no\r\n"
                    "NoEquals\r\n"
                    "[ Other ]\r\n"
                    "FldrStr=other");
    // Besides the plain lookups, these ask in other case, for a missing key, for a missing
    // section, and for top, which stands before the first section header.
    const struct {
        const wchar_t *section;
        const wchar_t *key;
    } cases[] = {
        {L"Quillmark", L"FldrStr"}, {L"QUILLMARK", L"fldrstr"}, {L"Quillmark", L"Spaced"},
        {L"Quillmark", L"Single"},  {L"Quillmark", L"Mixed"},   {L"Quillmark", L"Empty"},
        {L"Quillmark", L"Indented"}, {L"Quillmark", L"Dup"},    {L"Quillmark", L"Eq"},
        {L"Quillmark", L"Missing"}, {L"Other", L"FldrStr"},     {L"Missing", L"FldrStr"},
        {L"Quillmark", L"top"},
    };
    for (const auto &c : cases) {
        // The expected value comes from the system at run time, so no reading rule is spelled out
        // here. As optionals are compared, missing must match missing and cannot pass for empty.
        const auto expected = systemRead(ini, c.section, c.key);
        EXPECT_EQ(ProfileFile(ini).readString(u16(c.section), u16(c.key)), expected)
            << "[" << fs::path(c.section) << "] " << fs::path(c.key);
    }
}

TEST(ProfileWin, ShiftJisFilesOfEarlierVersionsReadAsBefore)
{
    if (!shiftJisSystem())
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not Shift-JIS (932)";
    TempDir dir;
    const fs::path ini = dir / "Quillmark.ini";
    writeBytes(ini, "[Quillmark]\r\nFldrStr=" + std::string(kSjisData) + "\r\nName=" +
                        std::string(kSjisShiryo) + "\r\n");
    EXPECT_EQ(ProfileFile(ini).readString(u"Quillmark", u"FldrStr"), kData);
    EXPECT_EQ(ProfileFile(ini).readString(u"Quillmark", u"Name"), kShiryo);
    // The system has to decode the same bytes to the same text, which ties the constants to what
    // Windows itself reads.
    EXPECT_EQ(systemRead(ini, L"Quillmark", L"FldrStr"), kData);
}

TEST(ProfileWin, AShiftJisFileStaysOneWhileEveryCharacterFits)
{
    if (!shiftJisSystem())
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not Shift-JIS (932)";
    TempDir dir;
    const fs::path ini = dir / "Quillmark.ini";
    // Kept apart from the Name line because these bytes must come through the first write
    // unchanged.
    const std::string head = "[Quillmark]\r\nFldrStr=" + std::string(kSjisData) + "\r\n";
    writeBytes(ini, head + "Name=x\r\n");

    ProfileFile(ini).writeString(u"Quillmark", u"Name", kShiryo);
    // Every other byte kept, the new value in Shift-JIS: an earlier version reads it.
    EXPECT_EQ(readBytes(ini), head + "Name=" + std::string(kSjisShiryo) + "\r\n");
    EXPECT_EQ(systemRead(ini, L"Quillmark", L"Name"), kShiryo);

    // A character Shift-JIS does not have: the file becomes UTF-8 and loses nothing.
    const std::u16string accented = u"Caf\u00e9 \u8cc7\u6599";
    ProfileFile(ini).writeString(u"Quillmark", u"Name", accented);
    // The whole file is converted, not just the new value: the three kana in FldrStr grow from 6
    // bytes in Shift-JIS to 9 in UTF-8, and the 3-byte mark goes in front.
    EXPECT_EQ(readBytes(ini), "\xEF\xBB\xBF[Quillmark]\r\nFldrStr=C:\\\xE3\x83\x87\xE3\x83\xBC"
                              "\xE3\x82\xBF\r\nName=Caf\xC3\xA9 \xE8\xB3\x87\xE6\x96\x99\r\n");
    // The reader has to go by the mark now, since these bytes taken as code page 932 would give
    // other characters.
    EXPECT_EQ(ProfileFile(ini).readString(u"Quillmark", u"FldrStr"), kData);
    EXPECT_EQ(ProfileFile(ini).readString(u"Quillmark", u"Name"), accented);
}

TEST(ProfileWin, ValuesTheReadRulesWouldAlterReadBackThroughTheSystem)
{
    TempDir dir;
    const fs::path ini = dir / "Quillmark.ini";
    // Reading trims outer blanks and takes off one pair of matching quotes, so such values need
    // protection when written. The empty value must come back as present and empty, not as
    // missing.
    for (const std::u16string value : {u"  lead", u"trail\t", u"\"quoted\"", u"'single'", u"\"",
                                       u"a=b", u""}) {
        // No file exists before the first round, so that write has to create it; each later round
        // replaces the value of the same key.
        ProfileFile(ini).writeString(u"Quillmark", u"Value", value);
        EXPECT_EQ(ProfileFile(ini).readString(u"Quillmark", u"Value"), value);
        EXPECT_EQ(systemRead(ini, L"Quillmark", L"Value"), value);
    }
}

TEST(ProfileWin, RefusedWritesLeaveTheFileAsItWas)
{
    TempDir dir;
    const fs::path ini = dir / "Quillmark.ini";
    const std::string old = "[Quillmark]\r\nFldrStr=C:\\old\r\n";
    writeBytes(ini, old);
    // Gives the cause of a refused write, or 0 when the write went through, so an unexpected
    // success fails the comparison. An exception of another type is not caught and fails the test.
    const auto causeOf = [&](std::u16string_view value) {
        try {
            ProfileFile(ini).writeString(u"Quillmark", u"FldrStr", value);
        } catch (const FileError &e) {
            EXPECT_EQ(e.file(), ini);
            return e.cause();
        }
        return 0;
    };
    // A line break would end the value early: this one would be stored as FldrStr=two followed by
    // a stray line "lines". A break at the very end is refused as well, though nothing follows it.
    EXPECT_EQ(causeOf(u"two\r\nlines"), kUnstorableText);
    EXPECT_EQ(causeOf(u"line\n"), kUnstorableText);
    EXPECT_EQ(readBytes(ini), old);

    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_READONLY);
    // This value could be stored, so the refusal comes from the file's attribute and not from the
    // text.
    EXPECT_EQ(causeOf(u"C:\\new"), ERROR_ACCESS_DENIED);
    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(readBytes(ini), old);
}
