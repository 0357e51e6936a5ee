#pragma once

// The reference of the first-frame benches: a bare Qt window that fills itself once (with one line
// of text when asked), timed from the launching script's clock (VANTREL_BENCH_LAUNCH_NS) to its
// first paint, in the same binary as what it is compared with.

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

namespace bench {

inline qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The launch as the script took it (nanoseconds since the epoch), else now.
inline qint64 launchNs()
{
    const char *launch = std::getenv("VANTREL_BENCH_LAUNCH_NS");
    return launch ? std::atoll(launch) : nowNs();
}

class BareWindow final : public QWidget {
public:
    std::function<void()> onPainted;
    QString text;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xFF315F68));
        if (!text.isEmpty()) {
            painter.drawText(rect(), Qt::AlignCenter, text);
        }
        painter.end();
        if (auto painted = std::exchange(onPainted, {})) {
            QMetaObject::invokeMethod(this, painted, Qt::QueuedConnection);
        }
    }
};

// Prints the milliseconds from the launch to the window's first paint; 0 once painted.
inline int runBareFirstPaint(qint64 launch, QSize size, const QString &text = {})
{
    int code = 1;
    BareWindow window;
    window.text = text;
    window.resize(size);
    window.onPainted = [&] {
        std::printf("%.3f\n", double(nowNs() - launch) / 1e6);
        code = 0;
        QCoreApplication::quit();
    };
    window.show();
    QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return code;
}

} // namespace bench
