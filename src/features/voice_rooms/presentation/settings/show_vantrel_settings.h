#pragma once

#include "features/voice_rooms/presentation/settings/settings_voice_panel.h"
#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class VoiceRoomsController;

// What the settings dialog reads, from the application's container.
struct VantrelSettingsSources {
    // The island's voice rooms controller (null: none).
    std::function<std::shared_ptr<VoiceRoomsController>(const QString &islandId)> voiceRooms;
    SettingsVoicePanel::LevelSource audioLevels;
    bool volumeSupported = false;
    std::function<std::optional<QString>()> signedInUserId;
    std::shared_ptr<async::Scheduler> scheduler;
    // The embedded account page (empty: the section has no tab) and whether it saves.
    std::function<QWidget *(const std::optional<QString> &islandId, QWidget *parent)> accountPage;
    std::function<bool(QWidget *accountPage)> accountSaving;
    // The island's relay-assistance settings (empty: the section has no tab).
    std::function<QWidget *(const QString &islandId, QWidget *parent)> sharingPage;
    QString version; // "1.4.0+120"
    std::function<void()> openDiagnostics;
};

// Opens the settings over `parent`'s window at `section`; the sound section lists `memberId`
// first. Returns the dialog, which deletes itself when closed.
VantrelSettingsDialog *showVantrelSettings(QWidget *parent, const VantrelSettingsSources &sources,
                                           std::optional<QString> islandId,
                                           VantrelSettingsSection section = VantrelSettingsSection::account,
                                           std::optional<QString> memberId = std::nullopt);
