/*
 * Judges a viewer's playback from decoder counters sampled over time, from the answer to a
 * readiness proof, and from the flags in a renderer's diagnostic. The watch and the attempts keep
 * state between calls, while the diagnostic reader and the text functions keep none.
 */
#include "features/screen_sharing/runtime/screen_viewer_playback.h"

#include "base/async/outcome.h"
#include "shared/json/json.h"

QString screenPlaybackText(ScreenNativePlaybackChange change)
{
    switch (change) {
    case ScreenNativePlaybackChange::started: return QStringLiteral("ScreenNativePlaybackChange.started");
    case ScreenNativePlaybackChange::decoded: return QStringLiteral("ScreenNativePlaybackChange.decoded");
    case ScreenNativePlaybackChange::counterReset: return QStringLiteral("ScreenNativePlaybackChange.counterReset");
    case ScreenNativePlaybackChange::unchanged: break;
    }
    return QStringLiteral("ScreenNativePlaybackChange.unchanged");
}

QString screenPlaybackText(ScreenPlaybackResult result)
{
    switch (result) {
    case ScreenPlaybackResult::playing: return QStringLiteral("ScreenPlaybackResult.playing");
    case ScreenPlaybackResult::blocked: return QStringLiteral("ScreenPlaybackResult.blocked");
    case ScreenPlaybackResult::idle: break;
    }
    return QStringLiteral("ScreenPlaybackResult.idle");
}

// A sample that is unmeasured or not later than the last one changes nothing, and the first usable
// one is just a baseline. With framesDecoded fixed at 5 and bytesReceived 100, 200, 300 at 1 s, 2
// s and 3 s, the second sample sets _stallSince to 2 s and the third returns started with a
// deadline of 12 s.
ScreenNativePlaybackChange ScreenNativePlaybackWatch::observe(ScreenTrackerTime now, const ScreenVideoProgress &progress)
{
    if (!progress.measured || (_lastObservedAt && now <= *_lastObservedAt)) {
        return ScreenNativePlaybackChange::unchanged;
    }
    _lastObservedAt = now;
    const std::optional<ScreenVideoProgress> old = std::exchange(_previous, progress);
    if (!old) {
        return ScreenNativePlaybackChange::unchanged;
    }
    // Either counter falling means the counts began anew, so the stall run is dropped. _deadline
    // stays, and until a decoded frame or clear() removes it, started is not returned again.
    if (progress.framesDecoded < old->framesDecoded || progress.bytesReceived < old->bytesReceived) {
        _stallSince.reset();
        _stallSamples = 0;
        return ScreenNativePlaybackChange::counterReset;
    }
    if (progress.framesDecoded > old->framesDecoded) {
        _stallSince.reset();
        _stallSamples = 0;
        _deadline.reset();
        return ScreenNativePlaybackChange::decoded;
    }
    if (progress.bytesReceived > old->bytesReceived) {
        if (!_stallSince) {
            _stallSince = now;
        }
        ++_stallSamples;
        if (!_deadline && _stallSamples > 1) {
            _deadline = *_stallSince + window;
            return ScreenNativePlaybackChange::started;
        }
        return ScreenNativePlaybackChange::unchanged;
    }
    // A sample without new bytes breaks the run as long as no deadline is set; afterwards the
    // stall stays on record.
    if (!_deadline) {
        _stallSince.reset();
        _stallSamples = 0;
    }
    return ScreenNativePlaybackChange::unchanged;
}

void ScreenNativePlaybackWatch::clear()
{
    _previous.reset();
    _lastObservedAt.reset();
    _stallSince.reset();
    _stallSamples = 0;
    _deadline.reset();
}

QCoro::Task<std::optional<Json>> ScreenMediaReadyAttempts::sendCurrent(ScreenFrameReadinessProof proof, CurrentProof current,
                                                                      Send send)
{
    if (!proof.matches(current()) || proof.matches(_inFlight) || proof.matches(_acknowledged)) {
        co_return std::nullopt;
    }
    _inFlight = proof;
    // Compares before clearing, because reset() or a newer proof may have changed _inFlight during
    // the wait.
    const auto forgetInFlight = [this, &proof] {
        if (_inFlight && proof.matches(_inFlight)) {
            _inFlight.reset();
        }
    };
    auto sending = send();
    const auto sent = co_await async::attempt(std::move(sending));
    // A failed send is forgotten before its error goes on, so the same proof can be tried again.
    if (sent.failed()) {
        forgetInFlight();
        sent.rethrowIfFailed();
    }
    const Json &ack = sent.value();
    if (proof.matches(current()) && proof.acceptsAck(ack)) {
        _acknowledged = proof;
        forgetInFlight();
        co_return ack;
    }
    forgetInFlight();
    co_return std::nullopt;
}

void ScreenMediaReadyAttempts::reset()
{
    _inFlight.reset();
    _acknowledged.reset();
}

ScreenPlaybackState screenPlaybackState(const QVariantMap &diagnostic)
{
    // Needs a real bool: a missing key or another type counts neither as set here nor as cleared
    // below.
    const auto flag = [&diagnostic](const char *key) {
        const QVariant value = diagnostic.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::Bool && value.toBool();
    };
    const auto cleared = [&diagnostic](const char *key) {
        const QVariant value = diagnostic.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::Bool && !value.toBool();
    };
    ScreenPlaybackState state;
    const QVariant readyState = diagnostic.value(QStringLiteral("videoReadyState"));
    const double ready = readyState.canConvert<double>() ? readyState.toDouble() : 0;
    // Blocked outranks playing. A missing videoReadyState counts as 0, so the video then stays
    // idle even when it is not paused.
    if (flag("videoPlaybackBlocked")) {
        state.video = ScreenPlaybackResult::blocked;
    } else if (cleared("videoPaused") && ready >= 2) {
        state.video = ScreenPlaybackResult::playing;
    }
    if (flag("audioPlaybackBlocked")) {
        state.audio = ScreenPlaybackResult::blocked;
    } else if (flag("hasSharedAudio") && cleared("audioPaused")) {
        state.audio = ScreenPlaybackResult::playing;
    }
    return state;
}
