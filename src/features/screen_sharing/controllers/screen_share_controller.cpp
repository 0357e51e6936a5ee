/*
 * Turns runtime updates, context changes and failures into the controller's state and announces
 * them through changed(). The shared fence is _generation: updateContext raises it when the
 * context moves to another fence, and runtimeUpdate drops updates that carry an older number. An
 * error from the runtime goes through stopAndFail, which stops first and then makes sure the
 * failure shows. dispose() silences the signal before it starts the shutdown, so the releases run
 * unannounced.
 */
#include "features/screen_sharing/controllers/screen_share_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "core/network/api_failure.h"
#include "features/screen_sharing/controllers/screen_share_diagnostics_store.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/screen_share_runtime.h"
#include "platform/webrtc/media_error.h"

#include <cmath>

// Rethrows the error to sort it by type, so the pointer must not be null. A handler that doesn't
// return falls through to the last line: a timeout with timeoutIsConnection false, or a media
// error of another kind, ends as "SCREEN_SHARE_MEDIA_FAILED".
QString screenShareFailureCode(const std::exception_ptr &error, bool timeoutIsConnection)
{
    try {
        std::rethrow_exception(error);
    } catch (const async::TimeoutError &) {
        if (timeoutIsConnection) {
            return QStringLiteral("SCREEN_SHARE_CONNECTION_TIMEOUT");
        }
    } catch (const ApiFailure &failure) {
        return failure.code();
    } catch (const ScreenSignalingException &failure) {
        return failure.codeText();
    } catch (const webrtc::MediaError &failure) {
        if (failure.kind() == webrtc::MediaErrorKind::notSupported || failure.kind() == webrtc::MediaErrorKind::unavailable) {
            return QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED");
        }
    } catch (...) {
    }
    return QStringLiteral("SCREEN_SHARE_MEDIA_FAILED");
}

ScreenShareController::ScreenShareController(Dependencies dependencies, ScreenShareContext initial)
    : _d(std::move(dependencies))
{
    _state.context = std::move(initial);
}

ScreenShareController::~ScreenShareController() = default;

// A step passes in the number it started under. If that was 4 and updateContext has since raised
// _generation to 5, the answer is false and the late result is dropped.
bool ScreenShareController::current(std::uint64_t generation) const
{
    return !_disposed && generation == _generation && _state.context.isEligible();
}

bool ScreenShareController::free() const
{
    return !_disposed && !_state.isBusy() && !_state.isPublishing && !_state.isWatching;
}

void ScreenShareController::setState(ScreenShareState state)
{
    _state = std::move(state);
    if (!_disposed) {
        emit changed();
    }
}

ScreenShareState ScreenShareController::failedState(ScreenShareState state, const QString &code)
{
    // Two codes also change featureAvailability, because they concern the feature as a whole;
    // other codes leave it as it was.
    ScreenShareState next = state.withFailure(code);
    next.phase = ScreenSharePhase::failed;
    if (code == u"SCREEN_SHARE_DISABLED") {
        next.featureAvailability = ScreenShareAvailability::disabled;
    } else if (code == u"SCREEN_SHARE_DEVICE_UNSUPPORTED") {
        next.featureAvailability = ScreenShareAvailability::unsupported;
    }
    return next;
}

void ScreenShareController::failure(const QString &code)
{
    setState(failedState(_state, code));
}

QCoro::Task<void> ScreenShareController::stopAndFail(QString code)
{
    observeDiagnostic(ScreenDiagnosticStage::failed, {{QStringLiteral("failureCode"), code}});
    // The stop this call starts ends in the failure itself, never in between in idle: the player
    // would close on idle before it could show the failure with its retry.
    _stopFailure = code;
    const async::SharedFuture<void> stopping = stop();
    // Cleared as soon as the stop has started, so that a later ordinary stop doesn't end in this
    // failure.
    _stopFailure.reset();
    // Read after stop() has begun, so a number raised while starting it isn't mistaken for a newer
    // attempt.
    const std::uint64_t remembered = _generation;
    co_await stopping;
    // Covers a stop that was already running and therefore ended without this code. If the
    // generation moved during the wait, the failure belongs to a past attempt and is not shown.
    if (!_disposed && _generation == remembered && _state.errorCode != code) {
        failure(code);
    }
}

void ScreenShareController::runtimeUpdate(std::uint64_t generation, const ScreenRuntimeUpdate &update)
{
    if (!current(generation)) {
        return;
    }
    // An error overrides the rest of the update. The code is passed by value, so the spawned
    // coroutine doesn't depend on the update's lifetime.
    if (update.errorCode) {
        async::spawn(stopAndFail(*update.errorCode));
        return;
    }
    // The old renderer stays until an update without a new one reports connected, ready and not
    // recovering, so the last frame can remain visible while a route changes.
    if (update.handoffRenderer) {
        _handoffRenderer = update.handoffRenderer;
    } else if (update.connected && update.mediaReady && !update.recovering) {
        _handoffRenderer.reset();
    }
    ScreenShareState next = _state;
    // Recovering wins over the other flags. Publishing waits for the connection, watching for
    // media; if nothing matches, the phase stays.
    if (update.recovering) {
        next.phase = ScreenSharePhase::recovering;
    } else if (update.connected && _state.isPublishing) {
        next.phase = ScreenSharePhase::publishing;
    } else if (update.mediaReady && _state.isWatching) {
        next.phase = ScreenSharePhase::watching;
    }
    // Only ever raised here: an update without mediaReady doesn't take playerReady back. Likewise,
    // an empty optional below means unchanged, not false or zero.
    if (update.mediaReady) {
        next.playerReady = true;
    }
    if (update.viewerCount) {
        next.viewerCount = *update.viewerCount;
    }
    if (update.videoPlaybackBlocked) {
        next.videoPlaybackBlocked = *update.videoPlaybackBlocked;
    }
    if (update.audioPlaybackBlocked) {
        next.audioPlaybackBlocked = *update.audioPlaybackBlocked;
    }
    if (update.hasSharedAudio) {
        next.sharedAudioAvailable = *update.hasSharedAudio;
    }
    setState(std::move(next));
}

void ScreenShareController::updateContext(ScreenShareContext context)
{
    if (_disposed) {
        return;
    }
    const ScreenShareContext old = _state.context;
    // The codec list is cached for one user, so another user must not inherit it.
    if (old.userId != context.userId) {
        _codecUserId.reset();
        _codecDeviceId.reset();
        _codecs.reset();
    }
    const bool identityChanged =
        old.userId != context.userId || old.memberId != context.memberId || old.islandId != context.islandId;
    // Assistance belongs to one user, member and island. QCoro tasks start running at the call, so
    // this one begins while the old context is still in place.
    if ((identityChanged || !context.activeMember) && (_relay || _state.assistanceEnabled)) {
        async::spawn(enableAssistance(false));
    }
    const bool sameFence = old.sameFence(context);
    // Steps still waiting under the old number now fail current(), and the configuration has to be
    // obtained again.
    if (!sameFence) {
        _config.reset();
        ++_generation;
    }
    const bool keeps = sameFence && context.isEligible();
    // A global mute ends publishing only; a muted viewer goes on watching.
    const bool stopping = !keeps || (context.globallyMuted && _state.isPublishing);
    ScreenShareState next = _state;
    next.context = std::move(context);
    const bool held = _runtime || _state.isBusy() || _state.isPublishing || _state.isWatching || _capture;
    _state = std::move(next);
    // The new context is stored before the stop begins. This path emits nothing itself; with
    // nothing held, the plain signal below is enough.
    if (stopping && held) {
        (void)stop();
        return;
    }
    emit changed();
}

void ScreenShareController::setPresentation(ScreenSharePresentation presentation)
{
    if (_disposed) {
        return;
    }
    ScreenShareState next = _state;
    next.presentation = presentation;
    setState(std::move(next));
}

QCoro::Task<void> ScreenShareController::setVolume(double volume)
{
    // NaN has no order, so clamp could not bound it; infinities are dropped too. Finite values are
    // bounded: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    if (_disposed || !std::isfinite(volume)) {
        co_return;
    }
    ScreenShareState next = _state;
    next.volume = std::clamp(volume, 0.0, 1.0);
    setState(std::move(next));
    // The local pointer keeps the runtime alive across the await even if _runtime is reset
    // meanwhile.
    if (const auto runtime = _runtime) {
        auto applying = runtime->setPlayerVolume(_state.volume);
        co_await std::move(applying);
    }
}

QCoro::Task<void> ScreenShareController::resumePlayback()
{
    if (const auto runtime = _runtime) {
        auto resuming = runtime->resumePlayback();
        co_await std::move(resuming);
    }
}

std::shared_ptr<webrtc::VideoRenderer> ScreenShareController::renderer() const
{
    return _runtime ? _runtime->renderer() : nullptr;
}

QCoro::Task<void> ScreenShareController::shutdown()
{
    // Both tasks are started before either is awaited, so switching assistance off doesn't wait
    // for the stop to finish.
    const async::SharedFuture<void> stopping = stop();
    const auto assistance = async::SharedFuture<void>::fromTask(enableAssistance(false));
    co_await stopping;
    co_await assistance;
}

void ScreenShareController::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the shutdown starts: from here current() and free() answer false, and a second
    // dispose() returns early.
    _disposed = true;
    _codecs.reset();
    // Every release of the stop still runs; only the notifications end.
    async::spawn(shutdown());
}

void ScreenShareController::beginDiagnostic(ScreenDiagnosticRole role)
{
    if (!_d.diagnostics) {
        return;
    }
    // The store records a started event of its own in begin(). The one sent below adds the voice
    // details to the same attempt, and gets its own summary only if they carry a state or a route
    // epoch.
    _diagnosticAttempt = _d.diagnostics->begin(role, wireName(_d.platform));
    observeDiagnostic(ScreenDiagnosticStage::started);
}

void ScreenShareController::observeDiagnostic(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details)
{
    if (!_d.diagnostics || !_diagnosticAttempt) {
        return;
    }
    // The voice details go in first, so on a shared key the caller's value wins.
    ScreenDiagnosticDetails merged = _d.voiceDiagnostic ? _d.voiceDiagnostic() : ScreenDiagnosticDetails();
    for (auto &[key, value] : details) {
        merged.insert_or_assign(key, std::move(value));
    }
    _d.diagnostics->observe(*_diagnosticAttempt, ScreenDiagnosticEvent(stage, std::move(merged)));
}
