#pragma once

#include "features/island_home/domain/island_creation_entries.h"
#include "features/island_home/domain/island_home_capabilities.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Subscription;
}

class BuildModeController;
class IslandHomeHud;
class SceneEntryNotifier;
class VoicePriorityModeController;

// The mode controllers one ready home reads: the island's build mode (held alive by `hold` while
// the home lives) and the application's voice priority. Null controllers leave a mode off.
// Runs a guarded local action of the home named `name` ("panel-" followed by a kind's name,
// "sharing", "voice-priority", "voice-priority-false", "logout") on behalf of `context`: only with
// the application's permit, which may first ask about unfinished authoring work; answers whether
// the action ran.
using IslandHomeLocalActionRunner = std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString name,
                                                                    std::function<QCoro::Task<void>()> action)>;

struct IslandHomeModeControllers {
    std::shared_ptr<BuildModeController> buildMode;
    std::shared_ptr<VoicePriorityModeController> voicePriority;
    std::shared_ptr<async::Subscription> hold;
};

// Ties the island home's two modes to what it shows, live: the HUD offers the panel kinds of the
// current modes (voice priority offers fewer), carries the voice-priority switch and reminder,
// shows the build navigation in build mode, and the scene is told whether build mode is in
// effect. Selecting the build panel first asks build mode on; a refusal opens nothing.
//
//   auto *modes = new IslandHomeModes({.buildMode = controller, .voicePriority = voice, .role = role,
//                                      .openPanel = open, .closePanel = close}, hud, scene, this);
//   hudActions.selectKind = [modes](IslandHudPanelKind kind) { modes->selectPanel(kind); };
class IslandHomeModes final : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        std::shared_ptr<BuildModeController> buildMode;             // null: build mode stays off
        std::shared_ptr<VoicePriorityModeController> voicePriority; // null: voice priority stays off
        std::optional<QString> role;                                // the user's role on the island
        bool hasConfiguration = true;
        // The home's panel opening (a second open of the open kind closes it) and closing.
        std::function<void(IslandHudPanelKind)> openPanel;
        std::function<void()> closePanel;
        // Whether this client has the panel of a kind; a kind without one gets no entry.
        // Unset: every kind.
        std::function<bool(IslandHudPanelKind)> hasPanel;
        // The scene's world-editing launcher, while editing can be started (null: none).
        std::shared_ptr<SceneEntryNotifier> worldEditingEntry;
        // The scene's launcher of the AI preview ("AI 构想"), while it can be opened.
        std::shared_ptr<SceneEntryNotifier> authoringEntry;
        // Choosing a panel, opening the sharing panel and switching voice priority run through
        // it (unset: at once).
        IslandHomeLocalActionRunner localAction;
    };

    // `hud` and `scene` (the island scene view, or any stand-in) belong to the caller and must
    // outlive this object; usually all three share one parent.
    IslandHomeModes(Inputs inputs, IslandHomeHud *hud, QWidget *scene, QObject *parent = nullptr);
    ~IslandHomeModes() override;

    // The HUD's select callback, a guarded local action ("panel-" followed by the kind's name):
    // for the build panel build mode is asked on first.
    void selectPanel(IslandHudPanelKind kind);
    // The user's role changed on the island (a demotion, a promotion): the panels, the build
    // navigation and the scene's build mode follow at once.
    void setRole(std::optional<QString> role);
    [[nodiscard]] const std::optional<QString> &role() const { return _inputs.role; }
    // Closes the build panel when it is open, then leaves build mode.
    void finishBuildMode();
    // A creation panel entry: the build, versions, stylist and proposals panels open through
    // selectPanel while the capabilities allow them; terrain editing closes the panel and runs
    // the scene's launcher when there is one; imagining has no launcher yet and does nothing.
    void selectCreation(IslandCreationAction action);
    // The content of the creation panel for the current capabilities (owned by the caller).
    [[nodiscard]] QWidget *createCreationPanel();

    // Build mode's placement: the palette asset with this catalogue id is what the next click on
    // the island places (the open panel closes to leave the scene free). False outside build mode
    // and for an id the palette does not offer to this role. None drops the chosen asset.
    bool choosePlacementAsset(const std::optional<QString> &assetId);

    [[nodiscard]] bool buildModeOn() const;
    [[nodiscard]] bool voicePriorityOn() const;
    [[nodiscard]] IslandHomeCapabilities capabilities() const;
    // The panel kinds offered now: with a button of their own, and in the more menu.
    [[nodiscard]] QList<IslandHudPanelKind> railKinds() const;
    [[nodiscard]] QList<IslandHudPanelKind> overflowKinds() const;
    // The kinds a restored workspace may reopen under the current modes, each once, in order.
    [[nodiscard]] QList<IslandHudPanelKind> restorableKinds() const;

signals:
    void changed();

private:
    [[nodiscard]] QList<IslandHudPanelKind> withPanels(QList<IslandHudPanelKind> kinds) const;
    void apply();
    void openSelected(IslandHudPanelKind kind);
    // Opens the panel; the sharing panel only as the guarded local action "sharing".
    void open(IslandHudPanelKind kind);
    void setVoicePriority(const QString &actionName, bool enabled);
    void runGuarded(const QString &name, std::function<QCoro::Task<void>()> action);

    Inputs _inputs;
    QPointer<IslandHomeHud> _hud;
    QPointer<QWidget> _scene;
};
