#pragma once

// The side panels of the island home come from the features that make them (members, proposals,
// sharing, my islands, voice, voice bubbles, scene versions, the stylist, activities, content
// rooms, the own-island offer). The application composes them and puts the composition here;
// without one the home offers its own panels only (the others show that they cannot open).

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "shared/contracts/island_summary.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// Where a panel's actions lead.
struct IslandHomePanelNavigation {
    std::function<void(const QString &)> openShareCode;
    std::function<void(const QString &)> openIsland;
    std::function<void(const QString &islandId, QWidget *over)> openSettings;
    QPointer<VantrelRouter> router;
};

struct IslandHomePanelComposition {
    // The content of the side panels of one page: `roleOf` gives the signed-in user's role on an
    // island, `summaryOf` the island as the page resolved it.
    std::function<IslandHomeReady::PanelFactory(std::function<std::optional<QString>(const QString &islandId)> roleOf,
                                                IslandHomePanelNavigation navigation,
                                                std::function<IslandSummary(const QString &islandId)> summaryOf)>
        panels;
    // The text chat and music room of a building.
    std::function<IslandHomeReady::ContentRoomPanelFactory(std::function<void(const QString &code)> openShareCode)>
        contentRooms;
    // The own-island offer of the notice lane.
    std::function<IslandHomeReady::NoticeFactory(QPointer<VantrelRouter> router)> ownIslandPrompt;
};

extern const providers::Provider<IslandHomePanelComposition> islandHomePanelCompositionProvider;
