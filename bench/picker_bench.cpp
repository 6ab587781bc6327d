// Quillmark — how fast the folder picker's list shows a folder with many subfolders.
// Scenarios: 3000 and 20000 subfolders; the list filled (listing, sorting, items) against
// `find DIR -maxdepth 1 -type d` on the same folder in the same run.
#include "DirectoryListBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {
double bestOf(int runs, const auto &body)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}
}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    for (const int count : {3000, 20000}) {
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        for (int i = 0; i < count; ++i)
            dir.mkdir(u"Folder "_s + QString::number(count - i));
        qm::DirectoryListBox list;
        const double ours = bestOf(5, [&] {
            list.setDirectory(u"/"_s);
            list.setDirectory(tmp.path());
        });
        const double reference = bestOf(5, [&] {
            QProcess find;
            find.start(u"find"_s, {tmp.path(), u"-mindepth"_s, u"1"_s, u"-maxdepth"_s, u"1"_s,
                                   u"-type"_s, u"d"_s});
            find.waitForFinished(-1);
            find.readAllStandardOutput();
        });
        std::printf("ms picker_list_%d %.1f\n", count, ours);
        std::printf("ms find_%d %.1f\n", count, reference);
        std::printf("ratio picker_list_%d %.2f\n", count, ours / reference);
    }
    return 0;
}
