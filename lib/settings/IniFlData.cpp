// Quillmark — the search settings and their file beside the executable.
#include "settings/IniFlData.h"
#include "text/PathText.h"

#include "text/NumberText.h"
#include "os/FileError.h"
#include "stores/ProfileFile.h"
#include "formats/ProfileText.h"
#include "os/UserDirs.h"


#include <filesystem>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace qm {

const QString IniBaseName = u"Quillmark"_s;
const qsizetype kIniTextMax = qsizetype(platform::kProfileValueMax);

namespace {

// Kept as a native path so that a folder name that is not UTF-8 still works.
std::filesystem::path &iniDirectoryOverride()
{
    static std::filesystem::path dir;
    return dir;
}

std::filesystem::path iniFileName()
{
    return filePath(IniBaseName + u".ini"_s);
}

// The program's folder (or the one tests set); empty when it cannot be found.
std::filesystem::path programFolder()
{
    const std::filesystem::path &dir = iniDirectoryOverride();
    return dir.empty() ? platform::executableDir() : dir;
}

// A program folder the user may not write (an installed program) keeps its file untouched:
// saves go to the user's own copy, as Windows redirects writes to a protected program folder.
// A folder that cannot be found counts as one: saves never land in the current folder.
bool savesBesideProgram(const std::filesystem::path &folder)
{
    return !folder.empty() && platform::userMayWriteFolder(folder);
}

// Where saves go. Throws FileError when that is the user's own file and the user has no home.
std::filesystem::path saveFile(bool &perUser)
{
    const std::filesystem::path folder = programFolder();
    perUser = !savesBesideProgram(folder);
    return (perUser ? platform::userConfigDir() : folder) / iniFileName();
}

// Where reads come from: the file saves go to once it exists, else the program folder's. Empty
// when there is neither (every key then reads as its default). Never throws.
std::filesystem::path readFile()
{
    const std::filesystem::path folder = programFolder();
    if (savesBesideProgram(folder))
        return folder / iniFileName();
    try {
        const std::filesystem::path own = platform::userConfigDir() / iniFileName();
        std::error_code ec;
        if (std::filesystem::symlink_status(own, ec).type() != std::filesystem::file_type::not_found)
            return own;
    } catch (const platform::FileError &) {
        // No home folder, so no file of the user's own.
    }
    return folder.empty() ? std::filesystem::path() : folder / iniFileName();
}

QString readText(platform::ProfileFile &ini, const char16_t *key, const QString &fallback)
{
    const auto value = ini.readString(IniBaseName.toStdU16String(), key);
    return value ? QString::fromStdU16String(*value) : fallback;
}

// An integer: zero is false, any other true; anything else (empty and missing included) true.
bool readBool(platform::ProfileFile &ini, const char16_t *key)
{
    const auto number = parseInt32(readText(ini, key, QString()));
    return number ? *number != 0 : true;
}

}  // namespace

QString iniFilePath()
{
    bool perUser = false;
    return pathText(saveFile(perUser));
}

void setIniDirectory(const QString &dir)
{
    iniDirectoryOverride() = filePath(dir);
}

QString overlongIniKey(const TIniFlData &data)
{
    if (data.FldrStr.size() > kIniTextMax)
        return u"FldrStr"_s;
    if (data.ExtdStr.size() > kIniTextMax)
        return u"Extend"_s;
    return {};
}

void ReadIniFlData(TIniFlData &data)
{
    platform::ProfileFile ini(readFile());
    data.FldrStr = readText(ini, u"FldrStr", u"*"_s);
    data.ExtdStr = readText(ini, u"Extend", u"*.*"_s);
    data.TmStamp = readBool(ini, u"TmStamp");
    data.FldrNam = readBool(ini, u"FldrNam");
}

void WriteIniFlData(TIniFlData data)
{
    bool perUser = false;
    const std::filesystem::path file = saveFile(perUser);
    platform::ProfileFile ini(file, perUser);
    // One replace for all four: a failed save leaves no half-written file, in particular no
    // first per-user file with one key that would hide the whole file beside the program.
    const std::u16string fldrStr = data.FldrStr.toStdU16String();
    const std::u16string extdStr = data.ExtdStr.toStdU16String();
    const platform::ProfileFile::Setting values[] = {
        {u"FldrStr", fldrStr},
        {u"Extend", extdStr},
        {u"TmStamp", data.TmStamp ? u"1" : u"0"},
        {u"FldrNam", data.FldrNam ? u"1" : u"0"},
    };
    ini.writeStrings(IniBaseName.toStdU16String(), values);
}

}  // namespace qm
