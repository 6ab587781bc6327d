// Quillmark — quillmark-export: the report's file: where it goes, the file held for it while the
// search runs, the command's own files kept out of the report, and the stop during the write.
#pragma once

#include "Options.h"

#include "os/AtomicFile.h"
#include "os/BufferedFile.h"
#include "os/DirWalker.h"

#include <QString>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm::cli {

// Where the report goes and in which form.
struct Output {
    Format format = Format::Xlsx;
    std::filesystem::path target;  // "-" for standard output
    bool toStdout = false;
};

// The output the options ask for; without -o, the folder's name in the current folder.
Output chooseOutput(const Options &o, const std::string &root);

// The file that becomes the report, made before the search so that a target that cannot be
// written fails before it, not after an hour of it: beside the target (gone again unless the run
// ends well), in the temporary folder for a workbook to standard output, none for a stream (CSV,
// JSON Lines).
struct HeldOutput {
    std::optional<platform::AtomicFile> file;
    std::optional<platform::BufferedFile> stdoutFile;  // a CSV or JSON Lines stream

    // Throws what making the file throws.
    void open(const Output &out, bool force);
    // The unplaced file's path; empty for a stream.
    std::filesystem::path path() const;
    // Puts the written report in place: the target, or standard output.
    void place(const Output &out);
};

// An output failure in the user's words: standard output by that name, a read-only last report
// with the way to replace it all the same.
QString outputFailureText(const std::exception &e, const Output &out);

// The command's own files, left out of the report when the output lies inside the tree: the
// target's name (the last report) and the private folder of the write, in the target's folder.
struct OwnFiles {
    platform::FolderId folder;
    std::vector<std::string> names;
};

// The folder id of the target's folder and the names there that are the command's own.
std::shared_ptr<const OwnFiles> ownFilesOf(const Output &out, const platform::AtomicFile *file);

// A walker that drops the command's own files from their folder's listing.
class OwnFilesHidden : public platform::DirWalker {
public:
    OwnFilesHidden(std::unique_ptr<platform::DirWalker> inner, std::shared_ptr<const OwnFiles> own)
        : m_inner(std::move(inner)), m_own(std::move(own))
    {
    }

    bool readFolder(const std::string &path, bool withStats, platform::DirListing &out) override;
    bool statEntry(const std::string &path, const platform::DirListing &listing, platform::DirEntry &entry) override
    {
        return m_inner->statEntry(path, listing, entry);
    }
    const void *sourceKey() const override { return m_inner->sourceKey(); }
    std::string realPath(const std::string &path) override { return m_inner->realPath(path); }
    void holdParentsBetweenReads() override { m_inner->holdParentsBetweenReads(); }

private:
    std::unique_ptr<platform::DirWalker> m_inner;
    std::shared_ptr<const OwnFiles> m_own;
    bool m_giveUpPassed = false;
};

// Ends the process promptly when a stop is asked for while the workbook is being written, which
// libxlsxwriter cannot be asked to break off: the unwritten file goes with the process, the last
// report stays. Held off while the file is being put in place.
class StopWatch {
public:
    StopWatch();
    ~StopWatch();
    // Runs `place` (the commit) where no stop cuts in.
    template <class Place>
    void placing(Place place)
    {
        {
            std::lock_guard lock(m_lock);
            m_placing = true;
        }
        place();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_placing = false;
    std::thread m_thread;
};

}  // namespace qm::cli
