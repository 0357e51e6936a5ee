#include "app/bootstrap/application_font.h"
#include "app/bootstrap/local_media_store.h"
#include "app/bootstrap/main_window.h"
#include "app/bootstrap/qt_translations.h"
#include "app/bootstrap/vantrel_app.h"
#include "app/frame/authoring_app_coordinator_provider.h"
#include "app/frame/authoring_platform_departure.h"
#include "app/wiring/island_area_wiring.h"
#include "base/async/outcome.h"
#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "features/island_scene_model/game/surface/island_render_surface_providers.h"
#include "features/island_scene/shell/scene_frame_timing_source.h"
#include "design/widgets/vantrel_app_icon.h"
#include "features/media/default_avatar_image_cache.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "features/media/data/guarded_image_decoding.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QTimer>

namespace {

QCoro::Task<void> warmDefaultAvatarCache()
{
    const auto outcome = co_await async::attempt(initializeDefaultAvatarImageCache());
    if (outcome.failed()) {
        safeDebugLog("default-avatar-cache", outcome.error());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The scene world's web engine, loaded later with its module, reads its sandbox, GPU and
    // context-sharing settings when it starts; the application object must be made with them.
    prepareSceneWorldEngineStart();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("汀澜屿 Vantrel"));
    QApplication::setWindowIcon(VantrelAppIcon::icon()); // dialogs and the task bar too
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Once, before anything decodes: the decoder limit is process-wide.
    applyDecoderAllocationLimit();
    installApplicationFont(app);
    if (!installQtTranslations(app, QLocale())) {
        safeDebugLog("qt-translations:none-for-locale");
    }

    QCommandLineParser parser;
    parser.addHelpOption();
    // Used by the start-up smoke test and the first-paint benchmark.
    const QCommandLineOption exitAfterFirstFrame(QStringLiteral("exit-after-first-frame"),
                                                 QStringLiteral("Quit once the first frame is painted."));
    parser.addOption(exitAfterFirstFrame);
    // Local builds only: the local service on another port than the compiled one (a second client
    // in the whole-client tests, the idle benchmark).
    const bool localBuild = AppConfigSettings::compiled().environment == QLatin1String("local");
    const QCommandLineOption localServicePort(QStringLiteral("local-service-port"),
                                              QStringLiteral("Talk to the local service on this port."),
                                              QStringLiteral("port"));
    // Local builds only: the local service's https media store and the authority of its
    // certificate, trusted for media (scripts/run names both).
    const QCommandLineOption localMediaStore(QStringLiteral("local-media-store"),
                                             QStringLiteral("The local service's media store (https origin)."),
                                             QStringLiteral("origin"));
    const QCommandLineOption localMediaAuthority(
        QStringLiteral("local-media-authority"),
        QStringLiteral("PEM file of the authority the local media store's certificate is issued by."),
        QStringLiteral("file"));
    // Local builds only: closes the window, as a person would, once the island's first content is
    // drawn (the scene world's page or the game), a second later (bench/scene_world_exit).
    const QCommandLineOption exitAfterFirstContent(QStringLiteral("exit-after-first-content"),
                                                   QStringLiteral("Close the window once the island is shown."));
    if (localBuild) {
        parser.addOptions({localServicePort, localMediaStore, localMediaAuthority, exitAfterFirstContent});
    }
    parser.process(app);

    int exitCode = 0;
    {
        // The provider container lives as long as the process's UI; it is created before the
        // first frame and disposed before the application object. The live scene's drawn frames
        // are the frame timings runtime health watches.
        async::QtScheduler scheduler;
        std::vector<providers::ProviderOverride> wiring = islandAreaWiring();
        wiring.push_back(async::overrideScheduler(scheduler));
        wiring.push_back(sceneFrameTimingSourceOverride());
        std::optional<AppConfigSettings> localSettings;
        if (localBuild && parser.isSet(localServicePort)) {
            bool valid = false;
            const uint port = parser.value(localServicePort).toUInt(&valid);
            if (!valid || port == 0 || port > 65535) {
                qCritical("--local-service-port needs a port number");
                return 2;
            }
            localSettings = AppConfigSettings::localService(static_cast<quint16>(port));
        }
        if (localBuild && (parser.isSet(localMediaStore) || parser.isSet(localMediaAuthority))) {
            const LocalMediaStoreResult media =
                readLocalMediaStore(parser.value(localMediaStore), parser.value(localMediaAuthority));
            if (!media.store) {
                qCritical("%s", qPrintable(media.failure));
                return 2;
            }
            localSettings = withLocalMediaStore(localSettings.value_or(AppConfigSettings::compiled()), *media.store);
            for (providers::ProviderOverride &trust : localMediaStoreTrust(media.store->authorities)) {
                wiring.push_back(std::move(trust));
            }
        }
        if (localSettings) {
            wiring.push_back(overrideAppConfig(AppConfig::fromSettings(*localSettings)));
        }
        providers::ProviderContainer container(scheduler, std::move(wiring));

        MainWindow window;
        VantrelAppBinding root(container, window);
        if (parser.isSet(exitAfterFirstFrame)) {
            QObject::connect(&window, &MainWindow::firstFramePainted, &app, &QApplication::quit,
                             Qt::QueuedConnection);
        }
        // Closing the window is an exit request: the authoring guard is asked first, then every
        // runtime service must shut down before the application quits.
        auto exitObserver = std::make_shared<AuthoringPlatformExitObserver>(
            container.read<std::shared_ptr<ClientRuntimeShutdownCoordinator>>(clientRuntimeShutdownCoordinatorProvider),
            [&window]() -> QWidget * { return &window; },
            [&container]() -> AuthoringDepartureGuard * {
                auto *coordinator = container.readIfExists<std::shared_ptr<AuthoringAppCoordinator>>(
                    authoringAppCoordinatorProvider);
                return coordinator && *coordinator ? &(*coordinator)->guard() : nullptr;
            });
        const auto unbindExitGate = bindAuthoringPlatformDeparture(&window, exitObserver, [] { QApplication::quit(); });
        QTimer firstContent;
        if (localBuild && parser.isSet(exitAfterFirstContent)) {
            const auto surfaces = container.read<std::shared_ptr<IslandRenderSurfaceCoordinator>>(
                islandRenderSurfaceCoordinatorProvider);
            firstContent.setInterval(50);
            QObject::connect(&firstContent, &QTimer::timeout, &window, [&firstContent, &window, surfaces] {
                if (surfaces->phase() == IslandRenderSurfacePhase::attached) {
                    firstContent.stop();
                    QTimer::singleShot(1000, &window, [&window] { window.close(); });
                }
            });
            firstContent.start();
        }
        window.show();
        // Nothing waits for the avatar cache, and its failure does not stop the start.
        warmDefaultAvatarCache();
        exitCode = QApplication::exec();
        unbindExitGate();
        exitObserver->dispose();
    }
    return exitCode;
}
