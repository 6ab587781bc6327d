// Quillmark — quillmark-export: the report's file.
#include "Output.h"

#include "ExportCommand.h"

#include "os/FileError.h"
#include "os/PathRules.h"
#include "text/ErrorText.h"
#include "text/PathText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm::cli {

namespace {

// How soon the stop watch sees a stop: well within the moment a user waits after Ctrl-C.
constexpr auto kStopLook = std::chrono::milliseconds(20);

// The system's temporary folder, for a workbook that goes to standard output.
fs::path temporaryFolder()
{
    // The error_code overload does not throw; when the system names no usable temporary folder,
    // the current one serves.
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path(".") : folder;
}

}  // namespace

Output chooseOutput(const Options &o, const std::string &root)
{
    Output out;
    if (o.output && *o.output == "-") {
        out.toStdout = true;
        out.target = "-";
        out.format = o.format.value_or(Format::Xlsx);
    } else if (o.output) {
        out.target = bytesPath(*o.output);
        const std::string ext = pathString(out.target.extension());
        out.format = o.format.value_or(ext == ".csv" || ext == ".CSV"         ? Format::Csv
                                       : ext == ".jsonl" || ext == ".JSONL" ? Format::Jsonl
                                                                            : Format::Xlsx);
    } else {
        out.format = o.format.value_or(Format::Xlsx);
        // A root has no file name to borrow, so a fixed one is used.
        out.target = platform::isRoot(bytesPath(root)) ? fs::path("Quillmark") : bytesPath(root).filename();
        // Appended rather than set with replace_extension, which would cut a folder name at its
        // last dot: "v1.2" becomes "v1.2.xlsx", not "v1.xlsx".
        out.target += out.format == Format::Csv ? ".csv" : out.format == Format::Jsonl ? ".jsonl" : ".xlsx";
    }
    return out;
}

void HeldOutput::open(const Output &out, bool force)
{
    // Rows of CSV and JSON Lines can stream out as they come, so there is no file to hold. A
    // workbook bound for standard output is built in a temporary file, which place copies out.
    if (out.toStdout && out.format != Format::Xlsx)
        stdoutFile.emplace(platform::BufferedFile::standardOutput());
    else if (out.toStdout)
        file.emplace(platform::AtomicFile::Unplaced{}, temporaryFolder());
    else
        file.emplace(out.target, force);
}

fs::path HeldOutput::path() const
{
    return file ? file->path() : fs::path();
}

// Does nothing for streamed rows, where file is empty.
void HeldOutput::place(const Output &out)
{
    if (file && out.toStdout)
        file->copyToStandardOutput();
    else if (file)
        file->commit();
}

QString outputFailureText(const std::exception &e, const Output &out)
{
    const auto *fileError = dynamic_cast<const platform::FileError *>(&e);
    if (fileError && fileError->file() == "-")
        return u"標準出力に書き込めません。\n原因："_s + japaneseCause(fileError->cause());
    QString text = japaneseErrorText(e);
    std::error_code ec;
    // The hint is added only when --force could matter: access was denied and an existing regular
    // file lacks its owner's write permission. The queries take an error_code so that a failure
    // here cannot throw while another error is being told.
    if (fileError && fileError->cause() == EACCES && !out.toStdout && fs::is_regular_file(out.target, ec)
        && (fs::status(out.target, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
        text += u"\n前回のファイルは読み込み専用です。置き換えるには --force を付けてください。"_s;
    return text;
}

std::shared_ptr<const OwnFiles> ownFilesOf(const Output &out, const platform::AtomicFile *file)
{
    auto own = std::make_shared<OwnFiles>();
    if (out.toStdout || !file)
        return own;
    // A bare "report.csv" has an empty parent path, which stands for the current folder.
    const fs::path folder = out.target.parent_path().empty() ? fs::path(".") : out.target.parent_path();
    own->folder = platform::folderIdOf(pathString(folder));
    own->names.push_back(pathString(out.target.filename()));
    if (!file->privateFolder().empty())
        own->names.push_back(pathString(file->privateFolder().filename()));
    return own;
}

bool OwnFilesHidden::readFolder(const std::string &path, bool withStats, platform::DirListing &out)
{
    // Passed on once, before the first read, so the inner reader works with the same give-up
    // setting as this one.
    if (!m_giveUpPassed) {
        m_inner->setGiveUp(giveUp());
        m_giveUpPassed = true;
    }
    const bool ok = m_inner->readFolder(path, withStats, out);
    // The folder is recognised by its id, not its path, so it matches by whatever path the search
    // arrives. A default id tells nothing about the folder and hides no entries.
    if (out.id == m_own->folder && !(out.id == platform::FolderId{})) {
        std::erase_if(out.entries, [&](const platform::DirEntry &e) {
            return std::find(m_own->names.begin(), m_own->names.end(), out.name(e)) != m_own->names.end();
        });
    }
    return ok;
}

// The thread starts while members are being initialised and uses the lock, the condition variable
// and the flags at once, so these must be declared before m_thread.
StopWatch::StopWatch()
    : m_thread([this] {
          std::unique_lock lock(m_lock);
          while (!m_done) {
              // _Exit ends the process without running destructors. The check is made with m_lock
              // held, as is the read of m_placing, which keeps the exit back. The signal handler
              // only stores a number and wakes nobody, hence the repeated short waits.
              if (g_signal != 0 && !m_placing)
                  std::_Exit(stoppedExit());
              m_wake.wait_for(lock, kStopLook);
          }
      })
{
}

StopWatch::~StopWatch()
{
    {
        // m_done is set under the lock and the lock released before join; holding it there would
        // leave the thread unable to wake and finish.
        std::lock_guard lock(m_lock);
        m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

}  // namespace qm::cli
