// The shell view's part of assisted authoring: the workspace panel over the scene world at the
// top left of the viewport the HUD leaves (its inputs recomputed on every change), or the small
// card of the restore retry, the capability retry and the open button.

#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "base/async/shared_future.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/shell/island_scene_world_authoring.h"
#include "features/island_scene/authoring/presentation/authoring_workspace_panel.h"
#include "features/island_scene/scene_patches/presentation/island_scene_saved_versions_dialog.h"

#include <QVBoxLayout>

namespace {

constexpr int kMargin = 16;
// Upper limit, not a fixed width: placeWorldAuthoring narrows the card to the lane where that is
// smaller.
constexpr int kCardWidth = 360;

} // namespace

AuthoringWorkspacePanel *IslandSceneShell::authoringPanel() const
{
    return _authoringPanel.data();
}

// The callback can still arrive after the shell was unmounted; syncWorldAuthoring checks for that
// itself.
void IslandSceneShell::bindWorldAuthoring()
{
    _session->worldAuthoring().setOnChanged([this] { syncWorldAuthoring(); });
}

// Takes one snapshot of the authoring view and brings two widgets in line with it: first the
// workspace panel, then the small card. The two are decided separately, so both show when the
// panel is open and a restore has failed.
void IslandSceneShell::syncWorldAuthoring()
{
    if (_unmounted) {
        return;
    }
    IslandSceneWorldAuthoring &authoring = _session->worldAuthoring();
    const SceneWorldAuthoringView view = authoring.view();
    const std::weak_ptr<IslandSceneShellSession> weak = _session;
    // Turns an action into a coroutine the panel can start. It holds the session weakly until it
    // runs, so an idle panel does not keep the session alive; once running, the locked pointer is
    // a local of the coroutine and keeps the session through the wait. If the session is gone the
    // coroutine simply ends.
    const auto with = [weak](auto action) {
        return [weak, action]() -> QCoro::Task<void> {
            if (auto session = weak.lock()) {
                co_await action(session->worldAuthoring());
            }
        };
    };

    if (view.kind == SceneWorldAuthoringView::Kind::panel) {
        AuthoringWorkspacePanelInputs inputs;
        inputs.workspace = authoring.workspace();
        inputs.facts = view.facts;
        inputs.onClose = with([](IslandSceneWorldAuthoring &a) { return a.closeAuthoring(); });
        inputs.onSave = with([](IslandSceneWorldAuthoring &a) { return a.apply(false); });
        inputs.onSaveDraft = with([](IslandSceneWorldAuthoring &a) { return a.apply(true); });
        inputs.onShowCurrent = with([](IslandSceneWorldAuthoring &a) { return a.showCurrent(); });
        inputs.saveVersionLabel = view.saveVersionLabel;
        // Both the id and the availability are needed; otherwise onSaveVersion stays empty, while
        // the label and the notice are passed on regardless. The id is copied into the callback,
        // so a click saves the version this sync described.
        if (view.saveVersionId && view.saveVersionAvailable) {
            inputs.onSaveVersion = [weak, versionId = *view.saveVersionId] {
                if (auto session = weak.lock()) {
                    async::spawn(session->worldAuthoring().saveAppliedVersion(versionId));
                }
            };
        }
        inputs.notice = view.saveVersionNotice;
        if (view.savedVersionsAvailable) {
            const QPointer<IslandSceneShell> self(this);
            inputs.onOpenSavedVersions = [weak, self] {
                // The scope is asked for at the click, not at the sync, so the dialog gets the
                // plan revision and scene version that hold when it opens. No session, no scope or
                // no shell to parent the dialog means no dialog.
                const auto session = weak.lock();
                const auto scope = session ? session->worldAuthoring().savedVersions() : std::nullopt;
                if (!scope || !self) {
                    return;
                }
                IslandSceneSavedVersionsInputs dialog;
                dialog.islandId = scope->islandId;
                dialog.mayManage = scope->mayManage;
                dialog.planRevision = scope->planRevision;
                dialog.sceneVersion = scope->sceneVersion;
                dialog.refreshScene = scope->refreshScene;
                dialog.repository = scope->repository;
                async::spawn(showIslandSceneSavedVersionsDialog(self.data(), std::move(dialog)));
            };
        }
        // Compares with the view of the previous sync, which _authoringView still holds at this
        // point. A changed adapter needs a new panel; otherwise the existing widget stays and only
        // takes new inputs.
        const bool fresh = !_authoringPanel || !_authoringView || _authoringView->adapter != view.adapter;
        if (fresh) {
            if (_authoringPanel) {
                // Deleted later, not at once, because a sync can be set off by one of the panel's
                // own callbacks, which would still be running in it.
                _authoringPanel->deleteLater();
            }
            _authoringPanel = new AuthoringWorkspacePanel(std::move(inputs), this);
            connect(_authoringPanel, &AuthoringWorkspacePanel::targetSizeChanged, this,
                    [this] { placeWorldAuthoring(); });
        } else {
            _authoringPanel->setInputs(std::move(inputs));
        }
        _authoringPanel->show();
    } else if (_authoringPanel) {
        _authoringPanel->deleteLater();
        // The pending deletion leaves the pointer set until the event loop runs, so it is cleared
        // by hand; authoringPanel() then returns null straight away.
        _authoringPanel.clear();
    }

    // With kind none there is no card, and with kind panel there is one only after a failed
    // restore. The other kinds, such as open or restoring, have one whatever restoreFailed says.
    const bool card = view.kind != SceneWorldAuthoringView::Kind::none &&
                      (view.kind != SceneWorldAuthoringView::Kind::panel || view.restoreFailed);
    // Must be worked out before the next statement replaces the stored view, or the comparison
    // would always find them equal. An unchanged view keeps its card, so a sync without news does
    // not swap a button under the pointer.
    const bool rebuildCard = !_authoringView || !(*_authoringView == view);
    _authoringView = std::make_shared<const SceneWorldAuthoringView>(view);
    if (!card) {
        if (_authoringControls) {
            _authoringControls->deleteLater();
            _authoringControls.clear();
        }
        placeWorldAuthoring();
        return;
    }
    if (rebuildCard || !_authoringControls) {
        if (_authoringControls) {
            _authoringControls->deleteLater();
        }
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        const VantrelTheme *theme = VantrelTheme::of(this).get();
        const auto text = [&](const char *line) {
            column->addWidget(new VantrelText(
                QString::fromUtf8(line),
                VantrelText::tinted(theme->textTheme.bodySmall, VantrelControlTokens::ink), content));
        };
        const auto button = [&](const QString &label, const QString &key, VantrelButton::Kind kind,
                                std::function<void()> action, std::optional<VantrelIcon> icon = std::nullopt) {
            auto *b = new VantrelButton({.text = label, .kind = kind, .icon = icon, .key = key}, content);
            // The shell is the connection's context, so the action is dropped with either the
            // button or the shell.
            connect(b, &QAbstractButton::clicked, this, std::move(action));
            column->addWidget(b, 0, Qt::AlignLeft);
        };
        // Used by two of the cases below. One card is built from one case, so the retry key they
        // share appears once on it.
        const auto retryCurrent = [weak] {
            if (auto session = weak.lock()) {
                session->worldAuthoring().restoreThenDisposeCurrent();
            }
        };
        switch (view.kind) {
        case SceneWorldAuthoringView::Kind::capabilityRetry:
            text(IslandSceneWorldAuthoring::capabilityText);
            button(QStringLiteral("重试设备能力检查"), QStringLiteral("scene-world-native-authoring-retry"),
                   VantrelButton::Kind::quiet, [weak] {
                       if (auto session = weak.lock()) {
                           async::spawn(session->worldAuthoring().retryCapability());
                       }
                   });
            break;
        case SceneWorldAuthoringView::Kind::restoring:
            text(IslandSceneWorldAuthoring::restoringText);
            break;
        case SceneWorldAuthoringView::Kind::restoreRetry:
            button(QStringLiteral("重试恢复当前岛屿"), QStringLiteral("scene-world-llm-preview-retry-current"),
                   VantrelButton::Kind::quiet, retryCurrent);
            break;
        case SceneWorldAuthoringView::Kind::panel:
        case SceneWorldAuthoringView::Kind::open:
            // Kind panel gets here only with restoreFailed set, because the card condition above
            // filters out the rest. The open button in the else branch therefore belongs to kind
            // open alone.
            if (view.restoreFailed) {
                text(IslandSceneWorldAuthoring::restoreFailedText);
                button(QStringLiteral("重试恢复当前岛屿"), QStringLiteral("scene-world-llm-preview-retry-current"),
                       VantrelButton::Kind::quiet, retryCurrent);
            } else {
                button(view.openLabel, QStringLiteral("scene-world-llm-preview-open"), VantrelButton::Kind::secondary,
                       [weak] {
                           if (auto session = weak.lock()) {
                               session->worldAuthoring().openPreview();
                           }
                       },
                       VantrelIcon::autoAwesome);
            }
            break;
        // Not reached, since kind none has already returned without a card; it keeps the switch
        // complete over the enum.
        case SceneWorldAuthoringView::Kind::none:
            break;
        }
        _authoringControls = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, QMargins(14, 12, 14, 12), this);
        _authoringControls->setObjectName(QStringLiteral("scene-world-llm-preview-controls"));
        // Shown before it is placed, because placeWorldAuthoring skips a widget that is not
        // visible.
        _authoringControls->show();
    }
    placeWorldAuthoring();
}

// Stacks the panel and then the card down the left edge of the lane. With the lane starting at y
// 16 and a panel 300 high, the card starts at 16 + 300 + 8 = 324; without a visible panel it
// starts at 16.
void IslandSceneShell::placeWorldAuthoring()
{
    const QRect area = laneArea().toRect();
    int top = area.top();
    if (_authoringPanel && _authoringPanel->isVisible()) {
        const QSize size = _authoringPanel->targetSize(area.size());
        _authoringPanel->setFixedWidth(size.width());
        // The window's size sets the height; a collapse or an expansion animates it on its own.
        if (_authoringPanel->height() != size.height() && !_authoringPanel->isResizing()) {
            _authoringPanel->setFixedHeight(size.height());
        }
        _authoringPanel->move(area.left(), area.top());
        _authoringPanel->raise();
        // Uses the panel's present height, not its target, so a card placed while the panel is
        // resizing still starts below what is on screen.
        top = area.top() + _authoringPanel->height() + kMargin / 2;
    }
    if (_authoringControls && _authoringControls->isVisible()) {
        // A lane 280 wide gives a card of 280, one 900 wide gives 360. In a very small shell the
        // inset lane can have a negative width, which becomes 0 here.
        const int width = std::min(kCardWidth, std::max(0, area.width()));
        // Wrapped text makes the height depend on the width. A widget without such a relation
        // answers -1, and the size hint is used instead.
        const int height = _authoringControls->heightForWidth(width) > 0 ? _authoringControls->heightForWidth(width)
                                                                          : _authoringControls->sizeHint().height();
        _authoringControls->setGeometry(area.left(), top, width, height);
        _authoringControls->raise();
    }
}
