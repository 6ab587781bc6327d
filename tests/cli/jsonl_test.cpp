// Quillmark tests — quillmark-export --format jsonl: real trees read back line by line as JSON,
// each field held against the file system (sizes and times from stat, link targets, raw names),
// in a zone with summer time; unreadable and given-up folders, standard output, the row limit.
#include "CliRun.h"
#include "LatencyMount.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char *kZone = "Europe/Berlin";  // +01:00 in winter, +02:00 in summer
// 2026-01-15 12:34:56 and 2026-07-15 12:34:56 UTC.
constexpr time_t kWinter = 1768480496, kSummer = 1784118896;

struct Line {
    QJsonObject object;
    std::string raw;   // the line as written, without its LF
    std::string path;  // the path's real bytes: path_bytes decoded, else path
};

// Every line of `text` as a JSON object; a line that is none fails the test.
std::vector<Line> parseLines(const std::string &text)
{
    std::vector<Line> lines;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        Line line;
        line.raw = text.substr(start, end - start);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line.raw), &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && doc.isObject()) << line.raw;
        line.object = doc.object();
        const QJsonValue bytes = line.object.value(u"path_bytes");
        line.path = bytes.isString() ? QByteArray::fromBase64(bytes.toString().toLatin1()).toStdString()
                                     : line.object.value(u"path").toString().toStdString();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The time stamp as the zone's local time with its offset, from the C library's own offset.
std::string localStamp(time_t t)
{
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    const long away = std::labs(tm.tm_gmtoff);
    char offset[32];
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", tm.tm_gmtoff < 0 ? '-' : '+', away / 3600, away % 3600 / 60);
    return std::string(text) + offset;
}

void setTime(const fs::path &path, time_t t)
{
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string field(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1StringView(key)).toString().toStdString();
}

struct Ran {
    int code = -1;
    std::string out, err;
};

class JsonlTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        openToNobody();
        ::setenv("TZ", kZone, 1);
        ::tzset();
    }

    // Starts the program in the zone with summer time, its standard output to `out` (else a
    // file exportRun reads back), its error to a file.
    pid_t startExport(std::vector<std::string> args, bool asNobody, int outFd = -1)
    {
        args.insert(args.begin(), program().string());
        std::vector<std::string> environment = env();
        environment.push_back(std::string("TZ=") + kZone);
        const fs::path outFile = m_dir / "stdout.txt", errFile = m_dir / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = outFd >= 0 ? outFd : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(127);
            if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(127);
            for (const std::string &e : environment)
                ::putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
    int exitCode(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The program's run, its standard output and error read back.
    Ran exportRun(const std::vector<std::string> &args, bool asNobody = false)
    {
        const int code = exitCode(startExport(args, asNobody));
        return {code, readAll(m_dir / "stdout.txt"), readAll(m_dir / "stderr.txt")};
    }

    // The lines of a run that wrote them to a file, keyed by the path's real bytes.
    std::map<std::string, Line> linesByPath(const std::string &text)
    {
        std::map<std::string, Line> byPath;
        for (Line &line : parseLines(text)) {
            const std::string key = line.path;
            EXPECT_TRUE(byPath.emplace(key, std::move(line)).second) << "twice: " << key;
        }
        return byPath;
    }
};

// What one row must hold; the size and the time always come from stat.
struct Expect {
    std::string path;  // real bytes, "/" between names
    const char *kind;
    int depth;
    std::optional<std::string> link = std::nullopt;  // the link's real bytes
    const char *time = nullptr;                      // a fixed expectation besides stat's
};

// A table of trees: every row's path, kind and depth, the size of each file as stat gives it (a
// link: its target's; dangling: its own), the time as the zone's local time with the offset of
// that date, the link target, the real bytes of names that are not UTF-8.
TEST_F(JsonlTest, TreesReadBackFieldByField)
{
    const fs::path outside = m_dir / "outside";
    writeAll(outside / "far.txt", "far away");
    struct Case {
        const char *what;
        std::function<void(const fs::path &root)> make;
        std::vector<Expect> rows;
    };
    const std::vector<Case> cases = {
        {"plain tree, three deep",
         [](const fs::path &r) {
             writeAll(r / "a.txt", "hello");
             writeAll(r / "sub" / "b.bin", std::string(100000, 'b'));
             writeAll(r / "sub" / "deeper" / "c", "");
             fs::create_directories(r / "empty");
         },
         {{"a.txt", "file", 1}, {"sub", "folder", 1}, {"sub/b.bin", "file", 2}, {"sub/deeper", "folder", 2},
          {"sub/deeper/c", "file", 3}, {"empty", "folder", 1}}},
        {"winter and summer",
         [](const fs::path &r) {
             writeAll(r / "winter.txt", "w");
             writeAll(r / "summer" / "in.txt", "s");
             setTime(r / "winter.txt", kWinter);
             setTime(r / "summer" / "in.txt", kSummer);
             setTime(r / "summer", kSummer);
         },
         {{"winter.txt", "file", 1, std::nullopt, "2026-01-15T13:34:56+01:00"},
          {"summer", "folder", 1, std::nullopt, "2026-07-15T14:34:56+02:00"},
          {"summer/in.txt", "file", 2, std::nullopt, "2026-07-15T14:34:56+02:00"}}},
        {"names JSON must escape, Japanese, bytes that are not UTF-8",
         [](const fs::path &r) {
             for (const char *name : {"q\"uote.txt", "back\\slash.txt", "ctl\x01\x1f\x7f.txt", "line\nbreak",
                                      "日本語/ファイル.txt", "bad\xff\xfe.txt", "dir\xc0/in\xe3\x81.txt"})
                 writeAll(r / name, "x");
         },
         {{"q\"uote.txt", "file", 1}, {"back\\slash.txt", "file", 1}, {"ctl\x01\x1f\x7f.txt", "file", 1},
          {"line\nbreak", "file", 1}, {"日本語", "folder", 1}, {"日本語/ファイル.txt", "file", 2},
          {"bad\xff\xfe.txt", "file", 1}, {"dir\xc0", "folder", 1}, {"dir\xc0/in\xe3\x81.txt", "file", 2}}},
        {"links to a file, to a folder, dangling, to a name that is not UTF-8",
         [&outside](const fs::path &r) {
             writeAll(r / "file.txt", "1234567");
             fs::create_directories(r / "inside");
             fs::create_symlink("file.txt", r / "to_file");
             fs::create_symlink(outside, r / "to_far");
             fs::create_symlink("inside", r / "to_inside");
             fs::create_symlink("nowhere", r / "dangling");
             fs::create_symlink("bad\xff", r / "odd");
         },
         {{"file.txt", "file", 1}, {"inside", "folder", 1}, {"to_file", "file", 1, "file.txt"},
          {"to_far", "folder", 1, outside.string()}, {"to_far/far.txt", "file", 2},
          {"to_inside", "folder", 1, "inside"}, {"dangling", "file", 1, "nowhere"}, {"odd", "file", 1, "bad\xff"}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = m_dir / ("tree" + std::to_string(++n));
        fs::create_directories(root);
        c.make(root);
        const fs::path report = out("r" + std::to_string(n) + ".jsonl");
        const Ran r = exportRun({root.string(), "--all", "--quiet", "-o", report.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.out.empty());
        const std::string text = readAll(report);
        EXPECT_EQ(text.find("\\/"), std::string::npos) << "a slash escaped";
        std::map<std::string, Line> lines = linesByPath(text);
        EXPECT_EQ(lines.size(), c.rows.size()) << text;
        for (const Expect &e : c.rows) {
            SCOPED_TRACE(e.path);
            const auto it = lines.find(e.path);
            if (it == lines.end()) {
                ADD_FAILURE() << "no line for it in\n" << text;
                continue;
            }
            const QJsonObject &o = it->second.object;
            const fs::path onDisk = root / e.path;
            // The text: the name itself, or with U+FFFD where bytes are not UTF-8 (and only then
            // its real bytes beside it).
            const QByteArray bytes = QByteArray::fromStdString(e.path);
            EXPECT_EQ(field(o, "path"), QString::fromUtf8(bytes).toStdString());
            EXPECT_EQ(o.contains(u"path_bytes"), QString::fromUtf8(bytes).toUtf8() != bytes);
            EXPECT_EQ(field(o, "kind"), e.kind);
            EXPECT_EQ(o.value(u"depth").toInt(-1), e.depth);
            struct stat st{};
            const bool dangling = ::stat(onDisk.c_str(), &st) != 0;
            if (dangling) {
                ASSERT_EQ(::lstat(onDisk.c_str(), &st), 0);
            }
            if (std::string(e.kind) == "file")
                EXPECT_EQ(o.value(u"size").toInteger(-1), qint64(st.st_size));
            else
                EXPECT_FALSE(o.contains(u"size"));
            EXPECT_EQ(field(o, "time"), localStamp(st.st_mtime));
            if (e.time) {
                EXPECT_EQ(field(o, "time"), e.time);
            }
            if (e.link) {
                const QByteArray target = QByteArray::fromStdString(*e.link);
                const QJsonValue raw = o.value(u"link_bytes");
                EXPECT_EQ(field(o, "link"), QString::fromUtf8(target).toStdString());
                EXPECT_EQ(raw.isString() ? QByteArray::fromBase64(raw.toString().toLatin1()) : QByteArray(),
                          QString::fromUtf8(target).toUtf8() != target ? target : QByteArray());
            } else {
                EXPECT_FALSE(o.contains(u"link") || o.contains(u"link_bytes"));
            }
            EXPECT_FALSE(o.contains(u"error"));
        }
    }
    // Escaped only where JSON needs it: control characters as \u00XX, DEL and Japanese as they are.
    const std::string names = readAll(out("r3.jsonl"));
    for (const char *written : {"q\\\"uote.txt", "back\\\\slash.txt", "ctl\\u0001\\u001f\x7f.txt", "line\\u000abreak",
                                "\"日本語/ファイル.txt\""})
        EXPECT_NE(names.find(written), std::string::npos) << written << " in\n" << names;
}

// Times and sizes follow --no-times alone: the settings file's choice, made for the window's
// grid, does not drop them.
TEST_F(JsonlTest, TimesUnlessNoTimes)
{
    settings("TmStamp=0\n");
    file("a.txt", "abc");
    file("sub/b.txt");
    for (const bool noTimes : {false, true}) {
        SCOPED_TRACE(noTimes ? "--no-times" : "settings without times");
        std::vector<std::string> args = {m_tree.string(), "--all", "--quiet", "-o", out("t.jsonl").string()};
        if (noTimes)
            args.push_back("--no-times");
        const Ran r = exportRun(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::vector<Line> lines = parseLines(readAll(out("t.jsonl")));
        EXPECT_EQ(lines.size(), 3u);
        for (const Line &line : lines) {
            EXPECT_EQ(line.object.contains(u"time"), !noTimes) << line.raw;
            EXPECT_EQ(line.object.contains(u"size"), !noTimes && field(line.object, "kind") == "file") << line.raw;
        }
    }
}

// A folder nobody may read: its row carries the cause standard error gives for it, the others
// none; exit 6, in a file and on standard output alike.
TEST_F(JsonlTest, UnreadableFolderRowCarriesTheCause)
{
    file("a.txt");
    file("open/x.txt");
    file("locked/secret.txt");
    ::chmod((m_tree / "locked").c_str(), 0700);
    for (const bool toStdout : {false, true}) {
        SCOPED_TRACE(toStdout ? "-o -" : "-o FILE");
        const Ran r = exportRun({m_tree.string(), "--all", "--quiet", "--format", "jsonl", "-o",
                                 toStdout ? "-" : out("u.jsonl").string()},
                                true);
        EXPECT_EQ(r.code, 6) << r.err;
        const std::string marker = (m_tree / "locked").string() + "」の中を読めなかったため、一覧に含まれていません: ";
        const std::size_t at = r.err.find(marker);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string cause = r.err.substr(at + marker.size(), r.err.find('\n', at) - at - marker.size());
        std::map<std::string, Line> lines = linesByPath(toStdout ? r.out : readAll(out("u.jsonl")));
        EXPECT_EQ(lines.size(), 4u);
        ASSERT_TRUE(lines.count("locked"));
        EXPECT_EQ(field(lines["locked"].object, "error"), cause);
        EXPECT_FALSE(lines.count("locked/secret.txt"));
        for (const char *other : {"a.txt", "open", "open/x.txt"})
            EXPECT_FALSE(lines[other].object.contains(u"error")) << other;
    }
}

// --timeout: a folder that stops answering while its entries are looked at keeps its row with
// the reason, its names without times; exit 6.
TEST_F(JsonlTest, GivenUpFolderRowCarriesTheReason)
{
    const fs::path source = m_dir / "source";
    writeAll(source / "ok.txt", "x");
    writeAll(source / "sub" / "alive.txt", "x");
    writeAll(source / "sub" / "stuck.txt", "x");
    const fs::path mount = m_dir / "mnt";
    fs::create_directories(mount);
    qmbench::LatencyMount share(source, mount, {"--block=/sub/stuck.txt"});
    const Ran r = exportRun({mount.string(), "--all", "--quiet", "--timeout", "0.5", "-o", out("g.jsonl").string()});
    EXPECT_EQ(r.code, 6) << r.err;
    std::map<std::string, Line> lines = linesByPath(readAll(out("g.jsonl")));
    EXPECT_EQ(field(lines["sub"].object, "error"), "応答がありません（接続できないネットワーク上のフォルダーなど）");
    EXPECT_FALSE(lines["ok.txt"].object.contains(u"error"));
    ASSERT_TRUE(lines.count("sub/stuck.txt"));
    EXPECT_FALSE(lines["sub/stuck.txt"].object.contains(u"time"));
}

// "-o -" streams: the lines of the rows before a folder that keeps the search waiting are out
// (past the output's buffer) long before it would be given up; Ctrl-C then ends the run.
TEST_F(JsonlTest, StandardOutputStreamsWhileTheSearchWaits)
{
    constexpr std::size_t kBufferBytes = 65536;  // the command's output buffer
    // The give-up time, and how long the lines before it may take: far apart.
    constexpr int kTimeoutSeconds = 60;
    constexpr auto kLinesWithin = std::chrono::seconds(kTimeoutSeconds / 2);
    const fs::path source = m_dir / "source";
    const std::string longName(100, 'n');
    for (int i = 0; i < 1000; ++i)
        writeAll(source / (longName + std::to_string(i)), "");
    writeAll(source / "sub" / "stuck.txt", "x");
    const fs::path mount = m_dir / "mnt";
    fs::create_directories(mount);
    qmbench::LatencyMount share(source, mount, {"--block=/sub/stuck.txt"});
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = startExport({mount.string(), "--all", "--quiet", "--timeout", std::to_string(kTimeoutSeconds),
                                   "--format", "jsonl", "-o", "-"},
                                  false, pipe[1]);
    ::close(pipe[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; got.size() < kBufferBytes && (n = ::read(pipe[0], buf, sizeof buf)) > 0;)
        got.append(buf, std::size_t(n));
    EXPECT_GE(got.size(), kBufferBytes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLinesWithin) << "the lines came only at the end";
    ::kill(pid, SIGINT);
    ::close(pipe[0]);
    EXPECT_EQ(exitCode(pid), 130);
    EXPECT_GE(parseLines(got.substr(0, got.rfind('\n') + 1)).size(), kBufferBytes / (longName.size() + 100));
}

// "-o -" streams the same lines a file gets and leaves no file; the format comes from the file's
// extension too; --max-rows cuts both at N lines, the first N, with exit 5 and the notice.
TEST_F(JsonlTest, StreamFileAndRowLimit)
{
    for (int i = 0; i < 5; ++i)
        file("d" + std::to_string(i) + "/f.txt", std::string(std::size_t(i), 'x'));
    const Ran whole = exportRun({m_tree.string(), "--all", "--quiet", "-o", out("w.JSONL").string()});
    EXPECT_EQ(whole.code, 0) << whole.err;
    const std::string all = readAll(out("w.JSONL"));
    EXPECT_EQ(parseLines(all).size(), 10u);
    const Ran streamed = exportRun({m_tree.string(), "--all", "--quiet", "--format", "jsonl", "-o", "-"});
    EXPECT_EQ(streamed.code, 0) << streamed.err;
    EXPECT_EQ(streamed.out, all);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"w.JSONL"});

    const std::string firstThree = all.substr(0, all.find('\n', all.find('\n', all.find('\n') + 1) + 1) + 1);
    for (const bool toStdout : {false, true}) {
        SCOPED_TRACE(toStdout ? "-o -" : "-o FILE");
        const Ran cut = exportRun({m_tree.string(), "--all", "--quiet", "--max-rows", "3", "--format", "jsonl", "-o",
                                   toStdout ? "-" : out("m.txt").string()});
        EXPECT_EQ(cut.code, 5) << cut.err;
        EXPECT_NE(cut.err.find("3 行"), std::string::npos) << cut.err;
        EXPECT_EQ(toStdout ? cut.out : readAll(out("m.txt")), firstThree);
    }
}

}  // namespace
