#pragma once

// SceneBuildingVisualState: which visuals the scene-world renderer draws buildings in
// ("toy-landmarks-v2" or "legacy"), so that building pictures shown outside the renderer (the
// build palette, the placement hint) match it. The renderer's surface claims the state, publishes
// what its page reports and releases it; only the latest claimant may publish or release. A change
// is told once, on the scheduler's next turn, however many changes came before it: readers never
// hear of a change in the middle of one.
//
// SceneBuildingVisualScope: makes one state findable from the objects below its owner (the ready
// island page); it creates the state and disposes it when it goes.
//
//   auto *scope = new SceneBuildingVisualScope(scheduler, page);          // the page's one state
//   auto state = SceneBuildingVisualScope::maybeOf(surface);              // from below the page
//   const auto token = state->claim();
//   state->publish(token, QStringLiteral("toy-landmarks-v2"));
//   state->release(token);

#include "base/async/scheduler.h"

#include <QObject>
#include <QString>

#include <memory>

class SceneBuildingThumbnailCache;

class SceneBuildingVisualState final : public QObject {
    Q_OBJECT

public:
    static constexpr const char *toyLandmarksRevision = "toy-landmarks-v2";
    static constexpr const char *legacyRevision = "legacy";

    // An opaque owner token, compared by identity; every claim makes a new one.
    struct Owner final {};
    using OwnerToken = std::shared_ptr<const Owner>;

    // `scheduler` outlives the state.
    explicit SceneBuildingVisualState(async::Scheduler &scheduler);
    ~SceneBuildingVisualState() override;

    // A new token; unless disposed it becomes the owner and the revision goes back to "legacy".
    [[nodiscard]] OwnerToken claim();
    // Only the current owner's publish counts: exactly "toy-landmarks-v2" sets it, anything else
    // "legacy".
    void publish(const OwnerToken &owner, const QString &revision);
    // Only the current owner may release: the owner is dropped and the revision is "legacy".
    void release(const OwnerToken &owner);
    // Once: the owner dropped, "legacy", and listeners told one last time on the next turn.
    void dispose();

    [[nodiscard]] const QString &revision() const { return _revision; }
    [[nodiscard]] bool showsToyLandmarks() const;
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool notifyScheduled() const { return _notifyScheduled; }
    [[nodiscard]] bool isOwner(const OwnerToken &owner) const { return owner && owner == _owner; }
    [[nodiscard]] bool hasOwner() const { return _owner != nullptr; }

signals:
    void changed();

private:
    void setRevision(const QString &revision);
    [[nodiscard]] bool hasListeners() const;

    async::Scheduler *_scheduler;
    QString _revision = QString::fromLatin1(legacyRevision);
    OwnerToken _owner;
    bool _disposed = false;
    bool _notifyScheduled = false;
    async::ScopedTimer _notify;
    async::ScopedTimer _lastNotify;
};

class SceneBuildingVisualScope final : public QObject {
    Q_OBJECT

public:
    // A child of `owner`, found from every object below it. `thumbnails` (may be null) decodes
    // the packaged pictures the previews below show.
    SceneBuildingVisualScope(async::Scheduler &scheduler, std::shared_ptr<SceneBuildingThumbnailCache> thumbnails,
                             QObject *owner);
    ~SceneBuildingVisualScope() override;

    [[nodiscard]] const std::shared_ptr<SceneBuildingVisualState> &state() const { return _state; }
    [[nodiscard]] const std::shared_ptr<SceneBuildingThumbnailCache> &thumbnails() const { return _thumbnails; }

    // The nearest scope at or above `context` (its parents in turn); null when there is none.
    [[nodiscard]] static SceneBuildingVisualScope *of(const QObject *context);
    // The state of the nearest scope; null without a scope or once its state is disposed.
    [[nodiscard]] static std::shared_ptr<SceneBuildingVisualState> maybeOf(const QObject *context);

private:
    std::shared_ptr<SceneBuildingVisualState> _state;
    std::shared_ptr<SceneBuildingThumbnailCache> _thumbnails;
};
