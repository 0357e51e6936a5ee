#pragma once

#include <QObject>
#include <QSet>

namespace async {
class Scheduler;
}

struct BuildModeState {
    bool enabled = false;

    friend bool operator==(const BuildModeState &, const BuildModeState &) = default;
};

// Whether one island is in build mode, and which owners (scene shells) hold a scene-world
// preview open. Build mode cannot be switched on while any preview is active; a preview that
// opens while build mode is on leaves it on.
//
//   auto controller = std::make_shared<BuildModeController>(scheduler);
//   if (!controller->setEnabled(true)) { /* refused: a preview is active, or disposed */ }
//   controller->setSceneWorldPreviewActive(shell, true);  // notifies once, in a microtask
class BuildModeController final : public QObject {
    Q_OBJECT

public:
    // The scheduler runs the deferred preview notification and must outlive this object.
    explicit BuildModeController(async::Scheduler &scheduler);
    ~BuildModeController() override;

    [[nodiscard]] const BuildModeState &state() const { return _state; }
    [[nodiscard]] bool sceneWorldPreviewActive() const { return !_previewOwners.isEmpty(); }
    [[nodiscard]] bool disposed() const { return _disposed; }

    // Whether the request was accepted: false once disposed, and for switching on while a
    // preview is active (nothing changes then). Asking for the current value is accepted
    // without a notification.
    [[nodiscard]] bool setEnabled(bool enabled);

    // The owner is compared by address only and never dereferenced. Changes made before the
    // notification runs are reported together, so a shell may call this while views are being
    // built or torn down.
    void setSceneWorldPreviewActive(const void *owner, bool active);

    // Drops the owners and the listeners; later requests are refused and nothing notifies.
    void dispose();

signals:
    void changed();

private:
    async::Scheduler &_scheduler;
    BuildModeState _state;
    QSet<const void *> _previewOwners;
    bool _disposed = false;
    bool _notificationScheduled = false;
};
