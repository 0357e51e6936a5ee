/*
 * Keeps the HUD's connection notice in step with two providers of one island, the co-presence
 * controller and the snapshot recovery failure. A notification from either re-reads both and sends
 * the HUD a fresh notice, with a retry callback when the session can reconnect. The returned
 * subscription keeps the shared Binding alive, while the listeners hold it weakly. The container
 * is held by plain pointer and must outlive the Binding.
 */
#include "features/island_home/presentation/island_home_connection_notice.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_home/domain/island_connection_notice.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/session/session_controller_provider.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace {

std::optional<QString> signedInUser(providers::ProviderContainer &container)
{
    const auto &session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    return session ? session->state().signedInUserId() : std::nullopt;
}

struct Binding final {
    providers::ProviderContainer *container = nullptr;
    QString islandId;
    QPointer<IslandHomeHud> hud;
    std::vector<async::Subscription> listening;

    void refresh()
    {
        if (!hud) {
            return;
        }
        auto &presence = container->read(islandCoPresenceControllerProvider(islandId));
        auto &recovery = container->read(islandSnapshotRecoveryFailureProvider(islandId));
        const IslandCoPresenceState &state = presence->state();
        std::function<void()> retry;
        // Without a failure, leave to reconnect and a known user, `retry` stays an empty function.
        if (state.failureCode && state.canRetryConnection() && state.selfUserId) {
            // The situation of the failure is copied now and compared when the button is pressed.
            // If the epoch was 7 here and is 8 by then, the press does nothing.
            const qint64 epoch = container->read<qint64>(sceneMutationSessionEpochProvider);
            const QString self = *state.selfUserId;
            const QString code = *state.failureCode;
            // A notice left on the HUD must not keep a replaced controller alive.
            const std::weak_ptr<IslandCoPresenceController> weak = presence;
            providers::ProviderContainer *owner = container;
            const QString island = islandId;
            const QPointer<IslandHomeHud> home = hud;
            retry = [owner, island, home, epoch, self, code, weak] {
                const auto controller = weak.lock();
                // The order counts: `owner` is a plain pointer and is read only once the HUD and
                // the controller are known to exist.
                if (!home || !controller || owner->read<qint64>(sceneMutationSessionEpochProvider) != epoch ||
                    signedInUser(*owner) != self ||
                    owner->read(islandCoPresenceControllerProvider(island)) != controller) {
                    return; // the account, the session or the controller moved on meanwhile
                }
                const IslandCoPresenceState &now = controller->state();
                if (now.failureCode != code || now.islandId != island || now.selfUserId != self) {
                    return;
                }
                (void)controller->start(island, self);
            };
        }
        hud->setConnectionNotice(IslandConnectionNotice::of(state.failureCode, recovery ? recovery->value() : std::nullopt,
                                                            std::move(retry)));
    }
};

} // namespace

async::Subscription bindIslandConnectionNotice(providers::ProviderContainer &container, const QString &islandId,
                                               IslandHomeHud *hud)
{
    auto binding = std::make_shared<Binding>();
    binding->container = &container;
    binding->islandId = islandId;
    binding->hud = hud;
    // A shared pointer in the callback would let the Binding's own listeners keep it alive.
    const std::weak_ptr<Binding> weak = binding;
    const auto refresh = [weak] {
        if (const auto alive = weak.lock()) {
            alive->refresh();
        }
    };
    binding->listening.push_back(container.listen<std::shared_ptr<IslandCoPresenceController>>(
        islandCoPresenceControllerProvider(islandId), [refresh](std::shared_ptr<IslandCoPresenceController> &) { refresh(); }));
    binding->listening.push_back(container.listen<std::shared_ptr<IslandSnapshotRecoveryFailure>>(
        islandSnapshotRecoveryFailureProvider(islandId), [refresh](std::shared_ptr<IslandSnapshotRecoveryFailure> &) {
            refresh();
        }));
    // Sets the first notice without waiting for a change in either provider.
    binding->refresh();
    // This capture is the strong reference that outlasts the function; without it the Binding and
    // its listeners would end on return.
    return async::Subscription([binding] { binding->listening.clear(); });
}
