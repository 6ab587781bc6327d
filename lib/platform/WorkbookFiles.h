// Quillmark — workbooks written as .xlsx files for another program to open: the application that
// builds them in memory, the private folder they go to, and the clean-up of old ones.
#pragma once

#include "platform/SpreadsheetApp.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::platform {

// Shows one written workbook file to the user; throws when it cannot.
using WorkbookHandOff = std::function<void(const std::filesystem::path &file)>;

// The application of obtainSpreadsheetApplication without its choice of program: Disconnect()
// writes the files as described there and passes each to `handOff` when options.handOff is set.
std::shared_ptr<ExcelApplication> workbookFileApplication(const SpreadsheetOptions &options,
                                                          WorkbookHandOff handOff);

// Six random letters and digits: the unique part of the names of new files and folders.
std::string uniqueNamePart();

// The operating system's part, in workbookfiles_posix.cpp and workbookfiles_win.cpp.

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
