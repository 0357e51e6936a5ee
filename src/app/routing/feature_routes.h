#pragma once

#include "base/providers/provider_container.h"
#include "core/routing/vantrel_router.h"

#include <QList>

// The routes of every feature that declares ROUTES in its vantrel_feature(), in the order of the
// feature list of src/CMakeLists.txt. Defined in a file the build generates from that list, so a
// new feature adds its routes without touching the app.
[[nodiscard]] QList<RouteDefinition> readFeatureRoutes(providers::Ref &ref);
