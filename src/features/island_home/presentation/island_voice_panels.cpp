/*
 * Wires voice widgets to the application's providers: it turns container reads into the plain
 * callbacks and shared objects that the settings dialog and the voice rooms panel take as inputs.
 * The callbacks hold the container as a raw pointer, so it must outlive both widgets, while the
 * router and the home sit behind QPointers because they may go first. Each widget also keeps the
 * providers of its island alive until it is destroyed. The panel's sound button leads back into
 * the settings function, for the same island.
 */
#include "features/island_home/presentation/island_voice_panels.h"

#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_screening.h"

#include "base/async/object_subscription.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/account_profile/presentation/account_profile_page.h"
#include "features/account_profile/presentation/account_profile_routes.h"
#include "features/island_members/island_members_providers.h"
#include "features/media/avatar_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/voice_rooms/presentation/settings/show_vantrel_settings.h"
#include "features/voice_rooms/presentation/voice_rooms_panel.h"
#include "features/voice_rooms/voice_rooms_providers.h"

#include <QApplication>

namespace {

// Most entries are callbacks that read the container when called, so an open dialog sees the
// current session and controllers. The volume support flag, the scheduler and the version text are
// read once, here.
VantrelSettingsSources settingsSources(providers::ProviderContainer &container, QPointer<VantrelRouter> router)
{
    providers::ProviderContainer *c = &container;
    VantrelSettingsSources sources;
    sources.voiceRooms = [c](const QString &islandId) { return c->read(voiceRoomsControllerProvider(islandId)); };
    const std::shared_ptr<VoiceRuntime> runtime = container.read(voiceRuntimeProvider.handle());
    // The listener hook holds the runtime weakly, so an open dialog does not prolong its life.
    // Once the runtime is gone, subscribing yields an empty subscription.
    const std::weak_ptr<VoiceRuntime> weak = runtime;
    sources.audioLevels = [weak](std::function<void(const VoiceRuntimeAudioLevels &)> listener) -> async::Subscription {
        const auto alive = weak.lock();
        return alive ? alive->onAudioLevels(std::move(listener)) : async::Subscription{};
    };
    sources.volumeSupported = runtime->supportsRemoteParticipantVolume();
    sources.signedInUserId = [c]() -> std::optional<QString> {
        const auto session = c->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
        const auto &user = session->state().currentUser;
        return user ? std::optional<QString>(user->id) : std::nullopt;
    };
    sources.scheduler = container.read(async::schedulerProvider.handle());
    const AppConfig &config = container.read<AppConfig>(appConfigProvider);
    // Version and build number are joined by a plus: "2.3.0" and "41" give "2.3.0+41".
    sources.version = config.appVersion + QLatin1Char('+') + config.buildNumber;
    sources.openDiagnostics = [router] {
        if (router)
            router->push(QString::fromLatin1(AppRoutes::diagnostics));
    };
    // Without a router the account callbacks stay unset, since the account page needs one. The
    // router is checked again when the page is built, because it may have gone while the dialog
    // was open.
    if (router) {
        sources.accountPage = [c, router](const std::optional<QString> &islandId, QWidget *parent) -> QWidget * {
            if (!router)
                return nullptr;
            return new AccountProfilePage(accountProfilePageDependencies(*c, islandId, *router, /*embedded=*/true), parent);
        };
        sources.accountSaving = [](QWidget *page) {
            // The cast gives null for a null page or one of another type, and both count as not
            // saving.
            auto *account = qobject_cast<AccountProfilePage *>(page);
            return account && account->isBusy();
        };
    }
    sources.sharingPage = [c](const QString &islandId, QWidget *parent) {
        return islandScreeningAssistanceSettings(*c, islandId, parent);
    };
    return sources;
}

} // namespace

void showIslandSettings(providers::ProviderContainer &container, QPointer<VantrelRouter> router, QWidget *parent,
                        std::optional<QString> islandId, VantrelSettingsSection section, std::optional<QString> memberId)
{
    // This may still be null when the application has no active window.
    QWidget *over = parent ? parent : QApplication::activeWindow();
    auto *dialog = showVantrelSettings(over, settingsSources(container, router), islandId, section, std::move(memberId));
    // The hold lasts as long as the dialog, so the island's controller is not dropped under its
    // sound section. Without an island there is nothing to hold.
    if (islandId)
        async::holdUntilDestroyed(dialog, container.keepAlive(voiceRoomsControllerProvider(*islandId)));
}

QWidget *islandVoiceRoomsPanel(providers::ProviderContainer &container, QPointer<VantrelRouter> router,
                               const QString &islandId, IslandHomeReady &home, QWidget *parent)
{
    providers::ProviderContainer *c = &container;
    const QPointer<IslandHomeReady> ready(&home);
    const auto controller = container.read(voiceRoomsControllerProvider(islandId));
    const std::weak_ptr<VoiceRoomsController> weak = controller;
    auto *panel = new VoiceRoomsPanel(
        {.islandId = islandId,
         .controller = controller,
         .isCurrent =
             [c, weak, islandId] {
                 // Looks the controller up without creating one. The answer is false when the
                 // provider holds none or has since made another one, so a panel built on the old
                 // controller can tell that it is outdated.
                 auto *now = c->readIfExists(voiceRoomsControllerProvider(islandId));
                 return now && *now && *now == weak.lock();
             },
         .members = container.read(islandMembersControllerProvider(islandId)),
         .avatars = container.read(avatarImageControllerProvider.handle()),
         .openSoundSettings = {},
         .screeningPanel =
             [c, islandId, ready](const VoiceRoom &room, QWidget *parent) -> QWidget * {
                 // Rooms with any other purpose get no extra panel.
                 return room.purpose == VoiceRoomPurpose::screening ? islandScreeningRoomPanel(*c, islandId, room, ready, parent)
                                                                    : nullptr;
             },
         .askPassword = {},
         .scheduler = container.read(async::schedulerProvider.handle())},
        parent);
    QPointer<QWidget> guard(panel);
    // Both holds end with the panel; until then the island's voice rooms and members providers
    // stay in use.
    async::holdUntilDestroyed(panel, container.keepAlive(voiceRoomsControllerProvider(islandId)));
    async::holdUntilDestroyed(panel, container.keepAlive(islandMembersControllerProvider(islandId)));
    // Set after construction because the callback needs the panel itself as the dialog's parent.
    // If the panel is gone by then, the guard is null and the settings open over the active
    // window.
    panel->setSoundSettingsOpener([c, router, guard, islandId](std::optional<QString> memberId) {
        showIslandSettings(*c, router, guard, islandId, VantrelSettingsSection::sound, std::move(memberId));
    });
    return panel;
}
