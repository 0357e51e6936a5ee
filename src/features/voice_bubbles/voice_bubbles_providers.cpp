/*
 * Wires the voice bubble feature together: data source, repository, player factory, the two
 * preference-backed stores and a controller for each island. The controller provider draws on the
 * others and adds the account, the scheduler and the rule for which URLs may be played. Listeners
 * coming and going are turned into queued steps on the controller, where a later change overrides
 * an earlier one. The draft store is also tied to client shutdown, which can ask it for a
 * checkpoint.
 */
#include "features/voice_bubbles/voice_bubbles_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/islands/snapshot/island_snapshot_seed.h"
#include "features/media/media_providers.h"
#include "features/voice_bubbles/data/api_voice_bubbles_repository.h"
#include "features/voice_bubbles/data/http_voice_bubbles_remote_data_source.h"
#include "features/voice_bubbles/data/preferences_voice_bubble_creation_intent_store.h"
#include "features/voice_bubbles/data/voice_bubble_audio_player.h"
#include "features/voice_bubbles/data/voice_bubble_recording_draft_store.h"
#include "platform/media/audio_url_player.h"
#include "platform/preferences_store_provider.h"

#include <QSslCertificate>
#include <QUrl>

namespace {

// The configured media storage origin, when it is a plain https origin.
std::optional<QUrl> storageOrigin(const QString &configured)
{
    const QUrl url(configured.trimmed(), QUrl::StrictMode);
    // A port is allowed, but user info, a query, a fragment or a path other than "/" is not: a
    // value ending in "/media" gives no origin. Without an origin the controller's playableUrl
    // accepts nothing.
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment() || !(url.path().isEmpty() || url.path() == u"/")) {
        return std::nullopt;
    }
    return url;
}

// Compares host and port only, as storageOrigin has already checked the scheme of the origin. A
// missing port counts as 443, so it matches an explicit 443 but not 8443. The path and query of
// the URL play no part.
bool sameOrigin(const QUrl &url, const QUrl &origin)
{
    return url.isValid() && url.scheme() == u"https" && url.userInfo().isEmpty()
           && url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && url.port(443) == origin.port(443);
}

} // namespace

const providers::Provider<std::shared_ptr<VoiceBubblesRemoteDataSource>> voiceBubblesRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<VoiceBubblesRemoteDataSource> {
        return std::make_shared<HttpVoiceBubblesRemoteDataSource>(ref.watch(apiClientProvider.handle()));
    },
    {.name = "voiceBubblesRemoteDataSource"}};

const providers::Provider<std::shared_ptr<ApiVoiceBubblesRepository>> voiceBubblesRepositoryProvider{
    [](providers::Ref &ref) {
        auto remote = ref.watch(voiceBubblesRemoteDataSourceProvider.handle());
        // The repository takes the same object twice, once through the interface and once as the
        // HTTP class. With another kind of data source behind the provider this pointer is null.
        auto http = std::dynamic_pointer_cast<HttpVoiceBubblesRemoteDataSource>(remote);
        return std::make_shared<ApiVoiceBubblesRepository>(remote, http, ref.watch(authTokenStorageProvider.handle()));
    },
    {.name = "voiceBubblesRepository"}};

const providers::Provider<std::function<std::shared_ptr<VoiceBubbleAudioPlayback>()>> voiceBubbleAudioPlayerFactoryProvider{
    [](providers::Ref &ref) -> std::function<std::shared_ptr<VoiceBubbleAudioPlayback>()> {
        AudioUrlPlayer::Options options;
        options.scheduler = ref.read(async::schedulerProvider.handle());
        if (const std::optional<QSslConfiguration> &tls = ref.watch(mediaStorageTlsProvider.handle())) {
            // The configured certificates are joined into one PEM text, one after the other;
            // without a TLS configuration the option keeps its default.
            QByteArray pem;
            for (const QSslCertificate &certificate : tls->caCertificates())
                pem += certificate.toPem();
            options.caCertificatesPem = pem;
        }
        // Each call makes a new player. The options are captured by value in both lambdas, since
        // players are created after this function has returned.
        return [options] {
            return std::make_shared<VoiceBubbleAudioPlayer>([options] { return createMpvAudioUrlPlayer(options); });
        };
    },
    {.name = "voiceBubbleAudioPlayerFactory"}};

const providers::Provider<std::shared_ptr<VoiceBubbleCreationIntentStore>> voiceBubbleCreationIntentStoreProvider{
    [](providers::Ref &ref) -> std::shared_ptr<VoiceBubbleCreationIntentStore> {
        return std::make_shared<PreferencesVoiceBubbleCreationIntentStore>(ref.watch(preferencesStoreProvider.handle()));
    },
    {.name = "voiceBubbleCreationIntentStore"}};

const providers::Provider<std::shared_ptr<VoiceBubbleRecordingDraftStore>> voiceBubbleRecordingDraftStoreProvider{
    [](providers::Ref &ref) {
        auto store = std::make_shared<VoiceBubbleRecordingDraftStore>(ref.watch(preferencesStoreProvider.handle()),
                                                                      *ref.read(async::schedulerProvider.handle()));
        const auto shutdown = ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
        // Weak pointers, so that the registered callback keeps neither the store nor the
        // coordinator that holds it alive.
        std::weak_ptr<VoiceBubbleRecordingDraftStore> weak = store;
        std::weak_ptr<ClientRuntimeShutdownCoordinator> weakShutdown = shutdown;
        // The registration belongs to this provider instance through ref.own. The callback has
        // nothing to do, and completes at once, when either object is gone or the coordinator does
        // not report a run without a timeout; otherwise the shutdown receives the checkpoint's own
        // future.
        ref.own(shutdown->registerCallback([weak, weakShutdown]() -> async::SharedFuture<void> {
            const auto alive = weak.lock();
            const auto running = weakShutdown.lock();
            if (!alive || !running || !running->isRunningWithoutTimeout())
                return async::SharedFuture<void>::ready();
            return alive->checkpoint();
        }));
        return store;
    },
    {.name = "voiceBubbleRecordingDraftStore"}};

// One controller per island id. The upload account is watched although its value is dropped, so
// that a change of account rebuilds the controller instead of carrying its state over to the next
// account.
const providers::ProviderFamily<std::shared_ptr<VoiceBubblesController>, QString> voiceBubblesControllerProvider =
    providers::ProviderFamily<std::shared_ptr<VoiceBubblesController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            (void)ref.watch(mediaUploadAccountProvider.handle());
            // Shared with the callbacks below, which may still be held by running work after this
            // instance has been replaced.
            auto current = std::make_shared<bool>(true);
            ref.onDispose([current] { *current = false; });
            // The account callback runs later than this function, so it goes through the container
            // instead of ref, and only after it has seen that the instance is still current.
            providers::ProviderContainer *container = &ref.container();
            auto repository = ref.watch(voiceBubblesRepositoryProvider.handle());
            // Captured once for this instance; playableUrl then refuses URLs outside this origin.
            const std::optional<QUrl> origin = storageOrigin(ref.read(appConfigProvider.handle()).mediaStorageOrigin);
            VoiceBubblesController::Dependencies dependencies{
                .repository = repository,
                .receipts = repository,
                .mediaAssets = ref.watch(mediaAssetsRepositoryProvider.handle()),
                .player = ref.watch(voiceBubbleAudioPlayerFactoryProvider.handle())(),
                .intents = ref.watch(voiceBubbleCreationIntentStoreProvider.handle()),
                // None once this instance is disposed or rebuilt: a publication it began stops.
                .account = [container, current]() -> std::optional<QString> {
                    if (!*current)
                        return std::nullopt;
                    return container->read(mediaUploadAccountProvider.handle());
                },
                .scheduler = ref.read(async::schedulerProvider.handle()),
                .playableUrl = [origin](const QUrl &url) { return origin && sameOrigin(url, *origin); },
            };
            auto controller = std::make_shared<VoiceBubblesController>(islandId, std::move(dependencies));
            // This callback holds the controller strongly, so it exists until it has been
            // disposed; the listener callbacks hold it weakly.
            ref.onDispose([controller] { controller->dispose(); });
            // The last panel gone: the running upload stops (resumable) and the bubble stops
            // playing; one coming back reloads a stale list. Each is queued and runs only when no
            // later coming or going overtook it (a panel rebuilt in place changes nothing). The
            // container keeps the controller 600 s after the last listener left.
            auto token = std::make_shared<quint64>(0);
            async::Scheduler *scheduler = &ref.scheduler();
            const std::weak_ptr<VoiceBubblesController> weak = controller;
            // Runs a step later, and only if it is still the latest. When a panel leaves and
            // returns at once, leaving takes number 1 and returning number 2; the first step then
            // finds 2 and does nothing, so the upload and the playback go on, and only the second
            // step runs.
            const auto deferred = [token, scheduler, weak, current](std::function<void(VoiceBubblesController &)> step) {
                const quint64 seen = ++*token;
                scheduler->microtask([token, seen, weak, current, step = std::move(step)] {
                    const auto alive = weak.lock();
                    // All four conditions are read when the step runs, not when it was queued,
                    // since the controller may have been disposed or replaced in between.
                    if (alive && *current && *token == seen && !alive->isDisposed()) {
                        step(*alive);
                    }
                });
            };
            ref.onRemoveListener([deferred] {
                deferred([](VoiceBubblesController &left) {
                    left.cancelActiveWriteWorkflow();
                    async::spawn(left.stopPlayback());
                });
            });
            ref.onAddListener([deferred] {
                deferred([](VoiceBubblesController &back) { (void)back.refreshIfStale(); });
            });
            // Moves the number on once more, so that a step still queued at disposal no longer
            // matches.
            ref.onDispose([token] { ++*token; });
            // A home snapshot that has this island fills the controller directly and spares the
            // first request; otherwise the list is loaded now.
            if (auto seeded = readIslandHomeSnapshot(ref.container(), islandId))
                controller->replaceFromSnapshot(seeded->voiceBubbles);
            else
                (void)controller->refresh();
            return controller;
        },
        &VoiceBubblesController::changed,
        {.name = "voiceBubblesController", .autoDispose = true, .linger = std::chrono::seconds(600)});
