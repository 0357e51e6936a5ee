#pragma once

// Publishing a newer island version into the mounted page, in place: the session reserves a
// fenced request for the target identity (preparePublication), sends the new projection with it
// (publish) and learns the outcome from the reply, from the page's own "publication" messages or
// by asking again (reconcilePublication, cancelPublication). Each outcome is a receipt with a
// disposition and a cleanup state; input stays blocked until one is final and its cleanup
// released. On the shell's side, a SceneWorldPublicationTransaction keeps the last version the
// page accepted apart from the one being attempted, so that a failed or undecided attempt never
// replaces the last complete version.

#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>

struct SceneWorldPublicationRequest final {
    SceneWorldHostRequest hostRequest; // of operation publication, minted at preparation
    SceneWorldHostIdentity target;     // the identity the session has once the publication commits

    // Matching host requests (identities, operation, sequence, input epoch) and targets.
    [[nodiscard]] bool matches(const SceneWorldPublicationRequest &other) const;
};
using SceneWorldPublicationRequestPtr = std::shared_ptr<const SceneWorldPublicationRequest>;

// The content hash of a projection's visual surface (its JSON form), null when it has none.
[[nodiscard]] Json sceneWorldSurfaceContentHashOf(const Json &projection);

// "<input epoch>:<sequence>" of the request's host request.
[[nodiscard]] QString sceneWorldPublicationId(const SceneWorldPublicationRequest &request);

enum class SceneWorldPublicationDisposition { committed, canceled, indeterminate };
enum class SceneWorldPublicationCleanup { pending, released, failed };
[[nodiscard]] QString sceneWorldPublicationDispositionName(SceneWorldPublicationDisposition disposition);
[[nodiscard]] QString sceneWorldPublicationCleanupName(SceneWorldPublicationCleanup cleanup);

struct SceneWorldPublicationReceipt final {
    SceneWorldHostRequest hostRequest;
    SceneWorldHostIdentity target;
    SceneWorldPublicationDisposition disposition = SceneWorldPublicationDisposition::indeterminate;
    SceneWorldPublicationCleanup cleanup = SceneWorldPublicationCleanup::pending;

    [[nodiscard]] bool answers(const SceneWorldPublicationRequest &request) const
    {
        return SceneWorldPublicationRequest{hostRequest, target}.matches(request);
    }
    [[nodiscard]] bool isFinal() const { return disposition != SceneWorldPublicationDisposition::indeterminate; }
};

using SceneWorldPublicationCallback = std::function<void(const SceneWorldPublicationReceipt &)>;

// One attempt to publish `value`; its disposition is set once, by the transaction's resolve.
template <typename T>
struct SceneWorldPublicationAttempt final {
    T value;
    SceneWorldPublicationDisposition disposition = SceneWorldPublicationDisposition::indeterminate;
};

template <typename T>
class SceneWorldPublicationTransaction final {
public:
    using Attempt = SceneWorldPublicationAttempt<T>;
    using AttemptPtr = std::shared_ptr<Attempt>;

    explicit SceneWorldPublicationTransaction(T accepted) : _accepted(std::move(accepted)) {}

    [[nodiscard]] const T &accepted() const { return _accepted; }
    [[nodiscard]] const AttemptPtr &attempt() const { return _attempt; }
    [[nodiscard]] bool retired() const { return _retired; }

    // Opens an attempt; none while retired or while another is open.
    AttemptPtr open(T value)
    {
        if (_retired || _attempt) {
            return nullptr;
        }
        _attempt = std::make_shared<Attempt>(Attempt{std::move(value)});
        return _attempt;
    }

    // Records a final disposition of the open attempt (a committed one's value becomes the
    // accepted one) and closes it; false when retired, for another attempt or an indeterminate one.
    bool resolve(const AttemptPtr &attempt, SceneWorldPublicationDisposition disposition)
    {
        if (_retired || !attempt || attempt != _attempt || disposition == SceneWorldPublicationDisposition::indeterminate) {
            return false;
        }
        attempt->disposition = disposition;
        if (disposition == SceneWorldPublicationDisposition::committed) {
            _accepted = attempt->value;
        }
        _attempt.reset();
        return true;
    }

    // A fresher copy of the same version: replaces the accepted value, and the attempt's, wherever
    // `same(old, newer)` holds. True when the attempt's value was replaced, else whether the
    // accepted one was.
    bool refreshMetadata(const T &newer, const std::function<bool(const T &, const T &)> &same)
    {
        if (_retired) {
            return false;
        }
        bool replaced = false;
        if (same(_accepted, newer)) {
            _accepted = newer;
            replaced = true;
        }
        if (_attempt && same(_attempt->value, newer)) {
            _attempt->value = newer;
            return true;
        }
        return replaced;
    }

    void retire() { _retired = true; }

private:
    T _accepted;
    AttemptPtr _attempt;
    bool _retired = false;
};
