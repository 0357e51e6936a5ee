#pragma once

#include "base/async/scheduler.h"
#include "features/island_presence/controllers/island_co_presence_controller.h"
#include "features/island_scene_model/render/island_scene_movement_gateway.h"

#include <QObject>

#include <chrono>
#include <memory>

// The user's own avatar while the island is on screen. It tells the co-presence session whether
// the user is really looking at the island (the scene shown, the window focused, the application
// in the foreground), and when the user leaves the avatar alone it walks it, through the movement
// gateway the mounted scene claims, to a nearby spot of the idle policy: first 20 s after the
// countdown is armed or after the user's last direct input, then at the policy's 15-25 s, and
// again 5 s later when the scene refused a move.
class IslandSceneIdleLife final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFirstMove{20000};
    static constexpr std::chrono::milliseconds kRefusedRetry{5000};

    IslandSceneIdleLife(std::shared_ptr<IslandCoPresenceController> coPresence, async::Scheduler &scheduler,
                        QObject *parent = nullptr);
    ~IslandSceneIdleLife() override;

    [[nodiscard]] const std::shared_ptr<IslandSceneMovementGateway> &movementGateway() const { return _gateway; }

    // What the scene and the platform report.
    void setSceneVisible(bool visible);
    void setViewFocused(bool focused);
    void setApplicationResumed(bool resumed);
    // Direct input of the user to the scene.
    void registerDirectActivity();
    // What rules idle walking out without changing visibility.
    void setBuildMode(bool buildMode);
    void setAnimationsDisabled(bool disabled);
    void setFramesSuspended(bool suspended);
    void setRuntimeDegraded(bool degraded);

    [[nodiscard]] bool isLooking() const { return _sceneVisible && _viewFocused && _applicationResumed; }
    [[nodiscard]] bool canIdle() const;
    [[nodiscard]] bool isArmed() const { return _armed; }
    [[nodiscard]] qint64 idleStep() const { return _idleStep; }

private:
    void syncControllerVisibility();
    void syncEligibility(bool restart);
    void schedule(std::chrono::milliseconds delay);
    void attemptIdleMove();

    std::shared_ptr<IslandCoPresenceController> _coPresence;
    async::Scheduler &_scheduler;
    std::shared_ptr<IslandSceneMovementGateway> _gateway = std::make_shared<IslandSceneMovementGateway>();
    async::ScopedTimer _timer;
    bool _sceneVisible = false;
    bool _viewFocused = true;
    bool _applicationResumed = true;
    bool _buildMode = false;
    bool _animationsDisabled = false;
    bool _framesSuspended = false;
    bool _runtimeDegraded = false;
    bool _armed = false;
    qint64 _lastControlRevision = -1;
    qint64 _idleStep = 0;
};
