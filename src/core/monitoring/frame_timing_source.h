#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>

// The UI toolkit's frame-timing reports: batches of per-frame total spans, in microseconds,
// delivered on the UI thread.
class FrameTimingSource {
public:
    using Callback = std::function<void(const QList<qint64> &totalSpansUs)>;

    virtual ~FrameTimingSource() = default;
    // Returns the remover.
    [[nodiscard]] virtual std::function<void()> addFrameTimingsCallback(Callback callback) = 0;
};
