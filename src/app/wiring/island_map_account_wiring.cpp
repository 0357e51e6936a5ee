/*
 * Supplies the opener behind the map's account menu: a call shows the settings at their account
 * section over the given widget. The opener keeps a plain pointer to the container, so it must not
 * outlive it.
 */
#include "app/wiring/island_map_account_wiring.h"

#include "base/providers/provider_container.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_voice_panels.h"
#include "features/island_map/presentation/island_map_settings_opener.h"

providers::ProviderOverride islandMapAccountWiring()
{
    return islandMapSettingsOpenerProvider.overrideWith([](providers::Ref &ref) -> IslandMapSettingsOpener {
        providers::ProviderContainer *container = &ref.container();
        return [container](QWidget *over, QPointer<VantrelRouter> router, std::optional<QString> islandId) {
            showIslandSettings(*container, std::move(router), over, std::move(islandId), VantrelSettingsSection::account);
        };
    });
}
