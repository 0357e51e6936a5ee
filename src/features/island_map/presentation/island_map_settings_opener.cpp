/*
 * Provides an empty opener, which tests false until a real one replaces it.
 */
#include "features/island_map/presentation/island_map_settings_opener.h"

const providers::Provider<IslandMapSettingsOpener> islandMapSettingsOpenerProvider{
    [](providers::Ref &) { return IslandMapSettingsOpener(); }, {.name = "islandMapSettingsOpener"}};
