// Quillmark — quillmark-export: what every part of the command shares: its name, its exit codes,
// the stop a signal asks for, and its messages on standard error.
#pragma once

#include <QString>

#include <atomic>

namespace qm::cli {

// The exit codes.
enum Exit : int {
    kDone = 0,
    kUsage = 2,
    kFolderFailed = 3,
    kOutputFailed = 4,
    kRowLimit = 5,
    kIncomplete = 6,  // finished, but some folders could not be read
    kInterrupted = 130,  // 128 + the signal's number for any other stopping signal
};

inline constexpr const char *kProgram = "quillmark-export";

// The signal that asked for a stop, 0 while none has.
extern std::atomic<int> g_signal;

// Notes the signal (async-signal-safe): the search and the writers look at g_signal.
extern "C" void onStopSignal(int sig);

// The exit code of a run a signal stopped: as a shell reports a program its signal ended.
int stoppedExit();

// On a terminal, control characters of names (ESC, say) are shown as \x1b instead of reaching it
// raw; line breaks stay where `keepLineBreaks`.
QString shownOnTerminal(const QString &text, bool keepLineBreaks);

// One message on standard error, after the program's name.
void say(const QString &text);

// The line after a usage message, pointing to --help.
QString usageHint();

}  // namespace qm::cli
