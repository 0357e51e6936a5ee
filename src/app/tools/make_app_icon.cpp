// Writes the client's icon file for the Windows executable's resources:
//   vantrel_make_app_icon <out.ico>

#include "design/widgets/vantrel_app_icon.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel_make_app_icon <out.ico>\n");
        return 2;
    }
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must come before
    // that line; with offscreen the tool also runs on a machine that has no display, such as a
    // build server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(VantrelAppIcon::icoFile()) < 0) {
        std::fprintf(stderr, "vantrel_make_app_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
