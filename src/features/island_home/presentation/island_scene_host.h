#pragma once

// IslandSceneHost: the live island under the ready home. It holds the island's live objects for
// as long as the home shows the island (co-presence, realtime refresh, the presence heartbeat,
// whatever `links` keeps alive), projects the people present into the scene's characters whenever
// co-presence, the members or the voice rooms change, sends the user's own moves (a tap on the
// ground, or the idle life's wander) to co-presence, and tells the idle life whether the user is
// looking at the island (the scene shown, the window active, the application in front).
//
//   auto *host = new IslandSceneHost(std::move(dependencies), parent);

#include "base/async/subscription.h"
#include "features/island_home/controllers/island_scene_voice_activity.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace async {
class Scheduler;
}
class IslandCoPresenceController;
class IslandMembersController;
class IslandRuntimeHealthController;
class IslandSceneIdleLife;
class IslandSceneLiveInputs;
class VoiceRoomsController;

class IslandSceneHost final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<IslandCoPresenceController> coPresence;
        std::shared_ptr<IslandMembersController> members;
        std::shared_ptr<VoiceRoomsController> voiceRooms; // may be null
        // The scene runtime's health: a degraded runtime keeps the avatar still (may be null).
        std::shared_ptr<IslandRuntimeHealthController> health;
        async::Scheduler *scheduler = nullptr;
        // What the host keeps alive while it lives.
        std::vector<async::Subscription> links;
        // The voice runtime's audio levels (empty: nobody is shown speaking) and the signed-in
        // user's id, for the speaking rings.
        IslandSceneVoiceActivity::LevelSource audioLevels;
        std::optional<QString> ownUserId;
        // Builds the scene view that follows the live inputs.
        std::function<QWidget *(std::shared_ptr<IslandSceneLiveInputs>, QWidget *parent)> scene;
    };

    explicit IslandSceneHost(Dependencies dependencies, QWidget *parent = nullptr);
    ~IslandSceneHost() override;

    [[nodiscard]] QWidget *scene() const { return _scene; }
    [[nodiscard]] const std::shared_ptr<IslandSceneLiveInputs> &liveInputs() const { return _live; }
    [[nodiscard]] IslandSceneIdleLife &idleLife() const { return *_idle; }
    [[nodiscard]] QSet<QString> speakingUserIds() const;
    // How often the home was searched for the HUD's surfaces (the scene's badges and card keep
    // clear of them).
    [[nodiscard]] int hudSurfaceSearches() const { return _hudSurfaceSearches; }
    // Build mode keeps the avatar still.
    void setBuildMode(bool buildMode);
    // The home holds the scene's frames still (a map departure commits): the scene stops
    // stepping and the avatar stops walking about.
    void setFramesSuspended(bool suspended);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void project();
    void watchWindow();
    [[nodiscard]] QList<QRectF> hudObstacles();

    Dependencies _d;
    std::shared_ptr<IslandSceneLiveInputs> _live;
    std::unique_ptr<IslandSceneIdleLife> _idle;
    std::unique_ptr<IslandSceneVoiceActivity> _voiceActivity;
    QWidget *_scene = nullptr;
    QPointer<QWidget> _window;
    // The HUD's surfaces in the home, found again only when a widget is added or removed under the
    // home: the scene asks for them after its frames.
    QPointer<QWidget> _obstacleHome;
    QList<QPointer<QWidget>> _hudSurfaces;
    // The home and the widgets under it at the last search, by address only.
    QSet<const QObject *> _homeTree;
    bool _hudSurfacesStale = true;
    int _hudSurfaceSearches = 0;
};
