// Quillmark tests — run from an installed copy by a user who may not write its folder: "save"
// opens the settings dialog from the main window, checks it shows the installed settings file
// and saves new values; "restart" checks that a new main window starts with those values.
// No folder is redirected: the settings file is found from this program's own location.
#include "TestEnv.h"

#include "pgFmFtSetting.h"
#include "pgQuillmark.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {
int failures = 0;

void expect(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "settings_driver: failed: %s\n", what);
        ++failures;
    }
}

QStringList extensionList(const qm::TfmFolderTree &w)
{
    QStringList list;
    for (int i = 0; i < w.CkLbExtend->count(); ++i)
        list << w.CkLbExtend->item(i)->text();
    return list;
}

void save()
{
    qm::TfmFolderTree w;
    w.show();
    expect(extensionList(w) == QStringList{u"INSTALLED"_s}, "main window lists the installed file's extensions");
    bool saved = false;
    const auto watch = qmtest::whenModal([&](QWidget *modal) {
        auto *d = qobject_cast<qm::TfmFtSetting *>(modal);
        if (!d) {
            modal->close();
            return;
        }
        expect(d->EdFldrStr->text() == u"#"_s, "dialog shows the installed folder marker");
        expect(d->extCell(1) == u"INSTALLED"_s, "dialog shows the installed extension");
        d->EdFldrStr->setText(u"<>"_s);
        d->StGExtend->item(0, 0)->setText(u"txt"_s);
        d->StGExtend->item(1, 0)->setText(u"csv"_s);
        d->CkBxTmStamp->setChecked(false);
        // A failed save shows its error in a message box: report it and close it.
        QTimer boxWatch;
        QObject::connect(&boxWatch, &QTimer::timeout, [d] {
            QWidget *box = QApplication::activeModalWidget();
            if (box && box != d) {
                std::fprintf(stderr, "settings_driver: message box: %s\n",
                             qPrintable(box->findChild<QLabel *>(u"qt_msgbox_label"_s)->text()));
                box->close();
            }
        });
        boxWatch.start(10);
        QTest::mouseClick(d->BtnEntry, Qt::LeftButton);
        saved = d->SetEntry;
        if (d->isVisible())
            d->close();
    });
    QTest::mouseClick(w.BtnSetting, Qt::LeftButton);
    expect(saved, "\"登 録\" saved the settings");
    expect(extensionList(w) == (QStringList{u"TXT"_s, u"CSV"_s}), "main window reloaded the saved list");
}

void restart()
{
    qm::TfmFolderTree w;
    w.show();
    expect(extensionList(w) == (QStringList{u"TXT"_s, u"CSV"_s}), "a new start lists the saved extensions");
    expect(qm::IniFlData.FldrStr == u"<>"_s, "a new start has the saved folder marker");
    expect(!qm::IniFlData.TmStamp, "a new start has the saved time-stamp switch");
}
}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString phase = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (phase == u"save"_s)
        save();
    else if (phase == u"restart"_s)
        restart();
    else
        expect(false, "phase is \"save\" or \"restart\"");
    return failures == 0 ? 0 : 1;
}
