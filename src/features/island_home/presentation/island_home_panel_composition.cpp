/*
 * Provides the default panel composition with its factories unset, so readers must check each one
 * before calling it.
 */
#include "features/island_home/presentation/island_home_panel_composition.h"

const providers::Provider<IslandHomePanelComposition> islandHomePanelCompositionProvider{
    [](providers::Ref &) { return IslandHomePanelComposition{}; }, {.name = "islandHomePanelComposition"}};
