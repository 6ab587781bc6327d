// Quillmark — what a command-line program needs of its console: its arguments as UTF-8, its text
// on standard output and error, a status line redrawn in place, and the user's request to stop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

enum class Stream { Out, Err };

// The program's arguments, argv[0] first: on POSIX systems the bytes as given; on Windows the
// UTF-8 of the system's UTF-16 command line (argv, in the ANSI code page, is not used).
std::vector<std::string> commandLineArguments(int argc, char **argv);

// Writes UTF-8 text so that the user reads it: on a Windows console as UTF-16; to a file or a
// pipe as UTF-8 bytes (on Windows with CRLF line ends). Errors are ignored.
void writeText(Stream stream, std::string_view utf8);

// True when the stream is a terminal or console the user watches, not a file or a pipe.
bool isConsole(Stream stream);

// The console's width in columns; 80 when it cannot be told.
int consoleColumns(Stream stream);

// Replaces the line the cursor is on with `utf8` (which must fit the width), cursor left at its
// end; clearStatusLine empties it and puts the cursor at its start. For a console only.
void showStatusLine(Stream stream, std::string_view utf8);
void clearStatusLine(Stream stream);

// From now on, text for Stream::Err goes to the standard error the program started with, and
// whatever else the process writes to its standard error (a library's own messages) is dropped.
void keepStandardErrorOurs();

// Has `stop` called, once per request, when the user asks the program to stop, with the number
// of the stopping signal: POSIX SIGINT, SIGTERM or SIGHUP; on Windows 2 for Ctrl-C and
// Ctrl-Break (as SIGINT), 1 for a closed console (as SIGHUP), 15 for logoff and shutdown (as
// SIGTERM). `stop` runs in a signal handler or on a thread of its own: it may only set atomics.
// After a closed console, logoff or shutdown the process has a few seconds left to end itself.
void onStopRequest(void (*stop)(int signal));

}  // namespace qm::platform
