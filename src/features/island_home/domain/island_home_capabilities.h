#pragma once

#include <QString>

#include <optional>

// The role-derived permissions of the island home. An absent role gives none.
struct IslandHomeCapabilities final {
    bool canManageScene = false;
    bool canManageIsland = false;
    bool canPlaceVoiceRooms = false;
    bool canManageSharing = false;
    bool canCreateBuildProposals = false;
    bool canReviewBuildProposals = false;
    bool buildModeActive = false;
    bool canStartAuthoring = false;

    // `hasConfiguration`: an application configuration is present (admins may then author too).
    [[nodiscard]] static IslandHomeCapabilities resolve(bool hasConfiguration, bool buildModeEnabled,
                                                        const std::optional<QString> &role);

    friend bool operator==(const IslandHomeCapabilities &, const IslandHomeCapabilities &) = default;
};
