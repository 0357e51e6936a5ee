#pragma once

#include "features/screen_sharing/domain/screen_video_progress.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// What a viewer is showing: this share, watch session, device, route and key epochs and runtime
// revision, presented by this receiver on this stream. It guards the "screen.media-ready" report
// and checks the service's acknowledgement of it. `owner` and `stream` compare by identity.
struct ScreenFrameReadinessProof {
    QString shareId;
    QString watchSessionId;
    QString deviceId;
    std::int64_t routeEpoch = 0;
    std::int64_t keyEpoch = 0;
    std::int64_t revision = 0;
    std::weak_ptr<const void> owner;
    std::weak_ptr<const void> stream;

    [[nodiscard]] bool matches(const std::optional<ScreenFrameReadinessProof> &other) const;
    // The acknowledgement's "viewerSession" names this proof's session, device and epochs (JSON
    // integers) with the status "CONNECTED".
    [[nodiscard]] bool acceptsAck(const Json &ack) const;
    // {"shareId", "watchSessionId", "routeEpoch", "keyEpoch"}: the local context of the report.
    [[nodiscard]] Json localContext() const;
};

using ScreenReadinessProofSource = std::function<std::optional<ScreenFrameReadinessProof>()>;
using ScreenVideoProgressReader = std::function<QCoro::Task<ScreenVideoProgress>()>;

// The progress read, or the zero progress when the current proof no longer matches `proof` once
// the read is done (a route, key, revision or renderer change during the read discards it).
[[nodiscard]] QCoro::Task<ScreenVideoProgress> readScopedScreenVideoProgress(ScreenFrameReadinessProof proof,
                                                                            ScreenReadinessProofSource currentProof,
                                                                            ScreenVideoProgressReader reader);
