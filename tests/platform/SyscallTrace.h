// Quillmark tests — a program's file system calls as strace sees them (-f -y, so descriptors show
// their paths), reduced to what makes a write durable: writes and flushes of a file, renames and
// links. Events are told apart by kind and by the path they touch, not by the exact call, so
// rename/renameat/renameat2, link/linkat (also of /proc/self/fd/N or AT_EMPTY_PATH) and
// fsync/fdatasync count alike.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qm::test {

struct TraceEvent {
    enum Kind { Write, Sync, Rename, Link } kind;
    std::string path;  // Write, Sync: the descriptor's file; Rename, Link: the old name
    std::string to;    // Rename, Link: the new name
    std::string line;  // as strace wrote it
};

struct Trace {
    bool ran = false;          // strace could trace the program
    std::string problem;       // why not
    int status = -1;           // the program's exit code
    std::vector<TraceEvent> events;
    std::string log;           // strace's output
};

namespace trace_detail {

struct Arg {
    std::string text;
    int fd = -1;         // a descriptor shown with its path: 3</a/b>
    std::string fdPath;
    bool isString = false;
    std::string str;     // a quoted string, unescaped
};

inline std::string unescape(const std::string &quoted)
{
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 2 >= quoted.size()) {
            out += quoted[i];
            continue;
        }
        const char c = quoted[++i];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < quoted.size()) {
            out += char(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c >= '0' && c <= '7') {
            std::size_t n = 1;
            while (n < 3 && i + n < quoted.size() - 1 && quoted[i + n] >= '0' && quoted[i + n] <= '7')
                ++n;
            out += char(std::stoi(quoted.substr(i, n), nullptr, 8));
            i += n - 1;
        } else out += c;
    }
    return out;
}

inline Arg parseArg(std::string text)
{
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    Arg arg;
    arg.text = text;
    if (!text.empty() && text.front() == '"') {
        arg.isString = true;
        arg.str = unescape(text.substr(0, text.rfind('"') + 1));
        return arg;
    }
    // 3</a/b>, 3</a/#123>(deleted) for a file without a name, AT_FDCWD</a> for the current folder.
    const std::size_t open = text.find('<');
    const std::size_t close = text.find('>', open);
    if (open == std::string::npos || open == 0 || close == std::string::npos)
        return arg;
    const std::string head = text.substr(0, open);
    if (head == "AT_FDCWD") {
        arg.fdPath = text.substr(open + 1, close - open - 1);
    } else if (head.find_first_not_of("0123456789") == std::string::npos) {
        arg.fd = std::stoi(head);
        arg.fdPath = text.substr(open + 1, close - open - 1);
    }
    return arg;
}

// Splits "a, "b,c", 3</x>" at its top-level commas; the part after the closing parenthesis is
// the result.
inline std::vector<Arg> splitArgs(const std::string &s, std::string &result)
{
    std::vector<Arg> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    bool inPath = false;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < s.size())
                current += s[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (inPath) {
            current += c;
            inPath = c != '>';
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '<' && !current.empty() &&
                 (std::isdigit(static_cast<unsigned char>(current.back())) || current.ends_with("AT_FDCWD")))
            inPath = true;
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
        else if (c == ')') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0) {
            args.push_back(parseArg(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty())
        args.push_back(parseArg(current));
    result = i < s.size() ? s.substr(i + 1) : std::string();
    return args;
}

inline std::string normal(const std::filesystem::path &p)
{
    return p.lexically_normal().string();
}

}  // namespace trace_detail

// strace's lines as events, in the order the calls ended. `cwd` resolves names given relative
// to the current folder.
inline std::vector<TraceEvent> parseTrace(const std::string &log, const std::filesystem::path &cwd)
{
    using namespace trace_detail;
    std::vector<TraceEvent> events;
    std::map<std::string, std::string> unfinished;  // pid -> the call's start
    std::map<int, std::string> fdPaths;             // the latest path seen for each descriptor
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t p = 0;
        while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p])))
            ++p;
        const std::string pid = line.substr(0, p);
        std::string call = line.substr(line.find_first_not_of(' ', p) == std::string::npos
                                           ? line.size()
                                           : line.find_first_not_of(' ', p));
        if (const std::size_t u = call.find(" <unfinished ...>"); u != std::string::npos) {
            unfinished[pid] = call.substr(0, u);
            continue;
        }
        if (call.starts_with("<... ")) {
            const std::size_t r = call.find(" resumed>");
            if (r == std::string::npos || !unfinished.count(pid))
                continue;
            call = unfinished[pid] + call.substr(r + 9);
            unfinished.erase(pid);
        }
        const std::size_t paren = call.find('(');
        if (paren == std::string::npos || call.starts_with("+++") || call.starts_with("---"))
            continue;
        const std::string name = call.substr(0, paren);
        std::string result;
        const std::vector<Arg> args = splitArgs(call.substr(paren + 1), result);
        for (const Arg &a : args)
            if (a.fd >= 0)
                fdPaths[a.fd] = a.fdPath;
        const std::size_t eq = result.find("= ");
        if (eq == std::string::npos)
            continue;
        const Arg ret = parseArg(result.substr(eq + 2));
        if (ret.fd >= 0)
            fdPaths[ret.fd] = ret.fdPath;
        if (result.compare(eq + 2, 2, "-1") == 0)
            continue;  // failed: changed nothing

        // A name relative to a folder descriptor (or the current folder); /proc/self/fd/N is the
        // file open as N; an empty name with AT_EMPTY_PATH is the descriptor's file itself.
        auto resolve = [&](const Arg *dir, const Arg &name, const std::string &flags) -> std::string {
            std::string path = name.str;
            if (path.empty() && flags.find("AT_EMPTY_PATH") != std::string::npos && dir)
                return dir->fdPath;
            for (const std::string &prefix : {std::string("/proc/self/fd/"), "/proc/" + pid + "/fd/"}) {
                if (path.starts_with(prefix) && path.size() > prefix.size() &&
                    path.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
                    const auto known = fdPaths.find(std::stoi(path.substr(prefix.size())));
                    if (known != fdPaths.end())
                        return known->second;
                }
            }
            if (!path.empty() && path.front() == '/')
                return normal(path);
            if (dir && !dir->fdPath.empty())
                return normal(std::filesystem::path(dir->fdPath) / path);
            return normal(cwd / path);
        };
        auto eventOf = [&](TraceEvent::Kind kind) {
            TraceEvent e{kind, {}, {}, line};
            return e;
        };
        if ((name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
             name == "pwritev2") && !args.empty() && args[0].fd >= 0) {
            TraceEvent e = eventOf(TraceEvent::Write);
            e.path = args[0].fdPath;
            events.push_back(e);
        } else if ((name == "fsync" || name == "fdatasync") && !args.empty() && args[0].fd >= 0) {
            TraceEvent e = eventOf(TraceEvent::Sync);
            e.path = args[0].fdPath;
            events.push_back(e);
        } else if ((name == "rename" || name == "link") && args.size() >= 2) {
            TraceEvent e = eventOf(name == "rename" ? TraceEvent::Rename : TraceEvent::Link);
            e.path = resolve(nullptr, args[0], {});
            e.to = resolve(nullptr, args[1], {});
            events.push_back(e);
        } else if ((name == "renameat" || name == "renameat2" || name == "linkat") && args.size() >= 4) {
            TraceEvent e = eventOf(name == "linkat" ? TraceEvent::Link : TraceEvent::Rename);
            const std::string flags = args.size() > 4 ? args[4].text : std::string();
            e.path = resolve(&args[0], args[1], flags);
            e.to = resolve(&args[2], args[3], {});
            events.push_back(e);
        }
    }
    return events;
}

// Runs argv under strace. `ran` is false (with the reason) when strace is missing or may not
// trace here (no ptrace in a container).
inline Trace traceProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          const std::filesystem::path &scratch)
{
    Trace trace;
    const std::filesystem::path log = scratch / "strace.log";
    const std::filesystem::path err = scratch / "strace.err";
    std::vector<std::string> all = {
        "strace", "-f", "-y", "-qq", "-e", "signal=none", "-o", log.string(), "-e",
        "trace=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,rename,renameat,renameat2,"
        "link,linkat,open,openat,creat",
        "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        // LeakSanitizer cannot run under a tracer: a sanitized build checks its leaks elsewhere.
        const char *asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "")
                                        + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        if (!std::freopen(err.c_str(), "w", stderr))
            ::_exit(126);
        std::vector<char *> args;
        for (const std::string &a : all)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp("strace", args.data());
        ::_exit(errno == ENOENT ? 125 : 126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    trace.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream logIn(log), errIn(err);
    std::stringstream logText, errText;
    logText << logIn.rdbuf();
    errText << errIn.rdbuf();
    trace.log = logText.str();
    if (trace.status == 125) {
        trace.problem = "strace is not installed (scripts/setup.sh installs it)";
    } else if (trace.log.empty()) {
        trace.problem = "strace traced nothing: " + errText.str();
    } else {
        trace.ran = true;
        trace.events = parseTrace(trace.log, std::filesystem::current_path());
    }
    return trace;
}

namespace trace_detail {

inline std::string listing(const std::vector<TraceEvent> &events, const std::set<std::string> &names,
                           const std::string &folder)
{
    std::string out;
    for (const TraceEvent &e : events)
        if (names.count(e.path) || names.count(e.to) || e.path == folder ||
            std::filesystem::path(e.to).parent_path() == folder)
            out += "  " + e.line + "\n";
    return out;
}

// The last event that puts a file at `target` (a rename or link onto it), or -1.
inline int placing(const std::vector<TraceEvent> &events, const std::string &target)
{
    for (int i = int(events.size()) - 1; i >= 0; --i)
        if ((events[i].kind == TraceEvent::Rename || events[i].kind == TraceEvent::Link) &&
            events[i].to == target)
            return i;
    return -1;
}

// Every name the file that ends up at `target` had on its way there before event `until`.
inline std::set<std::string> namesOf(const std::vector<TraceEvent> &events, int until)
{
    std::set<std::string> names{events[std::size_t(until)].path};
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < until; ++i) {
            const TraceEvent &e = events[std::size_t(i)];
            if ((e.kind == TraceEvent::Rename || e.kind == TraceEvent::Link) && names.count(e.to) &&
                names.insert(e.path).second)
                grew = true;
        }
    }
    return names;
}

// What to say when no rename or link put anything at `target`.
inline std::string nothingPlaced(const std::vector<TraceEvent> &events, const std::string &target,
                                 const std::string &folder)
{
    return "nothing was renamed or linked onto " + target + "; calls on its folder:\n" + listing(events, {}, folder);
}

}  // namespace trace_detail

// Empty when the file that ends up at `target` was flushed (fsync or fdatasync on its own
// descriptor) after its last write and before it got the target's name; else what was seen.
inline std::string flushedBeforePlaced(const std::vector<TraceEvent> &events, const std::filesystem::path &target)
{
    using namespace trace_detail;
    const std::string t = normal(target), folder = normal(target.parent_path());
    const int placed = placing(events, t);
    if (placed < 0)
        return nothingPlaced(events, t, folder);
    const std::set<std::string> names = namesOf(events, placed);
    int lastWrite = -1;
    for (int i = 0; i < placed; ++i)
        if (events[std::size_t(i)].kind == TraceEvent::Write && names.count(events[std::size_t(i)].path))
            lastWrite = i;
    if (lastWrite < 0)
        return "no write to the file put at " + t + " was seen; its calls:\n" + listing(events, names, folder);
    for (int i = lastWrite + 1; i < placed; ++i)
        if (events[std::size_t(i)].kind == TraceEvent::Sync && names.count(events[std::size_t(i)].path))
            return {};
    return "the file put at " + t + " was not flushed between its last write and getting its name:\n" +
           listing(events, names, folder);
}

// Empty when the target's folder was flushed after the file got the target's name.
inline std::string folderFlushedAfterPlaced(const std::vector<TraceEvent> &events,
                                            const std::filesystem::path &target)
{
    using namespace trace_detail;
    const std::string t = normal(target), folder = normal(target.parent_path());
    const int placed = placing(events, t);
    if (placed < 0)
        return nothingPlaced(events, t, folder);
    for (std::size_t i = std::size_t(placed) + 1; i < events.size(); ++i)
        if (events[i].kind == TraceEvent::Sync && events[i].path == folder)
            return {};
    return "the folder " + folder + " was not flushed after the file got the name " + t + ":\n" +
           listing(events, namesOf(events, placed), folder);
}

}  // namespace qm::test
