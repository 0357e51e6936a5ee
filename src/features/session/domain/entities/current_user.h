#pragma once

#include "shared/contracts/island_summary.h"

#include <QString>

#include <optional>

// Whether the user may open the operations console, and in which role.
struct CurrentUserOpsAccess {
    bool canAccess = false;
    std::optional<QString> role;

    [[nodiscard]] static const CurrentUserOpsAccess &none();

    friend bool operator==(const CurrentUserOpsAccess &, const CurrentUserOpsAccess &) = default;
};

// The signed-in user. The id and the operations access never change through the with… copies.
struct CurrentUser {
    QString id;
    QString displayName = defaultDisplayName();
    std::optional<QString> avatarMediaId; // none: the generated default avatar
    std::optional<IslandSummary> defaultIsland;
    CurrentUserOpsAccess ops;

    [[nodiscard]] static QString defaultDisplayName() { return QStringLiteral("岛民"); }

    [[nodiscard]] CurrentUser withDisplayName(QString name) const;
    // none removes the avatar.
    [[nodiscard]] CurrentUser withAvatarMediaId(std::optional<QString> mediaId) const;
    [[nodiscard]] CurrentUser withDefaultIsland(IslandSummary island) const;

    friend bool operator==(const CurrentUser &, const CurrentUser &) = default;
};
