#pragma once

#include "features/diagnostics/screen_share_diagnostics.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

// A short, privacy-safe record of the client's last three screen-share attempts for the
// diagnostics page: per attempt the latest value of each allow-listed key, up to 24 event
// summaries and when each stage (and stage with state) was first seen. Only flags, finite
// numbers, enumeration names and well-formed failure codes are kept: no id, address, key or free
// text gets in. Lives for the application.
class ScreenShareDiagnosticsStore final : public QObject, public ScreenShareDiagnostics {
    Q_OBJECT

public:
    explicit ScreenShareDiagnosticsStore(std::shared_ptr<async::Scheduler> scheduler);
    ~ScreenShareDiagnosticsStore() override;

    // Opens an attempt and gives its number (from 1); the fourth drops the oldest.
    std::int64_t begin(ScreenDiagnosticRole role, const QString &platform);
    // Files an event under an open attempt; nothing for an unknown or finished one.
    void observe(std::int64_t attempt, const ScreenDiagnosticEvent &event);
    [[nodiscard]] std::optional<std::int64_t> currentAttempt() const;
    // The runtime reading of an attempt, forgotten when it finishes or another begins.
    void attachSnapshot(std::int64_t attempt, std::function<QCoro::Task<void>()> refresh);

    [[nodiscard]] bool isEmpty() const override { return _attempts.empty(); }
    [[nodiscard]] QCoro::Task<void> refresh() override;
    [[nodiscard]] Json toSafeMap() const override;

    static constexpr std::size_t maxAttempts = 3;
    static constexpr std::size_t maxSummaries = 24;

signals:
    void changed();

private:
    struct Attempt;

    std::shared_ptr<async::Scheduler> _scheduler;
    std::deque<Attempt> _attempts;
    std::int64_t _lastNumber = 0;
    std::optional<std::int64_t> _snapshotAttempt;
    std::function<QCoro::Task<void>()> _snapshotRefresh;
};
