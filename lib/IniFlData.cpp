// Quillmark — the search settings and their file beside the executable.
#include "IniFlData.h"
#include "PathText.h"

#include "NumberText.h"
#include "platform/ProfileFile.h"
#include "platform/UserDirs.h"


#include <filesystem>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace qm {

const QString IniBaseName = u"Quillmark"_s;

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

std::filesystem::path besideExecutable()
{
    std::filesystem::path dir = iniDirectoryOverride();
    if (dir.empty())
        dir = platform::executableDir();
    return dir / iniFileName();
}

// A program folder the user may not write (an installed program) keeps its file untouched:
// saves go to the user's own copy, as Windows redirects writes to a protected program folder.
struct IniFiles {
    std::filesystem::path read;
    std::filesystem::path write;
    bool perUser = false;
};

IniFiles iniFiles()
{
    const std::filesystem::path beside = besideExecutable();
    if (platform::userMayWriteFolder(beside.parent_path()))
        return {beside, beside, false};
    const std::filesystem::path own = platform::userConfigDir() / iniFileName();
    std::error_code ec;
    const bool ownExists = std::filesystem::symlink_status(own, ec).type() !=
                           std::filesystem::file_type::not_found;
    return {ownExists ? own : beside, own, true};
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

void writeText(platform::ProfileFile &ini, const char16_t *key, const QString &value)
{
    ini.writeString(IniBaseName.toStdU16String(), key, value.toStdU16String());
}

}  // namespace

QString iniFilePath()
{
    return pathText(iniFiles().write);
}

void setIniDirectory(const QString &dir)
{
    iniDirectoryOverride() = filePath(dir);
}

void ReadIniFlData(TIniFlData &data)
{
    platform::ProfileFile ini(iniFiles().read);
    data.FldrStr = readText(ini, u"FldrStr", u"*"_s);
    data.ExtdStr = readText(ini, u"Extend", u"*.*"_s);
    data.TmStamp = readBool(ini, u"TmStamp");
    data.FldrNam = readBool(ini, u"FldrNam");
}

void WriteIniFlData(TIniFlData data)
{
    const IniFiles files = iniFiles();
    platform::ProfileFile ini(files.write, files.perUser);
    writeText(ini, u"FldrStr", data.FldrStr);
    writeText(ini, u"Extend", data.ExtdStr);
    writeText(ini, u"TmStamp", data.TmStamp ? u"1"_s : u"0"_s);
    writeText(ini, u"FldrNam", data.FldrNam ? u"1"_s : u"0"_s);
}

}  // namespace qm
