#pragma once

#include "base/async/shared_future.h"
#include "core/config/vantrel_client_platform.h"
#include "features/screen_sharing/controllers/screen_share_state.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "features/screen_sharing/runtime/screen_relay_port.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace async {
class Scheduler;
}
namespace webrtc {
class VideoRenderer;
}
class ScreenCaptureSessionPort;
class ScreenDeviceIdentity;
class ScreenShareApi;
class ScreenShareDiagnosticsStore;
class ScreenShareOperation;
class ScreenShareRuntime;
class ScreenViewerKeyAgreement;
struct ScreenRuntimeUpdate;

// The desktop capture a share draws on.
class ScreenShareCapturePort {
public:
    virtual ~ScreenShareCapturePort() = default;
    [[nodiscard]] virtual ScreenCaptureCapabilities capabilities() const = 0;
    virtual QCoro::Task<QList<ScreenCaptureSource>> listSources() = 0;
    virtual QCoro::Task<std::shared_ptr<ScreenCaptureSessionPort>> capture(ScreenCaptureRequest request) = 0;
};

using ScreenRuntimeFactory = std::function<std::shared_ptr<ScreenShareRuntime>(
    std::shared_ptr<ScreenShareOperation> operation, std::function<void(const ScreenRuntimeUpdate &)> onUpdate)>;

// A watch that completed for the admission that started it.
struct ScreenShareOperationReceipt {};

// The screen sharing of one island, as the island home drives it: it prepares the screening
// panel, admits this device as the room's publisher or as one of its viewers, runs one runtime
// per attempt, stops it when the sharer stops, leaves the room, is globally muted or signs out,
// registers the device, switches relay assistance and records each attempt for the diagnostics.
// Every asynchronous step re-checks the operation generation it started under; failures never
// escape an operation, they become the state's code and message.
class ScreenShareController final : public QObject, public std::enable_shared_from_this<ScreenShareController> {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<ScreenShareApi> api;
        std::shared_ptr<ScreenShareCapturePort> capture;
        std::shared_ptr<ScreenDeviceIdentity> deviceIdentity;
        std::shared_ptr<ScreenShareDiagnosticsStore> diagnostics;
        VantrelClientPlatform platform = VantrelClientPlatform::windows;
        // The voice runtime's part of every diagnostic event.
        std::function<ScreenDiagnosticDetails()> voiceDiagnostic;
        ScreenRuntimeFactory runtimeFactory;
        // None where no screen-share agent runs: assistance is then unsupported.
        ScreenRelayFactory relayFactory;
        std::function<QCoro::Task<QList<ScreenVideoCodec>>()> registrationCodecs;
        std::shared_ptr<async::Scheduler> scheduler;
    };

    ScreenShareController(Dependencies dependencies, ScreenShareContext initial);
    ~ScreenShareController() override;

    [[nodiscard]] const ScreenShareState &state() const { return _state; }

    // Configuration, capabilities, sources and the room's current share; single flight.
    async::SharedFuture<void> prepare();
    void selectSource(const QString &sourceId);
    QCoro::Task<void> startSharing(bool systemAudio, std::optional<QString> sourceId = std::nullopt);
    QCoro::Task<std::optional<ScreenShareOperationReceipt>> watchCurrent();
    // Ends the active share or watch; single flight (a later `sourceEnded` is not taken).
    async::SharedFuture<void> stop(bool sourceEnded = false);
    QCoro::Task<void> enableAssistance(bool enabled);
    // std::invalid_argument "Unsupported assistance limits." for an invalid pair; nothing changes.
    QCoro::Task<void> setAssistanceLimits(std::optional<std::int64_t> maxOutboundBitsPerSecond,
                                          std::optional<std::int64_t> monthlyBudgetBytes);
    void setPresentation(ScreenSharePresentation presentation);
    QCoro::Task<void> setVolume(double volume);
    QCoro::Task<void> resumePlayback();
    // The runtime's current renderer, and the one holding the last frame of a previous route.
    [[nodiscard]] std::shared_ptr<webrtc::VideoRenderer> renderer() const;
    [[nodiscard]] const std::shared_ptr<webrtc::VideoRenderer> &handoffRenderer() const { return _handoffRenderer; }
    [[nodiscard]] bool hasRuntime() const { return static_cast<bool>(_runtime); }
    // The last REST calls of stops still on their way (each bounded by backgroundTimeout).
    [[nodiscard]] std::size_t backgroundRequestCount() const { return _backgroundRequests.size(); }

    void updateContext(ScreenShareContext context);
    QCoro::Task<void> shutdown();
    void dispose();

    static constexpr std::chrono::milliseconds admissionTimeout{10000};
    static constexpr std::chrono::milliseconds backgroundTimeout{3000};

signals:
    void changed();

private:
    [[nodiscard]] bool current(std::uint64_t generation) const;
    [[nodiscard]] bool free() const;
    void setState(ScreenShareState state);
    [[nodiscard]] static ScreenShareState failedState(ScreenShareState state, const QString &code);
    void failure(const QString &code);
    QCoro::Task<void> stopAndFail(QString code);
    void runtimeUpdate(std::uint64_t generation, const ScreenRuntimeUpdate &update);
    void beginDiagnostic(ScreenDiagnosticRole role);
    void observeDiagnostic(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details = {});

    // The state's capture capabilities once read, else the platform's. A platform that cannot
    // answer (its media engine or WebRTC element missing) throws
    // "SCREEN_SHARE_DEVICE_UNSUPPORTED".
    [[nodiscard]] ScreenCaptureCapabilities captureCapabilities() const;

    QCoro::Task<void> runPrepare(std::uint64_t generation);
    QCoro::Task<void> share(std::uint64_t generation, std::shared_ptr<ScreenShareOperation> operation, QString source,
                            bool systemAudio, QString roomId);
    QCoro::Task<std::optional<ScreenShareOperationReceipt>> watch(std::uint64_t generation,
                                                                  std::shared_ptr<ScreenShareOperation> operation,
                                                                  QString roomId);
    QCoro::Task<std::optional<ScreenShareConfig>> ensureReady(std::shared_ptr<ScreenShareOperation> operation,
                                                              std::uint64_t generation);
    QCoro::Task<std::optional<ScreenParticipantBinding>> registerFor(std::shared_ptr<ScreenShareOperation> operation,
                                                                     std::uint64_t generation);

    QCoro::Task<void> runStop(std::shared_ptr<ScreenShareRuntime> runtime,
                              std::shared_ptr<ScreenCaptureSessionPort> capture,
                              std::optional<ScreenPublisherGrant> publisherGrant,
                              std::optional<ScreenViewerGrant> viewerGrant,
                              std::optional<ScreenParticipantBinding> binding,
                              std::shared_ptr<ScreenShareOperation> operation, bool sourceEnded,
                              std::optional<QString> failureCode);
    void background(QCoro::Task<void> request);
    QCoro::Task<void> turnAssistanceOn(std::uint64_t generation, ScreenShareContext context);
    QCoro::Task<void> registerDeviceFor(std::shared_ptr<ScreenShareOperation> operation, QString userId, QString deviceId,
                                        ScreenCaptureCapabilities capabilities, std::function<bool()> isCurrent);
    QCoro::Task<void> registerDeviceNow(std::shared_ptr<ScreenShareOperation> operation, QString userId, QString deviceId,
                                        ScreenCaptureCapabilities capabilities, std::function<bool()> isCurrent);
    QCoro::Task<QList<ScreenVideoCodec>> registrationVideoCodecsFor(QString userId, QString deviceId);

    Dependencies _d;
    ScreenShareState _state;
    bool _disposed = false;
    std::uint64_t _generation = 0;
    std::uint64_t _assistanceGeneration = 0;
    std::optional<std::int64_t> _diagnosticAttempt;

    std::shared_ptr<ScreenShareRuntime> _runtime;
    std::shared_ptr<webrtc::VideoRenderer> _handoffRenderer;
    std::optional<ScreenShareConfig> _config;
    std::shared_ptr<ScreenShareOperation> _operation;
    std::optional<ScreenParticipantBinding> _binding;
    std::optional<ScreenPublisherGrant> _publisherGrant;
    std::optional<ScreenViewerGrant> _viewerGrant;
    std::shared_ptr<ScreenCaptureSessionPort> _capture;
    std::optional<async::Subscription> _captureEnded;
    std::shared_ptr<ScreenViewerKeyAgreement> _keyAgreement;
    std::shared_ptr<ScreenRelayPort> _relay;

    std::optional<QString> _codecUserId;
    std::optional<QString> _codecDeviceId;
    std::optional<async::SharedFuture<QList<ScreenVideoCodec>>> _codecs;
    std::map<std::pair<QString, QString>, async::SharedFuture<void>> _registrations;

    std::optional<async::SharedFuture<void>> _prepareTask;
    std::optional<async::SharedFuture<void>> _stopTask;
    // Set by stopAndFail while it starts its stop: the failure that stop ends in.
    std::optional<QString> _stopFailure;
    std::map<std::uint64_t, async::SharedFuture<void>> _backgroundRequests;
    std::uint64_t _nextBackground = 0;
};

// The code an exception maps to: a runtime's start that timed out, an ApiFailure's or a
// signalling failure's own code, an unsupported operation, else "SCREEN_SHARE_MEDIA_FAILED".
[[nodiscard]] QString screenShareFailureCode(const std::exception_ptr &error, bool timeoutIsConnection = true);
