#pragma once

#include "features/island_home/domain/island_home_state.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_modes.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// The island home once the island is ready: the scene at the bottom and the HUD over it. It owns
// which side panel is open and for which target: pressing the button of the open panel closes
// it, Escape closes it, a tap beside it closes it.
class IslandHomeReady final : public QWidget {
    Q_OBJECT

public:
    // What the home hands the scene it mounts.
    struct SceneCallbacks {
        // Once, on the scene's first loaded frame (the startup cover gives way then).
        std::function<void()> onInitialSceneLoaded;
        // After a frame in which the scene could not be shown.
        std::function<void()> onSceneUnavailable;
        // A scene object asks for a HUD panel about it (target: the object's id, may be empty).
        std::function<void(IslandHudPanelKind kind, const QString &targetObjectId)> onOpenPanel;
    };
    // Builds the scene host (null: none).
    using SceneFactory = std::function<QWidget *(const QString &islandId, SceneCallbacks callbacks, QWidget *parent)>;
    // The content of a side panel, null for a kind this build has no content for.
    using PanelFactory = std::function<QWidget *(IslandHudPanelKind kind, const QString &islandId, QWidget *parent)>;

    struct Inputs {
        IslandHomeState state; // ready
        std::optional<QString> userId;
        std::optional<QString> role; // the user's role on the island, when known
        bool voicePriority = false;
        IslandHomeModeControllers modes; // build mode and voice priority, read live
        std::function<void()> onInitialSceneLoaded;
        std::function<void()> onSceneUnavailable;
        IslandHomeHud::Actions actions; // selectKind and dismissPanel are the home's own
        SceneFactory scene;
        PanelFactory panels;
    };

    explicit IslandHomeReady(Inputs inputs, QWidget *parent = nullptr);
    ~IslandHomeReady() override;

    void openPanel(IslandHudPanelKind kind, const QString &target = {});
    void closePanel();
    [[nodiscard]] std::optional<IslandHudPanelKind> selectedKind() const { return _hud->selectedKind(); }

    [[nodiscard]] IslandHomeHud *hud() const { return _hud; }
    [[nodiscard]] IslandHomeModes *modes() const { return _modes; }
    [[nodiscard]] QWidget *scene() const { return _scene; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] bool initialSceneLoaded() const { return _initialSceneLoaded; }

    // The scene's first loaded frame (and every later report of one): passed on to the page.
    void onInitialSceneLoaded();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString _islandId;
    Inputs _inputs;
    QWidget *_scene = nullptr;
    IslandHomeHud *_hud = nullptr;
    IslandHomeModes *_modes = nullptr;
    QString _target;
    bool _initialSceneLoaded = false;
};
