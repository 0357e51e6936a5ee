/*
 * Checks a snapshot's membership against the signed-in user; an empty result means admitted.
 */
#include "features/island_home/domain/island_snapshot_admission.h"

#include "features/island_home/domain/island_home_state.h"

std::optional<ApiFailure> islandSnapshotAdmissionFailure(const MyIslandMembership &membership,
                                                         const std::optional<QString> &userId)
{
    // With no signed-in user the check fails, and the status comparison is case-sensitive, so
    // "active" is refused.
    if (userId && membership.member.user.id == *userId && membership.member.status == QLatin1String("ACTIVE")) {
        return std::nullopt;
    }
    return ApiFailure(ApiFailureKind::forbidden, QStringLiteral("ISLAND_MEMBERSHIP_REQUIRED"), kIslandHomeForbiddenMessage);
}
