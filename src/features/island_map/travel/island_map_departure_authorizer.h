#pragma once

// Who grants a departure from an island to the map. The application puts its authoring departure
// guard here, which may first ask the user about unfinished authoring work; without one every
// departure is granted for as long as the asking view lives.

#include "base/providers/provider.h"
#include "features/island_map/travel/island_travel_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Asks for a permit to leave `source` (the current location) for "/island-map" on behalf of
// `context`, the view that asks (its dialog's parent); none when refused. The permit lasts while
// `context` lives and the guard holds it.
using IslandMapDepartureAuthorizer =
    std::function<QCoro::Task<std::optional<IslandMapDepartureAuthorization>>(QPointer<QObject> context, QString source)>;

extern const providers::Provider<IslandMapDepartureAuthorizer> islandMapDepartureAuthorizerProvider;
