// Quillmark — the spreadsheet program on POSIX: .xlsx files in the cache folder, opened by LibreOffice
// ("soffice -n") or the desktop's default ("xdg-open"), started detached without a shell.
#include "platform/SpreadsheetApp.h"

#include "platform/FileError.h"
#include "platform/UserDirs.h"
#include "platform/XlsxBook.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace qm::platform {

namespace {

constexpr const char *kFilePrefix = "Quillmark-";
constexpr const char *kFileSuffix = ".xlsx";
constexpr std::time_t kKeepSeconds = 24 * 60 * 60;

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

bool isOurFile(const std::string &name)
{
    return name.size() > std::strlen(kFilePrefix) + std::strlen(kFileSuffix) && name.starts_with(kFilePrefix)
           && name.ends_with(kFileSuffix);
}

// Earlier exports' files stay until the spreadsheet program surely has read them; a day is plenty.
void removeOldFiles(const std::filesystem::path &folder)
{
    std::error_code ec;
    const std::time_t limit = std::time(nullptr) - kKeepSeconds;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto &path = it->path();
        struct stat st;
        if (isOurFile(path.filename().string()) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_mtime < limit)
            ::unlink(path.c_str());
    }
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

// Holds the workbook of one Workbooks.Add; writes through objects kept after Disconnect are refused.
struct BookState {
    XlsxBook book;
    bool closed = false;

    XlsxBook &open()
    {
        if (closed)
            throw ExcelError("the workbook has been handed over");
        return book;
    }
};

class Font final : public ExcelFont {
public:
    Font(std::shared_ptr<BookState> state, CellRect rect) : m_state(std::move(state)), m_rect(rect) {}
    void setName(std::u16string_view name) override { m_state->open().setFontName(m_rect, name); }

private:
    std::shared_ptr<BookState> m_state;
    CellRect m_rect;
};

class Range final : public ExcelRange {
public:
    Range(std::shared_ptr<BookState> state, CellRect rect) : m_state(std::move(state)), m_rect(rect) {}
    std::shared_ptr<ExcelFont> Font() override { return std::make_shared<platform::Font>(m_state, m_rect); }
    void setColumnWidth(std::int32_t width) override { m_state->open().setColumnWidth(m_rect, width); }
    void setValue(const TextArray &values) override { m_state->open().setValue(m_rect, values); }
    void setValue(const Int32Array &values) override { m_state->open().setValue(m_rect, values); }
    void setValue(const CurrencyArray &values) override { m_state->open().setValue(m_rect, values); }

private:
    std::shared_ptr<BookState> m_state;
    CellRect m_rect;
};

class Worksheet final : public ExcelWorksheet {
public:
    explicit Worksheet(std::shared_ptr<BookState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ExcelRange> Range(std::u16string_view first, std::u16string_view last) override
    {
        return std::make_shared<platform::Range>(m_state, rangeBetween(first, last));
    }

private:
    std::shared_ptr<BookState> m_state;
};

class Workbook final : public ExcelWorkbook {
public:
    explicit Workbook(std::shared_ptr<BookState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ExcelWorksheet> ActiveSheet() override { return std::make_shared<Worksheet>(m_state); }

private:
    std::shared_ptr<BookState> m_state;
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

    std::shared_ptr<ExcelWorkbook> ActiveWorkbook() override
    {
        if (m_books.empty() || m_disconnected)
            throw ExcelError("there is no active workbook");
        return std::make_shared<Workbook>(m_books.back());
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

        std::filesystem::path folder = m_options.folder.empty() ? userCacheDir() : m_options.folder;
        folder = std::filesystem::absolute(folder);
        makeFolder(folder);
        removeOldFiles(folder);
        for (const auto &state : m_books) {
            const std::filesystem::path file = createUniqueFile(folder);
            try {
                state->book.save(file);
            } catch (...) {
                ::unlink(file.c_str());
                throw;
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
        m_books.push_back(std::make_shared<BookState>());
        return std::make_shared<Workbook>(m_books.back());
    }

    SpreadsheetOptions m_options;
    std::filesystem::path m_program;
    std::vector<std::shared_ptr<BookState>> m_books;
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
