// Writes the application icon for the desktop's menu: kqv.svg and kqv-<size>.png.
//   kqv-make-icons <folder>
#include <QFile>
#include <cstdio>

#include "gui/app_icon.h"

// Exits with 2 for a wrong argument count and 1 at the first file that fails, leaving those
// already written in place. The folder must already exist, since opening a file doesn't create it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqv-make-icons <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QFile svg(folder + "/kqv.svg");
    // The write runs only if the open succeeded; a negative result means an error.
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(application_icon_svg().toUtf8()) < 0) {
        std::fprintf(stderr, "kqv-make-icons: can't write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    // Size 16, for example, gives kqv-16.png.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = folder + QStringLiteral("/kqv-%1.png").arg(size);
        if (!draw_application_icon(size).save(path, "PNG")) {
            std::fprintf(stderr, "kqv-make-icons: can't write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
