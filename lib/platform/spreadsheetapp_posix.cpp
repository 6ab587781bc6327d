// Quillmark — the spreadsheet program on POSIX: .xlsx files in the cache folder, opened by LibreOffice
// ("soffice -n") or the desktop's default ("xdg-open"), started detached without a shell.
#include "platform/SpreadsheetApp.h"

#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/UserDirs.h"
#include "platform/XlsxBook.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace qm::platform {

namespace {

constexpr const char *kFilePrefix = "Quillmark-";
constexpr const char *kFileSuffix = ".xlsx";
constexpr std::size_t kUniqueChars = 6;  // the XXXXXX that mkstemps fills
constexpr std::time_t kKeepSeconds = 24 * 60 * 60;
// The record of the files written here and what each looked like then.
constexpr const char *kRecordName = ".Quillmark-written";
// Smaller than any workbook: a zip archive (.xlsx) takes at least its 22-byte end record, and an
// OLE2 compound file (an encrypted workbook) 512 bytes or more.
constexpr off_t kSmallestWorkbook = 22;

[[noreturn]] void throwErrno(FileOp op, const std::filesystem::path &path, int error = errno)
{
    throw FileError(op, path, error);
}

void startDetached(const std::filesystem::path &program, const std::vector<std::string> &args);

// Creates every missing folder of the path with mode 0700.
void makeFolder(const std::filesystem::path &folder)
{
    std::filesystem::path partial;
    for (const auto &part : folder) {
        partial /= part;
        struct stat st;
        if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throwErrno(FileOp::CreateFolder, partial);
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throwErrno(FileOp::CreateFolder, folder, ENOTDIR);
}

// A real folder (no link) of this user that nobody else may write to: no other user can swap,
// plant or remove files in it.
bool isPrivateFolder(const std::filesystem::path &folder)
{
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 022) == 0;
}

// The folder the workbooks go to: the wanted one, made when missing, if it is private. Else a
// fresh private folder beside it ("Quillmk-XXXXXX"), or below $XDG_RUNTIME_DIR when the parent is
// not private either: mkdtemp in a folder only this user may write cannot be raced.
std::filesystem::path workbookFolder(const std::filesystem::path &wanted)
{
    // Missing: made. Neither a folder nor a link (a file in its place): fails, naming it.
    struct stat st;
    if (::lstat(wanted.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        makeFolder(wanted);
    if (isPrivateFolder(wanted))
        return wanted;
    std::vector<std::filesystem::path> parents{wanted.parent_path()};
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        parents.emplace_back(runtime);
    for (const auto &parent : parents) {
        if (!isPrivateFolder(parent))
            continue;
        std::string name = (parent / wanted.filename()).string() + "-XXXXXX";
        if (::mkdtemp(name.data()))
            return name;
    }
    throw FileError(FileOp::CreateFolder, wanted, kNotPrivate);
}

// Exactly the names createUniqueFile gives: the prefix, six letters or digits, the suffix.
bool isOurName(std::string_view name)
{
    const std::size_t prefix = std::strlen(kFilePrefix);
    if (name.size() != prefix + kUniqueChars + std::strlen(kFileSuffix) || !name.starts_with(kFilePrefix)
        || !name.ends_with(kFileSuffix))
        return false;
    for (const char c : name.substr(prefix, kUniqueChars))
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

// What a file looked like just after it was written. Any save over it since, in place (size,
// times) or by replacing it (inode), changes one of these; the change time cannot be set back.
struct Stamp {
    unsigned long long inode = 0, size = 0;
    long long modified = 0, modifiedNs = 0, changed = 0, changedNs = 0;
    bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const struct stat &st)
{
    return {st.st_ino, (unsigned long long)st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// The record of the workbooks written into one folder, one line each: the name and its Stamp.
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
            Stamp st;
            if (in >> name >> st.inode >> st.size >> st.modified >> st.modifiedNs >> st.changed >> st.changedNs
                && isOurName(name))
                m_files[name] = st;
        }
    }

    const Stamp *find(const std::string &name) const
    {
        const auto it = m_files.find(name);
        return it == m_files.end() ? nullptr : &it->second;
    }
    void set(const std::string &name, const Stamp &stamp) { m_files[name] = stamp; }
    // Drops the files that are gone (removed by the user, say); true when there were any.
    bool forgetMissing(const std::filesystem::path &folder)
    {
        const auto before = m_files.size();
        std::erase_if(m_files, [&](const auto &entry) {
            struct stat st;
            return ::lstat((folder / entry.first).c_str(), &st) != 0 && errno == ENOENT;
        });
        return m_files.size() != before;
    }

    // Best effort: a file left out of the record is only ever kept.
    void save() const
    {
        std::ostringstream out;
        for (const auto &[name, st] : m_files)
            out << name << ' ' << st.inode << ' ' << st.size << ' ' << st.modified << ' ' << st.modifiedNs
                << ' ' << st.changed << ' ' << st.changedNs << '\n';
        try {
            replaceFileAtomically(m_file, out.str(), 0600);
        } catch (const FileError &) {
        }
    }

private:
    std::filesystem::path m_file;
    std::map<std::string, Stamp> m_files;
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
        const std::string name = path.filename().string();
        if (!isOurName(name))
            continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || st.st_mtime >= limit)
            continue;
        const Stamp *written = record.find(name);
        const bool ours = written ? *written == stampOf(st) : st.st_size < kSmallestWorkbook;
        if (ours)
            ::unlink(path.c_str());
    }
    if (record.forgetMissing(folder))
        record.save();
}

std::filesystem::path createUniqueFile(const std::filesystem::path &folder)
{
    std::string name = (folder / kFilePrefix).string() + "XXXXXX" + kFileSuffix;
    const int fd = ::mkstemps(name.data(), int(std::strlen(kFileSuffix)));
    if (fd < 0)
        throwErrno(FileOp::Write, folder);
    ::fchmod(fd, 0600);
    ::close(fd);
    return name;
}

class Workbook final : public ExcelWorkbook {
public:
    explicit Workbook(std::shared_ptr<XlsxBookState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ExcelWorksheet> ActiveSheet() override { return xlsxWorksheet(m_state); }

private:
    std::shared_ptr<XlsxBookState> m_state;
};

class Application final : public ExcelApplication, public std::enable_shared_from_this<Application> {
public:
    Application(SpreadsheetOptions options, std::filesystem::path program)
        : m_options(std::move(options)), m_program(std::move(program))
    {
    }

    void setVisible(bool) override {}

    std::shared_ptr<ExcelWorkbooks> Workbooks() override
    {
        struct Books final : ExcelWorkbooks {
            std::shared_ptr<Application> app;
            std::shared_ptr<ExcelWorkbook> Add() override { return app->add(); }
        };
        auto books = std::make_shared<Books>();
        books->app = shared_from_this();
        return books;
    }

    void Disconnect() override
    {
        if (m_disconnected)
            return;
        m_disconnected = true;
        for (const auto &state : m_books)
            state->closed = true;
        if (m_books.empty())
            return;

        const std::filesystem::path folder = workbookFolder(
            std::filesystem::absolute(m_options.folder.empty() ? userCacheDir() : m_options.folder));
        WrittenFiles record(folder);
        removeOldFiles(folder, record, m_options.now ? m_options.now : std::time(nullptr));
        for (const auto &state : m_books) {
            const std::filesystem::path file = createUniqueFile(folder);
            try {
                state->book.save(file);
            } catch (...) {
                ::unlink(file.c_str());
                throw;
            }
            // Recorded before the hand-off, so that anything the user saves into it shows.
            struct stat st;
            if (::lstat(file.c_str(), &st) == 0) {
                record.set(file.filename().string(), stampOf(st));
                record.save();
            }
            if (m_options.written)
                m_options.written->push_back(file);
            if (m_options.handOff) {
                if (m_program.filename() == "soffice")
                    startDetached(m_program, {"-n", file.string()});
                else
                    startDetached(m_program, {file.string()});
            }
        }
    }

private:
    std::shared_ptr<ExcelWorkbook> add()
    {
        if (m_disconnected)
            throw ExcelError("the application has been disconnected");
        m_books.push_back(std::make_shared<XlsxBookState>());
        return std::make_shared<Workbook>(m_books.back());
    }

    SpreadsheetOptions m_options;
    std::filesystem::path m_program;
    std::vector<std::shared_ptr<XlsxBookState>> m_books;
    bool m_disconnected = false;
};

// Moves a descriptor above the standard ones, so the child's redirections cannot clobber it.
int aboveStdio(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

std::shared_ptr<ExcelApplication> obtainSpreadsheetApplication(const SpreadsheetOptions &options)
{
    std::filesystem::path program;
    if (options.handOff) {
        program = findProgramOnPath("soffice");
        if (program.empty())
            program = findProgramOnPath("xdg-open");
        if (program.empty())
            throw ExcelError("no spreadsheet program on PATH (soffice, xdg-open)");
    }
    return std::make_shared<Application>(options, std::move(program));
}

std::filesystem::path findProgramOnPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(begin, end - begin);
        begin = end + 1;
        // Relative entries (the current folder) are not searched: the program must not depend on it.
        if (dir.empty() || dir[0] != '/')
            continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

// The descriptors a start needs: the pipe that carries exec's errno back, and /dev/null for stdio.
struct StartPipes {
    int readEnd = -1;
    int writeEnd = -1;
    int devNull = -1;
};

StartPipes openStartPipes(const std::filesystem::path &program)
{
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throwErrno(FileOp::Start, program);
    StartPipes pipes;
    pipes.readEnd = errorPipe[0];
    pipes.writeEnd = aboveStdio(errorPipe[1]);
    pipes.devNull = aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (pipes.writeEnd < 0 || pipes.devNull < 0) {
        const int error = errno;
        ::close(pipes.readEnd);
        if (pipes.writeEnd >= 0)
            ::close(pipes.writeEnd);
        if (pipes.devNull >= 0)
            ::close(pipes.devNull);
        throwErrno(FileOp::Start, program, error);
    }
    return pipes;
}

// In the forked child, async-signal-safe calls only. The middle child exits at once, so the
// program is adopted by init and never left a zombie; the grandchild gets a new session, stdio on
// /dev/null, no other descriptor, default signals, and execs. A failure's errno goes to the pipe.
[[noreturn]] void runDetachedChild(const StartPipes &pipes, char *const argv[])
{
    const int writeEnd = pipes.writeEnd;
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] auto n = ::write(writeEnd, &error, sizeof error);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::setsid();
    ::dup2(pipes.devNull, 0);
    ::dup2(pipes.devNull, 1);
    ::dup2(pipes.devNull, 2);
    ::close_range(3, unsigned(writeEnd) - 1, 0);
    ::close_range(unsigned(writeEnd) + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    ::execv(argv[0], argv);
    const int error = errno;
    [[maybe_unused]] auto n = ::write(writeEnd, &error, sizeof error);
    ::_exit(127);
}

// Reaps the middle child and reads the pipe, which closes on a successful exec and carries errno
// otherwise.
void awaitExec(pid_t child, int readEnd, const std::filesystem::path &program)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(readEnd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(readEnd);
    if (got == ssize_t(sizeof error))
        throwErrno(FileOp::Start, program, error);
}

// Starts the program with these arguments (argv[1]...) in a new session, stdio on /dev/null,
// without a shell and without leaving a child to reap. Throws FileError (FileOp::Start) when it
// cannot be started.
void startDetached(const std::filesystem::path &program, const std::vector<std::string> &args)
{
    // Everything the child needs is prepared here: after fork only async-signal-safe calls are allowed.
    std::vector<std::string> strings;
    strings.push_back(program.string());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const StartPipes pipes = openStartPipes(program);
    const pid_t child = ::fork();
    if (child == 0)
        runDetachedChild(pipes, argv.data());
    const int forkError = errno;
    ::close(pipes.writeEnd);
    ::close(pipes.devNull);
    if (child < 0) {
        ::close(pipes.readEnd);
        throwErrno(FileOp::Start, program, forkError);
    }
    awaitExec(child, pipes.readEnd, program);
}

}  // namespace

}  // namespace qm::platform
