// createScenePatchesPanel: the scene versions panel of an island over the application's providers.

#include "features/scene_patches/presentation/scene_patches_panel.h"

#include "base/async/subscription.h"
#include "base/providers/provider_container.h"
#include "features/scene_patches/controllers/scene_patches_controller.h"
#include "features/scene_patches/scene_patches_providers.h"

namespace {

// Keeps a provider entry alive as long as its widget lives.
class ProviderHold final : public QObject {
public:
    ProviderHold(async::Subscription link, QObject *owner) : QObject(owner), _link(std::move(link)) {}

private:
    async::Subscription _link;
};

} // namespace

ScenePatchesPanel *createScenePatchesPanel(providers::ProviderContainer &container, const QString &islandId,
                                           QWidget *parent)
{
    async::Subscription hold = container.keepAlive(scenePatchesControllerProvider(islandId));
    auto *panel = new ScenePatchesPanel(container.read(scenePatchesControllerProvider(islandId)), {}, parent);
    new ProviderHold(std::move(hold), panel);
    return panel;
}
