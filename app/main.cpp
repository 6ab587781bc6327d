// Quillmark — program entry: the main window and one hidden instance of each other window.
#include "FormUtils.h"
#include "pgFmAnimate.h"
#include "pgFmFolderSel.h"
#include "pgFmFtSetting.h"
#include "pgQuillmark.h"
#include "os/Display.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <thread>

#if QM_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

using namespace Qt::Literals::StringLiterals;

int main(int argc, char *argv[])
{
    // Qt aborts without a display; say so in one line instead.
    if (!qm::platform::hasDisplay()) {
        std::fprintf(stderr, "quillmark: no display to show the window on (DISPLAY and "
                             "WAYLAND_DISPLAY are empty)\n");
        return 1;
    }
#if QM_HAVE_FONTCONFIG
    // Fontconfig reads its configuration once, when the main window first measures text, and
    // that is a good part of the window's creation. Read it while Qt connects to the display
    // instead (the call is thread-safe and done once per process).
    std::thread fontconfig([] { FcInit(); });
#endif
    QApplication app(argc, argv);
#if QM_HAVE_FONTCONFIG
    fontconfig.join();
#endif
    QApplication::setApplicationName(u"Quillmark"_s);
    // No display name: under X11 Qt would append it to every window title, and the titles are
    // exactly the windows' captions. The desktop file name is the window's app id on Wayland
    // (and its WM_CLASS-like hint elsewhere): the desktop entry's name, so docks match the two.
    QApplication::setDesktopFileName(u"org.quillmark.Quillmark"_s);

    // Standard buttons (OK, キャンセル) in the user's language.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale::system(), u"qtbase"_s, u"_"_s,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    qm::installFontSubstitutes();

    auto mainWindow = std::make_unique<qm::TfmFolderTree>();
    qm::fmFolderTree = mainWindow.get();
    auto picker = std::make_unique<qm::TfmFolderSel>();
    qm::fmFolderSel = picker.get();
    auto settings = std::make_unique<qm::TfmFtSetting>();
    qm::fmFtSetting = settings.get();
    auto animate = std::make_unique<qm::TfmAnimate>();
    qm::fmAnimate = animate.get();

    mainWindow->show();
    const int rc = QApplication::exec();
    qm::fmAnimate = nullptr;
    qm::fmFtSetting = nullptr;
    qm::fmFolderSel = nullptr;
    qm::fmFolderTree = nullptr;
    return rc;
}
