/*
 * Builds whole clients inside the test process and takes them down again. The container comes
 * first, from the application's wiring with test stores and the service's address put in, then the
 * window, then the binding made from both; teardown goes the other way and runs the event loop at
 * the end. AppServiceTest holds a client that tests start and stop, while an AppClient lives
 * exactly as long as its object. The other helpers wait for a route or a home page, or save
 * pictures of the window.
 */
#include "support/app_service_fixture.h"

#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "app/wiring/island_area_wiring.h"
#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/storage/auth_token_keys.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/media/data/guarded_image_decoding.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace vantrel::test {

void AppServiceTest::SetUp()
{
    LocalServiceTest::SetUp();
    service().reset();
}

void AppServiceTest::TearDown()
{
    // Also fits a test that never started a client or has stopped it already: resetting an empty
    // pointer does nothing.
    stopClient();
}

void AppServiceTest::signIn(const QString &token)
{
    secure->seed(auth_token_keys::accessToken, token);
}

std::unique_ptr<providers::ProviderContainer> makeAppContainer(async::Scheduler &scheduler, int servicePort,
                                                              const QString &environment,
                                                              std::shared_ptr<FakeSecureKeyValueStore> secure,
                                                              std::shared_ptr<FakePreferencesStore> prefs,
                                                              const AppContainerExtras &extras)
{
    applyDecoderAllocationLimit(); // as the application's start does
    AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(servicePort), extras.serviceHost));
    config.environment = environment;
    // The application's own wiring, with the machine's stores and the service in its place.
    std::vector<providers::ProviderOverride> overrides = islandAreaWiring();
    overrides.push_back(async::overrideScheduler(scheduler));
    // The hook receives the config with the service's address and the environment already set, and
    // what it returns is used as is. AppMediaStoreTest changes just the media storage origin this
    // way.
    overrides.push_back(overrideAppConfig(extras.configure ? extras.configure(config) : config));
    // The lambda holds a share of the caller's store, so the container and the test see the same
    // entries, and a container built later over that store finds what this one left.
    overrides.push_back(secureKeyValueStoreProvider.overrideWith(
        [secure](providers::Ref &) -> std::shared_ptr<SecureKeyValueStore> { return secure; }));
    std::shared_ptr<PreferencesStore> preferences = extras.preferences;
    // A store given in the extras takes the place of the fake, and then `prefs` plays no part in
    // this container.
    if (!preferences) {
        preferences = prefs;
    }
    overrides.push_back(preferencesStoreProvider.overrideWith(
        [preferences](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return preferences; }));
    if (!extras.sceneWorld) {
        overrides.push_back(islandSceneWorldViewsProvider.overrideWith(
            [](providers::Ref &) { return std::shared_ptr<const IslandSceneWorldViews>(); }));
    }
    overrides.insert(overrides.end(), extras.overrides.begin(), extras.overrides.end());
    return std::make_unique<providers::ProviderContainer>(scheduler, std::move(overrides));
}

AppClient::AppClient(async::Scheduler &scheduler, int servicePort, const QString &token, QSize windowSize,
                     const AppContainerExtras &extras)
{
    // Seeded before the container exists, so the client's first look at the store already finds
    // the token.
    secure->seed(auth_token_keys::accessToken, token);
    container = makeAppContainer(scheduler, servicePort, QStringLiteral("local"), secure, prefs, extras);
    window = std::make_unique<MainWindow>();
    window->resize(windowSize);
    binding = std::make_unique<VantrelAppBinding>(*container, *window);
    window->show();
}

AppClient::~AppClient()
{
    // The binding was made from the window and the container, so it goes while both still exist.
    // The resets are written out, though the members would be destroyed in this order anyway,
    // because the loop has to be drained after them and before the stores go.
    binding.reset();
    window.reset();
    container.reset();
    // What the teardown started ends on the loop's next turns, as it does in the application.
    drainEventLoop();
}

IslandHomePage *readyHomeIn(QWidget &window, const QString &islandId, int timeoutMs)
{
    IslandHomePage *found = nullptr;
    waitUntil(
        [&] {
            // Searched anew at each check, since the page may be created while waiting. A page
            // that is not ready, is hidden or shows another island is passed over; if several fit,
            // the last one found is returned.
            for (IslandHomePage *page : window.findChildren<IslandHomePage *>()) {
                if (page->ready() && page->ready()->islandId() == islandId && page->isVisible()) {
                    found = page;
                }
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

void AppServiceTest::startClient(QSize windowSize, const QString &environment)
{
    // Starting again within a test needs stopClient() first: this assignment would otherwise
    // destroy the old container while its window and binding are still there.
    container = makeAppContainer(scheduler, service().port(), environment, secure, prefs, extras);
    window = std::make_unique<MainWindow>();
    if (windowSize.isValid()) {
        window->resize(windowSize);
    }
    binding = std::make_unique<VantrelAppBinding>(*container, *window);
    window->show();
}

void AppServiceTest::startAs(const char *token, QSize windowSize)
{
    signIn(QString::fromLatin1(token));
    startClient(windowSize);
}

void AppServiceTest::stopClient()
{
    binding.reset();
    window.reset();
    container.reset();
    drainEventLoop();
}

VantrelRouter &AppServiceTest::router() const
{
    // Needs a started client: before startClient() and after stopClient() the container is null.
    // The same holds for location() and settlesAt(), which come through here.
    return container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
}

QString AppServiceTest::location() const
{
    return router().location();
}

bool AppServiceTest::settlesAt(const QString &expected)
{
    // Ends at the first check that finds the expected location, so a redirect that follows later
    // goes unnoticed.
    return waitUntil([&] { return location() == expected; }, 10000);
}

IslandHomePage *AppServiceTest::readyHome(const QString &islandId)
{
    return readyHomeIn(*window, islandId);
}

void AppServiceTest::settle(int ms)
{
    // Runs for the full time whatever happens, unlike settlesAt(), which returns once its
    // condition holds.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void AppServiceTest::shot(const QString &name)
{
    window->grab().save(outputDir(QStringLiteral("screens")) + QStringLiteral("/") + name);
}

void AppServiceTest::screenShot(const QString &name)
{
    // Popups are windows of their own, which a grab of the main window leaves out. A null pixmap,
    // on another platform or after a failed grab, selects the window's picture.
    const QPixmap screen = QGuiApplication::platformName() == QLatin1String("xcb") && window->screen()
                               ? window->screen()->grabWindow(0)
                               : QPixmap();
    (screen.isNull() ? window->grab() : screen).save(outputDir(QStringLiteral("screens")) + QStringLiteral("/") + name);
}

void AppServiceTest::shotBeside(QWidget &other, const QString &name)
{
    const QImage left = window->grab().toImage();
    const QImage right = other.grab().toImage();
    // Pictures of 1280x800 and 800x600 give one of 2080x800, with black below the shorter one.
    QImage both(left.width() + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
    both.fill(Qt::black);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width(), 0, right);
    painter.end();
    both.save(outputDir(QStringLiteral("screens")) + QStringLiteral("/") + name);
}

async::QtScheduler &AppServiceTest::lastingScheduler()
{
    // Never deleted, so even the destruction of statics at exit leaves it in place.
    static auto *scheduler = new async::QtScheduler();
    return *scheduler;
}

} // namespace vantrel::test
