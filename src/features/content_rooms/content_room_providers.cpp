/*
 * Wires up the content rooms: session storage, caches and drafts, remote access, media helpers and
 * the controllers behind chat and music. Account handling runs through textChatCacheOwnerProvider,
 * which reduces the session to a status and a user id; the timeline cache, the text drafts and the
 * music player listen to it and drop or stop what belongs to an account that left. The room
 * controllers are built per room from the shared repository and stores, and are disposed together
 * with their provider. The two functions at the end pass refresh requests to an island's
 * controller if one is held.
 */
#include "features/content_rooms/content_room_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/network/api_client_provider.h"
#include "core/network/closed_with_container.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/content_rooms/data/api_content_rooms_repository.h"
#include "features/content_rooms/data/chat_image_loader.h"
#include "features/content_rooms/data/content_room_file_saver.h"
#include "features/content_rooms/data/content_room_link_launcher.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/data/content_room_session_storage.h"
#include "features/content_rooms/data/http_content_rooms_remote_data_source.h"
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"
#include "features/content_rooms/media/media_duration_probe.h"
#include "core/config/native_audio_interruptions.h"
#include "features/media/media_providers.h"
#include "features/session/session_controller_provider.h"
#include "platform/preferences_store_provider.h"
#include "shared/errors/state_error.h"

#include <QGuiApplication>
#include <QSslCertificate>
#include <QTemporaryFile>

#include <chrono>

namespace {

// Ten minutes, used for the refresh controllers and for fetched attachments.
constexpr std::chrono::seconds keptAfterLastListener{600};

// Takes the status and the user id in one step, so listeners judge a pair that belongs together.
ContentRoomSessionOwner ownerOf(const SessionController &session)
{
    const SessionState &state = session.state();
    return {state.status, state.signedInUserId()};
}

} // namespace

// These four statuses mean the account is really gone. A missing user id alone does not, since it
// is also missing in passing states, and treating those as a sign-out would throw away cached
// chats and drafts.
bool ContentRoomSessionOwner::isSignedOut() const
{
    return status == SessionStatus::noSession || status == SessionStatus::unauthenticated ||
           status == SessionStatus::forbidden || status == SessionStatus::banned;
}

const providers::Provider<std::shared_ptr<ContentRoomSessionStorage>> contentRoomSessionStorageProvider{
    [](providers::Ref &) { return createContentRoomSessionStorage(); }, {.name = "contentRoomSessionStorage"}};

const providers::Provider<ContentRoomSessionOwner> textChatCacheOwnerProvider{
    [](providers::Ref &ref) {
        // Selects just the owner out of the session, so that listeners react to a change of status
        // or user and not to other session changes.
        return ref.select(sessionControllerProvider.handle(),
                          [](std::shared_ptr<SessionController> &session) { return ownerOf(*session); });
    },
    {.name = "textChatCacheOwner"}};

const providers::Provider<std::shared_ptr<TextChatTimelineCacheStore>> textChatTimelineCacheStoreProvider{
    [](providers::Ref &ref) {
        const auto scheduler = ref.read(async::schedulerProvider.handle());
        auto store = std::make_shared<TextChatTimelineCacheStore>(ref.watch(contentRoomSessionStorageProvider.handle()),
                                                                  [scheduler] { return scheduler->wallNow(); });
        // Starts with the current user, so the first change of account already has something to
        // compare with. It sits behind a shared_ptr because the listener keeps updating it after
        // this function has returned.
        auto remembered = std::make_shared<std::optional<QString>>(ref.read(textChatCacheOwnerProvider.handle()).userId);
        // The listener holds the store weakly, so it does not keep a store alive that its provider
        // has dropped.
        std::weak_ptr<TextChatTimelineCacheStore> weak = store;
        ref.listen<ContentRoomSessionOwner>(textChatCacheOwnerProvider, [weak, remembered](ContentRoomSessionOwner &owner) {
            const auto cache = weak.lock();
            if (!cache) {
                return;
            }
            if (!owner.userId) {
                // Only a real sign-out clears the cache. While the session is resolving or offline
                // the remembered user stays too, so a different user appearing afterwards is still
                // noticed.
                if (owner.isSignedOut()) {
                    cache->clear();
                    remembered->reset();
                }
                return; // resolving, offline and the like keep what is cached
            }
            // From "a" to "b" the cache is cleared, from "a" to "a" it is kept, and with nobody
            // remembered "b" is simply noted.
            if (*remembered && **remembered != *owner.userId) {
                cache->clear();
            }
            *remembered = owner.userId;
        });
        return store;
    },
    {.name = "textChatTimelineCacheStore"}};

// The upload account is watched for its changes alone, as its value is discarded: another account
// gets a newly built store. No preferences are passed, unlike for the text drafts below.
const providers::Provider<std::shared_ptr<ContentRoomRetryDraftStore>> contentRoomRetryDraftStoreProvider{
    [](providers::Ref &ref) {
        (void)ref.watch(mediaUploadAccountProvider.handle());
        return ContentRoomRetryDraftStore::create({.scheduler = ref.read(async::schedulerProvider.handle()), .preferences = {}});
    },
    {.name = "contentRoomRetryDraftStore"}};

// Keeps typed, unsent text. This store does not watch the account, so the same store lives through
// a change of user and has to discard the drafts of the account that left by itself. It also takes
// part in the client's shutdown, where the text is checkpointed.
const providers::Provider<std::shared_ptr<ContentRoomRetryDraftStore>> contentRoomTextDraftStoreProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer &container = ref.container();
        // The preferences are looked up through the container when the store asks for them, not
        // while it is built. The lambda refers to the container, which must therefore outlive the
        // store.
        auto store = ContentRoomRetryDraftStore::create(
            {.scheduler = ref.read(async::schedulerProvider.handle()),
             .preferences = [&container] { return container.read(preferencesStoreProvider.handle()); }});
        auto remembered = std::make_shared<std::optional<QString>>(ref.read(textChatCacheOwnerProvider.handle()).userId);
        std::weak_ptr<ContentRoomRetryDraftStore> weak = store;
        ref.listen<ContentRoomSessionOwner>(textChatCacheOwnerProvider, [weak, remembered](ContentRoomSessionOwner &owner) {
            const auto drafts = weak.lock();
            if (!drafts) {
                return;
            }
            // Tested before the user id, because a signed-out status may still carry one and must
            // not be taken for a signed-in account. A state with neither a sign-out nor an id
            // changes nothing.
            if (owner.isSignedOut()) {
                // The account remembered from before comes first and the owner's own id is the
                // fallback; with neither there are no drafts to discard.
                if (const std::optional<QString> account = remembered->has_value() ? *remembered : owner.userId) {
                    drafts->discardActorTextDrafts(*account);
                }
                remembered->reset();
            } else if (owner.userId) {
                // Covers a direct switch without a sign-out between: going from "a" to "b"
                // discards the drafts of "a" and then remembers "b".
                if (*remembered && **remembered != *owner.userId) {
                    drafts->discardActorTextDrafts(**remembered);
                }
                *remembered = owner.userId;
            }
        });
        // Typed text is stored before the client exits or installs an update.
        const auto coordinator = ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
        // The callback holds the store weakly and has nothing to do once it is gone. The
        // registration is handed to ref, which ties it to this provider.
        ref.own(coordinator->registerCallback([weak, &container]() -> QCoro::Task<void> {
            const auto drafts = weak.lock();
            if (!drafts) {
                co_return;
            }
            // Read when the shutdown runs, not at registration, so the checkpoint uses the account
            // and the retry drafts of that moment.
            const std::optional<QString> account = container.read(textChatCacheOwnerProvider.handle()).userId;
            const auto retryDrafts = container.read(contentRoomRetryDraftStoreProvider.handle());
            const bool stored = co_await drafts->checkpointTextDrafts(account, retryDrafts);
            // The task carries no value, so an exception is how the coordinator learns that the
            // text was not stored. Returning normally would look like success.
            if (!stored) {
                throw StateError("Unsent text checkpoint unavailable.");
            }
        }));
        return store;
    },
    {.name = "contentRoomTextDraftStore"}};

const providers::Provider<std::shared_ptr<ContentRoomsRemoteDataSource>> contentRoomsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ContentRoomsRemoteDataSource> {
        return std::make_shared<HttpContentRoomsRemoteDataSource>(ref.watch(apiClientProvider.handle()));
    },
    {.name = "contentRoomsRemoteDataSource"}};

// Watches the data source, which in turn watches the API client, so a new client reaches the
// repository and the controllers that watch it.
const providers::Provider<std::shared_ptr<ContentRoomsRepository>> contentRoomsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ContentRoomsRepository> {
        return std::make_shared<ApiContentRoomsRepository>(ref.watch(contentRoomsRemoteDataSourceProvider.handle()),
                                                           ref.watch(authTokenStorageProvider.handle()));
    },
    {.name = "contentRoomsRepository"}};

const providers::Provider<std::shared_ptr<const ContentRoomLinkLauncher>> contentRoomLinkLauncherProvider{
    [](providers::Ref &) { return std::make_shared<const ContentRoomLinkLauncher>(); },
    {.name = "contentRoomLinkLauncher"}};

const providers::Provider<std::shared_ptr<const ContentRoomFileSaver>> contentRoomFileSaverProvider{
    [](providers::Ref &ref) {
        // The media storage TLS settings are watched, so a saver is not left working with an
        // outdated configuration.
        return closedWithContainer(ref, std::make_shared<ContentRoomFileSaver>(ref.watch(async::schedulerProvider.handle()),
                                                                               ref.watch(mediaStorageTlsProvider.handle())));
    },
    {.name = "contentRoomFileSaver"}};

const providers::Provider<std::shared_ptr<MediaDurationProbe>> contentMediaDurationProbeProvider{
    [](providers::Ref &ref) { return createMpvMediaDurationProbe(ref.watch(async::schedulerProvider.handle())); },
    {.name = "contentMediaDurationProbe"}};

const providers::Provider<std::shared_ptr<ChatImageLoader>> chatImageLoaderProvider{
    [](providers::Ref &ref) {
        // Uses the same media storage TLS settings as the file saver and the music player.
        return closedWithContainer(ref, std::make_shared<ChatImageLoader>(ref.watch(async::schedulerProvider.handle()),
                                                                          ref.watch(mediaStorageTlsProvider.handle())));
    },
    {.name = "chatImageLoader"}};

const providers::Provider<MusicRoomPlayerFactory> musicRoomPlayerFactoryProvider{
    [](providers::Ref &ref) -> MusicRoomPlayerFactory {
        MusicRoomPlayerOptions options;
        // The engine reads trusted authorities from a file: the media store's, written once here.
        std::shared_ptr<QTemporaryFile> authorities;
        // Without a TLS configuration no file is written and the option keeps its default.
        if (const std::optional<QSslConfiguration> tls = ref.watch(mediaStorageTlsProvider.handle())) {
            authorities = std::make_shared<QTemporaryFile>();
            if (authorities->open()) {
                // The certificates are appended one after another in PEM form, giving a single
                // bundle file.
                for (const QSslCertificate &certificate : tls->caCertificates()) {
                    authorities->write(certificate.toPem());
                }
                // The engine opens the file by name, so the bytes must have left this object's
                // buffer before the name is handed out.
                authorities->flush();
                options.trustedAuthoritiesFile = authorities->fileName();
            }
        }
        // The authorities capture looks unused but keeps the file on disk: QTemporaryFile deletes
        // it when destroyed, so it lives as long as a copy of this factory does.
        return [options, authorities] { return createMpvMusicRoomPlayer(options); };
    },
    {.name = "musicRoomPlayerFactory"}};

// One player is shared by all rooms. Unlike the room controllers it is not marked autoDispose, so
// it does not depend on a room being watched.
const providers::Provider<std::shared_ptr<MusicPlaybackController>> musicPlaybackControllerProvider =
    providers::Provider<std::shared_ptr<MusicPlaybackController>>::notifying(
        [](providers::Ref &ref) {
            // The lifecycle watch below reports changes, so the state at the time of building has
            // to be read here.
            const bool foreground = currentAppLifecycleState() == AppLifecycleState::resumed;
            auto controller = std::make_shared<MusicPlaybackController>(MusicPlaybackController::Dependencies{
                .repository = ref.watch(contentRoomsRepositoryProvider.handle()),
                .scheduler = ref.read(async::schedulerProvider.handle()),
                .playerFactory = ref.watch(musicRoomPlayerFactoryProvider.handle()),
                .audioInterruptions = std::shared_ptr<NativeAudioInterruptionSource>(nativeAudioInterruptionNotices()),
                .foreground = foreground});
            // A desktop window that lost the focus still plays; hidden or suspended it does not.
            QObject::connect(new AppLifecycleWatch(controller.get()), &AppLifecycleWatch::changed, controller.get(),
                             [raw = controller.get()](AppLifecycleState state) {
                                 // The watch is a child of the controller and the controller is
                                 // the connection's context, so both end with it and the raw
                                 // pointer cannot dangle. A shared_ptr captured here would make
                                 // the controller keep itself alive.
                                 raw->lifecycleChanged(state == AppLifecycleState::resumed);
                             });
            auto remembered = std::make_shared<std::optional<QString>>(ref.read(textChatCacheOwnerProvider.handle()).userId);
            std::weak_ptr<MusicPlaybackController> weak = controller;
            ref.listen<ContentRoomSessionOwner>(textChatCacheOwnerProvider, [weak, remembered](ContentRoomSessionOwner &owner) {
                const auto player = weak.lock();
                if (!player) {
                    return;
                }
                const bool signedOut = owner.isSignedOut();
                // Computed before remembered is overwritten; afterwards both ids would be equal
                // and no switch would be seen.
                const bool switched = owner.userId && *remembered && **remembered != *owner.userId;
                // A passing state without an id leaves the remembered user alone: "a", then
                // offline, then "b" still counts as a switch and stops the music.
                if (owner.userId || signedOut) {
                    *remembered = owner.userId;
                }
                if (signedOut || switched) {
                    // A listener cannot await, so the stop is spawned as a task of its own.
                    async::spawn(player->stop());
                }
            });
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &MusicPlaybackController::changed, {.name = "musicPlaybackController"});

// One chat controller for each room and signed-in user. It starts from the cached timeline when
// there is one and then refreshes if that is stale.
const providers::ProviderFamily<std::shared_ptr<TextChatController>, ContentRoomKey> textChatControllerProvider =
    providers::ProviderFamily<std::shared_ptr<TextChatController>, ContentRoomKey>::notifying(
        [](providers::Ref &ref, const ContentRoomKey &key) {
            // Only the user id is selected, so a status change of the same user keeps the
            // controller, while another user gets a new one with a scope of their own.
            const std::optional<QString> userId =
                ref.select(textChatCacheOwnerProvider.handle(), [](ContentRoomSessionOwner &owner) { return owner.userId; });
            const auto cache = ref.read(textChatTimelineCacheStoreProvider.handle());
            std::optional<TextChatCacheScope> scope;
            std::optional<TextChatTimelineSnapshot> snapshot;
            // Without a user the scope and the snapshot stay empty and nothing in the cache is
            // retained.
            if (userId) {
                scope = TextChatCacheScope{*userId, key.islandId, key.buildingId};
                // Each retain is matched by the release on dispose, which must name the same
                // scope. The lambda keeps its own copy because it runs long after this function
                // has returned.
                cache->retain(*scope);
                ref.onDispose([cache, pinned = *scope] { cache->release(pinned); });
                snapshot = cache->read(*scope);
            }
            auto controller = std::make_shared<TextChatController>(TextChatController::Dependencies{
                .islandId = key.islandId,
                .buildingId = key.buildingId,
                .scope = scope,
                .snapshot = std::move(snapshot),
                .repository = ref.watch(contentRoomsRepositoryProvider.handle()),
                .media = ref.watch(mediaAssetsRepositoryProvider.handle()),
                .retryDrafts = ref.watch(contentRoomRetryDraftStoreProvider.handle()),
                .cache = cache,
                .scheduler = ref.read(async::schedulerProvider.handle()),
                .newClientMessageId = {}});
            // The last watcher leaving disposes the controller: its running send is dropped, an
            // upload stays resumable.
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->refreshIfStale();
            // Returned without waiting for the refresh, whose result is discarded; listeners hear
            // of later changes through the changed signal.
            return controller;
        },
        &TextChatController::changed, {.name = "textChatController", .autoDispose = true});

// The user id is selected only to rebuild the controller when the user changes, so one account's
// room state is not carried over to the next.
const providers::ProviderFamily<std::shared_ptr<MusicRoomController>, ContentRoomKey> musicRoomControllerProvider =
    providers::ProviderFamily<std::shared_ptr<MusicRoomController>, ContentRoomKey>::notifying(
        [](providers::Ref &ref, const ContentRoomKey &key) {
            (void)ref.select(textChatCacheOwnerProvider.handle(), [](ContentRoomSessionOwner &owner) { return owner.userId; });
            auto controller = std::make_shared<MusicRoomController>(MusicRoomController::Dependencies{
                .islandId = key.islandId,
                .buildingId = key.buildingId,
                .repository = ref.watch(contentRoomsRepositoryProvider.handle()),
                .media = ref.watch(mediaAssetsRepositoryProvider.handle()),
                .playback = ref.read(musicPlaybackControllerProvider.handle()),
                .linkLauncher = ref.read(contentRoomLinkLauncherProvider.handle()),
                .retryDrafts = ref.watch(contentRoomRetryDraftStoreProvider.handle()),
                .scheduler = ref.read(async::schedulerProvider.handle())});
            // Disposes this room's controller alone; the shared playback controller has its own
            // dispose hook.
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->refreshIfStale();
            return controller;
        },
        &MusicRoomController::changed, {.name = "musicRoomController", .autoDispose = true});

// One controller per island id, without dependencies of its own. It outlasts its last listener by
// the time set above, so a room reopened soon finds the same one.
const providers::ProviderFamily<std::shared_ptr<ContentRoomRefreshController>, QString>
    contentRoomRefreshControllerProvider =
        providers::ProviderFamily<std::shared_ptr<ContentRoomRefreshController>, QString>::notifying(
            [](providers::Ref &, const QString &) { return std::make_shared<ContentRoomRefreshController>(); },
            &ContentRoomRefreshController::changed,
            {.name = "contentRoomRefreshController", .autoDispose = true, .linger = keptAfterLastListener});

const providers::ProviderFamily<async::SharedFuture<MediaAsset>, ContentAttachmentKey> contentAttachmentProvider{
    [](providers::Ref &ref, const ContentAttachmentKey &key) {
        // The fetch becomes a shared future, so several watchers of one attachment wait for a
        // single request. The linger lets a message that scrolls out of view and back reuse the
        // result.
        const auto repository = ref.watch(contentRoomsRepositoryProvider.handle());
        return async::SharedFuture<MediaAsset>::fromTask(
            repository->fetchMessageMedia(key.islandId, key.buildingId, key.messageId));
    },
    {.name = "contentAttachment", .autoDispose = true, .linger = keptAfterLastListener}};

void refreshContentRoomChat(providers::ProviderContainer &container, const QString &islandId,
                            std::optional<QString> buildingId)
{
    // readIfExists does not create a controller: if none is held for the island, nobody is
    // listening and the request is dropped. The second test covers an entry that holds a null
    // pointer.
    if (auto *held = container.readIfExists(contentRoomRefreshControllerProvider(islandId)); held && *held) {
        (*held)->refreshChat(std::move(buildingId));
    }
}

void refreshContentRoomMusic(providers::ProviderContainer &container, const QString &islandId)
{
    // Follows the same rule as the chat refresh, but concerns the whole island and takes no
    // building.
    if (auto *held = container.readIfExists(contentRoomRefreshControllerProvider(islandId)); held && *held) {
        (*held)->refreshMusic();
    }
}
