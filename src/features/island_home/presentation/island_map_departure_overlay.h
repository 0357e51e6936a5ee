#pragma once

// Leaving the island for the archipelago map by zooming out: over the island scene, the scroll
// wheel and the trackpad's pinch zoom the island view (1 to 3 times) and, below its normal size,
// start the departure: the map is loaded meanwhile, and once it is ready and the view is at 0.68
// the release commits the departure. Smaller releases snap back in 160 ms. The overlay reports
// the zoom to the scene as its presentation; the scene applies it.

#include "features/island_map/domain/island_map.h"
#include "features/island_map/travel/island_map_transition_controller.h"
#include "features/island_map/travel/island_travel_controller.h"
#include "features/island_scene/game/surface/island_render_surface_contract.h"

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
        // Gives the island's render surface up and replaces the island route with the map.
        std::function<QCoro::Task<void>(IslandMapEntryIntent)> navigateToMap;
        // The island's centre and width in the island view of a viewport.
        std::function<std::pair<QPointF, double>(QSizeF)> metrics;
    };

    // Watches the input of `scene` and shows its prompt over it; a child of `scene`.
    IslandMapDepartureOverlay(Dependencies dependencies, QWidget *scene);
    ~IslandMapDepartureOverlay() override;

    [[nodiscard]] IslandMapTransitionController &controller() { return _controller; }
    [[nodiscard]] QString promptMessage() const;
    // The map button: loads the map and departs at once.
    QCoro::Task<void> startFromButton();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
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
    void placePrompt();

    Dependencies _d;
    QPointer<QWidget> _scene;
    IslandMapTransitionController _controller;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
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
    QTimer _wheelIdle;
    QTimer _noticeTimer;
    std::optional<QString> _notice;
    QVariantAnimation _snapBack;
    VantrelHudSurface *_prompt = nullptr;
    VantrelText *_promptText = nullptr;
};

// Whether the island's render surface was given up cleanly for the map: no receipt with nothing
// held, a clean release with nothing left, or a parked game within 12 pictures and 64 MiB; and
// afterwards nothing holds the surface.
[[nodiscard]] bool islandMapDepartureReleaseAccepted(const std::optional<IslandRenderReleaseReceipt> &receipt,
                                                     bool leaseAfter, IslandRenderSurfacePhase phaseAfter);
