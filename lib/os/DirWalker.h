// Quillmark — directory enumeration for the folder search.
// Plain C++: names and paths are byte strings, the file system's own bytes on POSIX systems; on
// Windows the UTF-8 form of the system's UTF-16 names, which the walker turns back into UTF-16.
#pragma once

#include "os/FileError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// Identity of a folder on this machine; two paths naming the same folder give equal ids.
// All zero means unknown: such a folder is never taken for another.
struct FolderId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FolderId &, const FolderId &) = default;
};

// The identity of the folder at `path` (links followed); all zero when it cannot be told.
FolderId folderIdOf(const std::string &path);

// One entry of a folder. A symbolic link is described by its target; a dangling link is a
// file with the link's own time and size.
struct DirEntry {
    std::uint32_t nameOffset = 0;  // into DirListing::names
    std::uint32_t nameLength = 0;
    bool isDir = false;
    bool isLink = false;           // a symbolic link (on Windows also a junction), dangling or not
    bool hasStat = false;          // mtime and size are filled
    std::int64_t mtime = 0;        // last modification, seconds since the epoch (UTC)
    std::int64_t size = 0;         // bytes
};

// The entries of one folder in the order the system returned them, without "." and "..".
// Names live back to back in one buffer so that a listing reused for the next folder allocates
// nothing once it has grown.
struct DirListing {
    FolderId id;                   // the listed folder itself
    std::string fileSystem;        // type of the file system holding it ("ext4", "proc"); "" unknown
    // 0 when the folder was read through; else why not (readFolder), the entries read before.
    int error = 0;
    std::vector<DirEntry> entries;
    std::string names;

    std::string_view name(const DirEntry &e) const { return {names.data() + e.nameOffset, e.nameLength}; }
    void clear()
    {
        id = {};
        fileSystem.clear();
        error = 0;
        entries.clear();
        names.clear();
    }
    // Appends an entry named `entryName`; returns it for the caller to fill in.
    DirEntry &add(std::string_view entryName)
    {
        DirEntry &e = entries.emplace_back();
        e.nameOffset = static_cast<std::uint32_t>(names.size());
        e.nameLength = static_cast<std::uint32_t>(entryName.size());
        names.append(entryName);
        return e;
    }
};

class DirWalker {
public:
    virtual ~DirWalker() = default;

    // Reads the folder `path` into `out` (cleared first). With `withStats` every entry carries
    // its time and size; without, only entries whose kind took a look at the file (links, file
    // systems that do not report the kind) carry them. Returns false when the folder could not
    // be read through, with out.error saying why: the system's error number (errno; a Windows
    // error code on Windows) when it cannot be opened (missing, not a folder, access denied,
    // entries empty) or the reading failed part way (entries: those read before), kNoAnswer
    // (FileError.h) when giveUp stopped it. Never throws.
    //
    // All names come first, then the looks of their own (see setGiveUp): a reading given up
    // keeps every name, the entries not looked at yet without time and size, and a link or an
    // entry of unknown kind among them as a file.
    virtual bool readFolder(const std::string &path, bool withStats, DirListing &out) = 0;

    // Fills time and size of `entry`, an entry of `listing` read earlier from folder `path`.
    // Returns false, leaving it unfilled, when the entry cannot be examined any more.
    virtual bool statEntry(const std::string &path, const DirListing &listing, DirEntry &entry) = 0;

    // Walkers that give the same key read the same folders: a read of a folder that is still
    // under way is shared with the searches after it (FolderReadAhead), so a folder that never
    // answers holds one thread, not one per search. Every walker of this machine's file systems
    // gives the same key.
    virtual const void *sourceKey() const { return nullptr; }

    // The path of folder `path` with every link on the way resolved, in the form this walker
    // gives it for any folder (so two results compare by their bytes); "" when it cannot be
    // told. Asked for the searched folder and for links to folders only.
    virtual std::string realPath(const std::string & /*path*/) { return {}; }

    // For a walker that reads the folders of one search and is then let go of (a worker of the
    // read-ahead): it may hold a folder's parent open from one read to the next, and so not see
    // a parent renamed or replaced under the same path after that. Not for a walker kept from one
    // search to the next.
    virtual void holdParentsBetweenReads() {}

    // Asked by readFolder between entries that each need a look of their own (time stamps,
    // links), once all names are read (`soFar` holds them): true stops the reading, and
    // readFolder returns false with kNoAnswer. Unset: never asked.
    void setGiveUp(std::function<bool(const DirListing &soFar)> giveUp) { m_giveUp = std::move(giveUp); }

protected:
    const std::function<bool(const DirListing &)> &giveUp() const { return m_giveUp; }

private:
    std::function<bool(const DirListing &)> m_giveUp;
};

// This machine's walker.
std::unique_ptr<DirWalker> makeSystemDirWalker();

}  // namespace qm::platform
