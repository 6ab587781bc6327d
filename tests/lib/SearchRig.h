// Quillmark tests — a folder search set up as the main window sets it up, and temp trees on disk.
#pragma once

#include "search/SearchEngine.h"
#include "os/DirWalker.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

namespace fs = std::filesystem;

// A temp folder for a test tree. It goes with everything below it, also trees deeper than one
// path can name and folders a test made unreadable.
struct TempTree {
    explicit TempTree(const char *prefix = "qm_search")
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempTree()
    {
        std::error_code ec;
        for (const fs::path &p : locked)
            fs::permissions(p, fs::perms::owner_all, ec);
        const std::string command = "rm -rf -- '" + root.string() + "'";
        if (std::system(command.c_str()) != 0)
            fs::remove_all(root, ec);
    }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    void dir(const std::string &rel) const { fs::create_directories(root / rel); }
    void write(const std::string &rel, const std::string &text) const
    {
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    // An empty file, by a name std::ofstream may not take (newlines, 255 bytes).
    void file(const std::string &rel) const
    {
        const int fd = ::open((root / rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + (root / rel).string());
        ::close(fd);
    }
    void link(const std::string &target, const std::string &rel) const { fs::create_symlink(target, root / rel); }
    void lock(const std::string &rel)
    {
        fs::permissions(root / rel, fs::perms::none);
        locked.push_back(root / rel);
    }
    // Every entry below the root gets time t (links themselves, not their targets).
    void setAllTimes(std::int64_t t) const
    {
        for (const auto &e : fs::recursive_directory_iterator(root))
            setTimeOf(e.path(), t);
    }
    void setTime(const std::string &rel, std::int64_t t) const { setTimeOf(root / rel, t); }
    QString rootText() const { return QFile::decodeName(QByteArray::fromStdString(root.string())); }

    fs::path root;
    std::vector<fs::path> locked;

private:
    static void setTimeOf(const fs::path &path, std::int64_t t)
    {
        const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
};

// The main window's search state around one engine, with the grid laid out as the window lays
// it out at start-up. Searches this machine's folders unless given another walker, or reads ahead
// with walkers from a factory.
struct SearchRig {
    explicit SearchRig(bool stamps = true, platform::DirWalker *with = nullptr,
                       const QString &marker = QStringLiteral("■"))
        : owned(with ? nullptr : platform::makeSystemDirWalker()), walker(with ? *with : *owned),
          ownedEngine(std::make_unique<SearchEngine>(state(), walker, hooks())), engine(*ownedEngine)
    {
        layOut(stamps, marker);
    }
    SearchRig(bool stamps, FolderReadAhead::WalkerFactory readAhead, FolderReadAhead::Limits limits = {},
              const QString &marker = QStringLiteral("■"))
        : owned(platform::makeSystemDirWalker()), walker(*owned),
          ownedEngine(std::make_unique<SearchEngine>(state(), std::move(readAhead), hooks(), limits)),
          engine(*ownedEngine)
    {
        layOut(stamps, marker);
    }
    SearchRig(const SearchRig &) = delete;
    SearchRig &operator=(const SearchRig &) = delete;

    void layOut(bool stamps, const QString &marker)
    {
        settings.FldrStr = marker;
        settings.TmStamp = stamps;
        settings.FldrNam = true;
        grid.setColCount(stamps ? 5 : 3);
        grid.setRowCount(2);
        grid.setCell(0, 0, QStringLiteral(" No."));
        for (int c = 1; c < grid.ColCount(); ++c) {
            grid.setCell(c, 0, QStringLiteral("Tree ") + QString::number(c));
            grid.setColWidth(c, charWidth * 16 + 4);
        }
    }

    void run(const QString &root, const QList<ExtListItem> &items = {{QStringLiteral("*.*"), true}})
    {
        engine.beginSearch(items);
        extFilter = engine.extFilter();
        engine.search(root);
        engine.endSearch();
        takeCounts();
    }

    // Data rows as "cell|cell|...", from column fromCol on; with dropTrailing, the empty cells
    // at a row's end are left out.
    QStringList rows(int fromCol = 0, bool dropTrailing = false) const
    {
        QStringList out;
        for (int r = 1; r < grid.RowCount(); ++r) {
            QStringList cells;
            for (int c = fromCol; c < grid.ColCount(); ++c)
                cells << grid.Cells(c, r);
            while (dropTrailing && !cells.isEmpty() && cells.back().isEmpty())
                cells.removeLast();
            out << cells.join(u'|');
        }
        return out;
    }
    int rowCount() const { return grid.RowCount() - 1; }

    std::unique_ptr<platform::DirWalker> owned;
    platform::DirWalker &walker;
    TStringGrid grid{5, 2, 64};
    TIniFlData settings;
    QString extFilter;
    std::int32_t charWidth = 8;
    bool stop = false;
    std::int32_t files = 0;
    std::int32_t folders = 0;
    int pumps = 0;
    int waits = 0;
    std::function<void()> onPump;                // runs in the message pump after a folder row
    std::function<void()> onWait;                // runs in the pump while a folder is being read
    std::vector<std::pair<int, int>> passes;     // the counters at the end of every pass
    std::unique_ptr<SearchEngine> ownedEngine;
    SearchEngine &engine;

private:
    SearchState state() { return {grid, settings, charWidth, [this] { return stop; }}; }
    // The counters as the window shows them: current in every hook.
    void takeCounts()
    {
        files = engine.fileCount();
        folders = engine.folderCount();
    }
    SearchHooks hooks()
    {
        return {[this] {
                    takeCounts();
                    ++pumps;
                    if (onPump)
                        onPump();
                },
                [this](std::int32_t f, std::int32_t d) {
                    files = f;
                    folders = d;
                    passes.emplace_back(f, d);
                },
                [this] {
                    takeCounts();
                    ++waits;
                    if (onWait)
                        onWait();
                }};
    }
};

// A time stamp as the search writes it.
inline QString stamp(std::int64_t t)
{
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy.MM.dd hh") + localeTimeSeparator()
                                                     + QStringLiteral("mm"));
}

}  // namespace qm::test
