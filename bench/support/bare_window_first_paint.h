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
#include <string>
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

// The figure of a first frame: the milliseconds from the launch, and with VANTREL_BENCH_CPU the
// CPU milliseconds of the UI thread and of the whole process by then (which a busy machine
// disturbs less than the wall time; the dynamic loader's work before main is on the UI thread).
inline std::string firstFrameFigure(qint64 launch)
{
    const double ms = double(nowNs() - launch) / 1e6;
    char line[96];
    if (std::getenv("VANTREL_BENCH_CPU")) {
        timespec thread{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
        timespec process{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f\n", ms,
                      double(thread.tv_sec) * 1e3 + double(thread.tv_nsec) / 1e6,
                      double(process.tv_sec) * 1e3 + double(process.tv_nsec) / 1e6);
    } else {
        std::snprintf(line, sizeof line, "%.3f\n", ms);
    }
    return line;
}

// Prints the figure of the window's first paint; 0 once painted.
inline int runBareFirstPaint(qint64 launch, QSize size, const QString &text = {})
{
    int code = 1;
    BareWindow window;
    window.text = text;
    window.resize(size);
    window.onPainted = [&] {
        std::fputs(firstFrameFigure(launch).c_str(), stdout);
        std::fflush(stdout);
        code = 0;
        QCoreApplication::quit();
    };
    window.show();
    QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return code;
}

} // namespace bench
