// A user who owns no island creates one from the island home's my-islands panel against the
// local service, through the whole client, and lands on it; a failed first attempt is retried
// without a second island.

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
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/onboarding_forms.h"
#include "features/island_home/presentation/create_own_island_dialog.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_sharing/presentation/my_islands_panel.h"
#include "features/session/session_controller_provider.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"
#include "support/local_service.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

class OwnIslandServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        service().reset();
    }

    void start(const char *token)
    {
        secure->seed(auth_token_keys::accessToken, QString::fromLatin1(token));
        AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        container = std::make_unique<providers::ProviderContainer>(
            scheduler, std::vector<providers::ProviderOverride>{
                           async::overrideScheduler(scheduler), overrideAppConfig(config),
                           secureKeyValueStoreProvider.overrideWith(
                               [this](providers::Ref &) -> std::shared_ptr<SecureKeyValueStore> { return secure; }),
                           preferencesStoreProvider.overrideWith(
                               [this](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return prefs; })});
        window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
        binding = std::make_unique<VantrelAppBinding>(*container, *window);
        window->show();
    }

    void TearDown() override
    {
        binding.reset();
        window.reset();
        container.reset();
    }

    [[nodiscard]] QString location() const
    {
        return container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router().location();
    }

    bool settlesAt(const QString &expected)
    {
        return vantrel::test::waitUntil([&] { return location() == expected; }, 10000);
    }

    // The ready home of `islandId` once it is on screen.
    IslandHomePage *readyHome(const QString &islandId)
    {
        IslandHomePage *found = nullptr;
        vantrel::test::waitUntil(
            [&] {
                for (IslandHomePage *page : window->findChildren<IslandHomePage *>()) {
                    if (page->ready() && page->ready()->islandId() == islandId && page->isVisible()) {
                        found = page;
                    }
                }
                return found != nullptr;
            },
            10000);
        return found;
    }

    void settle(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    void shot(const char *name)
    {
        window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/") + QString::fromLatin1(name));
    }

    async::QtScheduler scheduler;
    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
    std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VantrelAppBinding> binding;
};

TEST_F(OwnIslandServiceTest, AVisitorCreatesAnOwnIslandFromMyIslandsAndLandsOnItWithOneIslandMade)
{
    start("vantrel-second-token");
    ASSERT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    NoDefaultIslandPage *onboarding = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (onboarding = window->findChild<NoDefaultIslandPage *>()) != nullptr; }));
    onboarding->joinSection()->click();
    onboarding->joinForm()->codeField()->setText(QStringLiteral("VANT-HW000004"));
    onboarding->joinForm()->submitButton()->click();
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_haiwu_0004"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_haiwu_0004"));
    ASSERT_NE(page, nullptr);

    page->ready()->openPanel(IslandHudPanelKind::myIslands);
    QPushButton *create = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            auto *panel = page->findChild<MyIslandsPanel *>();
            create = panel ? panel->findChild<QPushButton *>(QStringLiteral("create-owned-island-button")) : nullptr;
            return create && create->isVisible();
        },
        10000))
        << "a user who owns no island is offered to create one";
    create->click();
    CreateOwnIslandDialog *dialog = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] { return (dialog = window->findChild<CreateOwnIslandDialog *>()) && dialog->isVisible(); }, 10000));

    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        auto *card = page->findChild<QWidget *>(QStringLiteral("island-own-island-prompt"));
        return card && card->isVisible();
    })) << "the opened offer stands in the notice lane of the island it was opened on";

    // The island is created, then making it the default island fails.
    service().script(QStringLiteral("PATCH"), QStringLiteral("/users/me/default-island"), 503,
                     nlohmann::json::parse(R"({"code":"SERVICE_UNAVAILABLE","message":"scripted"})"));
    dialog->nameField()->setText(QStringLiteral(" 晨雾岛 "));
    dialog->descriptionField()->setPlainText(QStringLiteral("海边的小屋"));
    dialog->createButton()->click();
    QPointer<CreateOwnIslandDialog> open(dialog);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !open || open->failureMessage().has_value(); }, 15000));
    ASSERT_FALSE(open.isNull()) << "the dialog stays open after a failure";
    EXPECT_EQ(dialog->failureMessage(), QStringLiteral("创建岛暂时没有完成，请稍后重试。"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(location(), QStringLiteral("/islands/isl_haiwu_0004"));
    shot("own_island_create_failed.png");
    const auto firstCreates = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(firstCreates.size(), 1u);
    EXPECT_EQ(firstCreates[0]["body"]["name"], "晨雾岛");
    EXPECT_EQ(firstCreates[0]["body"]["description"], "海边的小屋");

    dialog->createButton()->click();
    QString newIsland;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            const QString at = location();
            if (at.startsWith(QStringLiteral("/islands/")) && at != QStringLiteral("/islands/isl_haiwu_0004")) {
                newIsland = at.mid(9);
            }
            return !newIsland.isEmpty();
        },
        15000))
        << location().toStdString();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return open.isNull() || !open->isVisible(); })) << "the dialog closes";
    EXPECT_EQ(service().requests(QStringLiteral("POST"), QStringLiteral("/islands")).size(), 1u)
        << "the retry reuses the island already created";
    const auto defaults = service().requests(QStringLiteral("PATCH"), QStringLiteral("/users/me/default-island"));
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[1]["body"]["islandId"], newIsland.toStdString());
    EXPECT_NE(readyHome(newIsland), nullptr) << "the new island opens its home";
    const auto session = container->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    const auto &user = session->state().currentUser;
    ASSERT_TRUE(user && user->defaultIsland);
    EXPECT_EQ(user->defaultIsland->id, newIsland) << "the session knows the new default island";
    settle(300);
    shot("own_island_landed.png");
}

// The offer stays in the notice lane after the dialog was cancelled; its "创建我的岛" creates and
// replaces the location with the new island.
TEST_F(OwnIslandServiceTest, TheOfferCardCreatesAndReplacesTheLocationWithTheNewIsland)
{
    start("vantrel-second-token");
    ASSERT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    NoDefaultIslandPage *onboarding = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (onboarding = window->findChild<NoDefaultIslandPage *>()) != nullptr; }));
    onboarding->joinSection()->click();
    onboarding->joinForm()->codeField()->setText(QStringLiteral("VANT-HW000004"));
    onboarding->joinForm()->submitButton()->click();
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_haiwu_0004"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_haiwu_0004"));
    ASSERT_NE(page, nullptr);
    page->ready()->openPanel(IslandHudPanelKind::myIslands);
    QPushButton *create = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            auto *panel = page->findChild<MyIslandsPanel *>();
            create = panel ? panel->findChild<QPushButton *>(QStringLiteral("create-owned-island-button")) : nullptr;
            return create && create->isVisible();
        },
        10000));
    create->click();
    QPointer<CreateOwnIslandDialog> dialog;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (dialog = window->findChild<CreateOwnIslandDialog *>()) && dialog->isVisible(); }));
    dialog->cancelButton()->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
    EXPECT_EQ(location(), QStringLiteral("/islands/isl_haiwu_0004")) << "cancelling stays";

    QPushButton *cardCreate = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        cardCreate = page->findChild<QPushButton *>(QStringLiteral("island-own-island-prompt-create"));
        return cardCreate && cardCreate->isVisible();
    }));
    settle(200);
    shot("own_island_offer_card.png");
    cardCreate->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        for (CreateOwnIslandDialog *found : window->findChildren<CreateOwnIslandDialog *>()) {
            if (found->isVisible())
                dialog = found;
        }
        return !dialog.isNull() && dialog->isVisible();
    }));
    dialog->nameField()->setText(QStringLiteral("潮汐岛"));
    dialog->createButton()->click();
    QString newIsland;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            const QString at = location();
            if (at.startsWith(QStringLiteral("/islands/")) && at != QStringLiteral("/islands/isl_haiwu_0004")) {
                newIsland = at.mid(9);
            }
            return !newIsland.isEmpty();
        },
        15000))
        << location().toStdString();
    const auto creates = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["body"]["name"], "潮汐岛");
    EXPECT_EQ(creates[0]["body"]["joinPolicy"], "INVITE_ONLY");
    EXPECT_EQ(container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router().stack().size(), 1)
        << "the new island replaces the location";
    EXPECT_NE(readyHome(newIsland), nullptr);
}

} // namespace

// Arriving on a friend's island through its share link, a user who owns no island is offered one
// of their own in the notice lane, and the arrival made that island the user's default.
TEST_F(OwnIslandServiceTest, AShareLinkArrivalOffersAnOwnIsland)
{
    const vantrel::test::ServiceExchange shareLink = service().send(
        "PUT", QStringLiteral("/islands/isl_tinglan_0001/share-link"), R"({"allowConnection":false})",
        {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
         {"Content-Type", "application/json"}});
    ASSERT_EQ(shareLink.status, 200) << shareLink.body.toStdString();
    const QString code = QString::fromStdString(nlohmann::json::parse(shareLink.body.toStdString())["data"]["shareLink"]["code"].get<std::string>());

    start("vantrel-second-token");
    ASSERT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router().go(QStringLiteral("/join/") + code);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        auto *card = page->findChild<QPushButton *>(QStringLiteral("island-own-island-prompt-create"));
        return card && card->isVisible();
    }, 10000)) << "the own-island offer stands in the notice lane";
    const auto session = container->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    ASSERT_TRUE(session->state().currentUser.has_value());
    ASSERT_TRUE(session->state().currentUser->defaultIsland.has_value());
    EXPECT_EQ(session->state().currentUser->defaultIsland->id, QStringLiteral("isl_tinglan_0001"));
    settle(200);
    shot("own_island_offer_after_share_link.png");
}
