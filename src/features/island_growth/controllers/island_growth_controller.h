#pragma once

#include "base/async/scheduler.h"
#include "base/async/single_flight.h"
#include "core/network/api_failure.h"
#include "features/island_growth/domain/island_growth.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class IslandGrowthLoadStatus { loading, ready, unavailable, error, disabled };

// A ready state may carry a failure: the last refresh failed and an older profile is still shown.
struct IslandGrowthViewState final {
    IslandGrowthLoadStatus status = IslandGrowthLoadStatus::loading;
    std::optional<IslandGrowthProfile> profile;
    std::optional<ApiFailure> failure;
};

// A realtime hint that the island formed a signature; a notice follows only once a fetched
// profile carries the same signature.
struct IslandGrowthSignatureFormedHint final {
    IslandGrowthStage milestoneStage = IslandGrowthStage::budding;
    IslandGrowthSignatureKind primaryKind = IslandGrowthSignatureKind::resonance;
    std::optional<IslandGrowthSignatureKind> secondaryKind;
};

// One island's growth profile, fresh enough for its views, and a notice, once per distinct
// signature, when the island formed a new one.
class IslandGrowthController final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<async::Millis()>;

    static constexpr async::Millis staleAfter = std::chrono::minutes(15);

    IslandGrowthController(QString islandId, std::shared_ptr<IslandGrowthReader> reader, bool enabled, Clock now);
    ~IslandGrowthController() override;

    [[nodiscard]] const IslandGrowthViewState &viewState() const { return _viewState; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    // Loads now; an older refresh still running is superseded. Completes at once when disabled
    // or disposed.
    async::SharedFuture<void> refresh();
    // The refresh in flight; nothing within 15 minutes of the last success; else refresh().
    async::SharedFuture<void> refreshIfStale();

    void noteSignatureFormed(const IslandGrowthSignatureFormedHint &hint);
    // The newest accepted notice, at most once.
    [[nodiscard]] std::optional<IslandGrowthMilestoneSignature> takePendingSignatureNotice();

    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> runRefresh(quint64 generation);
    void acceptMatchingSignatureNotice(const IslandGrowthProfile &profile);
    void setViewState(IslandGrowthViewState state);

    QString _islandId;
    std::shared_ptr<IslandGrowthReader> _reader;
    bool _enabled;
    Clock _now;
    IslandGrowthViewState _viewState;
    quint64 _generation = 0;
    bool _disposed = false;
    async::SingleFlight<void> _refreshes;
    std::optional<async::Millis> _lastSuccess;
    std::optional<IslandGrowthSignatureFormedHint> _pendingHint;
    QSet<QString> _acceptedHintKeys;
    std::optional<IslandGrowthMilestoneSignature> _noticeSignature;
    quint64 _noticeSequence = 0;
    quint64 _consumedSequence = 0;
};
