#pragma once

#include "base/async/scheduler.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "shared/contracts/island_summary.h"

#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class IslandHudPanelMotion;
class IslandHudTween;
class IslandHudResizeHandle;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class VantrelSecondaryMenuButton;
struct VantrelSecondaryMenuItem;

// The HUD of the ready island home, laid over the scene: the top lane (island identity on the
// left, invite and the account menu on the right), the notice lane under it, the rail of panel
// buttons (a column at the right edge on desktop, a dock at the bottom in compact) and the side
// panel of the selected kind. Every piece is placed from IslandHudLayoutMetrics on each resize;
// the widget's mask is the union of the pieces, so the scene under it keeps its input.
class IslandHomeHud final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelSizeMs = 200;

    struct Actions {
        std::function<void(IslandHudPanelKind)> selectKind;
        std::function<void()> openMap;
        std::function<void()> resetView;
        std::function<void()> openSettings;
        std::function<void()> openOps;     // empty: no operations access
        std::function<void()> openDiagnostics;
        std::function<void()> signOut;     // empty: a sign-out is in flight
        std::function<void()> dismissPanel;
        // The open panel's exit has ended (the owner then clears it).
        std::function<void(IslandHudPanelKind)> panelDismissed;
        // The content-room panel's resize handles: growth deltas between start and end.
        std::function<void()> resizeStart;
        std::function<void(QSizeF delta)> resize;
        std::function<void()> resizeEnd;
    };
    struct Identity {
        IslandSummary island;
        std::optional<QString> userId;
        std::optional<QString> displayName;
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
    // The preferred size of the text chat and music room panels on desktop.
    void setContentRoomPanelSize(QSizeF size);
    [[nodiscard]] IslandHudPanelMotion *panelMotion() const;
    // Withholds (empty) or offers the sign-out entry again.
    void setSignOut(std::function<void()> signOut);

    // A notice under the top lane; the same key replaces it, an empty heading removes it.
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
    // The more menu's entries as it shows them now.
    [[nodiscard]] QStringList moreMenuLabels() const;
    void chooseMoreEntry(const QVariant &value);

    // The text scale factor (the factor applied to font sizes); 1 unless set.
    void setTextScale(double factor);
    [[nodiscard]] const IslandHudLayoutMetrics &metrics() const { return _metrics; }
    [[nodiscard]] static IslandHudLayoutMetrics metricsFor(QSizeF size, double textScale);

    [[nodiscard]] VantrelSecondaryMenuButton *accountMenu() const { return _account; }
    [[nodiscard]] VantrelSecondaryMenuButton *moreMenu() const { return _more; }
    [[nodiscard]] QWidget *noticeLane() const { return _noticeLane; }
    [[nodiscard]] QWidget *panelFrame() const { return _panel; }
    [[nodiscard]] QWidget *rail() const { return _rail; }
    [[nodiscard]] QWidget *topBar() const { return _topBar; }

    // The account menu's entries as it shows them now (settings, ops when allowed, sign-out).
    [[nodiscard]] QStringList accountMenuLabels() const;
    void chooseAccountEntry(const QString &value);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *buildIdentity();
    QWidget *buildTopActions();
    void buildRail();
    void rebuildRail();
    void addNotice(const QString &key, QWidget *notice);
    [[nodiscard]] QList<VantrelSecondaryMenuItem> moreMenuItems() const;
    void relayout();
    void updateRailSelection();
    QWidget *buildPanelFrame(IslandHudPanelKind kind, QWidget *content);
    void placeResizeHandles(bool shown);
    void placePanel(const QRect &target, bool animate);
    void fitPanelChildren();

    Identity _identity;
    QList<IslandHudPanelKind> _railKinds;
    QList<IslandHudPanelKind> _overflowKinds;
    Actions _actions;
    double _textScale = 1.0;
    IslandHudLayoutMetrics _metrics;
    std::optional<IslandHudPanelKind> _selected;

    QWidget *_topBar = nullptr;
    QWidget *_identityHud = nullptr;
    QWidget *_actionsHud = nullptr;
    VantrelSecondaryMenuButton *_account = nullptr;
    QWidget *_accountSlot = nullptr;
    QWidget *_noticeLane = nullptr;
    QVBoxLayout *_noticeColumn = nullptr;
    QHash<QString, QPointer<QWidget>> _notices;
    bool _relayoutQueued = false;
    QWidget *_rail = nullptr;
    QHash<IslandHudPanelKind, QToolButton *> _railButtons;
    VantrelSecondaryMenuButton *_more = nullptr;
    int _railButtonCount = 0;
    bool _voicePriority = false;
    std::function<void()> _toggleVoicePriority;
    std::function<void()> _closeVoicePriority;
    std::function<void()> _buildAdd;
    std::function<void()> _buildFinish;
    QWidget *_panel = nullptr;
    QPointer<IslandHudPanelMotion> _motion;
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
