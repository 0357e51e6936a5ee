/*
 * Creates a controller per island id and decides where its first activities come from: the island
 * home snapshot if there is one, otherwise a read. The session epoch triggers later reads, and
 * disposal of the provider disposes the controller.
 */
#include "features/islands/controllers/island_activities_providers.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/islands/snapshot/island_snapshot_seed.h"

const providers::ProviderFamily<std::shared_ptr<IslandActivitiesController>, QString>
    islandActivitiesControllerProvider =
        providers::ProviderFamily<std::shared_ptr<IslandActivitiesController>, QString>::notifying(
            [](providers::Ref &ref, const QString &islandId) {
                auto controller = std::make_shared<IslandActivitiesController>(
                    islandId, ref.watch<std::shared_ptr<IslandActivitiesRepository>>(islandActivitiesRepositoryProvider));
                const std::weak_ptr<IslandActivitiesController> weak = controller;
                // The listener holds a weak reference, so it does not prolong the controller's
                // life; once the controller is gone, an epoch change does nothing.
                ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                    if (auto alive = weak.lock()) {
                        (void)alive->refresh();
                    }
                });
                // The strong reference here keeps the controller alive until dispose() has run.
                ref.onDispose([controller] { controller->dispose(); });
                if (auto seeded = readIslandHomeSnapshot(ref.container(), islandId)) {
                    controller->replaceFromSnapshot(seeded->activities);
                } else {
                    (void)controller->refresh();
                }
                return controller;
            },
            &IslandActivitiesController::changed, {.name = "islandActivitiesController", .autoDispose = true});
