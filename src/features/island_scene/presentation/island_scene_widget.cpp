/*
 * Keeps one content widget on the canvas in step with the controller's state: a loading view, an
 * error panel or the scene shell. Changes from the controller, the catalogue, the render inputs
 * and the setters end in rebuild(), which works out palette and notices, picks the content and
 * compares it with the _shown fields, so that unchanged input replaces nothing. New content goes
 * through display(), while a shell of the same island is updated in place where possible. Shells
 * and diagnostics are reached through optional callbacks in _dependencies, but the controller must
 * be there.
 */
#include "features/island_scene/presentation/island_scene_widget.h"

#include "core/network/api_failure.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vantrel_journey_loading.h"
#include "features/island_scene_model/catalogue/scene_placeable_assets.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"
#include "features/island_scene/presentation/canvas/island_scene_canvas.h"
#include "features/island_scene/presentation/interaction/scene_music_playback_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int noticeSpacing = 8;

const char *const loadingTitle = "正在铺开岛上场景";
const char *const loadingMessage = "正在同步建筑、房间和岛上布置。";
const char *const errorText = "小岛场景暂时不可用。";
const char *const retryText = "重试";
const char *const syncText = "场景同步失败，当前显示上一次场景。";
const char *const assetsLoadingText = "场景素材加载中。";
const char *const assetsUnavailableText = "场景素材暂时不可用。";
const char *const assetsEmptyText = "没有可用的场景素材。";

bool publishedWorldUnavailable(const SceneBundle &bundle)
{
    return bundle.sceneWorldState && bundle.sceneWorldState->status() == SceneWorldPublicState::Status::unavailable;
}

// The style is limited to the panel's object name, so the content inside does not take on the
// background. Adding the content to the layout makes the panel its parent, so it may arrive
// without one.
QWidget *noticePanel(QWidget *content, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("island-scene-notice"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#island-scene-notice { background: rgba(255, 255, 255, 214); border-radius: 10px; }"));
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(content, 1);
    return panel;
}

QLabel *smallText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The order matters: the canvas and the notice area exist before the first rebuild, which uses
// both; the catalogue is opened early so that build mode can show its state; and the music chip is
// made before the first shell, which is linked to it only on creation.
IslandSceneWidget::IslandSceneWidget(Inputs inputs, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("island-scene"));
    _canvas = new IslandSceneCanvas(this);
    _notices = new QWidget;
    _notices->setObjectName(QStringLiteral("island-scene-notices"));
    _noticeLayout = new QVBoxLayout(_notices);
    _noticeLayout->setContentsMargins(0, 0, 0, 0);
    _noticeLayout->setSpacing(noticeSpacing);
    _notices->hide();
    _canvas->setTopControls(_notices);

    if (_inputs.buildMode) {
        watchCatalogue();
    }
    createMusicOverlay();
    std::shared_ptr<IslandSceneController> initial = std::move(_dependencies.controller);
    useController(std::move(initial));
    if (_dependencies.watchRenderInputs) {
        QPointer<IslandSceneWidget> self(this);
        _renderInputsWatch = _dependencies.watchRenderInputs([self] {
            if (self)
                self->rebuild();
        });
    }
    if (_dependencies.watchController) {
        QPointer<IslandSceneWidget> self(this);
        _controllerWatch = _dependencies.watchController([self](std::shared_ptr<IslandSceneController> controller) {
            // useController() dereferences what it gets and rebuilds, so null and the controller
            // already in use stop here.
            if (self && controller && controller != self->_dependencies.controller)
                self->useController(std::move(controller));
        });
    }
}

// Replaces the controller, which must not be null. The old connection is cut first, so a
// controller still held elsewhere can no longer trigger a rebuild; the immediate rebuild picks up
// the state the new one already has.
void IslandSceneWidget::useController(std::shared_ptr<IslandSceneController> controller)
{
    disconnect(_controllerChanged);
    _dependencies.controller = std::move(controller);
    _controllerChanged =
        connect(_dependencies.controller.get(), &IslandSceneController::changed, this, &IslandSceneWidget::rebuild);
    rebuild();
}

IslandSceneWidget::~IslandSceneWidget() = default;

// Opens the catalogue on first need and connects to it once. The connection stays after build mode
// ends: a change then still causes a rebuild, but the catalogue's assets are not used.
void IslandSceneWidget::watchCatalogue()
{
    if (!_dependencies.catalogue && _dependencies.openCatalogue) {
        _dependencies.catalogue = _dependencies.openCatalogue();
    }
    if (_dependencies.catalogue && !_catalogueChanged) {
        _catalogueChanged =
            connect(_dependencies.catalogue.get(), &ScenePlaceableAssets::changed, this, &IslandSceneWidget::rebuild);
    }
}

void IslandSceneWidget::setVoicePriority(bool voicePriority)
{
    if (voicePriority == _inputs.voicePriority) {
        return;
    }
    _inputs.voicePriority = voicePriority;
    rebuild();
}

void IslandSceneWidget::setBuildMode(bool buildMode)
{
    if (buildMode == _inputs.buildMode) {
        return;
    }
    _inputs.buildMode = buildMode;
    if (buildMode) {
        watchCatalogue();
    } else {
        _placementAsset.reset(); // a choice of an earlier spell of building is not kept
    }
    rebuild();
}

// The filter narrows a loaded catalogue in build mode only. The rebuild applies it at once and
// drops the chosen asset if it is filtered out.
void IslandSceneWidget::setBuildAssetFilter(
    std::function<QList<IslandScenePlaceableAsset>(QList<IslandScenePlaceableAsset>)> filter)
{
    _assetFilter = std::move(filter);
    rebuild();
}

// Picks from the palette the last rebuild left, and returns whether the request was accepted, not
// whether anything changed. An unknown id, or any id outside build mode, returns false and keeps
// the current choice; no id clears it.
bool IslandSceneWidget::choosePlacementAsset(const std::optional<QString> &assetId)
{
    std::optional<IslandScenePlaceableAsset> chosen;
    if (assetId) {
        for (const IslandScenePlaceableAsset &asset : _palette) {
            if (asset.id == *assetId) {
                chosen = asset;
            }
        }
        if (!chosen || !_inputs.buildMode) {
            return false;
        }
    }
    if (chosen == _placementAsset) {
        return true;
    }
    _placementAsset = std::move(chosen);
    rebuild();
    emit placementAssetChanged();
    return true;
}

// Brings what is shown into line with the current state, in a fixed order: palette and asset
// notice first, then the content, then the notices and the music chip, which both depend on the
// content chosen.
void IslandSceneWidget::rebuild()
{
    const IslandSceneController &controller = *_dependencies.controller;
    const IslandSceneState &state = controller.state();

    // Palette and asset notice.
    std::optional<QString> assetNotice;
    if (_inputs.buildMode) {
        // Without a catalogue, build mode behaves as if loading had failed: an empty palette and
        // the unavailable notice.
        const ScenePlaceableAssetsState catalogue =
            _dependencies.catalogue ? _dependencies.catalogue->state()
                                    : ScenePlaceableAssetsState{.phase = ScenePlaceableAssetsState::Phase::failed};
        _palette = catalogue.phase == ScenePlaceableAssetsState::Phase::loaded ? catalogue.assets
                                                                               : QList<IslandScenePlaceableAsset>{};
        if (_assetFilter && catalogue.phase == ScenePlaceableAssetsState::Phase::loaded) {
            _palette = _assetFilter(_palette);
        }
        // An asset the role no longer offers is not placed.
        if (_placementAsset && !_palette.contains(*_placementAsset)) {
            _placementAsset.reset();
            // Queued, so listeners run after this rebuild has finished and may call
            // choosePlacementAsset() without entering it halfway.
            QMetaObject::invokeMethod(this, &IslandSceneWidget::placementAssetChanged, Qt::QueuedConnection);
        }
        switch (catalogue.phase) {
        case ScenePlaceableAssetsState::Phase::loading: assetNotice = QString::fromUtf8(assetsLoadingText); break;
        case ScenePlaceableAssetsState::Phase::failed: assetNotice = QString::fromUtf8(assetsUnavailableText); break;
        case ScenePlaceableAssetsState::Phase::loaded:
            // Tests the catalogue itself, not the filtered palette: a filter that removes all of
            // its assets brings up no notice.
            if (catalogue.assets.isEmpty())
                assetNotice = QString::fromUtf8(assetsEmptyText);
            break;
        }
    } else {
        _palette = builtInPlaceableAssets();
    }

    // A passing network or server hiccup while the shown scene is current stays silent outside
    // build mode.
    const bool syncNotice = state.refreshFailure
                            && (_inputs.buildMode || !controller.coversRequiredSceneVersion()
                                || !state.refreshFailure->isTransientReadFailure());

    // A load can succeed and still carry a world published as unavailable; that is shown as an
    // error although the status is ready.
    const bool unavailable = state.status == IslandSceneStatus::ready && state.bundle
                             && publishedWorldUnavailable(*state.bundle);
    if (state.status == IslandSceneStatus::loading) {
        if (_shown != Shown::loading) {
            auto *loading = new VantrelJourneyLoading(
                {QString::fromUtf8(loadingTitle), QString::fromUtf8(loadingMessage), VantrelIcon::park}, this);
            loading->setObjectName(QStringLiteral("island-scene-loading"));
            display(Shown::loading, loading);
        }
    } else if (state.status != IslandSceneStatus::ready || unavailable) {
        // The two panels look alike but are kept apart, because the retry button's force flag is
        // fixed when the panel is built: true for an unavailable world, false for a failed load.
        const Shown shown = unavailable ? Shown::unavailable : Shown::error;
        if (_shown != shown)
            display(shown, errorPanel(/*force=*/unavailable));
        // Runs for each rebuild that ends here, also when the panel stays. The call waits for the
        // event loop, so a handler that changes or deletes this widget does not do so in the
        // middle of a rebuild.
        if (_inputs.onSceneUnavailable) {
            QPointer<IslandSceneWidget> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->_inputs.onSceneUnavailable)
                    self->_inputs.onSceneUnavailable();
            });
        }
    } else {
        const IslandSceneRenderModel model = _dependencies.renderModel ? _dependencies.renderModel(state.bundle)
                                                                       : IslandSceneRenderModel{};
        if (_shown != Shown::ready || model.viewModel != _shownViewModel || _shownBuildMode != _inputs.buildMode
            || _shownVoicePriority != _inputs.voicePriority || _shownPlacementAsset != _placementAsset
            || _shownPalette != _palette || !_content) {
            // Read now, because display() below sets _shown to ready.
            const bool newScene = _shown != Shown::ready;
            // The key doubles as the shell's object name, by which a later rebuild recognises a
            // shell of the same island: the id "a1" gives "island-scene-shell-a1".
            IslandSceneShellInputs shellInputs{QStringLiteral("island-scene-shell-") + _inputs.islandId, state.bundle,
                                               model.viewModel, _inputs.buildMode, _palette, _dependencies.coordinator,
                                               _inputs.voicePriority,
                                               _inputs.buildMode ? _placementAsset : std::nullopt};
            // The same island keeps its shell (and its live scene); the shell syncs the new model.
            if (!newScene && _content && _content->objectName() == shellInputs.key && _dependencies.updateShell
                && _dependencies.updateShell(_content, shellInputs)) {
                // Updated in place, so display() is not called and the content stays. When
                // updateShell returns false, the branch below builds a new shell instead.
                _shownViewModel = model.viewModel;
                _shownBuildMode = _inputs.buildMode;
                _shownVoicePriority = _inputs.voicePriority;
                _shownPlacementAsset = _placementAsset;
                _shownPalette = _palette;
            } else {
                QWidget *shell = _dependencies.shell ? _dependencies.shell(shellInputs, this) : new QWidget(this);
                shell->setObjectName(shellInputs.key);
                display(Shown::ready, shell);
                // Must follow display(), which makes this shell the content: a notice from a
                // widget that is not the content is discarded, and display() also withdraws the
                // outgoing notice.
                followPublicationNotice(shell);
                if (_music && _dependencies.followShellPresentation) {
                    QPointer<SceneMusicPlaybackOverlay> music = _music;
                    _dependencies.followShellPresentation(shell, _music, [music](const ScenePresentationTransform &at) {
                        if (music) {
                            music->setPresentation(at);
                        }
                    });
                }
                // Recorded after display(), which resets _shownViewModel; set earlier, it would be
                // lost and the next rebuild would see a difference.
                _shownViewModel = model.viewModel;
                _shownBuildMode = _inputs.buildMode;
                _shownVoicePriority = _inputs.voicePriority;
                _shownPlacementAsset = _placementAsset;
                _shownPalette = _palette;
            }
            // Coming from a loading or error view, the same diagnostic is reported once more; a
            // shell replaced while ready keeps the last key.
            if (newScene)
                _lastReportedKey.reset();
        }
        // Outside the comparison above, so a changed diagnostic is reported even when the shell
        // needs no update.
        reportDiagnostic(model.diagnostic);
    }
    rebuildNotices(_shown == Shown::ready ? assetNotice : std::nullopt, _shown == Shown::ready && syncNotice);
    syncMusicOverlay();
}

// The chip of the music building that plays, over the scene and clear of the HUD. Its controls go
// to the application's player; "音乐室" opens the building's music room.
void IslandSceneWidget::createMusicOverlay()
{
    const std::shared_ptr<SceneMusicPlaybackSource> source = _dependencies.music;
    if (!source) {
        return;
    }
    // Weak, so the chip's callbacks do not keep the player alive; with the player gone a press
    // does nothing.
    std::weak_ptr<SceneMusicPlaybackSource> weak = source;
    const auto player = [weak](auto action) {
        return [weak, action] {
            if (const auto music = weak.lock()) {
                action(*music);
            }
        };
    };
    SceneMusicPlaybackOverlay::Callbacks callbacks;
    callbacks.toggle = player([](SceneMusicPlaybackSource &music) { music.toggle(); });
    callbacks.previous = player([](SceneMusicPlaybackSource &music) { music.previous(); });
    callbacks.next = player([](SceneMusicPlaybackSource &music) { music.next(); });
    callbacks.stop = player([](SceneMusicPlaybackSource &music) { music.stop(); });
    callbacks.volume = [weak](double volume) {
        if (const auto music = weak.lock()) {
            music->setVolume(volume);
        }
    };
    QPointer<IslandSceneWidget> self(this);
    callbacks.openRoom = [self](const QString &buildingId) {
        if (self && self->_inputs.onOpenInteractionPanel) {
            self->_inputs.onOpenInteractionPanel(SceneInteractionPanel::musicRoom, buildingId);
        }
    };
    _music = new SceneMusicPlaybackOverlay(std::move(callbacks));
    QPointer<SceneMusicPlaybackOverlay> music = _music;
    _canvas->setAnchoredOverlay(_music, [music](QSize size, const VantrelHudViewportLayout &hud, QSize) {
        return music ? music->placement(size, hud) : QRect();
    });
    connect(_music, &SceneMusicPlaybackOverlay::placementChanged, _canvas, &IslandSceneCanvas::relayout);
    const QString islandId = _inputs.islandId;
    // Shows the playback that the source gives for this island. It serves as the slot for later
    // changes and is also called once directly, because music may already be playing when the chip
    // is made.
    const auto follow = [music, weak, islandId] {
        const auto source = weak.lock();
        if (music) {
            music->setPlayback(source ? source->presentationFor(islandId) : std::nullopt);
        }
    };
    connect(source.get(), &SceneMusicPlaybackSource::changed, _music, follow);
    follow();
}

SceneMusicPlaybackOverlay *IslandSceneWidget::musicOverlay() const
{
    return _music;
}

void IslandSceneWidget::syncMusicOverlay()
{
    if (!_music) {
        return;
    }
    // Build mode has the scene's objects in hand: no chip meanwhile.
    _music->setSuppressed(_shown != Shown::ready || _inputs.buildMode);
    // Null outside the ready state, so the chip does not go on using the view model of a scene no
    // longer shown.
    _music->setScene(_shown == Shown::ready ? _shownViewModel : nullptr);
}

// Swaps the content and records its kind. The outgoing content's publication notice is withdrawn
// first, as it no longer applies. The view model is forgotten, so a caller showing a shell has to
// record the new one afterwards.
void IslandSceneWidget::display(Shown shown, QWidget *content)
{
    if (content != _content && _inputs.onPublicationNotice) {
        _inputs.onPublicationNotice(std::nullopt, {});
    }
    _content = content;
    _shown = shown;
    _shownViewModel.reset();
    _canvas->setRenderer(content); // the previous content goes once its events are done
    // New content missed earlier calls of setHudViewportLayout(), so it gets the layout the canvas
    // holds. An empty viewport size means none has arrived yet; setHudViewportLayout() passes it
    // on when it does.
    if (content && _dependencies.setShellHudViewport && !_canvas->hudViewportLayout().viewportSize.isEmpty()) {
        _dependencies.setShellHudViewport(content, _canvas->hudViewportLayout()); // once the HUD has told it
    }
    layoutChildren();
}

// Only the shown shell's notice counts: one being replaced reports no more.
void IslandSceneWidget::followPublicationNotice(QWidget *shell)
{
    if (!_inputs.onPublicationNotice || !_dependencies.followShellNotice) {
        return;
    }
    QPointer<IslandSceneWidget> self(this);
    // Only compared with _content, never dereferenced, so it may dangle after the shell is
    // deleted.
    const QWidget *from = shell;
    // The shells go with the children, after the inputs their notices would reach: the watch ends
    // with the members.
    if (!_noticeWatch) {
        _noticeWatch = std::make_unique<QObject>();
    }
    _dependencies.followShellNotice(shell, _noticeWatch.get(), [self, from](std::optional<QString> notice, std::function<void()> retry) {
        if (self && self->_content == from && self->_inputs.onPublicationNotice) {
            self->_inputs.onPublicationNotice(std::move(notice), std::move(retry));
        }
    });
}

// The canvas keeps the layout for content made later, and the current content is told at once.
// That can be a loading or error view too, so setShellHudViewport must accept widgets that are not
// shells.
void IslandSceneWidget::setHudViewportLayout(const VantrelHudViewportLayout &layout)
{
    _canvas->setHudViewportLayout(layout);
    if (_content && _dependencies.setShellHudViewport) {
        _dependencies.setShellHudViewport(_content, layout);
    }
}

void IslandSceneWidget::resetView()
{
    if (_shown == Shown::ready && _content && _dependencies.resetShellView) {
        _dependencies.resetShellView(_content);
    }
}

QWidget *IslandSceneWidget::errorPanel(bool force)
{
    auto *holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("island-scene-error"));
    auto *outer = new QVBoxLayout(holder);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    auto *text = new QLabel(QString::fromUtf8(errorText), body);
    QFont title = text->font();
    title.setPixelSize(16);
    title.setWeight(QFont::Medium);
    text->setFont(title);
    text->setAlignment(Qt::AlignCenter);
    auto *retry = new QPushButton(QString::fromUtf8(retryText), body);
    retry->setObjectName(QStringLiteral("island-scene-retry"));
    column->addWidget(text);
    column->addSpacing(12);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    auto *panel = new VantPanel(body, QMargins(24, 20, 24, 20), holder);
    outer->addStretch(1);
    outer->addWidget(panel, 0, Qt::AlignCenter);
    outer->addStretch(1);
    // The button does not keep the controller alive: a press after it has gone does nothing.
    std::weak_ptr<IslandSceneController> weak = _dependencies.controller;
    connect(retry, &QPushButton::clicked, holder, [weak, force] {
        if (auto controller = weak.lock())
            (void)controller->refresh({.force = force});
    });
    return holder;
}

// Replaces the notices only when they differ from the last ones, judged by a signature of the
// asset text, a bar and the sync flag: no notice gives "|0", a sync notice alone "|1". Repeated
// rebuilds thus leave a retry button in place while it is being used.
void IslandSceneWidget::rebuildNotices(std::optional<QString> assetNotice, bool syncNotice)
{
    const QString signature = assetNotice.value_or(QString()) + QLatin1Char('|') + (syncNotice ? u'1' : u'0');
    if (signature == _noticeSignature)
        return;
    _noticeSignature = signature;
    // takeAt() hands over the layout item but does not delete its widget, so both are disposed of
    // here. The widget goes by deleteLater(), because this can run inside the click of its own
    // retry button, when refresh() leads to a changed signal and a rebuild.
    while (QLayoutItem *item = _noticeLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (assetNotice) {
        QLabel *text = smallText(*assetNotice, nullptr);
        QWidget *panel = noticePanel(text, _notices);
        panel->setProperty("notice", QStringLiteral("asset"));
        _noticeLayout->addWidget(panel);
    }
    if (syncNotice) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(smallText(QString::fromUtf8(syncText), row), 1);
        auto *retry = new QPushButton(QString::fromUtf8(retryText), row);
        retry->setObjectName(QStringLiteral("island-scene-sync-retry"));
        retry->setFlat(true);
        layout->addWidget(retry);
        std::weak_ptr<IslandSceneController> weak = _dependencies.controller;
        connect(retry, &QPushButton::clicked, row, [weak] {
            if (auto controller = weak.lock())
                (void)controller->refresh();
        });
        QWidget *panel = noticePanel(row, _notices);
        panel->setProperty("notice", QStringLiteral("sync"));
        _noticeLayout->addWidget(panel);
    }
    _notices->setVisible(assetNotice || syncNotice);
    _canvas->relayout();
}

// Equal keys stand for the same report. Issues a and b with counts 12 and 11 give the status
// followed by ":a,b:12:11".
QString IslandSceneWidget::dualReadKey(const DualReadReport &report)
{
    return report.status + QLatin1Char(':') + report.issues.join(QLatin1Char(',')) + QLatin1Char(':')
           + QString::number(report.legacyObjectCount) + QLatin1Char(':') + QString::number(report.sceneGraphObjectCount);
}

std::optional<IslandSceneWidget::DualReadReport> IslandSceneWidget::dualReadReportOf(
    const SceneGraphDualReadDiagnostic &diagnostic)
{
    if (diagnostic.status == SceneGraphDualReadStatus::unavailable)
        return std::nullopt;
    DualReadReport report;
    report.status = sceneGraphDualReadStatusName(diagnostic.status);
    for (const SceneGraphDualReadIssue issue : diagnostic.issues)
        report.issues.append(sceneGraphDualReadIssueName(issue));
    // Sorted, so the same issues found in another order give the same key and are not reported
    // twice.
    std::sort(report.issues.begin(), report.issues.end());
    report.legacyObjectCount = diagnostic.legacyObjectCount;
    report.sceneGraphObjectCount = diagnostic.sceneGraphObjectCount;
    return report;
}

// Passes a diagnostic on when it differs from the last one. Only that last key is remembered, so
// A, A, B, A gives three reports; an unavailable diagnostic in between leaves the key as it is.
void IslandSceneWidget::reportDiagnostic(const SceneGraphDualReadDiagnostic &diagnostic)
{
    const std::optional<DualReadReport> report = dualReadReportOf(diagnostic);
    if (!report)
        return;
    const QString key = dualReadKey(*report);
    if (_lastReportedKey == key)
        return;
    _lastReportedKey = key;
    // After the frame, and only while this ready scene (the reporter) is still shown.
    QPointer<QWidget> reporter(_content);
    QPointer<IslandSceneWidget> self(this);
    const DualReadReport value = *report;
    QTimer::singleShot(0, this, [self, reporter, value] {
        if (self && reporter && self->_content == reporter && self->_dependencies.reportDualRead)
            self->_dependencies.reportDualRead(value);
    });
}

void IslandSceneWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

// The canvas takes the whole area and arranges the content, notices and chip within it.
void IslandSceneWidget::layoutChildren()
{
    _canvas->setGeometry(rect());
}
