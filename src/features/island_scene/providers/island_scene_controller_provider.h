#pragma once

#include "base/async/subscription.h"
#include "base/providers/provider.h"
#include "features/island_scene/controllers/island_scene_controller.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace providers {
class Ref;
}

// The island screens that show a scene now. A screen attaches while it watches the island's
// controller; each attach lets the controller's provider take over a travel prefetch (or
// refresh when the prefetch it relied on was dropped). A controller nobody attached to counts
// as paused: its first load is not retried automatically.
class IslandSceneAttachments final {
public:
    // Ends with the subscription; the handler runs on every attach.
    [[nodiscard]] async::Subscription registerController(const IslandSceneController *controller,
                                                         std::function<void()> onAttach);
    [[nodiscard]] async::Subscription attach(const IslandSceneController *controller);
    [[nodiscard]] bool isAttached(const IslandSceneController *controller) const;

private:
    struct Slot {
        std::function<void()> onAttach;
        int attached = 0;
    };
    std::shared_ptr<std::map<const IslandSceneController *, Slot>> _slots =
        std::make_shared<std::map<const IslandSceneController *, Slot>>();
};

[[nodiscard]] bool isApplicationInForeground();

inline const providers::Provider<std::shared_ptr<IslandSceneAttachments>> islandSceneAttachmentsProvider{
    [](providers::Ref &) { return std::make_shared<IslandSceneAttachments>(); }, {.name = "islandSceneAttachments"}};

// Whether the application is in the foreground; a first load is retried only then.
inline const providers::Provider<std::function<bool()>> islandSceneForegroundProvider{
    [](providers::Ref &) -> std::function<bool()> { return isApplicationInForeground; },
    {.name = "islandSceneForeground"}};

[[nodiscard]] std::shared_ptr<IslandSceneController> createIslandSceneController(providers::Ref &ref,
                                                                                 const QString &islandId);

// One scene controller per island and account. It starts from the bundle cache, loads its bundle
// at once (and stays alive until that first load ended), feeds accepted bundles back to the
// cache and serves travel prefetches through the hand-off.
inline const auto islandSceneControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandSceneController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createIslandSceneController(ref, islandId); },
        &IslandSceneController::changed, {.name = "islandSceneController", .autoDispose = true});
