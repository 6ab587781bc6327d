// Quillmark — quillmark-export: its messages and the stop asked for by a signal.
#include "ExportCommand.h"

#include "os/Console.h"

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

namespace {

// A shell's exit status for a program ended by a signal is this plus the signal's number.
constexpr int kSignalExitBase = 128;

// The control characters that are shown escaped: C0 (below the space), DEL and C1.
constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kDelete = 0x7f;
constexpr char16_t kFirstC1 = 0x80, kPastC1 = 0xa0;
constexpr int kHexDigits = 2;  // "\x1b": two hex digits for each
constexpr int kHexBase = 16;

}  // namespace

std::atomic<int> g_signal{0};

extern "C" void onStopSignal(int sig)
{
    g_signal = sig;
}

int stoppedExit()
{
    return kSignalExitBase + g_signal;
}

QString shownOnTerminal(const QString &text, bool keepLineBreaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < kFirstPrintable && !(keepLineBreaks && u == u'\n')) || u == kDelete || (u >= kFirstC1 && u < kPastC1))
            out += u"\\x%1"_s.arg(unsigned(u), kHexDigits, kHexBase, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

void say(const QString &text)
{
    const QString line = QString::fromLatin1(kProgram) + u": "_s + text;
    const bool console = platform::isConsole(platform::Stream::Err);
    platform::writeText(platform::Stream::Err, ((console ? shownOnTerminal(line, true) : line) + u'\n').toStdString());
}

QString usageHint()
{
    return u"詳しくは quillmark-export --help を参照してください。"_s;
}

}  // namespace qm::cli
