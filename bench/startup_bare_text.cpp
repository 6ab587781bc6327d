// Quillmark — the second yardstick of the start-up bench: the bare window with four controls
// that draw Japanese text in the program's font (a list box with one item, a button, a label, an
// edit), so that the bench also shows what text alone costs against the blank window.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QFont::insertSubstitutions(u"ＭＳ ゴシック"_s, {u"IPAGothic"_s});
    QWidget window;
    window.setWindowTitle(u"bare text"_s);
    QFont font(u"ＭＳ ゴシック"_s);
    font.setPixelSize(16);
    window.setFont(font);
    window.resize(551, 630);
    auto *list = new QListWidget(&window);
    list->setGeometry(8, 4, 69, 73);
    new QListWidgetItem(u"TXT"_s, list);
    (new QPushButton(u"検 索"_s, &window))->setGeometry(338, 44, 57, 25);
    (new QLabel(u"検索数"_s, &window))->setGeometry(156, 48, 48, 16);
    (new QLineEdit(u"/home"_s, &window))->setGeometry(186, 8, 274, 24);
    window.show();
    return QApplication::exec();
}
