#pragma once

#include "core/preferences/local_ui_preferences.h"

#include <memory>

class PreferencesStore;

namespace async {
class Scheduler;
}

// LocalUiPreferences over the platform preferences store. Only one island workspace is kept, for
// the last (user, island) pair that saved one; it is restored within 30 minutes of saving.
class PreferencesLocalUiPreferences final : public LocalUiPreferences {
public:
    static constexpr const char *panelSizeKey = "vantrel.ui.contentRoomPanelSize.v1";
    static constexpr const char *islandWorkspaceKey = "vantrel.ui.islandWorkspace.v1";
    static constexpr const char *voicePriorityModeKey = "vantrel.ui.voicePriorityMode";

    // The scheduler gives the wall clock and must outlive this object.
    PreferencesLocalUiPreferences(std::shared_ptr<PreferencesStore> store, async::Scheduler &scheduler);

    QCoro::Task<std::optional<ContentRoomPanelSizePreference>> readContentRoomPanelSize() override;
    QCoro::Task<void> saveContentRoomPanelSize(ContentRoomPanelSizePreference size) override;

    QCoro::Task<std::optional<IslandWorkspacePreference>> readIslandWorkspace(QString userId, QString islandId) override;
    QCoro::Task<void> saveIslandWorkspace(QString userId, QString islandId, QString panel,
                                          std::optional<QString> targetObjectId) override;
    QCoro::Task<void> clearIslandWorkspace(QString userId, QString islandId) override;

    QCoro::Task<bool> readVoicePriorityMode() override;
    QCoro::Task<void> saveVoicePriorityMode(bool enabled) override;

    // The lower-case hex SHA-256 of "userId U+001F islandId"; none when either part is empty or
    // longer than 256 UTF-16 code units.
    [[nodiscard]] static std::optional<QString> workspaceScope(const QString &userId, const QString &islandId);

private:
    std::shared_ptr<PreferencesStore> _store;
    async::Scheduler &_scheduler;
};
