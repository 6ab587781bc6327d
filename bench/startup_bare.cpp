// Quillmark — the yardstick of the start-up bench: a bare Qt window as large as the main window
// (551 x 630 outside; no window manager, so no frame), shown and left waiting.
#include <QApplication>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(u"bare"_s);
    window.resize(551, 630);
    window.show();
    return QApplication::exec();
}
