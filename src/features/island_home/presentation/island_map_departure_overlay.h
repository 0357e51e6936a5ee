#pragma once

// Leaving the island for the archipelago map by zooming out: over the island scene, the scroll
// wheel, the trackpad's pinch and a two-finger touch pinch zoom the island view (1 to 3 times)
// and a drag pans it within limits that grow with the zoom. Below its normal size the departure
// needs a permit from the authoring departure guard first; with one, the map is loaded meanwhile,
// and once it is ready and the view is at 0.68 the release commits the departure. Smaller
// releases snap back in 160 ms. In build mode, an object dragged within 48 px of an edge pans the
// view toward that edge at 120 px/s. The overlay reports the zoom to the scene as its
// presentation; the scene applies it.

#include "features/island_map/domain/island_map.h"
#include "features/island_map/travel/island_map_transition_controller.h"
#include "features/island_map/travel/island_travel_controller.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandSceneLiveInputs;
class VantrelHudSurface;
class VantrelText;
namespace async {
class Scheduler;
}

class IslandMapDepartureOverlay final : public QObject {
    Q_OBJECT
public:
    static constexpr int wheelIdleMs = 90;
    static constexpr int snapBackMs = 160;
    static constexpr int noticeMs = 3000;

    struct Dependencies {
        QString islandId;
        std::shared_ptr<IslandSceneLiveInputs> live;
        async::Scheduler *scheduler = nullptr;
        // The user's map; none when it cannot be read.
        std::function<QCoro::Task<std::optional<IslandMap>>()> loadMap;
        // Gives the island's render surface up and replaces the island route with the map while
        // the departure is still current (the check it is given); answers whether it did.
        std::function<QCoro::Task<bool>(IslandMapEntryIntent, std::function<bool()> isCurrent)> navigateToMap;
        // The island's centre and width in the island view of a viewport.
        std::function<std::pair<QPointF, double>(QSizeF)> metrics;
        // A permit to leave for the map (the departure guard may ask the user first); none when
        // refused. Without this step every departure is allowed.
        std::function<QCoro::Task<std::optional<IslandMapDepartureAuthorization>>()> approveMapPreparation;
        // Whether build mode is on (the edge pan runs only then).
        std::function<bool()> building;
        // Whether the island's own gestures (pan, pinch, wheel, the zoom-out departure) are on;
        // unset: always. Off while building: a press and drag there belongs to build mode.
        std::function<bool()> gesturesEnabled;
        // Told whenever the departure starts or stops holding the scene's frames still: from the
        // commit, with a permit, until the route has gone to the map (or the commit failed).
        std::function<void(bool frozen)> onSceneFrameFreezeChanged;
        // How far above the scene's bottom edge the prompt sits (the scene's bottom inset); unset:
        // 16.
        std::function<double()> promptBottomInset;
    };
    static constexpr int captureWatchdogMs = 3000;
    static constexpr double edgeBand = 48;
    static constexpr double edgePanSpeed = 120; // px per second

    // Watches the input of `scene` and shows its prompt over it; a child of `scene`.
    IslandMapDepartureOverlay(Dependencies dependencies, QWidget *scene);
    ~IslandMapDepartureOverlay() override;

    [[nodiscard]] IslandMapTransitionController &controller() { return _controller; }
    [[nodiscard]] QString promptMessage() const;
    // The map button: asks for the permit, loads the map and departs at once.
    QCoro::Task<void> startFromButton();
    // "回到全岛": the island view at its normal size and place again, unless a departure is on
    // its way (a run, an approval, a commit).
    void resetView();
    // The position of the object dragged in build mode, in the scene's coordinates; none when the
    // drag ends.
    void updateBuildDragPosition(std::optional<QPointF> position);
    // Build mode's construction input takes (or gives back) the pointer: while it holds it, the
    // overlay starts nothing, and taking it cancels a departure under way.
    void setConstructionInputOwned(bool owned);
    [[nodiscard]] bool constructionInputOwned() const { return _constructionOwned; }
    [[nodiscard]] bool holdsAuthorization() const { return _authorization.has_value(); }
    [[nodiscard]] bool isEdgePanning() const;
    [[nodiscard]] bool framesFrozen() const { return _frozen; }
    // What `gesturesEnabled` answers may have changed: gestures becoming disabled (a side panel
    // opened, an asset chosen, build mode) cancel a transition under way, keeping the local scale.
    void gesturesChanged();
    [[nodiscard]] QWidget *prompt() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool canExplore() const;
    [[nodiscard]] bool canPan() const;
    [[nodiscard]] bool gesturesEnabled() const;
    [[nodiscard]] bool hasAbandonedExploration() const;
    [[nodiscard]] bool departureCurrent() const;
    [[nodiscard]] bool canBuildEdgePan() const;
    bool handleTouch(QEvent *event);
    void pointerDown(int id, QPointF position, bool mouse);
    void pointerMove(int id, QPointF position);
    void pointerUp(int id);
    void pointerCancel();
    void updatePan(int id, QPointF position);
    void clearPan();
    void releaseTransientPointerCapture();
    void forwardTap(QPointF position);
    void approveGestureDeparture();
    QCoro::Task<bool> approveDeparture();
    void abandonAuthorization();
    void resetDepartureTransition();
    void stopBuildEdgePan();
    void handleWheel(double delta);
    void endWheelGesture();
    void applyRequestedScale(double requested);
    void startExploration();
    quint64 beginMapPreparation();
    QCoro::Task<void> loadMapFor(quint64 generation);
    void finishExploration();
    bool commitIfReady();
    QCoro::Task<void> commitToMap(quint64 generation, bool button);
    void recover(const std::optional<QString> &message);
    void cancelTransition(bool resetLocalScale);
    void showFailureNotice(const QString &message);
    void report();
    void syncFreeze();
    void placePrompt();

    Dependencies _d;
    QPointer<QWidget> _scene;
    IslandMapTransitionController _controller;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _frozen = false;
    bool _commitArmed = false;
    bool _releaseSeen = false;
    bool _runInFlight = false;
    bool _mapLoading = false;
    bool _wheelActive = false;
    double _wheelAccumulated = 0;
    double _wheelBase = 1;
    bool _pinching = false;
    double _pinchBase = 1;
    double _pinchScale = 1;
    double _pinchStartDistance = 0;
    QHash<int, QPointF> _pointers;
    std::optional<int> _panPointer;
    bool _panMouse = false;
    QPointF _panStart;
    QPointF _panStartOffset;
    bool _panning = false;
    std::optional<QPointF> _tapCandidate;
    bool _forwarding = false;
    QTimer _captureWatchdog;
    std::optional<IslandMapDepartureAuthorization> _authorization;
    bool _approvalInFlight = false;
    bool _constructionOwned = false;
    bool _lifecycleInterrupted = false;
    bool _gesturesWereEnabled = true;
    QVariantAnimation _edgePan;
    quint64 _edgePanToken = 0;
    std::optional<QPointF> _edgePanTarget;
    QTimer _wheelIdle;
    QTimer _noticeTimer;
    std::optional<QString> _notice;
    QVariantAnimation _snapBack;
    VantrelHudSurface *_prompt = nullptr;
    VantrelText *_promptText = nullptr;
};

// The island view's pan kept within its limits for a view of `size` zoomed `localScale` times:
// horizontally min((0.4 + 0.5 s) w, min(0.22 w, 168) + 0.75 s w) and vertically
// min((0.34 + 0.5 s) h, min(0.18 h, 140) + 0.65 s h) either way, s = localScale - 1. Zero for an
// empty size.
[[nodiscard]] QPointF islandMapBoundedPanOffset(QPointF offset, QSizeF size, double localScale);
