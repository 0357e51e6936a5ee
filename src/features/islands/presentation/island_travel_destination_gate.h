#pragma once

#include "features/islands/travel/island_travel_controller.h"

#include <QWidget>

#include <functional>

// Wraps the destination island of a travel; the builder receives the gate's scene-loaded callback.
class IslandTravelDestinationGate final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(std::function<void()> onSceneLoaded)>;

    IslandTravelDestinationGate(IslandArrivalIntent intent, const Builder &builder, QWidget *parent = nullptr);

    [[nodiscard]] const IslandArrivalIntent &intent() const { return _intent; }

private:
    IslandArrivalIntent _intent;
};
