#pragma once

// The longest the UI thread's event loop went without turning while it is watched, less the time
// the machine gave no processor to the thread (its run-queue wait in the kernel's scheduler
// statistics): what the UI thread itself spent, running or blocked, and not how busy the rest of
// the machine was. Header-only, for the benches.

#include <QFile>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace bench {

// How long the calling thread has waited for a processor while it could run; 0 where the kernel
// keeps no statistics.
inline qint64 runQueueWaitMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() / 1000000 : 0;
}

class UiStallWatch {
public:
    UiStallWatch()
    {
        _clock.start();
        _waited = runQueueWaitMs();
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 waited = runQueueWaitMs();
            _longest = std::max(_longest, _clock.restart() - (waited - _waited));
            _waited = waited;
        });
        _timer.start(5);
    }
    [[nodiscard]] qint64 longestMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _waited = 0;
    qint64 _longest = 0;
};

} // namespace bench
