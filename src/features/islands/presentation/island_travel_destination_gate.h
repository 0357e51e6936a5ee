#pragma once

#include "base/async/subscription.h"
#include "features/islands/travel/island_travel_controller.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandSceneController;

// What the destination's island page has settled on.
struct IslandArrivalPage {
    enum class Status { loading, ready, terminal };
    Status status = Status::loading;
    // The island of the ready home.
    std::optional<QString> islandId;
};

// Wraps the destination island of a travel: acknowledges the destination route after its first
// frame and starts the reveal once the island page is ready for the destination with its scene
// loaded, or settled on a terminal page (forbidden, unavailable, no default island), so the veil
// never stays up over a page the user can act on, nor lifts over a scene that is not there.
class IslandTravelDestinationGate final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> sceneLoaded;
        // The page (or its scene) settled on something other than a shown scene; the gate reads
        // the page again.
        std::function<void()> terminal;
    };
    using Builder = std::function<QWidget *(Callbacks callbacks)>;

    // Leaves the arrived island for the map with the given entry intent.
    using GoToMap = std::function<void(const IslandMapEntryIntent &)>;

    struct Destination {
        // The island page's state now, and a listener of its changes.
        std::function<IslandArrivalPage()> page;
        std::function<async::Subscription(std::function<void()>)> watchPage;
        // The destination's scene, which must be ready with the destination's bundle.
        std::shared_ptr<IslandSceneController> scene;
        // On the ready home: the permit to leave for the map, asked on behalf of `asking` (the
        // departure guard may ask the user first); none when refused.
        std::function<QCoro::Task<std::optional<IslandMapDepartureAuthorization>>(QWidget *asking)> requestMapDeparture;
        // Kept while the gate lives (the scene's provider).
        async::Subscription hold;
    };

    IslandTravelDestinationGate(IslandArrivalIntent intent, std::shared_ptr<IslandTravelController> travel,
                                const Builder &builder, GoToMap goToMap = {}, Destination destination = {},
                                QWidget *parent = nullptr);
    ~IslandTravelDestinationGate() override;

    [[nodiscard]] const IslandArrivalIntent &intent() const { return _intent; }
    // The back action of an island reached by travel: back to the map it came from, with the
    // departure permit on the ready home. The island's own panels and modes take Escape first;
    // what they leave reaches here.
    QCoro::Task<void> returnToMap();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void scheduleAcknowledgement();
    void scheduleReveal();
    [[nodiscard]] bool travelAwaitsThisDestination() const;
    [[nodiscard]] bool canPresent() const;
    [[nodiscard]] bool canPresentTerminal() const;
    [[nodiscard]] IslandArrivalPage page() const;

    IslandArrivalIntent _intent;
    std::shared_ptr<IslandTravelController> _travel;
    Destination _destination;
    async::Subscription _pageWatch;
    bool _sceneLoaded = false;
    bool _leaving = false;
    std::optional<quint64> _scheduledReveal;
    GoToMap _goToMap;
};
