#pragma once

#include "base/async/subscription.h"
#include "core/config/app_config.h"
#include "core/realtime/realtime_event.h"
#include "core/realtime/realtime_status.h"
#include "core/realtime/realtime_transport.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class VantrelApiClient;
enum class ApiAuthTransitionOutcome;

// The one owner of the client's realtime connection (namespace "realtime"). Consumers subscribe
// channels by name (reference-counted) and call start(); every wanted channel is subscribed
// whenever the connection (re)opens, already delivered event ids are dropped, and the rest goes
// out through eventReceived(). Follows the signed-in principal: suspended while an auth transition
// of the API client runs, cleared by stop() when the user changes or signs out.
//
// Late results are kept out by two counters: the service's generation (a start whose token
// arrives after a stop, suspension or newer start does nothing) and the transport's connection id.
class RealtimeService final : public QObject {
    Q_OBJECT
public:
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr qsizetype kSeenEventCapacity = 512;

    // `apiClient` may be null: the token reader is then used directly.
    RealtimeService(std::shared_ptr<VantrelApiClient> apiClient, AppConfig config, TokenReader tokenReader,
                    std::shared_ptr<RealtimeTransport> transport, QObject *parent = nullptr);
    ~RealtimeService() override;

    // Opens the connection unless connecting or connected. Token failures end in `status`; any
    // other failure reaches the caller.
    QCoro::Task<void> start();
    void subscribe(const QString &channel);
    void unsubscribe(const QString &channel);
    // Forgets every channel and disconnects; the shutdown callback of the service.
    void stop();
    // Starts again when channels are wanted and the service is neither connecting nor connected.
    void resumeForCurrentSession();
    void dispose();

    [[nodiscard]] RealtimeConnectionStatus status() const { return _status; }
    // The wanted channels in the order they were first subscribed.
    [[nodiscard]] const QStringList &channels() const { return _wanted; }
    [[nodiscard]] std::optional<RealtimeSubscriptionStatus> channelStatus(const QString &channel) const;
    [[nodiscard]] int referenceCount(const QString &channel) const { return _counts.value(channel, 0); }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

signals:
    void changed();
    void eventReceived(const RealtimeEvent &event);

private:
    friend class RealtimeSessionBinding;

    void _suspendForAuthTransition();
    void _handleAuthTransitionSettled(ApiAuthTransitionOutcome outcome);
    void _handleTransportMessage(const RealtimeTransportMessage &message);
    void _onConnected(quint64 id);
    [[nodiscard]] bool _hasSeenEvent(const QString &eventId);
    // True when the status changed (and listeners were told).
    bool _setStatus(RealtimeConnectionStatus value);
    void _forgetTransportLifetime();
    void _forgetChannels();
    void _notify();

    std::shared_ptr<VantrelApiClient> _apiClient;
    AppConfig _config;
    TokenReader _tokenReader;
    std::shared_ptr<RealtimeTransport> _transport;

    RealtimeConnectionStatus _status = RealtimeConnectionStatus::disconnected;
    QStringList _wanted;
    QHash<QString, int> _counts;
    QHash<QString, RealtimeSubscriptionStatus> _channelStatus;
    QSet<QString> _seenIds;
    std::deque<QString> _seenOrder;
    quint64 _generation = 0;

    bool _lifetimeActive = false;
    std::optional<quint64> _pendingConnectionId;
    std::optional<quint64> _connectedConnectionId;

    async::Subscription _transportListener;
    async::Subscription _authTransitionListener;
    bool _disposed = false;
};
