#pragma once

// The whole client against the local service: a provider container over the service with the
// scheduler, config, secure store and preferences overridden, and the main window bound to it.

#include "app/bootstrap/main_window.h"
#include "app/bootstrap/vantrel_app.h"
#include "base/async/qt_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"
#include "support/local_service.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class IslandHomePage;
class VantrelRouter;

namespace vantrel::test {

// What a suite adds to the client it starts: a changed configuration (the media origin), the
// TLS trust of a test CA, a real preferences file in place of the in-memory one.
//
// The sample world's islands carry scene worlds, which this client (configured for windows) shows
// in its web engine. Suites about the scene world keep the application's scene-world views
// (`sceneWorld`); every other suite's client shows the islands with the game, the renderer the
// client falls back to without a web engine, so that a suite about chat or voice starts no web
// engine and runs offscreen.
struct AppContainerExtras {
    std::function<AppConfig(AppConfig)> configure;
    // The local service's address: loopback, or its host's in a network bed.
    QString serviceHost = QStringLiteral("127.0.0.1");
    std::vector<providers::ProviderOverride> overrides;
    std::shared_ptr<PreferencesStore> preferences;
    bool sceneWorld = false;
};

// The application's own container (its wiring, with the machine's stores and the local service
// in their place) over `scheduler`.
[[nodiscard]] std::unique_ptr<providers::ProviderContainer>
makeAppContainer(async::Scheduler &scheduler, int servicePort, const QString &environment,
                 std::shared_ptr<FakeSecureKeyValueStore> secure, std::shared_ptr<FakePreferencesStore> prefs,
                 const AppContainerExtras &extras = {});

// One more whole client in the same process, with stores, container and window of its own: a
// second person on the service.
class AppClient final {
public:
    AppClient(async::Scheduler &scheduler, int servicePort, const QString &token, QSize windowSize = QSize(1280, 800),
              const AppContainerExtras &extras = {});
    ~AppClient();
    AppClient(const AppClient &) = delete;
    AppClient &operator=(const AppClient &) = delete;

    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
    std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VantrelAppBinding> binding;
};

// The ready, visible home of `islandId` in `window`; null when none shows within `timeoutMs`.
IslandHomePage *readyHomeIn(QWidget &window, const QString &islandId, int timeoutMs = 10000);

class AppServiceTest : public LocalServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores `token` as the access token the client starts with.
    void signIn(const QString &token);
    // Builds the container and the window and shows it; an invalid `windowSize` keeps the
    // window's own size.
    void startClient(QSize windowSize = QSize(1280, 800), const QString &environment = QStringLiteral("local"));
    // signIn(token), then startClient(windowSize).
    void startAs(const char *token, QSize windowSize = QSize(1280, 800));
    // Drops the binding, the window and the container, in that order; a later startClient()
    // starts the client again over the same stores.
    void stopClient();

    [[nodiscard]] VantrelRouter &router() const;
    [[nodiscard]] QString location() const;
    // Whether the router reaches `expected` within 10 s.
    bool settlesAt(const QString &expected);
    // The ready, visible home of `islandId`; null when none shows within 10 s.
    IslandHomePage *readyHome(const QString &islandId);
    // Runs the event loop for `ms` (a route's fade, a cover's exit).
    static void settle(int ms);
    // Saves the window's picture as `name` under the build's screens folder.
    void shot(const QString &name);
    // Saves the whole screen as shown, popups included, where the platform can grab it (xcb);
    // the window's picture elsewhere.
    void screenShot(const QString &name);
    // Saves this window and `other` side by side in one picture, as `name`.
    void shotBeside(QWidget &other, const QString &name);

    // Outlives every test: a request still in flight when a test's container goes keeps arming
    // its timers on the scheduler it started with.
    static async::QtScheduler &lastingScheduler();

    async::QtScheduler &scheduler = lastingScheduler();
    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
    std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
    // What a suite adds to the client startClient() starts.
    AppContainerExtras extras;
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VantrelAppBinding> binding;
};

} // namespace vantrel::test
