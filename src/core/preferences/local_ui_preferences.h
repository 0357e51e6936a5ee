#pragma once

#include "core/preferences/content_room_panel_size_preference.h"
#include "core/preferences/island_workspace_preference.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The island home's layout kept on the device. Reads give nothing for values that are missing,
// unreadable, stale or of another user or island; saves and clears never fail. Only the two
// voice-priority operations let store failures through.
class LocalUiPreferences {
public:
    virtual ~LocalUiPreferences() = default;

    virtual QCoro::Task<std::optional<ContentRoomPanelSizePreference>> readContentRoomPanelSize() = 0;
    virtual QCoro::Task<void> saveContentRoomPanelSize(ContentRoomPanelSizePreference size) = 0;

    virtual QCoro::Task<std::optional<IslandWorkspacePreference>> readIslandWorkspace(QString userId, QString islandId) = 0;
    virtual QCoro::Task<void> saveIslandWorkspace(QString userId, QString islandId, QString panel,
                                                  std::optional<QString> targetObjectId) = 0;
    virtual QCoro::Task<void> clearIslandWorkspace(QString userId, QString islandId) = 0;

    virtual QCoro::Task<bool> readVoicePriorityMode() = 0;
    virtual QCoro::Task<void> saveVoicePriorityMode(bool enabled) = 0;
};
