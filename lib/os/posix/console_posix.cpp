// Quillmark — the console on POSIX systems: arguments and text are bytes, the status line is
// redrawn with a carriage return and an erase to the line's end, stops come as signals.
#include "os/Console.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qm::platform {

namespace {
std::FILE *g_ourErr = nullptr;  // the standard error we started with, once others are dropped

std::FILE *fileOf(Stream stream)
{
    return stream == Stream::Out ? stdout : g_ourErr ? g_ourErr : stderr;
}

constexpr std::string_view kLineStart = "\r\x1b[K";
}  // namespace

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    return {argv, argv + argc};
}

void writeText(Stream stream, std::string_view utf8)
{
    std::FILE *file = fileOf(stream);
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

bool isConsole(Stream stream)
{
    return ::isatty(::fileno(fileOf(stream))) != 0;
}

int consoleColumns(Stream stream)
{
    struct winsize ws{};
    return ::ioctl(::fileno(fileOf(stream)), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

void showStatusLine(Stream stream, std::string_view utf8)
{
    std::string line(kLineStart);
    line += utf8;
    writeText(stream, line);
}

void clearStatusLine(Stream stream)
{
    writeText(stream, kLineStart);
}

void keepStandardErrorOurs()
{
    if (g_ourErr)
        return;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0)
        return;
    std::FILE *ours = ::fdopen(saved, "w");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!ours || null < 0) {
        if (ours)
            std::fclose(ours);
        else
            ::close(saved);
        if (null >= 0)
            ::close(null);
        return;
    }
    std::fflush(stderr);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    g_ourErr = ours;
}

void onStopRequest(void (*stop)(int signal))
{
    struct sigaction action{};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

}  // namespace qm::platform
