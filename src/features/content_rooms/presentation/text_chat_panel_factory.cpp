// createTextChatPanel: the chat panel of a building over the application's providers.

#include "features/content_rooms/presentation/text_chat_panel.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/session/session_runtime_provider.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/content_rooms/data/chat_image_loader.h"
#include "features/island_sharing/domain/share_code.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "features/reports/presentation/report_dialogs.h"
#include "features/reports/reports_providers.h"

// Wires the chat panel to the container's providers. Dependencies come in two kinds: objects read
// once here and handed over, and closures that go back to the container when they are called. The
// container is captured as a plain pointer, so it has to outlive the panel and each copy of those
// closures.
TextChatPanel *createTextChatPanel(providers::ProviderContainer &container, const QString &islandId,
                                   const QString &buildingId, TextChatPanelNavigation navigation, QWidget *parent)
{
    providers::ProviderContainer *owner = &container;
    // The building comes before the island in this key, the reverse of this function's parameters
    // and of the assignments below. Both are QStrings, so a swap is easy to miss.
    const ContentRoomKey key{buildingId, islandId};
    const auto scheduler = container.read(async::schedulerProvider.handle());
    const auto loader = container.read(chatImageLoaderProvider.handle());

    TextChatPanelDependencies d;
    d.islandId = islandId;
    d.buildingId = buildingId;
    // The holds come before the reads of the same providers further down, so the controllers the
    // panel receives are already kept alive. They travel inside the dependencies and end with
    // them.
    d.holds.push_back(container.keepAlive(textChatControllerProvider(key)));
    d.holds.push_back(container.keepAlive(contentRoomRefreshControllerProvider(islandId)));
    // The island's events reach the chat while it shows: a message sent elsewhere comes in.
    // Listened to, not only kept: a new session epoch rebuilds it at once.
    d.holds.push_back(container.listen(islandRealtimeControllerProvider(islandId),
                                       std::function<void(std::shared_ptr<IslandRealtimeController> &)>(
                                           [](std::shared_ptr<IslandRealtimeController> &) {})));
    d.controller = container.read(textChatControllerProvider(key));
    d.refresh = container.read(contentRoomRefreshControllerProvider(islandId));
    // The text store and scheduler are fixed at creation, while the retry store, session epoch and
    // user are read at each call. After a change of session, the drafts therefore see the current
    // values and not those from when the panel opened.
    d.drafts = {.textDrafts = container.read(contentRoomTextDraftStoreProvider.handle()),
                .retryDrafts = [owner] { return owner->read(contentRoomRetryDraftStoreProvider.handle()); },
                .sessionEpoch = [owner] { return owner->read(sceneMutationSessionEpochProvider.handle()); },
                .signedInUser = [owner] { return owner->read(textChatCacheOwnerProvider.handle()).userId; },
                .scheduler = scheduler};
    d.uploadAccount = [owner] { return owner->read(mediaUploadAccountProvider.handle()); };
    d.media = container.read(mediaAssetsRepositoryProvider.handle());
    // Invalidates the recoveries of the given scope alone; other scopes keep what they have read.
    d.reloadUploads = [owner](const QString &scope) { owner->invalidate(mediaUploadRecoveriesProvider(scope)); };
    d.recoveryPanel = [owner](const QString &scope) { return mediaUploadRecoveryPanelDependencies(*owner, scope); };
    d.probe = container.read(contentMediaDurationProbeProvider.handle());
    d.tiles.islandId = islandId;
    d.tiles.buildingId = buildingId;
    d.tiles.avatars = container.read(avatarImageControllerProvider.handle());
    // The subscription is taken before the value is read and is returned beside it, so the
    // attachment's provider stays held for as long as the caller keeps the second half of the
    // pair.
    d.tiles.attachment = [owner, islandId, buildingId](const QString &messageId) {
        const ContentAttachmentKey attachment{buildingId, islandId, messageId};
        async::Subscription hold = owner->keepAlive(contentAttachmentProvider(attachment));
        return std::pair{owner->read(contentAttachmentProvider(attachment)), std::move(hold)};
    };
    d.tiles.loadImage = [loader](QString imageKey, QString url, QSize bound) {
        return loader->load(std::move(imageKey), std::move(url), bound);
    };
    d.tiles.cachedImage = [loader](const QString &imageKey) { return loader->cached(imageKey); };
    d.tiles.shareCodeIn = [](const QString &text) { return vantrelShareCodeFromText(text); };
    d.tiles.openShareCode = navigation.openShareCode;
    d.tiles.now = [scheduler] { return scheduler->wallNow(); };
    // The report controller is looked up when a report is opened, not when the panel is built. The
    // dialog's result is dropped on purpose, as nothing here depends on it.
    d.reportMessage = [owner, islandId](QWidget *context, const QString &messageId) {
        (void)showReportTargetDialog(context,
                                     {.islandId = islandId,
                                      .type = ReportTargetType::textChatMessage,
                                      .id = messageId,
                                      .label = QStringLiteral("这条消息")},
                                     owner->read(reportFeedbackControllerProvider.handle()));
    };
    d.links = container.read(contentRoomLinkLauncherProvider.handle());
    d.saver = container.read(contentRoomFileSaverProvider.handle());
    d.scheduler = scheduler;
    d.platform = container.read<AppConfig>(appConfigProvider).clientIdentity().platform;
    // The choice of file dialog stays unset, which selects the platform's own. Moving the
    // dependencies passes the subscriptions on to the panel.
    return new TextChatPanel(std::move(d), parent);
}
