/*
 * Builds the island home's panels, the content-room panels of a building and the card that offers
 * an own island, and publishes the three factories as one provider override. Each factory captures
 * the provider container and reads controllers when a widget is asked for. Since a bare read does
 * not keep an auto-disposed controller, keep-alive links are tied to the widget and end when it is
 * destroyed. Creating an island runs from the panel or card through a coroutine that shows the
 * dialog and may outlive its opener, so the opener is held by QPointer and looked at again after
 * the wait.
 */
#include "app/wiring/island_home_panels_wiring.h"

#include "base/async/object_subscription.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/routing/app_routes.h"
#include "features/ai_stylist/presentation/ai_stylist_panel.h"
#include "features/content_rooms/presentation/music_room_panel.h"
#include "features/content_rooms/presentation/text_chat_panel.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/island_home/domain/island_home_capabilities.h"
#include "features/island_home/island_home_mode_providers.h"
#include "features/island_home/presentation/create_own_island_dialog.h"
#include "features/island_home/presentation/island_home_panel_composition.h"
#include "features/island_home/presentation/island_status_panel.h"
#include "features/island_home/presentation/island_voice_panels.h"
#include "features/island_home/presentation/post_share_own_island_prompt.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_members/presentation/island_members_panel.h"
#include "features/island_proposals/build_proposals_providers.h"
#include "features/island_proposals/presentation/build_proposals_panel.h"
#include "features/island_sharing/island_sharing_providers.h"
#include "features/island_sharing/presentation/island_sharing_panel.h"
#include "features/island_sharing/presentation/my_islands_panel.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/islands/presentation/activity_feed_panel.h"
#include "features/media/avatar_providers.h"
#include "features/reports/reports_providers.h"
#include "features/island_scene/scene_patches/presentation/scene_patches_panel.h"
#include "features/voice_bubbles/presentation/voice_bubbles_panel.h"
#include "features/voice_rooms/voice_rooms_providers.h"

#include <QPointer>

namespace {

using RoleOf = std::function<std::optional<QString>(const QString &islandId)>;


// Holds a panel's controllers alive while it is shown: an auto-disposed controller read without
// a watcher would be disposed under the panel.
void keepWhileShown(QWidget *panel, async::Subscription link)
{
    async::holdUntilDestroyed(panel, std::move(link));
}

template <typename T>
async::Subscription linkOf(providers::ProviderContainer &container, const providers::ProviderHandle<T> &handle)
{
    return container.keepAlive(handle);
}

// Runs the create dialog over `context`, holding the prompt controller while it is open. The new
// default island re-resolves the home, which may take the panel or card down while the dialog
// stays: the user still lands on the island they created (an opener that is still there
// navigates itself).
QCoro::Task<std::optional<QString>> createOwnIslandOver(providers::ProviderContainer *container, QPointer<QWidget> context,
                                                        std::shared_ptr<PostShareOwnIslandPromptController> prompt,
                                                        std::function<void(const QString &)> openIsland)
{
    if (!context || !prompt)
        co_return std::nullopt;
    // Held across the dialog: the opener's own link ends when the opener is destroyed, which can
    // happen while the dialog is still open.
    const async::Subscription hold = container->keepAlive(postShareOwnIslandPromptControllerProvider.handle());
    auto created = co_await showCreateOwnIslandDialog(context, prompt);
    // context is a QPointer and turns null when the widget dies, so this covers only an opener
    // that has vanished. If it is still there, it navigates with the id returned below, and
    // calling openIsland here as well would open the island twice.
    if (created && !context && openIsland)
        openIsland(*created);
    co_return created;
}

// The my-islands panel's create flow: the prompt controller takes the shown island (so that it
// may create), then the dialog creates; the new island's id, or none when cancelled.
QCoro::Task<std::optional<QString>> createOwnIslandFrom(providers::ProviderContainer *container, QPointer<QWidget> panel,
                                                        std::shared_ptr<PostShareOwnIslandPromptController> prompt,
                                                        std::shared_ptr<MyIslandsController> myIslands, QString islandId,
                                                        std::function<void(const QString &)> openIsland)
{
    // The list comes from a weak pointer locked by the caller, so it is null if the list has gone;
    // the flow then ends as if the user had cancelled.
    if (!panel || !prompt || !myIslands)
        co_return std::nullopt;
    prompt->openPersistentEntry(myIslands->state(), islandId);
    auto created = co_await createOwnIslandOver(container, panel, prompt, std::move(openIsland));
    co_return created;
}

IslandHomeReady::PanelFactory panelFactoryOf(providers::ProviderContainer *container, RoleOf roleOf,
                                             IslandHomePanelNavigation navigation,
                                             std::function<IslandSummary(const QString &)> summaryOf)
{
    // Without a container an empty function is returned, so the caller has to test the factory
    // before calling it.
    if (!container) {
        return {};
    }
    return [container, roleOf = std::move(roleOf), navigation = std::move(navigation), summaryOf = std::move(summaryOf)](
               IslandHudPanelKind kind, const QString &islandId, IslandHomeReady &home, QWidget *parent) -> QWidget * {
        // Rights by role, compared upper-cased: the service may spell a role in lower case.
        const IslandHomeCapabilities can =
            IslandHomeCapabilities::resolve(true, false, roleOf ? roleOf(islandId) : std::nullopt);
        // The rights are worked out once per call and given to the panels as plain flags, so a
        // panel already open keeps those it was built with. Without roleOf the role is empty.
        switch (kind) {
        case IslandHudPanelKind::voiceRooms: return islandVoiceRoomsPanel(*container, navigation.router, islandId, home, parent);
        case IslandHudPanelKind::members: {
            auto *panel = new IslandMembersPanel(islandId, container->read(islandMembersControllerProvider(islandId)),
                                                 container->read<std::shared_ptr<AvatarImageController>>(avatarImageControllerProvider),
                                                 parent);
            keepWhileShown(panel, linkOf(*container, islandMembersControllerProvider(islandId)));
            return panel;
        }
        case IslandHudPanelKind::buildProposals: {
            auto *panel = new BuildProposalsPanel(
                {.islandId = islandId,
                 .canCreate = can.canCreateBuildProposals,
                 .canManage = can.canReviewBuildProposals,
                 .now = {}},
                container->read(buildProposalsControllerProvider(islandId)), parent);
            keepWhileShown(panel, linkOf(*container, buildProposalsControllerProvider(islandId)));
            return panel;
        }
        case IslandHudPanelKind::status: {
            const std::shared_ptr<MyIslandsController> list = container->read(myIslandsControllerProvider.handle());
            auto *panel = new IslandStatusPanel(
                {.summary = summaryOf(islandId),
                 .canRename = can.canManageIsland,
                 .names = container->read(islandNameControllerProvider(islandId)),
                 .currentName =
                     [list, islandId, fallback = summaryOf(islandId).name] {
                         // The name is looked up at each call, so a rename that has reached the
                         // list is picked up. An island that is not in the list gets the name its
                         // summary had when the panel was built.
                         for (const IslandMembershipSummary &entry : list->state().islands) {
                             if (entry.island.id == islandId) {
                                 return entry.island.name;
                             }
                         }
                         return fallback;
                     },
                 .members = container->read(islandMembersControllerProvider(islandId)),
                 .visualState = container->read(islandVisualStateControllerProvider(islandId)),
                 .voiceRooms = container->read(voiceRoomsControllerProvider(islandId)),
                 .growth = container->read(islandGrowthControllerProvider(islandId)),
                 .feedback = container->read(reportFeedbackControllerProvider.handle())},
                parent);
            keepWhileShown(panel, linkOf(*container, islandGrowthControllerProvider(islandId)));
            keepWhileShown(panel, linkOf(*container, islandNameControllerProvider(islandId)));
            keepWhileShown(panel, linkOf(*container, myIslandsControllerProvider.handle()));
            keepWhileShown(panel, linkOf(*container, islandVisualStateControllerProvider(islandId)));
            return panel;
        }
        case IslandHudPanelKind::voiceBubbles:
            return createVoiceBubblesPanel(*container, islandId, parent);
        case IslandHudPanelKind::sceneVersions:
            // A role that may not manage the scene gets no widget, so null is an ordinary answer
            // of this factory and not an error.
            return can.canManageScene ? createScenePatchesPanel(*container, islandId, parent) : nullptr;
        case IslandHudPanelKind::aiStylist:
            return can.canManageScene ? createAiStylistPanel(*container, islandId, parent) : nullptr;
        case IslandHudPanelKind::activity: {
            auto *panel = new ActivityFeedPanel(container->read(islandActivitiesControllerProvider(islandId)), {}, parent);
            keepWhileShown(panel, linkOf(*container, islandActivitiesControllerProvider(islandId)));
            return panel;
        }
        case IslandHudPanelKind::sharing: {
            // One flag decides the controller and its link together. Without the right the
            // share-link provider is not read here at all and the panel receives a null
            // controller.
            const bool canManage = can.canManageSharing;
            auto *panel = new IslandSharingPanel(
                {.islandId = islandId, .canManageShareLink = canManage, .onOpenShareCode = navigation.openShareCode},
                canManage ? container->read(shareLinkManagementControllerProvider(islandId)) : nullptr,
                container->read<AppConfig>(appConfigProvider), parent);
            if (canManage) {
                keepWhileShown(panel, linkOf(*container, shareLinkManagementControllerProvider(islandId)));
            }
            return panel;
        }
        case IslandHudPanelKind::myIslands: {
            // The three links of this panel are taken before their controllers are read and are
            // kept in locals until the panel exists, because keepWhileShown needs a widget to tie
            // them to.
            async::Subscription keepList = linkOf(*container, myIslandsControllerProvider.handle());
            async::Subscription keepSwitcher = linkOf(*container, islandSwitcherControllerProvider.handle());
            // The refresh started below is not awaited: the panel is built right away with the
            // list as it stands.
            auto myIslands = container->read(myIslandsControllerProvider.handle());
            (void)myIslands->refreshIfStale();
            async::Subscription keepPrompt = linkOf(*container, postShareOwnIslandPromptControllerProvider.handle());
            auto prompt = container->read(postShareOwnIslandPromptControllerProvider.handle());
            // The callbacks are made before the panel exists, so they share this cell, which is
            // filled right after construction. A QPointer captured by value would stay null in
            // each of them. Once the panel is destroyed the cell reads null again, which the
            // callbacks have to expect.
            auto shown = std::make_shared<QPointer<QWidget>>();
            // Another island: the home closes its panel and drops the placement before it goes.
            // The panel may go with the closing, and this function with it: what it needs is copied.
            const std::function<void(const QString &)> switchTo = [open = navigation.openIsland, shown](const QString &id) {
                const QString target = id;
                const std::function<void(const QString &)> openNow = open;
                QPointer<IslandHomeReady> ready;
                // Climbs the parents from the panel to the first IslandHomeReady, which may be
                // several widgets up. If the panel is gone or has no such ancestor, ready stays
                // null and the island is opened without a departure.
                for (QWidget *at = *shown; at && !ready; at = at->parentWidget()) {
                    ready = qobject_cast<IslandHomeReady *>(at);
                }
                if (ready) {
                    ready->prepareDeparture();
                }
                if (openNow) {
                    openNow(target);
                }
            };
            auto *panel = new MyIslandsPanel(
                {.islandId = islandId,
                 .onIslandSelected = switchTo,
                 .myIslands = myIslands,
                 .switcher = container->read(islandSwitcherControllerProvider.handle()),
                 .openSettings =
                     [open = navigation.openSettings, islandId, shown] {
                         if (open) {
                             open(islandId, *shown);
                         }
                     },
                 .onOpenShareCode = navigation.openShareCode,
                 .createOwnIsland =
                     [container, shown, prompt, weakList = std::weak_ptr<MyIslandsController>(myIslands), islandId,
                      openIsland = navigation.openIsland] {
                         // The list is captured weakly, so this callback does not keep it alive,
                         // while the prompt controller is captured strongly. If lock returns null,
                         // createOwnIslandFrom ends with no id before it shows anything.
                         return createOwnIslandFrom(container, *shown, prompt, weakList.lock(), islandId, openIsland);
                     },
                 .embedded = true},
                parent);
            *shown = panel;
            // From here the links belong to the panel. Left in the locals they would end with this
            // case, and the controllers could be disposed under the open panel.
            keepWhileShown(panel, std::move(keepList));
            keepWhileShown(panel, std::move(keepSwitcher));
            keepWhileShown(panel, std::move(keepPrompt));
            return panel;
        }
        // Covers the kinds that have no panel here, among them the text chat and the music room:
        // those need a building id and come from contentRoomPanelsOf.
        default:
            return nullptr;
        }
    };
}

// The content rooms of a building: its text chat and its music room.
IslandHomeReady::ContentRoomPanelFactory contentRoomPanelsOf(providers::ProviderContainer *container,
                                                             std::function<void(const QString &)> openShareCode)
{
    if (!container) {
        return {};
    }
    return [container, openShareCode = std::move(openShareCode)](IslandHudPanelKind kind, const QString &islandId,
                                                                 const QString &buildingId, QWidget *parent) -> QWidget * {
        if (kind == IslandHudPanelKind::musicRoom) {
            return createMusicRoomPanel(*container, islandId, buildingId, parent);
        }
        // With the music room handled above, anything but the text chat yields null and no widget
        // is made.
        if (kind != IslandHudPanelKind::textChat) {
            return nullptr;
        }
        return createTextChatPanel(*container, islandId, buildingId, {.openShareCode = openShareCode}, parent);
    };
}

// The own-island offer of the island's notice lane; a creation from it replaces the location
// with the new island. The page holds the offer from the moment it is made: the share-link page
// that made the offer is gone long before the home is ready to show its card.
IslandHomeReady::NoticeFactory ownIslandPromptOf(providers::ProviderContainer *container, QPointer<VantrelRouter> router)
{
    if (!container) {
        return {};
    }
    // The link is wrapped in a shared pointer so that copies of the returned function share one
    // hold; it ends when the last copy goes, and not with a card. This covers the time before the
    // first card is made.
    auto pageLink =
        std::make_shared<async::Subscription>(linkOf(*container, postShareOwnIslandPromptControllerProvider.handle()));
    return [container, router, pageLink](const QString &islandId, QWidget *parent) -> QWidget * {
        // A second link, tied to the card further down, so that the card keeps the controller even
        // if the factory that made it is gone before it.
        async::Subscription link = linkOf(*container, postShareOwnIslandPromptControllerProvider.handle());
        auto controller = container->read(postShareOwnIslandPromptControllerProvider.handle());
        const std::function<void(const QString &)> replaceWithIsland = [router](const QString &id) {
            // The router is held weakly and may be gone by the time an island has been created,
            // and an id that isSafeId rejects is not put into a route; in both cases nothing
            // happens.
            if (router && AppRoutes::isSafeId(id)) {
                router->go(AppRoutes::island(id));
            }
        };
        auto *card = new PostShareOwnIslandPrompt(
            {.islandId = islandId,
             .controller = controller,
             .showCreateDialog =
                 [container, controller, replaceWithIsland](QWidget *context) {
                     // The same navigation goes in here and as onCreated, but createOwnIslandOver
                     // calls it only when the card was destroyed during the dialog, so it does not
                     // compete with a card that is still there.
                     return createOwnIslandOver(container, context, controller, replaceWithIsland);
                 },
             .onCreated = replaceWithIsland},
            parent);
        keepWhileShown(card, std::move(link));
        return card;
    };
}

} // namespace

providers::ProviderOverride islandHomePanelsWiring()
{
    return islandHomePanelCompositionProvider.overrideWith([](providers::Ref &ref) {
        // The factories outlive this call, so they capture the container's address and not ref.
        // The container has to outlive them in turn, since the null checks above cannot notice one
        // that was destroyed.
        providers::ProviderContainer *container = &ref.container();
        return IslandHomePanelComposition{
            .panels =
                [container](RoleOf roleOf, IslandHomePanelNavigation navigation,
                            std::function<IslandSummary(const QString &)> summaryOf) {
                    return panelFactoryOf(container, std::move(roleOf), std::move(navigation), std::move(summaryOf));
                },
            .contentRooms =
                [container](std::function<void(const QString &)> openShareCode) {
                    return contentRoomPanelsOf(container, std::move(openShareCode));
                },
            .ownIslandPrompt = [container](QPointer<VantrelRouter> router) { return ownIslandPromptOf(container, router); }};
    });
}
