/*
 * Gathers panel kinds into one list without repeats, where the first insertion fixes a kind's
 * position. The offered lists go in first, then the kinds that the permissions and modes allow.
 */
#include "features/island_home/domain/island_home_ready_state.h"

QList<IslandHudPanelKind> islandHomeRestorableKinds(const QList<IslandHudPanelKind> &desktopKinds,
                                                    const QList<IslandHudPanelKind> &overflowKinds,
                                                    const IslandHomeCapabilities &capabilities, bool voicePriority,
                                                    bool buildModeEnabled)
{
    QList<IslandHudPanelKind> kinds;
    const auto add = [&kinds](IslandHudPanelKind kind) {
        if (!kinds.contains(kind)) {
            kinds.append(kind);
        }
    };
    for (const QList<IslandHudPanelKind> *offered : {&desktopKinds, &overflowKinds}) {
        for (const IslandHudPanelKind kind : *offered) {
            // The offered lists may name build while build mode is off, so it is dropped here; the
            // later add stands under the same flag.
            if (kind != IslandHudPanelKind::build || buildModeEnabled) {
                add(kind);
            }
        }
    }
    add(IslandHudPanelKind::sharing);
    add(IslandHudPanelKind::myIslands);
    // Voice priority holds back only the kinds added from here on; a stylist kind already in an
    // offered list stays.
    if (capabilities.canManageScene && !voicePriority) {
        if (buildModeEnabled) {
            add(IslandHudPanelKind::build);
        }
        add(IslandHudPanelKind::aiStylist);
        add(IslandHudPanelKind::sceneVersions);
    }
    if (!voicePriority && (capabilities.canCreateBuildProposals || capabilities.canReviewBuildProposals)) {
        add(IslandHudPanelKind::buildProposals);
    }
    add(IslandHudPanelKind::textChat);
    add(IslandHudPanelKind::musicRoom);
    return kinds;
}
