/*
 * Reduces an island's members state to the viewer's id and role and offers the pair as a provider
 * per island. The select runs the plain function on the controller's state, and the projection's
 * equality decides whether readers hear of it.
 */
#include "features/island_home/controllers/island_membership_projection.h"

#include "base/providers/provider_container.h"
#include "features/island_members/controllers/island_members_state.h"
#include "features/island_members/island_members_providers.h"

IslandMembershipProjection islandMembershipProjectionOf(const IslandMembersState &state)
{
    if (!state.myMembership) {
        return {};
    }
    // Both values come from the same membership record, so an id is not paired with another
    // member's role.
    return {.currentMemberId = state.myMembership->member.id, .role = state.myMembership->member.role};
}

const providers::ProviderFamily<IslandMembershipProjection, QString> islandMembershipProjectionProvider{
    [](providers::Ref &ref, const QString &islandId) {
        return ref.select<std::shared_ptr<IslandMembersController>>(
            islandMembersControllerProvider(islandId),
            [](const std::shared_ptr<IslandMembersController> &controller) {
                return islandMembershipProjectionOf(controller->state());
            });
    },
    {.name = "islandMembershipProjection", .autoDispose = true}};
