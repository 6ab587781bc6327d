// Quillmark — the private folder of the workbooks handed to another program: files under unique
// names, recorded so that the clean-up of old ones never removes a file the user saved.
#include "cache/WorkbookCache.h"

#include "os/WholeFile.h"
#include "os/FileError.h"

#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <sstream>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace qm::platform {

namespace {

constexpr const char *kFilePrefix = "Quillmark-";
constexpr const char *kFileSuffix = ".xlsx";
constexpr std::size_t kUniqueChars = 6;
constexpr std::time_t kKeepSeconds = 24 * 60 * 60;
// The record of the files written here and what each looked like then.
constexpr const char *kRecordName = ".Quillmark-written";
// Smaller than any workbook: a zip archive (.xlsx) takes at least its 22-byte end record, and an
// OLE2 compound file (an encrypted workbook) 512 bytes or more.
constexpr unsigned long long kSmallestWorkbook = 22;
// Tries at a unique name before giving up: only a folder full of our names takes more than one.
constexpr int kNameTries = 100;

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Exactly the names createUniqueFile gives: the prefix, six letters or digits, the suffix.
bool isOurName(std::string_view name)
{
    const std::size_t prefix = std::strlen(kFilePrefix);
    if (name.size() != prefix + kUniqueChars + std::strlen(kFileSuffix) || !name.starts_with(kFilePrefix)
        || !name.ends_with(kFileSuffix))
        return false;
    for (const char c : name.substr(prefix, kUniqueChars))
        if (!isLetterOrDigit(c))
            return false;
    return true;
}

// The file name as plain ASCII; empty when it holds anything else (and so is none of ours).
std::string asciiName(const std::filesystem::path &file)
{
    const std::filesystem::path filename = file.filename();
    std::string name;
    for (const auto c : filename.native()) {
        const auto code = static_cast<std::make_unsigned_t<std::remove_cv_t<decltype(c)>>>(c);
        if (code == 0 || code > 0x7F)
            return {};
        name += char(code);
    }
    return name;
}

// The record of the workbooks written into one folder, one line each: the name and its stamp.
// A line that does not read is left out, which only ever keeps a file.
class WrittenFiles {
public:
    explicit WrittenFiles(std::filesystem::path folder) : m_file(std::move(folder) / kRecordName)
    {
        std::string bytes;
        if (readFileBytes(m_file, bytes) != ReadStatus::Ok)
            return;
        std::istringstream lines(bytes);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            std::string name;
            FileStamp st;
            if (in >> name >> st.id >> st.size >> st.modified >> st.modifiedNs >> st.changed >> st.changedNs
                && isOurName(name))
                m_files[name] = st;
        }
    }

    const FileStamp *find(const std::string &name) const
    {
        const auto it = m_files.find(name);
        return it == m_files.end() ? nullptr : &it->second;
    }
    void set(const std::string &name, const FileStamp &stamp) { m_files[name] = stamp; }
    // Drops the files that are gone (removed by the user, say); true when there were any.
    bool forgetMissing(const std::filesystem::path &folder)
    {
        const auto before = m_files.size();
        std::erase_if(m_files, [&](const auto &entry) {
            std::error_code ec;
            return std::filesystem::symlink_status(folder / entry.first, ec).type()
                   == std::filesystem::file_type::not_found;
        });
        return m_files.size() != before;
    }

    // Best effort: a file left out of the record is only ever kept.
    void save() const
    {
        std::ostringstream out;
        for (const auto &[name, st] : m_files)
            out << name << ' ' << st.id << ' ' << st.size << ' ' << st.modified << ' ' << st.modifiedNs << ' '
                << st.changed << ' ' << st.changedNs << '\n';
        try {
            replaceFileAtomically(m_file, out.str(), 0600);
        } catch (const FileError &) {
        }
    }

private:
    std::filesystem::path m_file;
    std::map<std::string, FileStamp> m_files;
};

// Earlier exports' files stay until the spreadsheet program surely has read them; a day is plenty.
// The desktop's program may have opened a file in place and the user saved work into it, so only
// a file this program wrote and nobody changed since goes, as the record shows it: a regular file
// (not a link) of this user with exactly our name. Of files the record does not know, only those
// too small to hold any workbook go (an earlier version's write cut short).
void removeOldFiles(const std::filesystem::path &folder, WrittenFiles &record, std::time_t now)
{
    std::error_code ec;
    const std::time_t limit = now - kKeepSeconds;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto &path = it->path();
        const std::string name = asciiName(path);
        if (!isOurName(name))
            continue;
        const std::optional<FileStamp> st = ownFileStamp(path);
        if (!st || st->modified >= limit)
            continue;
        const FileStamp *written = record.find(name);
        const bool ours = written ? *written == *st : st->size < kSmallestWorkbook;
        if (ours) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    if (record.forgetMissing(folder))
        record.save();
}

std::filesystem::path createUniqueFile(const std::filesystem::path &folder)
{
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::filesystem::path file = folder / (kFilePrefix + uniqueNamePart() + kFileSuffix);
        if (createNewFile(file))
            return file;
    }
    throw FileError(FileOp::Write, folder / (std::string(kFilePrefix) + "XXXXXX" + kFileSuffix), kFileExists);
}

}  // namespace

class WorkbookCache::Record : public WrittenFiles {
public:
    using WrittenFiles::WrittenFiles;
};

WorkbookCache::WorkbookCache(const std::filesystem::path &wanted, std::time_t now)
    : m_folder(privateWorkbookFolder(wanted)), m_record(std::make_unique<Record>(m_folder))
{
    removeOldFiles(m_folder, *m_record, now);
}

WorkbookCache::~WorkbookCache() = default;

std::filesystem::path WorkbookCache::newFile()
{
    return createUniqueFile(m_folder);
}

void WorkbookCache::recordWritten(const std::filesystem::path &file)
{
    if (const std::optional<FileStamp> st = ownFileStamp(file)) {
        m_record->set(asciiName(file), *st);
        m_record->save();
    }
}

std::string uniqueNamePart()
{
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string part;
    for (std::size_t i = 0; i < kUniqueChars; ++i)
        part += kChars[pick(random)];
    return part;
}

}  // namespace qm::platform
