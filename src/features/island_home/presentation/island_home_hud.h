#pragma once

// IslandHomeHud: the HUD of the ready island home, laid over the scene: the top lane (the
// island's identity on the left, invite and the account menu on the right), the notice lane
// under it, the rail of panel buttons (a column at the right edge on desktop, a dock at the
// bottom in compact; the build navigation in build mode) and the side panel of the selected
// kind, with its frame, motion and, for the content rooms on desktop, its resize handles.
// Everything is placed from IslandHudGeometry on every layout, with the measured notice lane;
// the widget's input region is the union of its pieces (the whole view while a panel is open,
// so a tap beside it closes it), and a backdrop below it draws the pieces' shadows (the live
// scene lays the vignette itself). Each change of what the scene's overlays must avoid is
// reported as a VantrelHudViewportLayout (viewportLayoutChanged).
//
//   auto *hud = new IslandHomeHud({.island = island, .userId = user}, railKinds, overflowKinds, actions, home);
//   hud->showPanel(IslandHudPanelKind::members, content);
//   connect(hud, &IslandHomeHud::viewportLayoutChanged, scene, &IslandSceneWidget::setHudViewportLayout);

#include "base/async/scheduler.h"
#include "design/hud/vantrel_hud_viewport_layout.h"
#include "design/widgets/coalesced_call.h"
#include "features/island_home/domain/island_connection_notice.h"
#include "features/island_home/domain/island_hud_geometry.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "shared/contracts/island_summary.h"

#include <QMarginsF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class IslandBuildModeNavigation;
class IslandHudButtonRail;
class IslandHudDismissLayer;
class IslandHudNoticeLane;
class IslandHudPanelFrame;
class IslandHudPanelMotion;
class IslandHudResizeHandle;
class IslandHudTween;
class IslandTopHudLane;
class VantrelHudShadowLayer;
class VantrelSecondaryMenuButton;

class IslandHomeHud final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelSizeMs = 200;
    static constexpr double captionTextScaleLimit = 1.35;

    struct Actions {
        std::function<void(IslandHudPanelKind)> selectKind;
        std::function<void()> openMap; // empty: no map button
        std::function<void()> resetView;
        std::function<void()> openSettings;
        std::function<void()> openOps; // empty: no operations access
        std::function<void()> openDiagnostics;
        std::function<void()> signOut; // empty: a sign-out is in flight
        std::function<void()> dismissPanel;
        // The open panel's exit has ended (the owner then clears it).
        std::function<void(IslandHudPanelKind)> panelDismissed;
        // The content-room panel's resize handles: growth deltas between start and end, already
        // kept within what the panel can show.
        std::function<void()> resizeStart;
        std::function<void(QSizeF delta)> resize;
        std::function<void()> resizeEnd;
    };
    struct Identity {
        IslandSummary island;
        std::optional<QString> userId;
        std::optional<QString> displayName;
        std::optional<QString> avatarMediaId;
        std::shared_ptr<AvatarImageController> avatars;
    };
    // The display around the home: its screen, safe area and on-screen keyboard.
    struct Display {
        std::optional<QSizeF> screenSize; // none: the home's own size
        QMarginsF safeInsets;
        double keyboardHeight = 0;
    };

    IslandHomeHud(Identity identity, QList<IslandHudPanelKind> railKinds, QList<IslandHudPanelKind> overflowKinds,
                  Actions actions, QWidget *parent = nullptr);
    ~IslandHomeHud() override;

    // The clock of the panel motion; the HUD's own Qt scheduler unless set before a panel opens.
    void setMotionScheduler(std::shared_ptr<async::Scheduler> scheduler);
    // The open panel (its content is owned by the HUD) or none. Another kind or target swaps the
    // content inside the same frame.
    void showPanel(IslandHudPanelKind kind, QWidget *content) { showPanel(kind, std::nullopt, content); }
    void showPanel(IslandHudPanelKind kind, const std::optional<QString> &target, QWidget *content);
    // Plays the panel's exit; `panelDismissed` follows when it has ended.
    void dismissPanel();
    // Removes the panel at once.
    void clearPanel();
    [[nodiscard]] std::optional<IslandHudPanelKind> selectedKind() const { return _selected; }
    [[nodiscard]] bool panelDismissing() const { return _dismissing; }
    // The stored size of the text chat and music room panels on desktop.
    void setContentRoomPanelSize(QSizeF size);
    [[nodiscard]] IslandHudPanelMotion *panelMotion() const;
    // Withholds (empty) or offers the sign-out entry again.
    void setSignOut(std::function<void()> signOut);
    void setIslandName(const QString &name);

    // The connection notice of the notice lane, first in it; none removes it.
    void setConnectionNotice(std::optional<IslandConnectionNotice> notice);
    // Another notice under the top lane; the same key replaces it, an empty heading removes it.
    void setNotice(const QString &key, const QString &heading, const QString &detail);

    // The kinds with a button of their own and those of the more menu; the rail is rebuilt when
    // they change.
    void setPanelKinds(QList<IslandHudPanelKind> railKinds, QList<IslandHudPanelKind> overflowKinds);
    [[nodiscard]] const QList<IslandHudPanelKind> &railKinds() const { return _railKinds; }
    [[nodiscard]] const QList<IslandHudPanelKind> &overflowKinds() const { return _overflowKinds; }
    // The more menu's voice-priority entry: "关闭语音优先" while on, else "开启语音优先"; an empty
    // toggle leaves the entry out (while a change is being saved).
    void setVoicePriority(bool on, std::function<void()> toggle);
    // The reminder that voice priority is on, last in the notice lane, with its "关闭" button;
    // an empty callback removes it.
    void setVoicePriorityNotice(std::function<void()> close);
    // The own-island offer (the HUD owns it), after the connection notices and before the
    // voice-priority reminder; it shows and hides itself, and the lane follows.
    void setOwnIslandPrompt(QWidget *card);
    // While build mode is on the rail gives way to the build navigation: add (opens the build
    // panel), finish (leaves build mode) and the more menu. Empty callbacks bring the rail back.
    void setBuildNavigation(std::function<void()> onAdd, std::function<void()> onFinish);
    [[nodiscard]] bool showsBuildNavigation() const { return static_cast<bool>(_buildAdd); }
    // An asset waits to be placed (the build navigation's add button reads "更换…").
    void setPlacing(bool placing);
    // Whether the screening player shows and is fullscreen: a compact layout docks it above the
    // panel, and the screening area follows.
    void setScreening(bool playerVisible, bool fullscreen);
    // The more menu's entries as it shows them now.
    [[nodiscard]] QStringList moreMenuLabels() const;
    void chooseMoreEntry(const QVariant &value);

    // The text scale factor (the factor applied to font sizes); VantrelTextScale of the HUD
    // unless set.
    void setTextScale(double factor);
    void setDisplay(Display display);
    [[nodiscard]] const IslandHudLayoutMetrics &metrics() const { return _geometry.metrics; }
    [[nodiscard]] const IslandHudGeometry &hudGeometry() const { return _geometry; }
    [[nodiscard]] const VantrelHudViewportLayout &viewportLayout() const { return _geometry.viewport; }
    [[nodiscard]] static IslandHudLayoutMetrics metricsFor(QSizeF size, double textScale);

    [[nodiscard]] VantrelSecondaryMenuButton *accountMenu() const;
    [[nodiscard]] VantrelSecondaryMenuButton *moreMenu() const;
    [[nodiscard]] QWidget *noticeLane() const;
    [[nodiscard]] IslandHudNoticeLane *notices() const { return _noticeLane; }
    [[nodiscard]] QWidget *panelFrame() const { return _panel; }
    [[nodiscard]] QWidget *rail() const;
    // The keys of the rail's (or the build navigation's) own buttons in order, the more button
    // left out.
    [[nodiscard]] QStringList railButtonKeys() const;
    [[nodiscard]] IslandHudButtonRail *buttonRail() const { return _buttonRail; }
    [[nodiscard]] IslandBuildModeNavigation *buildNavigation() const { return _buildNavigation; }
    [[nodiscard]] QWidget *topBar() const;
    [[nodiscard]] IslandTopHudLane *topLane() const { return _topLane; }
    [[nodiscard]] QWidget *backdrop() const;
    [[nodiscard]] IslandHudDismissLayer *dismissLayer() const { return _dismissLayer; }

    // The account menu's entries as it shows them now (settings, ops when allowed, sign-out).
    [[nodiscard]] QStringList accountMenuLabels() const;
    void chooseAccountEntry(const QString &value);

signals:
    void viewportLayoutChanged(const VantrelHudViewportLayout &layout);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildRail();
    void rebuildRail();
    void relayout();
    void queueRelayout();
    void syncRailSelection();
    [[nodiscard]] IslandHudGeometryInputs geometryInputs(double noticeHeight) const;
    [[nodiscard]] int panelContentHeight(int width) const;
    void placeResizeHandles(bool shown);
    void placePanel(const QRect &target, bool animate);
    void fitPanelChildren();
    void updateBackdrop();
    [[nodiscard]] double textScale() const;

    Identity _identity;
    QList<IslandHudPanelKind> _railKinds;
    QList<IslandHudPanelKind> _overflowKinds;
    Actions _actions;
    std::optional<double> _textScale;
    Display _display;
    IslandHudGeometry _geometry;
    bool _screeningPlayerVisible = false;
    bool _screeningFullscreen = false;
    std::optional<IslandHudPanelKind> _selected;

    IslandTopHudLane *_topLane = nullptr;
    IslandHudNoticeLane *_noticeLane = nullptr;
    IslandHudDismissLayer *_dismissLayer = nullptr;
    QPointer<VantrelHudShadowLayer> _backdrop;
    CoalescedCall _relayout{this, [this] { relayout(); }};
    IslandHudButtonRail *_buttonRail = nullptr;
    IslandBuildModeNavigation *_buildNavigation = nullptr;
    bool _voicePriority = false;
    std::function<void()> _toggleVoicePriority;
    std::function<void()> _buildAdd;
    std::function<void()> _buildFinish;
    bool _placing = false;
    QWidget *_panel = nullptr;
    QPointer<IslandHudPanelMotion> _motion;
    QPointer<IslandHudPanelFrame> _frame;
    QList<IslandHudResizeHandle *> _resizeHandles;
    std::optional<QString> _target;
    bool _dismissing = false;
    QSizeF _contentRoomSize{520, 680};
    std::shared_ptr<async::Scheduler> _scheduler;
    // The shown panel's change of size, and whether it has been placed once.
    std::unique_ptr<IslandHudTween> _panelSize;
    QRect _panelSizeFrom;
    QRect _panelSizeTarget;
    bool _panelPlaced = false;
    bool _resizing = false;
};
