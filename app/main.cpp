// Quillmark — program entry.
#include "FormUtils.h"

#include <QApplication>
#include <QLabel>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quillmark"_s);
    qm::installFontSubstitutes();
    QLabel placeholder(u"クイルマーク"_s);
    placeholder.show();
    return app.exec();
}
