#include "features/islands/presentation/island_travel_destination_gate.h"

#include <QVBoxLayout>

IslandTravelDestinationGate::IslandTravelDestinationGate(IslandArrivalIntent intent, const Builder &builder,
                                                         QWidget *parent)
    : QWidget(parent), _intent(std::move(intent))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QWidget *content = builder([] {})) {
        layout->addWidget(content);
    }
}
