#pragma once

#include "base/async/scheduler.h"
#include "base/async/single_flight.h"
#include "core/network/api_failure.h"
#include "features/island_sharing/domain/island_share_link.h"

#include <QObject>

#include <memory>

class IslandSharingRepository;

enum class ShareLinkManagementStatus { loading, ready, error };

struct ShareLinkManagementState final {
    ShareLinkManagementStatus status = ShareLinkManagementStatus::loading;
    std::optional<IslandShareLink> link; // none in ready: the island has no current link
    std::optional<ApiFailure> failure;   // the last failed read or change
    bool isMutating = false;
};

// The owner side of one island's current share link: read, create, rotate, disable and the
// connection setting. Every refresh and change takes a new generation, so a read that started
// before the latest change never overwrites what that change brought.
class ShareLinkManagementController final : public QObject {
    Q_OBJECT

public:
    static constexpr async::Millis staleAfter{30'000};

    ShareLinkManagementController(std::shared_ptr<IslandSharingRepository> repository, QString islandId,
                                  std::shared_ptr<async::Scheduler> scheduler);

    [[nodiscard]] const ShareLinkManagementState &state() const { return _state; }

    async::SharedFuture<void> refresh();
    // The read in flight, nothing when the last read is under 30 s old, else a new read.
    async::SharedFuture<void> refreshIfStale();
    QCoro::Task<void> ensure(bool allowConnection);
    QCoro::Task<void> rotate();
    QCoro::Task<void> disable();
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> runRefresh(quint64 generation);
    QCoro::Task<void> mutate(std::function<QCoro::Task<std::optional<IslandShareLink>>()> operation);
    void setState(ShareLinkManagementState state);

    std::shared_ptr<IslandSharingRepository> _repository;
    QString _islandId;
    std::shared_ptr<async::Scheduler> _scheduler;
    ShareLinkManagementState _state;
    bool _disposed = false;
    std::optional<async::Millis> _lastLoadedAt;
    async::SingleFlight<void> _refreshes;
    quint64 _generation = 0;
};
