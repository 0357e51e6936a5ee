#pragma once

#include <QString>

#include <optional>

// Which HUD panel was open on an island, and the scene object it pointed at.
struct IslandWorkspacePreference {
    QString panel;
    std::optional<QString> targetObjectId;

    [[nodiscard]] IslandWorkspacePreference withPanel(QString value) const
    {
        auto copy = *this;
        copy.panel = std::move(value);
        return copy;
    }
    [[nodiscard]] IslandWorkspacePreference withTargetObjectId(std::optional<QString> value) const
    {
        auto copy = *this;
        copy.targetObjectId = std::move(value);
        return copy;
    }

    friend bool operator==(const IslandWorkspacePreference &, const IslandWorkspacePreference &) = default;
};
