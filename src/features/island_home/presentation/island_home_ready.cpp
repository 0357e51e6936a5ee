#include "features/island_home/presentation/island_home_ready.h"

#include "features/island_home/domain/island_home_capabilities.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>

IslandHomeReady::IslandHomeReady(Inputs inputs, QWidget *parent)
    : QWidget(parent), _islandId(inputs.state.island ? inputs.state.island->id : QString()), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("island-home-ready-") + _islandId);
    setFocusPolicy(Qt::StrongFocus);
    if (_inputs.scene) {
        QPointer<IslandHomeReady> self(this);
        SceneCallbacks callbacks{.onInitialSceneLoaded =
                                     [self] {
                                         if (self) {
                                             self->onInitialSceneLoaded();
                                         }
                                     },
                                 .onSceneUnavailable = _inputs.onSceneUnavailable,
                                 .onOpenPanel = [self](IslandHudPanelKind kind, const QString &target) {
                                     if (self) {
                                         self->openPanel(kind, target);
                                     }
                                 }};
        _scene = _inputs.scene(_islandId, std::move(callbacks), this);
    }
    if (!_scene) {
        _scene = new QWidget(this);
    }
    _scene->setObjectName(QStringLiteral("island-scene-host"));

    const auto capabilities = IslandHomeCapabilities::resolve(true, false, _inputs.role);
    const bool proposesOnly = capabilities.canCreateBuildProposals && !capabilities.canManageScene;
    IslandHomeHud::Actions actions = _inputs.actions;
    actions.selectKind = [this](IslandHudPanelKind kind) { _modes->selectPanel(kind); };
    actions.dismissPanel = [this] { closePanel(); };
    _hud = new IslandHomeHud(
        {.island = *_inputs.state.island, .userId = _inputs.userId, .displayName = _inputs.state.displayName},
        IslandHudPanelPolicy::desktopKinds(capabilities.buildModeActive, capabilities.canManageScene, proposesOnly,
                                           _inputs.voicePriority),
        IslandHudPanelPolicy::compactOverflowKinds(_inputs.voicePriority), std::move(actions), this);
    _modes = new IslandHomeModes({.buildMode = _inputs.modes.buildMode,
                                  .voicePriority = _inputs.modes.voicePriority,
                                  .role = _inputs.role,
                                  .openPanel = [this](IslandHudPanelKind kind) { openPanel(kind); },
                                  .closePanel = [this] { closePanel(); }},
                                 _hud, _scene, this);
    qApp->installEventFilter(this);
}

IslandHomeReady::~IslandHomeReady()
{
    qApp->removeEventFilter(this);
}

bool IslandHomeReady::eventFilter(QObject *watched, QEvent *event)
{
    // Escape closes the open panel wherever the focus is in this window, unless a dialog or a
    // menu lies on top (they take their own Escape).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        _hud->selectedKind() && isVisible() && !QApplication::activeModalWidget() &&
        !QApplication::activePopupWidget()) {
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && target->window() == window()) {
            closePanel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void IslandHomeReady::openPanel(IslandHudPanelKind kind, const QString &target)
{
    if (_hud->selectedKind() == kind && _target == target) {
        closePanel(); // a second press closes the panel
        return;
    }
    _target = target;
    QWidget *content = _inputs.panels ? _inputs.panels(kind, _islandId, nullptr) : nullptr;
    if (!content) {
        auto *placeholder = new QLabel(QStringLiteral("这个面板暂未开放。"));
        placeholder->setObjectName(QStringLiteral("island-hud-panel-placeholder"));
        placeholder->setWordWrap(true);
        placeholder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        content = placeholder;
    }
    _hud->showPanel(kind, content);
}

void IslandHomeReady::closePanel()
{
    _target.clear();
    if (_hud->selectedKind()) {
        _hud->clearPanel();
    }
}

void IslandHomeReady::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _scene->setGeometry(rect());
    _hud->setGeometry(rect());
    _hud->raise();
}

void IslandHomeReady::onInitialSceneLoaded()
{
    // The startup cover gives way on the scene's first loaded frame, never earlier.
    _initialSceneLoaded = true;
    if (_inputs.onInitialSceneLoaded) {
        _inputs.onInitialSceneLoaded();
    }
}

void IslandHomeReady::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && _hud->selectedKind()) {
        closePanel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
