/*
 * Compares what a viewer is showing now with what it was showing when a report or a measurement
 * began, so that a late answer is not credited to a newer state. `matches` demands that all fields
 * agree, `acceptsAck` checks the fields the service echoes, and the progress reader compares its
 * given proof with one fetched after its wait.
 */
#include "features/screen_sharing/domain/screen_frame_readiness.h"

#include "features/screen_sharing/domain/screen_share_models.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

namespace {

bool sameObject(const std::weak_ptr<const void> &a, const std::weak_ptr<const void> &b)
{
    // Compares ownership, not addresses, so it still works after the object is gone: an expired
    // reference does not equal one to a new object at the same address. Two empty references count
    // as the same.
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

bool ScreenFrameReadinessProof::matches(const std::optional<ScreenFrameReadinessProof> &other) const
{
    return other && other->shareId == shareId && other->watchSessionId == watchSessionId
        && other->deviceId == deviceId && other->routeEpoch == routeEpoch && other->keyEpoch == keyEpoch
        && other->revision == revision && sameObject(other->owner, owner) && sameObject(other->stream, stream);
}

bool ScreenFrameReadinessProof::acceptsAck(const Json &ack) const
{
    if (!ack.is_object()) {
        return false;
    }
    const auto session = ack.find("viewerSession");
    if (session == ack.end() || !session->is_object()) {
        return false;
    }
    const auto text = [&session](const char *key, const QString &expected) {
        const auto found = session->find(key);
        // A missing key or a value of another JSON type makes the check false; neither throws.
        return found != session->end() && *found == Json(utf16::toUtf8(expected));
    };
    const auto integer = [&session](const char *key, std::int64_t expected) {
        const auto found = session->find(key);
        return found != session->end() && screenIntegerIs(*found, expected);
    };
    return text("id", watchSessionId) && text("shareId", shareId) && text("deviceId", deviceId)
        && text("status", QStringLiteral("CONNECTED")) && integer("routeEpoch", routeEpoch)
        && integer("keyEpoch", keyEpoch);
}

Json ScreenFrameReadinessProof::localContext() const
{
    return Json{
        {"shareId", utf16::toUtf8(shareId)},
        {"watchSessionId", utf16::toUtf8(watchSessionId)},
        {"routeEpoch", routeEpoch},
        {"keyEpoch", keyEpoch},
    };
}

QCoro::Task<ScreenVideoProgress> readScopedScreenVideoProgress(ScreenFrameReadinessProof proof,
                                                              ScreenReadinessProofSource currentProof,
                                                              ScreenVideoProgressReader reader)
{
    // The parameters are taken by value so that they live in the coroutine frame across this wait;
    // references could dangle by the time it resumes.
    const ScreenVideoProgress progress = co_await reader();
    // The current proof must be fetched after the wait, or a change during the read would go
    // unnoticed. An empty current proof matches nothing and so gives zero progress too.
    if (!proof.matches(currentProof())) {
        co_return ScreenVideoProgress::zero();
    }
    co_return progress;
}
