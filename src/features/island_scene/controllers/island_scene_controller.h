#pragma once

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "features/island_scene/domain/scene_bundle.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

class IslandSceneRepository;

enum class IslandSceneStatus { loading, ready, offline, forbidden, notFound, error };

// What the scene view shows of one island. A bundle is present exactly when ready.
struct IslandSceneState final {
    IslandSceneStatus status = IslandSceneStatus::loading;
    SceneBundlePtr bundle;
    std::optional<ApiFailure> failure;        // with offline, forbidden, notFound, error
    std::optional<ApiFailure> refreshFailure; // why the last refresh kept the shown bundle
    bool refreshing = false;

    [[nodiscard]] IslandSceneState asRefreshing() const;
    [[nodiscard]] IslandSceneState withRefreshFailure(ApiFailure failure) const;
};

// Offline, forbidden and notFound by the failure's kind; error for every other kind.
[[nodiscard]] IslandSceneState stateForIslandSceneFailure(ApiFailure failure);

struct IslandSceneRefreshOptions {
    bool force = false;
    // Raises the required scene version first.
    std::optional<std::int64_t> minimumSceneVersion;
};

// The scene of one island as the client shows it: loads the bundle, never goes back to an older
// scene version, and reports a refresh as successful only once the shown bundle covers the
// required scene version. A refresh belongs to a generation; superseded results are dropped.
//
// Callers that need to know whether a refresh revalidated the shown bundle read
// revalidationReceipt(), await refresh(), then check latestRefresh(), coversRequiredSceneVersion()
// and ownsRevalidatedRefresh() and compare the receipt.
class IslandSceneController final : public QObject {
    Q_OBJECT

public:
    IslandSceneController(QString islandId, std::shared_ptr<IslandSceneRepository> repository,
                          SceneBundlePtr initialBundle = nullptr);
    ~IslandSceneController() override;

    [[nodiscard]] const IslandSceneState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // True when the refresh ended with a published bundle that covers the required version.
    // Without force, joins the refresh in flight.
    async::SharedFuture<bool> refresh(IslandSceneRefreshOptions options = {});
    // Raises the required scene version; it never goes down.
    void requireSceneVersion(std::int64_t version);
    [[nodiscard]] std::optional<std::int64_t> requiredSceneVersion() const { return _requiredSceneVersion; }
    [[nodiscard]] bool coversRequiredSceneVersion() const;
    [[nodiscard]] bool ownsRevalidatedRefresh(const async::SharedFuture<bool> &future) const;
    [[nodiscard]] const std::optional<async::SharedFuture<bool>> &latestRefresh() const { return _latestRefresh; }
    [[nodiscard]] const std::shared_ptr<const void> &revalidationReceipt() const { return _revalidationReceipt; }

    void dispose();

signals:
    void changed();

private:
    QCoro::Task<bool> runRefresh(quint64 generation);
    void setState(IslandSceneState state);

    QString _islandId;
    std::shared_ptr<IslandSceneRepository> _repository;
    IslandSceneState _state;
    quint64 _generation = 0;
    std::optional<async::SharedFuture<bool>> _inFlight;
    std::optional<async::SharedFuture<bool>> _latestRefresh;
    std::optional<std::int64_t> _requiredSceneVersion;
    std::shared_ptr<const void> _revalidationReceipt;
    std::optional<quint64> _receiptGeneration;
    bool _disposed = false;
};
