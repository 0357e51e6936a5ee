#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/data/screen_share_signaling.h"
#include "features/screen_sharing/runtime/screen_source_diagnostic.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ScreenShareApi;
class ScreenShareOperation;

// What a runtime tells its controller; an absent optional leaves the controller's value as it is.
struct ScreenRuntimeUpdate {
    bool connected = false;
    bool recovering = false;
    bool mediaReady = false;
    std::optional<int> viewerCount;
    std::optional<QString> errorCode;
};

// {"deviceId", "entryAttemptId"}, as REST calls and the bind carry it.
[[nodiscard]] Json screenParticipantBindingJson(const ScreenParticipantBinding &binding);

// One publish or watch attempt on its own signalling connection: it binds its participant to the
// share, buffers what arrives before the bind, applies events one at a time on a serial chain,
// renews its lease every renewAfterMs, recovers a dropped socket within a 10 s window and reports
// failures as codes through updates (it never throws into the controller after its start).
// Every step captures what it acts for and checks it again after each wait; stopping is final.
class ScreenShareRuntime final : public std::enable_shared_from_this<ScreenShareRuntime> {
public:
    struct Dependencies {
        std::shared_ptr<ScreenShareApi> api;
        std::shared_ptr<ScreenShareOperation> operation;
        // Made for this runtime alone; the runtime disconnects and disposes it at stop.
        std::shared_ptr<SocketIoScreenShareSignaling> signaling;
        std::shared_ptr<async::Scheduler> scheduler;
        std::function<void(const ScreenRuntimeUpdate &)> onUpdate;
        std::function<void(const ScreenDiagnosticEvent &)> onDiagnostic;
        ScreenSourceDiagnosticCallback onSourceDiagnostic;
    };

    [[nodiscard]] static std::shared_ptr<ScreenShareRuntime> create(Dependencies dependencies);
    ~ScreenShareRuntime();
    ScreenShareRuntime(const ScreenShareRuntime &) = delete;
    ScreenShareRuntime &operator=(const ScreenShareRuntime &) = delete;

    // Completes once published (bound, source ready); throws when a step fails.
    QCoro::Task<void> publish(ScreenPublisherGrant grant, ScreenShareConfig config);
    // Completes once bound; first frames are reported later through updates.
    QCoro::Task<void> watch(ScreenViewerGrant grant, ScreenParticipantBinding binding, ScreenShareConfig config);
    // The one shared connect of the socket; its failure stays until a recovery clears it.
    [[nodiscard]] async::SharedFuture<void> prepareSignaling();
    // Final: releases the socket, timers and subscription and zeroes the media key.
    QCoro::Task<void> stop();

    [[nodiscard]] bool isPublisher() const { return !_viewerGrant.has_value(); }
    [[nodiscard]] bool isBound() const { return _bound; }
    [[nodiscard]] bool isRecovering() const { return _recovering; }
    [[nodiscard]] bool isStopped() const { return _stopped; }
    [[nodiscard]] std::int64_t keyEpoch() const { return _keyEpoch; }
    [[nodiscard]] std::int64_t routeEpoch() const { return _routeEpoch; }
    [[nodiscard]] std::optional<QDateTime> leaseDeadline() const { return _leaseDeadline; }
    [[nodiscard]] const std::map<QString, ScreenRouteAssignment> &assignments() const { return _assignments; }
    [[nodiscard]] bool holdsMediaKey() const { return _mediaKey.has_value() && !_mediaKey->isZero(); }

    static constexpr std::size_t maxPendingEvents = 64;
    static constexpr async::Millis recoveryWindow{10000};
    static constexpr int maxRecoveryConnectAttempts = 12;

private:
    explicit ScreenShareRuntime(Dependencies dependencies);

    // The serial work chain: a link runs after the previous one settled and is skipped once stopped.
    async::SharedFuture<void> enqueueWork(std::function<QCoro::Task<void>()> work);
    // The same, a failure failing the runtime.
    void queueWork(std::function<QCoro::Task<void>()> work);
    void onEvent(const ScreenSignalingEvent &event);
    QCoro::Task<void> applyEvent(ScreenSignalingEvent event);

    struct RecoveryScope {
        std::uint64_t revision = 0;
        QDateTime deadline;
    };
    QCoro::Task<void> connectAndBind(std::optional<RecoveryScope> recovery);
    [[nodiscard]] Json role() const;
    QCoro::Task<void> applyPeers(Json acknowledgement, std::function<bool()> current);
    QCoro::Task<void> prepareRecoverySignaling(RecoveryScope recovery);
    void cancelRecoveryNamespacePreparation();
    QCoro::Task<void> renew();
    void acceptRenewal(const Json &acknowledgement);
    void setDeadline(const QDateTime &time);
    QCoro::Task<void> recover();
    void fail(const QString &code);
    void expireRecovery();
    QCoro::Task<void> applyAssignment(ScreenRouteAssignment assignment);

    void observe(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details = {});
    void reportSource(ScreenSourceStage stage, const std::exception_ptr &error);
    void emitUpdate(ScreenRuntimeUpdate update);
    [[nodiscard]] QDateTime now() const { return _scheduler->wallNow(); }
    [[nodiscard]] bool leaseAlive() const { return _leaseDeadline && now() < *_leaseDeadline; }

    std::shared_ptr<ScreenShareApi> _api;
    std::shared_ptr<ScreenShareOperation> _operation;
    std::shared_ptr<SocketIoScreenShareSignaling> _signaling;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::function<void(const ScreenRuntimeUpdate &)> _onUpdate;
    std::function<void(const ScreenDiagnosticEvent &)> _onDiagnostic;
    ScreenSourceDiagnosticCallback _onSourceDiagnostic;

    std::optional<ScreenShare> _share;
    std::optional<ScreenParticipantBinding> _binding;
    std::optional<ScreenShareConfig> _config;
    std::optional<ScreenViewerGrant> _viewerGrant;
    std::map<QString, ScreenRouteAssignment> _assignments;
    std::optional<async::SharedFuture<void>> _connect;
    std::optional<async::SharedFuture<void>> _recoveryConnect;
    std::uint64_t _recoveryRevision = 0;
    std::uint64_t _viewerRevision = 0;
    std::deque<ScreenSignalingEvent> _pendingEvents;
    std::optional<async::Subscription> _events;
    async::ScopedTimer _renewTimer;
    async::ScopedTimer _leaseTimer;
    async::ScopedTimer _recoveryTimer;
    async::ScopedTimer _connectTimer;
    std::optional<QDateTime> _leaseDeadline;
    std::optional<QDateTime> _reservationDeadline;
    std::optional<QDateTime> _recoveryDeadline;
    std::optional<ScreenMediaKey> _mediaKey;
    std::int64_t _keyEpoch = 1;
    std::int64_t _routeEpoch = 1;
    bool _stopped = false;
    bool _bound = false;
    bool _recovering = false;
    bool _mediaReady = false;
    bool _renewing = false;
    bool _signalingInterrupted = false;
    async::SharedFuture<void> _work = async::SharedFuture<void>::ready();
};
