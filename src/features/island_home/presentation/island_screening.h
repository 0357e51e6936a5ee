#pragma once

// Where the island home meets screen sharing: the screening block under a screening room of the
// voice rooms panel, the player overlay of the ready home, and the sharing section of the
// settings. Each holds the island's screen-share controller while it is shown.

#include "features/screen_sharing/controllers/screen_share_state.h"
#include "features/voice_rooms/controllers/screening_room_panel_model.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace providers {
class ProviderContainer;
}
class IslandHomeReady;
class QWidget;
class ScreeningViewOverlay;
struct VoiceRoom;

// The slice of the controller's state the screening block reads.
[[nodiscard]] ScreeningRoomShareState screeningRoomShareState(const ScreenShareState &state);

// The screening block of `room` (a screening room); its "返回画面" and "观看共享" open the player
// of `home`, the ready home that shows it.
[[nodiscard]] QWidget *islandScreeningRoomPanel(providers::ProviderContainer &container, const QString &islandId,
                                                const VoiceRoom &room, QPointer<IslandHomeReady> home, QWidget *parent);

[[nodiscard]] ScreeningViewOverlay *islandScreeningOverlay(providers::ProviderContainer &container, const QString &islandId,
                                                           std::function<void(bool)> onVisibleChanged,
                                                           std::function<void(bool)> onFullscreenChanged, QWidget *parent);

// The relay-assistance settings of the island.
[[nodiscard]] QWidget *islandScreeningAssistanceSettings(providers::ProviderContainer &container, const QString &islandId,
                                                         QWidget *parent);
