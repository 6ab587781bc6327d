// Quillmark — the console on Windows: arguments from the UTF-16 command line, UTF-16 text through
// WriteConsoleW (a console shows no UTF-8 bytes in the ANSI code page), the status line redrawn
// through the screen buffer, stops through the console's control handler.
#include "os/Console.h"

#include "os/win/WideText.h"

#include <windows.h>

#include <cstdio>

#include <shellapi.h>

#include <algorithm>
#include <atomic>

namespace qm::platform {

namespace {

HANDLE g_ourErr = nullptr;  // the standard error we started with, once others are dropped

HANDLE handleOf(Stream stream)
{
    if (stream == Stream::Err && g_ourErr)
        return g_ourErr;
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsoleHandle(HANDLE h)
{
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void writeConsole(HANDLE h, std::wstring_view text)
{
    // Older consoles take only so much in one call.
    constexpr std::size_t kChunk = 8192;
    while (!text.empty()) {
        DWORD written = 0;
        const auto n = static_cast<DWORD>(std::min(text.size(), kChunk));
        if (!WriteConsoleW(h, text.data(), n, &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

void writeBytes(HANDLE h, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(h, bytes.data(), n, &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

// The width of the window onto the screen buffer, and the cursor.
bool screenOf(HANDLE h, CONSOLE_SCREEN_BUFFER_INFO &info)
{
    return GetConsoleScreenBufferInfo(h, &info) && info.srWindow.Right >= info.srWindow.Left;
}

// Blanks the cursor's line from its column to the buffer's end of line.
void blankRest(HANDLE h, const CONSOLE_SCREEN_BUFFER_INFO &info)
{
    const DWORD count = info.dwSize.X > info.dwCursorPosition.X ? info.dwSize.X - info.dwCursorPosition.X : 0;
    DWORD done = 0;
    FillConsoleOutputCharacterW(h, L' ', count, info.dwCursorPosition, &done);
}

std::atomic<void (*)(int)> g_stop{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const auto stop = g_stop.load();
    if (!stop)
        return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stop(2);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop(event == CTRL_CLOSE_EVENT ? 1 : 15);
        // Returning ends the process at once; the program ends itself when it has cleaned up,
        // or the system ends it after its grace period.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

std::vector<std::string> commandLineArguments(int, char **)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(wideToUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void writeText(Stream stream, std::string_view utf8)
{
    const HANDLE h = handleOf(stream);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return;
    if (isConsoleHandle(h)) {
        writeConsole(h, wideText(utf8ToUtf16(utf8)));
        return;
    }
    std::string text;
    text.reserve(utf8.size() + utf8.size() / 32);
    for (const char c : utf8) {
        if (c == '\n' && (text.empty() || text.back() != '\r'))
            text += '\r';
        text += c;
    }
    writeBytes(h, text);
}

bool isConsole(Stream stream)
{
    return isConsoleHandle(handleOf(stream));
}

int consoleColumns(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return screenOf(handleOf(stream), info) ? info.srWindow.Right - info.srWindow.Left + 1 : 80;
}

void showStatusLine(Stream stream, std::string_view utf8)
{
    const HANDLE h = handleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!screenOf(h, info))
        return;
    SetConsoleCursorPosition(h, {0, info.dwCursorPosition.Y});
    writeConsole(h, wideText(utf8ToUtf16(utf8)));
    if (screenOf(h, info))
        blankRest(h, info);
}

void clearStatusLine(Stream stream)
{
    const HANDLE h = handleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!screenOf(h, info))
        return;
    info.dwCursorPosition.X = 0;
    SetConsoleCursorPosition(h, info.dwCursorPosition);
    blankRest(h, info);
}

void onStopRequest(void (*stop)(int signal))
{
    g_stop = stop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void keepStandardErrorOurs()
{
    if (g_ourErr)
        return;
    const HANDLE original = GetStdHandle(STD_ERROR_HANDLE);
    if (original == INVALID_HANDLE_VALUE || original == nullptr)
        return;
    // A copy: reopening the C library's stderr closes the handle under it (when standard output
    // is another one), and a message written to it then is lost.
    HANDLE ours = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &ours, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return;
    std::fflush(stderr);
    // The C library's stderr, which libraries write to, goes nowhere; the handle stays ours.
    if (!std::freopen("NUL", "w", stderr)) {
        CloseHandle(ours);
        return;
    }
    SetStdHandle(STD_ERROR_HANDLE, ours);
    g_ourErr = ours;
}

}  // namespace qm::platform
