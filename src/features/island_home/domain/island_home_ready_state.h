#pragma once

#include "core/preferences/content_room_panel_size_preference.h"
#include "core/preferences/island_workspace_preference.h"
#include "features/island_home/domain/island_home_capabilities.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <QList>

#include <QString>

#include <optional>

// What the ready island home keeps between layouts: the open side panel and the object it is
// about, whether that panel is playing its exit, the content-room panel's size, and where the
// restore of the remembered workspace stands.
struct IslandHomeReadyState final {
    static constexpr double defaultContentRoomWidth = 520;
    static constexpr double defaultContentRoomHeight = 680;

    std::optional<IslandHudPanelKind> selectedPanel;
    bool panelDismissing = false;
    std::optional<QString> targetObjectId;
    ContentRoomPanelSizePreference contentRoomPanelSize{defaultContentRoomWidth, defaultContentRoomHeight};
    bool contentRoomPanelResizing = false;
    bool compactLayout = false;
    std::optional<IslandWorkspacePreference> restoredWorkspace;
    bool workspaceRestoreAttempted = false;
    // A panel was opened or closed: a restore arriving later must not act.
    bool workspaceRestoreSuperseded = false;
    bool initialSceneLoaded = false;
    // The map departure asks for the scene's frames to be held still (while it commits).
    bool departureSuspendsScene = false;
    // A screen share is watched full screen over the island.
    bool screeningFullscreen = false;
    // Captured once at start-up.
    std::optional<QString> userId;
    std::optional<QString> islandId;

    // What the scene is told: its frames stand still and the avatar stays where it is.
    // So it is while the departure asks for it and while a share covers the island full screen.
    [[nodiscard]] bool sceneFramesSuspended() const { return departureSuspendsScene || screeningFullscreen; }

    // The text chat and music room panels, which are about one building and take the stored size.
    [[nodiscard]] static bool isContentRoom(IslandHudPanelKind kind)
    {
        return kind == IslandHudPanelKind::textChat || kind == IslandHudPanelKind::musicRoom;
    }

    friend bool operator==(const IslandHomeReadyState &, const IslandHomeReadyState &) = default;
};

// The kinds a remembered workspace may reopen, in insertion order without repeats: the desktop
// kinds, the overflow kinds, sharing, my islands; for a scene manager without voice priority the
// build panel (only while build mode is on), the stylist and the scene versions; without voice
// priority the proposals for those who may create or review them; then the two content rooms.
[[nodiscard]] QList<IslandHudPanelKind> islandHomeRestorableKinds(const QList<IslandHudPanelKind> &desktopKinds,
                                                                  const QList<IslandHudPanelKind> &overflowKinds,
                                                                  const IslandHomeCapabilities &capabilities,
                                                                  bool voicePriority, bool buildModeEnabled);
