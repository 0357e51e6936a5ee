#pragma once

// Who opens the settings from the map's account menu. The application puts the island settings
// dialog here; without one the map's account button is disabled.

#include "base/providers/provider.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;
class VantrelRouter;

// Opens the settings over `over`'s window for `islandId`, with `router` for the pages it leads to.
using IslandMapSettingsOpener =
    std::function<void(QWidget *over, QPointer<VantrelRouter> router, std::optional<QString> islandId)>;

extern const providers::Provider<IslandMapSettingsOpener> islandMapSettingsOpenerProvider;
