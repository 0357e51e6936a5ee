/*
 * Keeps one realtime connection in step with a reference-counted list of wanted channels and
 * relays its events. Subscribing only records a channel; start() reads a token, opens the
 * transport and remembers the connection id, and the channels are requested once the transport
 * reports that connection as open. Transport messages count only while a lifetime is active and
 * their id matches. Stopping, suspending, dropping the last channel and disposing all raise the
 * generation, so a token still being read then opens nothing.
 */
#include "core/realtime/realtime_service.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_auth_transition.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"

#include <QPointer>

namespace {

// Connecting counts as live, so a second start() during the token read returns at once instead of
// reading another token.
bool isLive(RealtimeConnectionStatus status)
{
    return status == RealtimeConnectionStatus::connecting || status == RealtimeConnectionStatus::connected;
}

// The access token for a connection: bound to the API client's auth context when there is one,
// so that a principal that changed meanwhile fails with AUTH_CONTEXT_CHANGED.
QCoro::Task<std::optional<QString>> readConnectionToken(std::weak_ptr<VantrelApiClient> weakClient, bool bound,
                                                        RealtimeService::TokenReader reader)
{
    // The flag separates a service built without a client, which reads directly, from one whose
    // client has since been destroyed. The locked pointer keeps the client alive during the wait.
    const std::shared_ptr<VantrelApiClient> client = weakClient.lock();
    if (!bound) {
        co_return co_await reader();
    }
    if (!client) {
        co_return std::nullopt; // the API client went: no session to read for
    }
    const auto supplier = ApiAccessTokenSupplier::create(reader);
    std::optional<QString> token = co_await client->resolveScopedAccessToken(supplier);
    supplier->ensureCurrent();
    co_return token;
}

} // namespace

RealtimeService::RealtimeService(std::shared_ptr<VantrelApiClient> apiClient, AppConfig config, TokenReader tokenReader,
                                 std::shared_ptr<RealtimeTransport> transport, QObject *parent)
    : QObject(parent)
    , _apiClient(std::move(apiClient))
    , _config(std::move(config))
    , _tokenReader(std::move(tokenReader))
    , _transport(std::move(transport))
{
    // Callbacks may outlive the service, so they hold a QPointer, which becomes null when the
    // object is destroyed.
    QPointer<RealtimeService> guard(this);
    // This reader captures nothing of the service and holds the client only weakly, so the
    // transport can call it at any time without prolonging the client's life.
    _transport->setReconnectTokenReader(
        [client = std::weak_ptr<VantrelApiClient>(_apiClient), bound = _apiClient != nullptr, reader = _tokenReader] {
            return readConnectionToken(client, bound, reader);
        });
    _transportListener = _transport->listen([guard](const RealtimeTransportMessage &message) {
        if (guard) {
            guard->_handleTransportMessage(message);
        }
    });
    if (_apiClient) {
        _authTransitionListener = _apiClient->addAuthTransitionListener(
            [guard] {
                if (guard) {
                    guard->_suspendForAuthTransition();
                }
            },
            [guard](ApiAuthTransitionOutcome outcome) {
                if (guard) {
                    guard->_handleAuthTransitionSettled(outcome);
                }
            });
    }
}

RealtimeService::~RealtimeService()
{
    // A QPointer is cleared only in the QObject destructor, which runs after this one; until then
    // the disposed flag is what turns callbacks away.
    dispose();
}

QCoro::Task<void> RealtimeService::start()
{
    if (_disposed || isLive(_status)) {
        co_return;
    }
    // Example: this start takes generation 4, a stop() during the token read makes it 5, and the
    // token that arrives later is dropped by isCurrent().
    const quint64 generation = ++_generation;
    _forgetTransportLifetime();
    _setStatus(RealtimeConnectionStatus::connecting);

    QPointer<RealtimeService> guard(this);
    const auto isCurrent = [guard, generation] {
        return guard && !guard->_disposed && guard->_generation == generation;
    };

    auto read = readConnectionToken(std::weak_ptr<VantrelApiClient>(_apiClient), _apiClient != nullptr, _tokenReader);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(read));
    if (outcome.failed()) {
        if (isCurrent()) {
            // A failure that is not about the token still goes to the caller, but the service
            // must not stay "connecting" for good, or no later start could run.
            const ApiFailure *failure = outcome.failure();
            _transport->disconnect();
            _forgetTransportLifetime();
            // A changed principal ends as disconnected and other failures as error. Neither is
            // live, so start() can run again.
            _setStatus(failure && failure->code() == QLatin1String("AUTH_CONTEXT_CHANGED")
                           ? RealtimeConnectionStatus::disconnected
                           : RealtimeConnectionStatus::error);
        }
        // This stands outside the currency check, so even an outdated start passes on such a
        // failure. Only locals are used here, as the service may be gone.
        if (outcome.failedOtherwise()) {
            outcome.rethrowIfFailed();
        }
        co_return;
    }
    const std::optional<QString> token = std::move(outcome).value();
    if (!isCurrent()) {
        co_return;
    }

    if (token && !token->isEmpty()) {
        for (const QString &channel : std::as_const(_wanted)) {
            _channelStatus.insert(channel, RealtimeSubscriptionStatus::pending);
        }
        // A message can match only after connect() has returned its id, since an empty pending id
        // equals no number.
        _lifetimeActive = true;
        _pendingConnectionId = _transport->connect(*token, _config.wsUrl);
        _notify();
        co_return;
    }

    // Without a token the wanted channels are dropped as well, so resumeForCurrentSession() does
    // nothing until a consumer subscribes again.
    _forgetChannels();
    _transport->disconnect();
    _forgetTransportLifetime();
    // _setStatus() emits changed() itself when the status differs; the extra call covers the case
    // where only the channels changed.
    if (!_setStatus(RealtimeConnectionStatus::unauthenticated)) {
        _notify();
    }
}

void RealtimeService::subscribe(const QString &channel)
{
    if (_disposed || channel.isEmpty()) {
        return;
    }
    const int count = _counts.value(channel, 0) + 1;
    _counts.insert(channel, count);
    if (count != 1) {
        return;
    }
    _wanted.append(channel);
    _channelStatus.insert(channel, RealtimeSubscriptionStatus::pending);
    // In other states the request waits for _onConnected(), which goes through the whole wanted
    // list.
    if (_status == RealtimeConnectionStatus::connected) {
        _transport->subscribe(channel);
    }
    _notify();
}

void RealtimeService::unsubscribe(const QString &channel)
{
    if (_disposed || !_counts.contains(channel)) {
        return;
    }
    const int count = _counts.value(channel);
    // After two subscriptions the first call here only lowers the count to 1; the second removes
    // the channel.
    if (count >= 2) {
        _counts.insert(channel, count - 1);
        return;
    }
    _counts.remove(channel);
    _wanted.removeOne(channel);
    _channelStatus.remove(channel);
    _transport->unsubscribe(channel);
    if (_wanted.isEmpty()) {
        // With no channel left the connection is closed, and the new generation also cancels a
        // start that is still waiting for its token.
        ++_generation;
        _transport->disconnect();
        _forgetTransportLifetime();
        if (_setStatus(RealtimeConnectionStatus::disconnected)) {
            return;
        }
    }
    _notify();
}

void RealtimeService::stop()
{
    if (_disposed) {
        return;
    }
    ++_generation;
    // Taken before the list is cleared, so that listeners hear of lost channels even when the
    // status was already disconnected.
    const bool hadChannels = !_wanted.isEmpty();
    _forgetChannels();
    _transport->disconnect();
    _forgetTransportLifetime();
    if (!_setStatus(RealtimeConnectionStatus::disconnected) && hadChannels) {
        _notify();
    }
}

void RealtimeService::resumeForCurrentSession()
{
    if (_disposed || _wanted.isEmpty() || isLive(_status)) {
        return;
    }
    // The pointer is passed as a parameter because the coroutine frame copies parameters; a
    // capture would die with the temporary lambda at the first wait. Nobody awaits this task, so a
    // failure is logged.
    async::spawn([](QPointer<RealtimeService> guard) -> QCoro::Task<void> {
        if (!guard) {
            co_return;
        }
        const auto outcome = co_await async::attempt(guard->start());
        if (outcome.failed()) {
            safeDebugLog("realtime-resume", outcome.error());
        }
    }(QPointer<RealtimeService>(this)));
}

void RealtimeService::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so nothing below emits changed() or gets through a callback. A repeated call
    // returns early, which the destructor relies on after an explicit disposal.
    _disposed = true;
    ++_generation;
    _authTransitionListener.cancel();
    _transportListener.cancel();
    _counts.clear();
    _forgetTransportLifetime();
    _transport->disconnect();
}

std::optional<RealtimeSubscriptionStatus> RealtimeService::channelStatus(const QString &channel) const
{
    const auto it = _channelStatus.constFind(channel);
    return it == _channelStatus.constEnd() ? std::nullopt : std::optional(*it);
}

void RealtimeService::_suspendForAuthTransition()
{
    if (_disposed) {
        return;
    }
    // Unlike stop(), this keeps the wanted channels and their counts, so that a later start can
    // subscribe them again.
    ++_generation;
    for (const QString &channel : std::as_const(_wanted)) {
        _channelStatus.insert(channel, RealtimeSubscriptionStatus::pending);
    }
    _transport->disconnect();
    _forgetTransportLifetime();
    if (!_setStatus(RealtimeConnectionStatus::disconnected) && !_wanted.isEmpty()) {
        _notify();
    }
}

void RealtimeService::_handleAuthTransitionSettled(ApiAuthTransitionOutcome outcome)
{
    // After a transition that ended without a session the session binding decides.
    if (!_disposed && outcome == ApiAuthTransitionOutcome::restoredPreviousContext) {
        resumeForCurrentSession();
    }
}

void RealtimeService::_handleTransportMessage(const RealtimeTransportMessage &message)
{
    if (_disposed || !_lifetimeActive) {
        return;
    }
    const quint64 id = connectionIdOf(message);
    // The pending id is kept after the connection opens, so from then on both ids match. That lets
    // a drop, and a reopening under the same id, still be recognised.
    const bool pending = _pendingConnectionId == id;
    const bool connectedId = _connectedConnectionId == id;

    if (std::holds_alternative<RealtimeTransportConnected>(message)) {
        // Disconnected and error are accepted because the transport may reopen the same connection
        // after a drop; a repeated report while connected is ignored.
        const bool acceptable = _status == RealtimeConnectionStatus::connecting ||
                                _status == RealtimeConnectionStatus::disconnected ||
                                _status == RealtimeConnectionStatus::error;
        if (acceptable && pending) {
            _onConnected(id);
        }
    } else if (std::holds_alternative<RealtimeTransportDisconnected>(message)) {
        if (pending && _status != RealtimeConnectionStatus::unauthenticated) {
            _setStatus(RealtimeConnectionStatus::disconnected);
        }
    } else if (std::holds_alternative<RealtimeTransportConnectError>(message)) {
        if (pending) {
            _setStatus(RealtimeConnectionStatus::error);
        }
    } else if (std::holds_alternative<RealtimeTransportServerError>(message)) {
        // The error is not tied to one channel, so it marks all wanted ones, while the connection
        // status stays as it is.
        if (connectedId) {
            for (const QString &channel : std::as_const(_wanted)) {
                _channelStatus.insert(channel, RealtimeSubscriptionStatus::error);
            }
            _notify();
        }
    } else if (const auto *subscribed = std::get_if<RealtimeTransportSubscribed>(&message)) {
        // The count check ignores a confirmation that arrives after the channel was given up.
        if (_status == RealtimeConnectionStatus::connected && connectedId && _counts.contains(subscribed->channel)) {
            _channelStatus.insert(subscribed->channel, RealtimeSubscriptionStatus::subscribed);
            _notify();
        }
    } else if (const auto *event = std::get_if<RealtimeTransportEvent>(&message)) {
        // The duplicate check must stay last because it records the id; an event refused by the
        // earlier conditions is not remembered and can still be delivered later.
        if (_status == RealtimeConnectionStatus::connected && connectedId && !_hasSeenEvent(event->event.meta.eventId)) {
            emit eventReceived(event->event);
        }
    }
}

void RealtimeService::_onConnected(quint64 id)
{
    // The status is set directly rather than through _setStatus(), so listeners are told only once
    // the channels are pending and requested.
    _connectedConnectionId = id;
    _status = RealtimeConnectionStatus::connected;
    for (const QString &channel : std::as_const(_wanted)) {
        _channelStatus.insert(channel, RealtimeSubscriptionStatus::pending);
        _transport->subscribe(channel);
    }
    _notify();
}

bool RealtimeService::_hasSeenEvent(const QString &eventId)
{
    if (_seenIds.contains(eventId)) {
        return true;
    }
    _seenIds.insert(eventId);
    _seenOrder.push_back(eventId);
    // The oldest id goes first: the 513th new id pushes out the first, which would then count as
    // new again. Stopping or reconnecting does not clear this memory, so events repeated after a
    // reconnect are still dropped.
    while (static_cast<qsizetype>(_seenOrder.size()) > kSeenEventCapacity) {
        _seenIds.remove(_seenOrder.front());
        _seenOrder.pop_front();
    }
    return false;
}

bool RealtimeService::_setStatus(RealtimeConnectionStatus value)
{
    if (_disposed || value == _status) {
        return false;
    }
    _status = value;
    emit changed();
    return true;
}

void RealtimeService::_forgetTransportLifetime()
{
    _lifetimeActive = false;
    _pendingConnectionId.reset();
    _connectedConnectionId.reset();
}

void RealtimeService::_forgetChannels()
{
    _wanted.clear();
    _counts.clear();
    _channelStatus.clear();
}

void RealtimeService::_notify()
{
    if (!_disposed) {
        emit changed();
    }
}
