// A viewer's recovery window (stalled decoding, undecryptable frames, and the window the
// signalling and transport recoveries share), its playback state and its player volume.

#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"
#include "platform/webrtc/video_renderer.h"

#include <cmath>

using namespace screen_runtime;

// Does nothing while a timer is pending or no deadline is set, so repeated calls from overlapping
// recoveries cannot push the expiry back. The callback holds only a weak pointer, so a pending
// timer does not keep the runtime alive.
void ScreenShareRuntime::armRecoveryTimer()
{
    if (_recoveryTimer.isActive() || !_recoveryDeadline) {
        return;
    }
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    _recoveryTimer = _scheduler->after(until(now(), *_recoveryDeadline), [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->expireRecovery();
        }
    });
}

// Both parts go together: a deadline left behind would be taken over by the next stall, because
// the recoveries here keep any deadline they find.
void ScreenShareRuntime::closeRecoveryWindow()
{
    _recoveryTimer.cancel();
    _recoveryDeadline.reset();
}

void ScreenShareRuntime::observeNativePlayback(const ScreenVideoProgress &progress)
{
    if (!_mediaReady || _frameRecovery.running()) {
        return;
    }
    const ScreenTrackerTime at = trackerNow();
    const ScreenNativePlaybackChange change = _playbackWatch.observe(at, progress);
    if (change == ScreenNativePlaybackChange::counterReset && _playbackWatch.deadline() && _awaitingFreshFrames) {
        // The counter restarted (a new receiver): fresh frames count from here.
        _decodedBaseline = progress.framesDecoded;
        return;
    }
    if (change != ScreenNativePlaybackChange::started) {
        return;
    }
    _awaitingFreshFrames = true;
    _decodedBaseline = progress.framesDecoded;
    // A window that is already open keeps its deadline, so overlapping faults share one allowance.
    // Otherwise the watch's deadline is moved from the tracker clock to the now() clock: a watch
    // deadline of 12 s seen at tracker time 9 s leaves 3000 ms, added to now().
    if (!_recoveryDeadline) {
        const auto left = std::chrono::duration_cast<async::Millis>(*_playbackWatch.deadline() - at);
        _recoveryDeadline = now().addMSecs(left.count());
    }
    armRecoveryTimer();
    setFramePolling(fastFramePolling);
    ScreenRuntimeUpdate stalled;
    stalled.recovering = true;
    stalled.mediaReady = true;
    emitUpdate(std::move(stalled));
}

void ScreenShareRuntime::resumeReadyVideoObservation()
{
    releaseHeldRenderer();
    _playbackWatch.clear();
    setFramePolling(slowFramePolling);
}

void ScreenShareRuntime::onFrameRejected()
{
    if (_viewerGrant && !_stopped && _mediaReady) {
        async::spawn(beginCryptoRecovery(_keyEpoch));
    }
}

QCoro::Task<void> ScreenShareRuntime::beginCryptoRecovery(std::int64_t epoch)
{
    const auto self = shared_from_this();
    // A rejection from an epoch older than the one under recovery is dropped; the same epoch
    // passes and calls begin again with the shared deadline.
    if (!_viewerGrant || _stopped || !_mediaReady || epoch < _frameRecovery.epoch()) {
        co_return;
    }
    if (!_recoveryDeadline) {
        _recoveryDeadline = now().addMSecs(recoveryWindow.count());
    }
    // The opposite conversion to the one in observeNativePlayback: 4 s left in the window at
    // tracker time 20 s gives a tracker deadline of 24 s.
    const ScreenTrackerTime at = trackerNow();
    const ScreenTrackerTime deadline =
        at + std::chrono::duration_cast<ScreenTrackerTime>(async::Millis(now().msecsTo(*_recoveryDeadline)));
    _frameRecovery.begin(epoch, deadline, at);
    armRecoveryTimer();
    setFramePolling(fastFramePolling);
    ScreenRuntimeUpdate recovering;
    recovering.recovering = true;
    recovering.mediaReady = _mediaReady;
    emitUpdate(std::move(recovering));
    // The recovery and its timer are started before this wait, so a slow read still counts against
    // the window. A reading that returns under another viewer revision is discarded instead of
    // becoming the baseline.
    const std::uint64_t revision = _viewerRevision;
    auto reading = readVideoProgress(revision, std::nullopt);
    const ScreenVideoProgress progress = co_await std::move(reading);
    if (!_stopped && _viewerRevision == revision) {
        _frameRecovery.baseline(epoch, progress);
    }
}

void ScreenShareRuntime::finishFrameRecovery()
{
    _frameRecovery.clear();
    _awaitingFreshFrames = false;
    resumeReadyVideoObservation();
    closeRecoveryWindow();
    // While _recovering is set, the window still closes but no connected update goes out.
    if (!_recovering) {
        ScreenRuntimeUpdate recovered;
        recovered.connected = true;
        recovered.mediaReady = true;
        emitUpdate(std::move(recovered));
    }
}

void ScreenShareRuntime::expireRecovery()
{
    if (_stopped) {
        return;
    }
    _recoveryTimer.cancel();
    // The last progress seen is judged once more at the deadline, so a recovery already visible in
    // it finishes normally instead of failing the viewer.
    if (_frameRecovery.nativeRecoveredAtDeadline(_lastProgress)) {
        finishFrameRecovery();
        return;
    }
    reportSource(ScreenSourceStage::recoveryDeadline, screenTimeout("Screen recovery deadline"));
    fail(QString::fromLatin1(kConnectionTimeout));
}

void ScreenShareRuntime::emitScreenPlayback()
{
    if (!_viewerGrant || _stopped || !_renderer) {
        return;
    }
    // One snapshot feeds both the diagnostic record and the update, so the two cannot disagree.
    const QVariantMap diagnostic = playbackDiagnostic(*_renderer);
    const ScreenPlaybackState state = screenPlaybackState(diagnostic);
    ScreenDiagnosticDetails details = screenDiagnosticDetails(diagnostic);
    const auto name = [](ScreenPlaybackResult result) {
        return result == ScreenPlaybackResult::playing ? QStringLiteral("playing")
            : result == ScreenPlaybackResult::blocked  ? QStringLiteral("blocked")
                                                       : QStringLiteral("idle");
    };
    details.insert_or_assign(QStringLiteral("videoPlayback"), ScreenDiagnosticEnum{name(state.video)});
    details.insert_or_assign(QStringLiteral("audioPlayback"), ScreenDiagnosticEnum{name(state.audio)});
    // Either medium is enough: blocked video with audible sound is recorded as playing, while the
    // update still carries each blocked flag separately.
    const bool playing = state.video == ScreenPlaybackResult::playing || state.audio == ScreenPlaybackResult::playing;
    observe(playing ? ScreenDiagnosticStage::playing : ScreenDiagnosticStage::snapshot, std::move(details));
    ScreenRuntimeUpdate playback;
    playback.videoPlaybackBlocked = diagnostic.value(QStringLiteral("videoPlaybackBlocked")).toBool();
    playback.audioPlaybackBlocked = diagnostic.value(QStringLiteral("audioPlaybackBlocked")).toBool();
    const QVariant sharedAudio = diagnostic.value(QStringLiteral("hasSharedAudio"));
    // A missing or non-boolean value leaves the field untouched, which keeps "not known" apart
    // from "no shared audio".
    if (sharedAudio.typeId() == QMetaType::Bool) {
        playback.hasSharedAudio = sharedAudio.toBool();
    }
    emitUpdate(std::move(playback));
}

QCoro::Task<void> ScreenShareRuntime::resumePlayback()
{
    // The user's gesture: the shown stream plays at the player's volume again, and its playback
    // state is read afresh, so that what the player offers to resume follows what plays.
    if (_viewerGrant && !_stopped && _renderer && _renderer->source()) {
        // A held renderer stays silent; _playerVolume keeps the wanted level meanwhile.
        _renderer->setVolume(_heldRenderer ? 0 : _playerVolume);
        emitScreenPlayback();
    }
    co_return;
}

QCoro::Task<void> ScreenShareRuntime::setPlayerVolume(double volume)
{
    // Clamping would let NaN through, so non-finite input is refused and the previous volume
    // stays.
    if (!std::isfinite(volume)) {
        co_return;
    }
    // Stored even when no stream is shown, so a later resumePlayback uses it. 1.7 becomes 1.0 and
    // -0.2 becomes 0.0.
    _playerVolume = std::clamp(volume, 0.0, 1.0);
    if (_viewerGrant && _renderer && _renderer->source()) {
        _renderer->setVolume(_heldRenderer ? 0 : _playerVolume);
    }
    co_return;
}
