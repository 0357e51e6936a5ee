#pragma once

#include "features/islands/travel/island_travel_controller.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// Wraps the destination island of a travel: acknowledges the destination route after its first
// frame and starts the reveal once the island page reports its scene loaded, or settled on a
// terminal page (forbidden, unavailable, no default island), so the veil never stays up over a
// page the user can act on.
class IslandTravelDestinationGate final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> sceneLoaded;
        std::function<void()> terminal;
    };
    using Builder = std::function<QWidget *(Callbacks callbacks)>;

    // Leaves the arrived island for the map with the given entry intent.
    using GoToMap = std::function<void(const IslandMapEntryIntent &)>;

    IslandTravelDestinationGate(IslandArrivalIntent intent, std::shared_ptr<IslandTravelController> travel,
                                const Builder &builder, GoToMap goToMap = {}, QWidget *parent = nullptr);

    [[nodiscard]] const IslandArrivalIntent &intent() const { return _intent; }
    // The back action of an island reached by travel: back to the map it came from. The island's
    // own panels and modes take Escape first; what they leave reaches here.
    void returnToMap();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    enum class Ready { no, scene, terminal };
    void scheduleAcknowledgement();
    void scheduleReveal();
    [[nodiscard]] bool canPresent() const;

    IslandArrivalIntent _intent;
    std::shared_ptr<IslandTravelController> _travel;
    Ready _ready = Ready::no;
    std::optional<quint64> _scheduledReveal;
    GoToMap _goToMap;
};
