#pragma once

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

// The session's routes over the container's auth flow, configuration and developer status.
extern const providers::Provider<QList<RouteDefinition>> sessionRoutesProvider;
