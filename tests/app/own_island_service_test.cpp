// A user who owns no island creates one from the island home's my-islands panel against the
// local service, through the whole client, and lands on it; a failed first attempt is retried
// without a second island.

#include "app/routing/app_router.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/onboarding_forms.h"
#include "features/island_home/presentation/create_own_island_dialog.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_sharing/presentation/my_islands_panel.h"
#include "features/session/session_controller_provider.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QAbstractButton>
#include <QPushButton>

namespace {

bool offerShown(QWidget &page)
{
    auto *card = page.findChild<QWidget *>(QStringLiteral("island-own-island-prompt"));
    return card && card->isVisible();
}

class OwnIslandServiceTest : public vantrel::test::AppServiceTest {
protected:
    // The island the client lands on once it has left Haiwu, or empty after 15 s.
    QString landedIsland()
    {
        QString island;
        vantrel::test::waitUntil(
            [&] {
                const QString at = location();
                if (at.startsWith(QStringLiteral("/islands/")) && at != QStringLiteral("/islands/isl_haiwu_0004")) {
                    island = at.mid(9);
                }
                return !island.isEmpty();
            },
            15000);
        return island;
    }

    // The second user, who owns no island, joins Haiwu by its member code and opens the my-islands
    // panel on its home: `page` is that home, `create` the panel's offer to create an own island.
    void joinHaiwuAndOpenMyIslands(IslandHomePage *&page, QAbstractButton *&create)
    {
        startAs("vantrel-second-token");
        ASSERT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
        NoDefaultIslandPage *onboarding = nullptr;
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return (onboarding = window->findChild<NoDefaultIslandPage *>()) != nullptr; }));
        onboarding->joinSection()->click();
        onboarding->joinForm()->codeField()->setText(QStringLiteral("VANT-HW000004"));
        onboarding->joinForm()->submitButton()->click();
        ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_haiwu_0004"))) << location().toStdString();
        page = readyHome(QStringLiteral("isl_haiwu_0004"));
        ASSERT_NE(page, nullptr);
        page->ready()->openPanel(IslandHudPanelKind::myIslands);
        ASSERT_TRUE(vantrel::test::waitUntil(
            [&] {
                auto *panel = page->findChild<MyIslandsPanel *>();
                create = panel ? panel->findChild<QAbstractButton *>(QStringLiteral("create-owned-island-button")) : nullptr;
                return create && create->isVisible();
            },
            10000))
            << "a user who owns no island is offered to create one";
    }
};

TEST_F(OwnIslandServiceTest, AVisitorCreatesAnOwnIslandFromMyIslandsAndLandsOnItWithOneIslandMade)
{
    IslandHomePage *page = nullptr;
    QAbstractButton *create = nullptr;
    ASSERT_NO_FATAL_FAILURE(joinHaiwuAndOpenMyIslands(page, create));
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
    const QString newIsland = landedIsland();
    ASSERT_FALSE(newIsland.isEmpty()) << location().toStdString();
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
    IslandHomePage *page = nullptr;
    QAbstractButton *create = nullptr;
    ASSERT_NO_FATAL_FAILURE(joinHaiwuAndOpenMyIslands(page, create));
    create->click();
    QPointer<CreateOwnIslandDialog> dialog;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (dialog = window->findChild<CreateOwnIslandDialog *>()) && dialog->isVisible(); }));
    dialog->cancelButton()->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
    EXPECT_EQ(location(), QStringLiteral("/islands/isl_haiwu_0004")) << "cancelling stays";

    QAbstractButton *cardCreate = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        cardCreate = page->findChild<QAbstractButton *>(QStringLiteral("island-own-island-prompt-create"));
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
    const QString newIsland = landedIsland();
    ASSERT_FALSE(newIsland.isEmpty()) << location().toStdString();
    const auto creates = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["body"]["name"], "潮汐岛");
    EXPECT_EQ(creates[0]["body"]["joinPolicy"], "INVITE_ONLY");
    EXPECT_EQ(router().stack().size(), 1)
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

    startAs("vantrel-second-token");
    ASSERT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    router().go(QStringLiteral("/join/") + code);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        auto *card = page->findChild<QAbstractButton *>(QStringLiteral("island-own-island-prompt-create"));
        return card && card->isVisible();
    }, 10000)) << "the own-island offer stands in the notice lane";
    const auto session = container->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    ASSERT_TRUE(session->state().currentUser.has_value());
    ASSERT_TRUE(session->state().currentUser->defaultIsland.has_value());
    EXPECT_EQ(session->state().currentUser->defaultIsland->id, QStringLiteral("isl_tinglan_0001"));
    settle(200);
    shot("own_island_offer_after_share_link.png");

    // "以后再说" puts the offer away, and a restarted client does not bring it back.
    auto *dismiss = page->findChild<QAbstractButton *>(QStringLiteral("island-own-island-prompt-dismiss"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_FALSE(offerShown(*page));
    stopClient();
    startClient();
    page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    settle(1500);
    EXPECT_FALSE(offerShown(*page)) << "no offer without a new share-link arrival";
}

// The owner of a default island is never offered one: the card stays hidden on the home.
TEST_F(OwnIslandServiceTest, AnOwnerIsNotOfferedAnOwnIsland)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    settle(1500); // my islands and the snapshot are read by then
    EXPECT_FALSE(offerShown(*page));
    shot("own_island_owner_home.png");
}
