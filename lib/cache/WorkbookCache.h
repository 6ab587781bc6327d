// Quillmark — the private folder that the workbooks handed to another program are written to: new
// files under unique names, a record of what each looked like when written, and the clean-up of
// old ones that never removes a file the user saved.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>

namespace qm::platform {

// One use of the folder: opening it removes the files it wrote more than a day before `now` that
// nobody has changed since.
class WorkbookCache {
public:
    // `wanted` as privateWorkbookFolder takes it. Throws FileError naming the folder.
    WorkbookCache(const std::filesystem::path &wanted, std::time_t now);
    ~WorkbookCache();
    WorkbookCache(const WorkbookCache &) = delete;
    WorkbookCache &operator=(const WorkbookCache &) = delete;

    const std::filesystem::path &folder() const { return m_folder; }
    // A new empty file of this user alone, under a name no other file has. Throws FileError.
    std::filesystem::path newFile();
    // Records the file as written now, so that anything saved into it later keeps it.
    void recordWritten(const std::filesystem::path &file);

private:
    class Record;
    std::filesystem::path m_folder;
    std::unique_ptr<Record> m_record;
};

// Six random letters and digits: the unique part of the names of new files and folders.
std::string uniqueNamePart();

// The operating system's part, in workbookcache_posix.cpp and workbookcache_win.cpp.

// What a file looked like just after it was written. Any save over it since, in place (size,
// times) or by replacing it (file id), changes one of these.
struct FileStamp {
    unsigned long long id = 0, size = 0;
    long long modified = 0, modifiedNs = 0;  // seconds since 1970 and the rest
    long long changed = 0, changedNs = 0;    // the last change of content or attributes
    bool operator==(const FileStamp &) const = default;
};

// The stamp of a regular file of this user, the path not followed when it is a link; nullopt
// for anything else, or when it cannot be read.
std::optional<FileStamp> ownFileStamp(const std::filesystem::path &file);

// The folder the workbooks go to: the wanted one, made when missing, when it is the user's own
// private folder; else a fresh private folder beside it. Throws FileError (CreateFolder) naming
// the folder.
std::filesystem::path privateWorkbookFolder(const std::filesystem::path &wanted);

// Creates the file, empty and for this user alone, unless something of that name exists: false
// then. Throws FileError (Write) naming the file on any other failure.
bool createNewFile(const std::filesystem::path &file);
// The system's error number for a name that is taken.
extern const int kFileExists;

}  // namespace qm::platform
