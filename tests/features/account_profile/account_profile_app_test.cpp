// The whole client against the local service: a signed-in user on the default island opens the
// profile through the opener the account menu calls, renames, saves and goes back.

#include "app/bootstrap/main_window.h"
#include "app/bootstrap/vantrel_app.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "base/async/qt_scheduler.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/storage/auth_token_keys.h"
#include "features/account_profile/presentation/account_profile_page.h"
#include "features/account_profile/presentation/account_profile_routes.h"
#include "features/session/session_controller_provider.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using vantrel::test::waitUntil;

class AccountProfileAppTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        service().reset();
        secure->seed(auth_token_keys::accessToken, QString::fromLatin1(vantrel::test::LocalService::sampleToken));
        AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        container = std::make_unique<providers::ProviderContainer>(
            scheduler, std::vector<providers::ProviderOverride>{
                           async::overrideScheduler(scheduler), overrideAppConfig(config),
                           secureKeyValueStoreProvider.overrideWith(
                               [this](providers::Ref &) -> std::shared_ptr<SecureKeyValueStore> { return secure; }),
                           preferencesStoreProvider.overrideWith(
                               [this](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return prefs; })});
        window = std::make_unique<MainWindow>();
        binding = std::make_unique<VantrelAppBinding>(*container, *window);
        window->resize(1100, 800);
        window->show();
    }

    void TearDown() override
    {
        binding.reset();
        window.reset();
        container.reset();
    }

    VantrelRouter &router() { return container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router(); }
    bool settlesAt(const QString &expected)
    {
        return waitUntil([&] { return router().location() == expected; }, 10000);
    }

    async::QtScheduler scheduler;
    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
    std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VantrelAppBinding> binding;
};

TEST_F(AccountProfileAppTest, TheAccountMenuOpensTheProfileWhichSavesAndGoesBack)
{
    const QString island = QStringLiteral("/islands/isl_tinglan_0001");
    ASSERT_TRUE(settlesAt(island)) << router().location().toStdString();

    openAccountProfile(router(), QStringLiteral("isl_tinglan_0001"));
    ASSERT_TRUE(settlesAt(QStringLiteral("/account/profile?islandId=isl_tinglan_0001")));
    AccountProfilePage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = window->findChild<AccountProfilePage *>()) != nullptr; }));

    auto *name = page->findChild<QLineEdit *>(QStringLiteral("account-profile-display-name"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->setText(QStringLiteral("新潮")); // typed text: QTest's key clicks are ASCII only
    QTest::keyClick(name, Qt::Key_Return); // the done action saves
    auto session = container->read(sessionControllerProvider.handle());
    ASSERT_TRUE(waitUntil([&] {
        return session->state().currentUser && session->state().currentUser->displayName == QStringLiteral("新潮");
    }, 15000));
    bool stored = false;
    const nlohmann::json world = service().control("GET", QStringLiteral("/__control/world"));
    for (const auto &user : world["users"]) {
        stored = stored || (user["id"] == "usr_demo_0001" && user["displayName"] == "新潮");
    }
    EXPECT_TRUE(stored) << "the service keeps the new name";
    EXPECT_TRUE(router().location().startsWith(QStringLiteral("/account/profile"))) << "a save stays on the page";

    page->leavePage();
    EXPECT_TRUE(settlesAt(island)) << "back to the island it was opened from";
}

} // namespace
