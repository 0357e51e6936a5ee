#pragma once

// IslandSceneWidget: one island's scene on the island home screen. By the scene controller's
// state it shows the loading card, an error panel with "重试", or the live scene shell on the
// scene canvas with a column of notices over it (the asset notice in build mode, the sync
// notice when the latest refresh failed), kept clear of the HUD by the viewport layout the HUD
// reports. It reports each distinct scene-graph dual-read result once, and tells its host after a
// frame in which the scene could not be shown.
//
//   auto *scene = new IslandSceneWidget(inputs, islandSceneWidgetDependencies(container, inputs), parent);

#include "base/async/subscription.h"
#include "design/hud/vantrel_hud_viewport_layout.h"
#include "features/island_scene_model/domain/scene_interaction.h"
#include "features/island_scene/interaction/scene_build_edit_commands.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"
#include "features/island_scene_model/render/island_scene_render_mapper.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneEntryNotifier;
class IslandSceneCanvas;
class IslandSceneController;
class SceneMusicPlaybackOverlay;
class SceneMusicPlaybackSource;
struct ScenePresentationTransform;
class ScenePlaceableAssets;
class SceneMutationCoordinator;
class QLabel;
class QPushButton;
class QVBoxLayout;
struct SceneBundle;

// What the scene shell is built with; the host's remaining inputs travel in `hostInputs`.
struct IslandSceneShellInputs {
    QString key; // "island-scene-shell-" + island id
    std::shared_ptr<const SceneBundle> bundle;
    IslandSceneViewModelPtr viewModel;
    bool buildMode = false;
    QList<IslandScenePlaceableAsset> palette;
    std::shared_ptr<SceneMutationCoordinator> coordinator;
    bool voicePriority = false; // fewer scene effects, so that voice comes first
    // The palette asset build mode places next; none outside build mode.
    std::optional<IslandScenePlaceableAsset> placementAsset;
};
struct IslandSceneObjectUpdate;
struct IslandScenePlacementRequest;
struct IslandSceneVoiceRoomConfig;

class IslandSceneWidget final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        QString islandId;
        bool buildMode = false;
        // After a frame that showed the error panel or an unavailable published scene.
        std::function<void()> onSceneUnavailable;
        // Once, when the live scene has loaded its first scene (the startup cover gives way).
        std::function<void()> onInitialSceneLoaded;
        // The signed-in user's id, part of the live scene's identity.
        std::optional<QString> currentUserId;
        // A scene object asks for the island panel about it (object id of the target).
        std::function<void(SceneInteractionPanel, const QString &objectId)> onOpenInteractionPanel;
        // A voice room's action: entering (true once entered; may throw the refusal the password
        // prompt shows), leaving, and whether the user is in the room now. Unset: nothing happens.
        std::function<QCoro::Task<bool>(QString roomId, std::optional<QString> password)> enterVoiceRoom;
        std::function<QCoro::Task<void>(QString roomId)> leaveVoiceRoom;
        std::function<bool(const IslandSceneVoiceRoom &)> isCurrentVoiceRoom;
        // Build mode's edits of objects and voice rooms (unset: the inspector offers none).
        SceneBuildEditCommands buildEdits;
        bool voicePriority = false;
        // The shown scene's publication notice (none: no notice) with its retry; none again when
        // something else is shown in its place.
        std::function<void(std::optional<QString> notice, std::function<void()> retry)> onPublicationNotice;
        // World editing in the scene world (an owner or administrator only), and where its
        // launcher is offered to the island home.
        bool worldEditing = false;
        std::shared_ptr<SceneEntryNotifier> worldEditingEntry;
        // Assisted authoring on the scene world (a role that may author), and where the launcher
        // of its preview is offered to the island home.
        bool authoring = false;
        std::shared_ptr<SceneEntryNotifier> authoringEntry;
        // Told whether the scene's authoring workspace is open (the owner: the scene's shell).
        std::function<void(const void *owner, bool active)> onSceneWorldPreviewActiveChanged;
        // Build mode's writes through the island's commands (true when written), each with the
        // publication source and fence the scene gives it.
        std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> onPlaceBuilding;
        std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> onPlaceDecoration;
        std::function<QCoro::Task<bool>(IslandScenePlacementRequest, IslandSceneVoiceRoomConfig)> onPlaceVoiceRoom;
        std::function<QCoro::Task<bool>(IslandSceneObjectUpdate)> onUpdateObject;
    };
    // A scene-graph dual-read result as it is reported: issue names sorted ascending.
    struct DualReadReport {
        QString status;
        QStringList issues;
        int legacyObjectCount = 0;
        int sceneGraphObjectCount = 0;
    };
    using ShellFactory = std::function<QWidget *(const IslandSceneShellInputs &, QWidget *parent)>;
    struct Dependencies {
        std::shared_ptr<IslandSceneController> controller;
        std::shared_ptr<SceneMutationCoordinator> coordinator;
        // The island's catalogue palette; used in build mode only.
        std::shared_ptr<ScenePlaceableAssets> catalogue;
        // Reads the palette when build mode is switched on after the widget was built without it.
        std::function<std::shared_ptr<ScenePlaceableAssets>()> openCatalogue;
        // Calls back with the island's controller whenever its provider builds a new one (an
        // account change); the subscription keeps the provider alive.
        std::function<async::Subscription(std::function<void(std::shared_ptr<IslandSceneController>)>)>
            watchController;
        std::function<IslandSceneRenderModel(const std::shared_ptr<const SceneBundle> &)> renderModel;
        // Calls back whenever another input of the render model changed (the island's growth);
        // the subscription ends the watch.
        std::function<async::Subscription(std::function<void()>)> watchRenderInputs;
        ShellFactory shell;
        // Hands a new render model of the same island to the shown shell; false: build a new one.
        std::function<bool(QWidget *shell, const IslandSceneShellInputs &)> updateShell;
        // Failures of the report are the reporter's own business.
        std::function<void(const DualReadReport &)> reportDualRead;
        // Returns the shown shell to the whole island (drops its selection and view transform).
        std::function<void(QWidget *shell)> resetShellView;
        // Tells a shown shell the viewport the HUD leaves, for the overlays it lays out itself.
        std::function<void(QWidget *shell, const VantrelHudViewportLayout &)> setShellHudViewport;
        // What the application's music player plays, shown next to the playing building; none:
        // no music over the scene.
        std::shared_ptr<SceneMusicPlaybackSource> music;
        // Calls back with the shown shell's pan and zoom now and on each change while `context`
        // lives; false when the shell has none.
        std::function<bool(QWidget *shell, QObject *context, std::function<void(const ScenePresentationTransform &)>)>
            followShellPresentation;
        // Calls back with the shown shell's publication notice and its retry now and on each change
        // while `context` lives, none when the shell goes; false when the shell has none.
        std::function<bool(QWidget *shell, QObject *context,
                           std::function<void(std::optional<QString>, std::function<void()>)>)>
            followShellNotice;
    };

    IslandSceneWidget(Inputs inputs, Dependencies dependencies, QWidget *parent = nullptr);
    ~IslandSceneWidget() override;

    // The reporter key of a diagnostic: status, sorted issue names, legacy and graph counts.
    [[nodiscard]] static QString dualReadKey(const DualReadReport &report);
    [[nodiscard]] static std::optional<DualReadReport> dualReadReportOf(const SceneGraphDualReadDiagnostic &diagnostic);

    // Build mode switched while the scene is shown: the palette and the notices follow, and the
    // shown shell keeps its live scene and takes the new mode.
    void setBuildMode(bool buildMode);
    [[nodiscard]] bool buildMode() const { return _inputs.buildMode; }
    // Which catalogue assets build mode offers (the island home's policy for the user's role);
    // unset: all of them.
    void setBuildAssetFilter(std::function<QList<IslandScenePlaceableAsset>(QList<IslandScenePlaceableAsset>)> filter);
    // The asset of the palette with this id becomes the one the next click places (false when
    // the palette has none, or outside build mode); none drops the chosen asset.
    bool choosePlacementAsset(const std::optional<QString> &assetId);
    [[nodiscard]] const std::optional<IslandScenePlaceableAsset> &placementAsset() const { return _placementAsset; }

signals:
    // The chosen asset changed (chosen, placed, cancelled, or no longer offered).
    void placementAssetChanged();

public:
    // Voice priority switched while shown: the shown shell keeps its scene and drops its effects.
    void setVoicePriority(bool voicePriority);
    [[nodiscard]] bool voicePriority() const { return _inputs.voicePriority; }

    // What the HUD covers; the scene's notices and overlays stay clear of it.
    void setHudViewportLayout(const VantrelHudViewportLayout &layout);
    // "回到全岛": the whole island again, nothing selected.
    void resetView();

    // For tests and the host: what is shown now.
    [[nodiscard]] QWidget *content() const { return _content; }
    [[nodiscard]] QWidget *noticeColumn() const { return _notices; }
    [[nodiscard]] IslandSceneCanvas *canvas() const { return _canvas; }
    [[nodiscard]] const QList<IslandScenePlaceableAsset> &palette() const { return _palette; }
    // The chip of the playing music building; none without a music source.
    [[nodiscard]] SceneMusicPlaybackOverlay *musicOverlay() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Shown { none, loading, error, unavailable, ready };

    void rebuild();
    void watchCatalogue();
    void useController(std::shared_ptr<IslandSceneController> controller);
    void display(Shown shown, QWidget *content);
    void followPublicationNotice(QWidget *shell);
    QWidget *errorPanel(bool force);
    void rebuildNotices(std::optional<QString> assetNotice, bool syncNotice);
    void reportDiagnostic(const SceneGraphDualReadDiagnostic &diagnostic);
    void layoutChildren();
    void createMusicOverlay();
    void syncMusicOverlay();

    Inputs _inputs;
    Dependencies _dependencies;
    async::Subscription _controllerWatch;
    async::Subscription _renderInputsWatch;
    QMetaObject::Connection _controllerChanged;
    QMetaObject::Connection _catalogueChanged;
    Shown _shown = Shown::none;
    IslandSceneCanvas *_canvas = nullptr;
    QWidget *_content = nullptr;
    std::unique_ptr<QObject> _noticeWatch;
    QWidget *_notices = nullptr;
    QPointer<SceneMusicPlaybackOverlay> _music;
    QVBoxLayout *_noticeLayout = nullptr;
    IslandSceneViewModelPtr _shownViewModel;
    bool _shownBuildMode = false; // the modes the shown shell was given
    bool _shownVoicePriority = false;
    QList<IslandScenePlaceableAsset> _palette;
    std::function<QList<IslandScenePlaceableAsset>(QList<IslandScenePlaceableAsset>)> _assetFilter;
    std::optional<IslandScenePlaceableAsset> _placementAsset;
    std::optional<IslandScenePlaceableAsset> _shownPlacementAsset;
    // The palette the shown shell has (the catalogue may arrive after build mode began).
    QList<IslandScenePlaceableAsset> _shownPalette;
    QString _noticeSignature;
    // The reporter lives as long as the ready scene: a new one reports its first result again.
    std::optional<QString> _lastReportedKey;
};
