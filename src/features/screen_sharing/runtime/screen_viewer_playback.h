#pragma once

#include "features/screen_sharing/domain/screen_frame_readiness.h"
#include "features/screen_sharing/domain/screen_initial_route_deadline.h"
#include "features/screen_sharing/domain/screen_video_progress.h"
#include "shared/json/json_fwd.h"

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

enum class ScreenNativePlaybackChange { started, decoded, counterReset, unchanged };
enum class ScreenPlaybackResult { idle, playing, blocked };

// "ScreenNativePlaybackChange.<name>", "ScreenPlaybackResult.<name>".
[[nodiscard]] QString screenPlaybackText(ScreenNativePlaybackChange change);
[[nodiscard]] QString screenPlaybackText(ScreenPlaybackResult result);

// Stalled decoding over successive progress samples: a stall starts on the second sample in a
// row in which bytes arrived without a new decoded frame, and its 10 s window is measured from
// the first of them.
class ScreenNativePlaybackWatch final {
public:
    ScreenNativePlaybackChange observe(ScreenTrackerTime now, const ScreenVideoProgress &progress);
    void clear();

    [[nodiscard]] std::optional<ScreenTrackerTime> deadline() const { return _deadline; }

    static constexpr ScreenTrackerTime window{10'000'000};

private:
    std::optional<ScreenVideoProgress> _previous;
    std::optional<ScreenTrackerTime> _lastObservedAt;
    std::optional<ScreenTrackerTime> _stallSince;
    int _stallSamples = 0;
    std::optional<ScreenTrackerTime> _deadline;
};

// Keeps one readiness proof from being in flight twice, and from being sent again through here
// once the service accepted it.
class ScreenMediaReadyAttempts final {
public:
    using CurrentProof = std::function<std::optional<ScreenFrameReadinessProof>()>;
    using Send = std::function<QCoro::Task<Json>()>;

    // The acknowledgement when it accepts the proof (still current afterwards); none otherwise.
    QCoro::Task<std::optional<Json>> sendCurrent(ScreenFrameReadinessProof proof, CurrentProof current, Send send);
    void reset();

private:
    std::optional<ScreenFrameReadinessProof> _inFlight;
    std::optional<ScreenFrameReadinessProof> _acknowledged;
};

// What a renderer's playback diagnostic says of its video and of the shared sound.
struct ScreenPlaybackState {
    ScreenPlaybackResult video = ScreenPlaybackResult::idle;
    ScreenPlaybackResult audio = ScreenPlaybackResult::idle;
};
[[nodiscard]] ScreenPlaybackState screenPlaybackState(const QVariantMap &diagnostic);
