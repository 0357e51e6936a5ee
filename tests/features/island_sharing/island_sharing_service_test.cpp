// Share links between two signed-in sample users against the local service: the owner opens
// sharing in the panel and copies the link; the friend pastes it, previews the island and enters
// it as a visitor.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/island_sharing/controllers/share_connection_status_controller.h"
#include "features/island_sharing/controllers/share_link_accept_controller.h"
#include "features/island_sharing/controllers/share_link_management_controller.h"
#include "features/island_sharing/data/api_island_sharing_repository.h"
#include "features/island_sharing/data/http_island_sharing_remote_data_source.h"
#include "features/island_sharing/domain/share_code.h"
#include "features/island_sharing/presentation/island_sharing_panel.h"
#include "features/island_sharing/presentation/share_link_accept_page.h"
#include "features/island_sharing/presentation/share_link_quick_open.h"
#include "support/async_wait.h"
#include "support/local_service.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "design/widgets/vantrel_text.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

const QString kTinglan = QStringLiteral("isl_tinglan_0001"); // owned by usr_demo_0001

QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

// One signed-in client: its API client, token and sharing repository.
struct Client {
    Client(int port, const char *token)
        : config(withWebApp(AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(port))))),
          api(std::make_shared<VantrelApiClient>(config, scheduler)),
          repository(std::make_shared<ApiIslandSharingRepository>(std::make_shared<HttpIslandSharingRemoteDataSource>(api),
                                                                  std::make_shared<FixedTokenStorage>(QString::fromLatin1(token))))
    {
    }
    static AppConfig withWebApp(AppConfig config)
    {
        config.authRedirectUrl = QStringLiteral("https://vantrel.app/?auth_callback=1");
        return config;
    }
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    AppConfig config;
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ApiIslandSharingRepository> repository;
};

class IslandSharingServiceTest : public vantrel::test::LocalServiceTest {
protected:
    Client owner{service().port(), "vantrel-demo-token"};
    Client friendClient{service().port(), "vantrel-second-token"};

    std::shared_ptr<ShareLinkManagementController> management()
    {
        auto controller = std::make_shared<ShareLinkManagementController>(owner.repository, kTinglan, owner.scheduler);
        awaitResult(settled(controller->refresh()));
        return controller;
    }
};

TEST_F(IslandSharingServiceTest, ALinkRoundTripsFromOwnerToVisitor)
{
    auto controller = management();
    ASSERT_EQ(controller->state().status, ShareLinkManagementStatus::ready);
    ASSERT_FALSE(controller->state().link);
    QString opened;
    IslandSharingPanel panel({.islandId = kTinglan, .canManageShareLink = true,
                              .onOpenShareCode = [&](const QString &code) { opened = code; }},
                             controller, owner.config);
    panel.resize(420, 640);
    panel.show();
    auto *enable = panel.findChild<QAbstractButton *>(QStringLiteral("share-link-enable-button"));
    ASSERT_NE(enable, nullptr);
    enable->click();
    ASSERT_TRUE(waitUntil([&] { return controller->state().link.has_value() && !controller->state().isMutating; }));
    const QString code = controller->state().link->code;
    EXPECT_FALSE(panel.findChild<QAbstractButton *>(QStringLiteral("share-link-allow-connection"))->isChecked());
    auto *urlLabel = panel.findChild<QLabel *>(QStringLiteral("canonical-share-link"));
    ASSERT_NE(urlLabel, nullptr);
    const QString url = urlLabel->text();
    EXPECT_EQ(url, canonicalShareLinkUrlForConfig(code, owner.config).value_or(QString()));
    panel.findChild<QAbstractButton *>(QStringLiteral("copy-share-link"))->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.endsWith(QStringLiteral("/#/join/") + code));
    EXPECT_TRUE(panel.grab().save(QDir(vantrel::test::outputDir("screenshots")).filePath("island_sharing_panel.png")));

    // The friend pastes the link into the quick-open box of their own panel.
    QString pasted;
    ShareLinkQuickOpen quickOpen([&](const QString &c) { pasted = c; });
    quickOpen.findChild<QLineEdit *>()->setText(QStringLiteral("  ") + copied + QStringLiteral(" "));
    quickOpen.open();
    EXPECT_EQ(pasted, code);
    EXPECT_TRUE(quickOpen.errorText().isEmpty());

    ShareLinkAcceptController accept(pasted, friendClient.repository);
    awaitResult(accept.load());
    ASSERT_EQ(accept.state().status, ShareLinkAcceptStatus::ready);
    EXPECT_EQ(accept.state().preview->target.id, kTinglan);
    EXPECT_FALSE(accept.state().preview->allowsConnection());
    const auto result = awaitResult(accept.acceptVisitor());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->island.id, kTinglan);
    EXPECT_EQ(result->membership.role, "VISITOR");
    EXPECT_TRUE(result->membership.isDefault); // the friend had no default island
    EXPECT_FALSE(result->connection);

    // The friend is now on the island as a visitor.
    const auto me = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/members/me"), {},
                                   {{"Authorization", "Bearer vantrel-second-token"}});
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["data"]["membership"]["role"], "VISITOR");
}

TEST_F(IslandSharingServiceTest, RotateAndDisableEndTheOldCode)
{
    auto controller = management();
    awaitResult(controller->ensure(true));
    const QString first = controller->state().link->code;
    EXPECT_TRUE(controller->state().link->allowsConnection());
    awaitResult(controller->rotate());
    const QString second = controller->state().link->code;
    EXPECT_NE(first, second);
    EXPECT_TRUE(controller->state().link->allowsConnection());
    const json rotations = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/share-link/rotate"));
    EXPECT_EQ(rotations.back()["body"], json({{"allowConnection", true}}));

    ShareLinkAcceptController old(first, friendClient.repository);
    awaitResult(old.load());
    EXPECT_EQ(old.state().status, ShareLinkAcceptStatus::error);
    EXPECT_EQ(old.state().failure->code(), "ISLAND_SHARE_LINK_INVALID");

    awaitResult(controller->disable());
    EXPECT_FALSE(controller->state().link);
    ShareLinkAcceptController latest(second, friendClient.repository);
    awaitResult(latest.load());
    EXPECT_EQ(latest.state().failure->code(), "ISLAND_SHARE_LINK_INVALID");
}

TEST_F(IslandSharingServiceTest, ConnectingAnIslandIsRecordedAndReported)
{
    auto controller = management();
    awaitResult(controller->ensure(true));
    const QString code = controller->state().link->code;
    // The sample user owns tinglan; the third user owns yunqiao and connects it.
    Client third{service().port(), "vantrel-third-token"};
    ShareConnectionStatusController status(third.repository, code);
    awaitResult(status.load(QStringLiteral("isl_yunqiao_0002")));
    EXPECT_EQ(status.state().connected, false);
    ShareLinkAcceptController accept(code, third.repository);
    awaitResult(accept.load());
    const auto result = awaitResult(accept.connect(QStringLiteral("isl_yunqiao_0002")));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->connection);
    const json accepts = service().requests(QStringLiteral("POST"), QStringLiteral("/island-share-links/") + code + "/accept");
    EXPECT_EQ(accepts.back()["body"], json({{"mode", "CONNECT"}, {"sourceIslandId", "isl_yunqiao_0002"}}));
    awaitResult(status.load(QStringLiteral("isl_yunqiao_0002"), true));
    EXPECT_EQ(status.state().connected, true);
}

TEST_F(IslandSharingServiceTest, MembersSeeOnlyTheQuickOpenBoxAndBadInputIsRefused)
{
    IslandSharingPanel panel({.islandId = kTinglan, .canManageShareLink = false, .onOpenShareCode = {}}, nullptr, owner.config);
    EXPECT_EQ(panel.findChild<QAbstractButton *>(QStringLiteral("share-link-enable-button")), nullptr);
    auto *quickOpen = panel.findChild<ShareLinkQuickOpen *>();
    ASSERT_NE(quickOpen, nullptr);
    quickOpen->open();
    EXPECT_EQ(quickOpen->errorText(), "请输入有效的分享链接或访客分享短码。");
    QTest::keyClicks(quickOpen->findChild<QLineEdit *>(), QStringLiteral("v"));
    EXPECT_TRUE(quickOpen->errorText().isEmpty());
}

TEST_F(IslandSharingServiceTest, TheSharePageEntersTheFriendsIslandAsAVisitor)
{
    for (const ShareLinkEntryMode mode : {ShareLinkEntryMode::preview, ShareLinkEntryMode::autoEnter}) {
        SCOPED_TRACE(mode == ShareLinkEntryMode::preview ? "preview" : "autoEnter");
        service().reset();
        auto again = management();
        awaitResult(again->ensure(false));
        const QString current = again->state().link->code;
        QStringList visited;
        ShareLinkAcceptPage::Dependencies deps;
        deps.accept = std::make_shared<ShareLinkAcceptController>(current, friendClient.repository);
        deps.connectionStatus = std::make_shared<ShareConnectionStatusController>(friendClient.repository, current);
        deps.navigate = [&](const QString &location) { visited << location; };
        const auto acceptController = deps.accept;
        ShareLinkAcceptPage page(current, mode, std::move(deps));
        page.resize(800, 600);
        page.show();
        (void)acceptController->load(); // what its provider does when the page first watches it
        EXPECT_NE(page.findChild<QWidget *>(QStringLiteral("share-link-loading")), nullptr);
        ASSERT_TRUE(waitUntil([&] { return page.findChild<QLabel *>(QStringLiteral("share-link-island-name")) || !visited.isEmpty(); }));
        if (mode == ShareLinkEntryMode::preview) {
            EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("share-link-island-name"))->text(), "汀澜屿·初岚");
            QApplication::processEvents();
            // Every wrapped line is as tall as its lines need: no Chinese text clipped at top and bottom.
            for (const char *name : {"share-link-note", "share-link-island-name", "share-link-metrics"}) {
                const auto *line = page.findChild<QLabel *>(QString::fromLatin1(name));
                ASSERT_NE(line, nullptr) << name;
                EXPECT_GE(line->height(), line->heightForWidth(line->width())) << name;
            }
            EXPECT_TRUE(page.grab().save(QDir(vantrel::test::outputDir("screenshots")).filePath("share_link_accept_page.png")));
            page.findChild<QAbstractButton *>(QStringLiteral("share-link-accept-visitor"))->click();
        }
        ASSERT_TRUE(waitUntil([&] { return !visited.isEmpty(); }));
        EXPECT_EQ(visited, QStringList{"/islands/isl_tinglan_0001"});
        const auto me = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/members/me"), {},
                                       {{"Authorization", "Bearer vantrel-second-token"}});
        EXPECT_EQ(me.json()["data"]["membership"]["role"], "VISITOR");
    }
}

TEST_F(IslandSharingServiceTest, AnInvalidCodeShowsItsFailureAndRetries)
{
    ShareLinkAcceptPage::Dependencies deps;
    deps.accept = std::make_shared<ShareLinkAcceptController>(QStringLiteral("VANT-NOPE0000"), friendClient.repository);
    const auto acceptController = deps.accept;
    ShareLinkAcceptPage page(QStringLiteral("VANT-NOPE0000"), ShareLinkEntryMode::autoEnter, std::move(deps));
    page.show();
    (void)acceptController->load();
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QLabel *>(QStringLiteral("share-link-failure")) != nullptr; }));
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("share-link-failure"))->text(), "分享链接已失效，请向岛主重新获取。");
    page.findChild<QAbstractButton *>(QStringLiteral("share-link-retry"))->click();
    ASSERT_TRUE(waitUntil([&] {
        return service().requests(QStringLiteral("GET"), QStringLiteral("/island-share-links/VANT-NOPE0000")).size() == 2u
               && page.findChild<QLabel *>(QStringLiteral("share-link-failure")) != nullptr;
    }));
    EXPECT_EQ(service().requests(QStringLiteral("GET"), QStringLiteral("/island-share-links/VANT-NOPE0000")).size(), 2u);
}

TEST_F(IslandSharingServiceTest, ConfirmationsGuardRotateAndDisableAndFailuresShowOneLine)
{
    auto controller = management();
    awaitResult(controller->ensure(false));
    const QString code = controller->state().link->code;
    IslandSharingPanel panel({.islandId = kTinglan, .canManageShareLink = true, .onOpenShareCode = {}}, controller, owner.config);
    QStringList asked;
    bool answer = false;
    panel.setConfirm([&](QString title, QString, QString confirmLabel) -> QCoro::Task<bool> {
        asked << title + "|" + confirmLabel;
        co_return answer;
    });
    panel.show();
    awaitResult(panel.confirmRotate());
    awaitResult(panel.confirmDisable());
    EXPECT_EQ(asked, (QStringList{"重置分享链接？|确认重置", "关闭分享？|确认关闭"}));
    EXPECT_EQ(controller->state().link->code, code); // cancelled: nothing changed
    EXPECT_TRUE(service().requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/share-link/rotate")).empty());

    service().script(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/share-link/rotate"), 503,
                     json{{"code", "SERVICE_UNAVAILABLE"}, {"message", "down"}});
    answer = true;
    awaitResult(panel.confirmRotate());
    EXPECT_EQ(controller->state().link->code, code);
    auto *error = panel.findChild<VantrelText *>(QStringLiteral("share-link-management-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "分享设置暂时无法更新，请稍后重试。");
    EXPECT_NE(panel.findChild<QLabel *>(QStringLiteral("public-share-code")), nullptr); // the link stays shown

    awaitResult(panel.confirmDisable());
    EXPECT_FALSE(controller->state().link);
    EXPECT_NE(panel.findChild<QAbstractButton *>(QStringLiteral("share-link-enable-button")), nullptr);
}

} // namespace
