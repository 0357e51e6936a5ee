#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "features/island_presence/domain/island_co_presence_state.h"
#include "features/island_presence/domain/island_session_transport.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The per-island owner of one live co-presence session: connects the island-session transport,
// joins the island, keeps the people present and their avatar positions, tracks whether this
// client holds control of the user's own avatar, sends the own moves (at most every 100 ms) and
// folds remote moves into the state in 16 ms batches. Falls back to offline when the connection is
// lost or, while holding control, the service is silent for 30 s.
//
// Late work is made harmless by three counters: the start generation (start, stop, dispose), the
// transport generation (messages of an older socket), and the batch generation (a retired batch
// timer does nothing).
class IslandCoPresenceController final : public QObject {
    Q_OBJECT
public:
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::chrono::milliseconds kOwnMoveThrottle{100};
    static constexpr std::chrono::milliseconds kRemoteBatch{16};
    static constexpr std::chrono::milliseconds kSilenceWatchdog{30000};
    static constexpr std::chrono::milliseconds kDirectMoveDeadline{3000};

    IslandCoPresenceController(TokenReader tokenReader, std::shared_ptr<IslandSessionTransport> transport,
                               QString webSocketOrigin, async::Scheduler &scheduler, QObject *parent = nullptr);
    ~IslandCoPresenceController() override;

    [[nodiscard]] const IslandCoPresenceState &state() const { return _state; }

    // Re-arms the automatic restart and (re)starts the session, visible; completes once the
    // connect attempt is made.
    QCoro::Task<void> start(QString islandId, QString selfUserId);
    void stop();
    // Moves the own avatar now; false when not allowed.
    bool move(const IslandCoPresencePoint &point);
    // A move the user asked for: performed when holding control, else control is asked for and
    // the point is kept for 3 s.
    bool requestDirectMove(const IslandCoPresencePoint &point);
    void setVisible(bool visible);
    // Visibility published by one view of the island at a time: the newest claim owns it, and a
    // view that let go (or was overtaken) changes nothing, so an old view going away cannot hide
    // the user from a newer one.
    void claimVisibility(const void *owner);
    void setVisibleAs(const void *owner, bool visible);
    // Publishes hidden when `owner` still owns the visibility, and gives it up.
    void releaseVisibility(const void *owner);
    void reassertVisibleControlInterest();
    void dispose();

signals:
    void changed();

private:
    struct PendingDirectMove {
        IslandCoPresencePoint point;
        std::optional<qint64> controlRevision;
        async::Millis deadline{0};
    };
    struct BatchContext {
        quint64 startGeneration = 0;
        std::optional<quint64> transportGeneration;
        std::optional<QString> islandId;
        std::optional<QString> selfUserId;
        quint64 batchGeneration = 0;
    };

    QCoro::Task<void> _start(QString islandId, QString selfUserId, bool visible);
    void _handleMessage(const IslandSessionTransportMessage &message);
    void _handleSnapshot(const IslandSessionTransportSnapshot &snapshot);
    void _handleControlUpdated(const IslandSessionTransportControlUpdated &update);
    void _handleFailure(const QString &code);
    [[nodiscard]] bool _isCurrentIsland(const QString &islandId) const;
    bool _applyMember(const IslandCoPresenceMember &member);
    void _applyRemoteMove(const IslandSessionTransportAvatarMoved &move);
    bool _flushRemoteMoves(bool notify = true);
    void _retireRemoteMoves();
    void _queueMove(const IslandCoPresencePoint &point);
    void _sendMove(const IslandCoPresencePoint &point, async::Millis at);
    [[nodiscard]] bool _canPublish(quint64 startGeneration) const;
    void _flushPendingDirectMove();
    void _touchServer();
    void _handleOffline();
    void _cancelTimers();
    void _setState(IslandCoPresenceState state);

    TokenReader _tokenReader;
    std::shared_ptr<IslandSessionTransport> _transport;
    QString _webSocketOrigin;
    async::Scheduler &_scheduler;

    IslandCoPresenceState _state;
    quint64 _startGeneration = 0;
    std::optional<quint64> _transportGeneration;
    bool _live = false;
    bool _automaticRestart = true;
    bool _desiredVisible = true;
    const void *_visibilityOwner = nullptr;
    bool _disposed = false;
    std::optional<async::Millis> _lastServerMessageAt;

    std::optional<async::Millis> _lastSentAt;
    std::optional<IslandCoPresencePoint> _pendingPoint;
    async::ScopedTimer _trailingTimer;
    async::ScopedTimer _watchdog;
    std::optional<PendingDirectMove> _pendingDirectMove;

    // The remote-move batch: the newest move per user, in arrival order.
    QList<QString> _pendingMoveOrder;
    QHash<QString, IslandSessionTransportAvatarMoved> _pendingMoves;
    qint64 _acceptedMoves = 0;
    quint64 _batchGeneration = 0;
    async::ScopedTimer _batchTimer;

    async::Subscription _messages;
};
