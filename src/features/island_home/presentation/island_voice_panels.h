#pragma once

// The island home's voice views over the application's container: the voice rooms panel of the
// panel rail and the settings dialog (its sound section reads the island's voice rooms).

#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace providers {
class ProviderContainer;
}
class IslandHomeReady;
class QWidget;
class VantrelRouter;

// Its screening blocks open the player of `home`.
[[nodiscard]] QWidget *islandVoiceRoomsPanel(providers::ProviderContainer &container, QPointer<VantrelRouter> router,
                                             const QString &islandId, IslandHomeReady &home, QWidget *parent);

// Opens the settings over `parent`'s window (the active window when null).
void showIslandSettings(providers::ProviderContainer &container, QPointer<VantrelRouter> router, QWidget *parent,
                        std::optional<QString> islandId, VantrelSettingsSection section,
                        std::optional<QString> memberId = std::nullopt);
