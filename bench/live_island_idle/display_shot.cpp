// The pictures of the idle bench: `display_shot grab <file.png>` saves what the display shows (the
// X display of DISPLAY), and `display_shot compare <a.png> <b.png>` prints how two pictures differ:
// the pixels that differ, the largest difference in a channel and the rectangle around them.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

int compare(const QString &first, const QString &second)
{
    const QImage a = QImage(first).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(second).convertToFormat(QImage::Format_RGB32);
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
        std::fprintf(stderr, "display_shot: the pictures cannot be compared\n");
        return 1;
    }
    long differing = 0;
    int largest = 0;
    QRect around;
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            if (d > 0) {
                ++differing;
                largest = std::max(largest, d);
                around |= QRect(x, y, 1, 1);
            }
        }
    }
    std::printf("%ld of %lld pixels differ, by at most %d, within %dx%d+%d+%d\n", differing,
                static_cast<long long>(a.width()) * a.height(), largest, around.width(), around.height(), around.x(),
                around.y());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QStringLiteral("compare") && argc == 4) {
        return compare(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (mode != QStringLiteral("grab") || argc != 3) {
        std::fprintf(stderr, "usage: display_shot grab <file.png> | compare <a.png> <b.png>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen != nullptr && screen->grabWindow(0).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
