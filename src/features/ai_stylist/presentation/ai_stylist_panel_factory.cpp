// createAiStylistPanel: the stylist of an island over the application's providers.

#include "features/ai_stylist/presentation/ai_stylist_panel.h"

#include "base/async/object_subscription.h"
#include "base/providers/provider_container.h"
#include "features/ai_stylist/ai_stylist_providers.h"
#include "features/ai_stylist/controllers/ai_stylist_controller.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/scene_patches_providers.h"

AiStylistPanel *createAiStylistPanel(providers::ProviderContainer &container, const QString &islandId, QWidget *parent)
{
    // Both subscriptions are taken before the controllers are read and are handed to the panel
    // below, so there is no gap in which a provider is without a holder.
    async::Subscription holdStylist = container.keepAlive(aiStylistControllerProvider(islandId));
    async::Subscription holdPatches = container.keepAlive(scenePatchesControllerProvider(islandId));
    // The commit action refers to the patches controller weakly; holdPatches is what keeps it in
    // use while the panel exists.
    const std::weak_ptr<ScenePatchesController> patches = container.read(scenePatchesControllerProvider(islandId));
    // The preview's patch was made after the patches controller last read its lists.
    AiStylistPanel::CommitAction commit = [patches](QString patchId) -> QCoro::Task<bool> {
        // The strong reference stays in the coroutine frame until the commit ends. If the
        // controller is already gone, the answer is false instead of an exception.
        const auto held = patches.lock();
        if (!held)
            co_return false;
        const bool committed = co_await held->commitAfterListing(std::move(patchId));
        co_return committed;
    };
    auto *panel = new AiStylistPanel(container.read(aiStylistControllerProvider(islandId)), std::move(commit), parent);
    async::holdUntilDestroyed(panel, std::move(holdStylist));
    async::holdUntilDestroyed(panel, std::move(holdPatches));
    return panel;
}
