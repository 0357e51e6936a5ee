// The members feature against the local service: the HTTP data source and repository over the
// real API client, the controller over them, and the panel a person sees.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_members/data/api_island_members_repository.h"
#include "features/island_members/data/http_island_members_remote_data_source.h"
#include "features/island_members/presentation/island_member_edit_dialog.h"
#include "features/island_members/presentation/island_members_panel.h"
#include "features/island_members/fixed_token_storage.h"
#include "support/async_wait.h"
#include "support/local_service.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "design/widgets/vantrel_text.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;

// Turns refresh()'s shared future into a task that awaitResult can wait for. The future is taken
// by value so that the coroutine holds its own copy while suspended.
QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

const QString kShiguang = QStringLiteral("isl_shiguang_0003"); // ten members, the viewer a builder
const QString kTinglan = QStringLiteral("isl_tinglan_0001");   // the viewer owns it

// Builds the chain of API client, data source and repository anew for each test. The controllers a
// test makes share this repository and its token storage.
class IslandMembersServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the client's configuration needs the port of the
        // running service.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        remote = std::make_shared<HttpIslandMembersRemoteDataSource>(api);
        repository = std::make_shared<ApiIslandMembersRepository>(remote, tokens);
    }

    // Returns once the first refresh has settled, which is not the same as succeeded. A test that
    // depends on the content should check the status, as the panel test does.
    std::shared_ptr<IslandMembersController> controllerFor(const QString &islandId)
    {
        auto controller = std::make_shared<IslandMembersController>(islandId, repository, scheduler);
        awaitResult(settled(controller->refresh()));
        return controller;
    }

    static QString screenshotPath(const char *name)
    {
        return QDir(vantrel::test::outputDir(QStringLiteral("screenshots"))).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    }

    // This scheduler runs in real time, so tests here wait with awaitResult or waitUntil and
    // cannot step time by hand.
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<FixedTokenStorage> tokens = std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<HttpIslandMembersRemoteDataSource> remote;
    std::shared_ptr<ApiIslandMembersRepository> repository;
};

// Ten members arrive as 8 and 2, and a page without nextCursor ends the reading. The member who
// left is part of the second page too, so the pages are not limited to active members.
TEST_F(IslandMembersServiceTest, PagesOfEightUntilTheCursorEnds)
{
    const IslandMembersPage first = awaitResult(repository->fetchMembersPage(kShiguang, std::nullopt));
    ASSERT_EQ(first.members.size(), 8);
    ASSERT_TRUE(first.nextCursor);
    const IslandMembersPage second = awaitResult(repository->fetchMembersPage(kShiguang, first.nextCursor));
    EXPECT_EQ(second.members.size(), 2);
    EXPECT_EQ(second.nextCursor, std::nullopt);
    EXPECT_EQ(second.members.last().status, "LEFT");

    // Checks what went over the wire: the first request has no query parameters at all, and the
    // second repeats the cursor exactly as the first page gave it.
    const auto requests = service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_shiguang_0003/members"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["query"], nlohmann::json::object());
    EXPECT_EQ(requests[1]["query"]["cursor"], first.nextCursor->toStdString());
}

// The same viewer has different hints on each island. The builder's single true hint is the last
// one, which the panel test sees as "创建邀请".
TEST_F(IslandMembersServiceTest, MyMembershipCarriesTheHints)
{
    const MyIslandMembership owner = awaitResult(repository->fetchMyMembership(kTinglan));
    EXPECT_EQ(owner.member.id, "mem_tl_demo");
    EXPECT_EQ(owner.hints, (IslandMemberPermissionHints{true, true, true, true}));
    const MyIslandMembership builder = awaitResult(repository->fetchMyMembership(kShiguang));
    EXPECT_EQ(builder.hints, (IslandMemberPermissionHints{false, false, false, true}));
}

TEST_F(IslandMembersServiceTest, FailuresOfTheDataLayer)
{
    // Ids are one encoded path segment each.
    try {
        (void)awaitResult(repository->fetchMembersPage(QStringLiteral("a b/c"), std::nullopt));
        // Reached only if the call returns without throwing, which would otherwise let the test
        // pass unnoticed.
        ADD_FAILURE() << "read";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "ISLAND_NOT_FOUND"); // one segment: the route matched
    }
    const auto log = service().requests();
    ASSERT_FALSE(log.empty());
    // The slash is encoded as %2F. Left as it is, "a b/c" would split into two path segments and
    // address a different route.
    EXPECT_EQ(log.back()["path"], "/islands/a%20b%2Fc/members");

    // A 200 answer whose member has no joinedAt. The HTTP call succeeds, so the failure has to
    // come from decoding, and its message must name the field.
    service().script(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/members"), 200,
                     nlohmann::json::parse(R"({"data":{"members":[{"id":"m","user":{"id":"u"}}],"nextCursor":null}})"));
    try {
        (void)awaitResult(repository->fetchMembersPage(kTinglan, std::nullopt));
        ADD_FAILURE() << "decoded";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure.code(), "INVALID_API_DATA");
        EXPECT_TRUE(failure.message().contains(QStringLiteral("joinedAt")));
    }

    // The repository holds this same storage object, so the change takes effect on its next call
    // without building a new one.
    tokens->token = QString();
    try {
        (void)awaitResult(repository->fetchMyMembership(kTinglan));
        ADD_FAILURE() << "read without a token";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "NO_STORED_SESSION");
        EXPECT_EQ(failure.message(), "请先登录后再试。");
    }
}

TEST_F(IslandMembersServiceTest, PanelListsEightAndCountsTheRest)
{
    auto controller = controllerFor(kShiguang);
    ASSERT_EQ(controller->state().status, IslandMembersStatus::ready);
    IslandMembersPanel panel(kShiguang, controller, nullptr);
    panel.resize(360, 900);
    panel.show();

    // Searches the panel again on each call, so it returns the lines that exist at that moment,
    // before or after the panel has changed.
    const auto lines = [&] { return panel.findChildren<QWidget *>(QStringLiteral("memberLine")); };
    EXPECT_EQ(lines().size(), 8);
    // Eight members are loaded and eight are shown, so there is nothing left to count.
    EXPECT_EQ(panel.findChild<VantrelText *>(QStringLiteral("moreMembers")), nullptr);
    auto *loadMore = panel.findChild<QAbstractButton *>(QStringLiteral("loadMoreMembers"));
    ASSERT_NE(loadMore, nullptr);
    EXPECT_EQ(loadMore->text(), "加载更多成员");
    // The viewer is a builder: read-only hints, no edit buttons.
    EXPECT_EQ(panel.findChild<VantrelText *>(QStringLiteral("permissionHint"))->text(), "当前权限: 创建邀请");
    EXPECT_TRUE(panel.findChildren<QAbstractButton *>(QStringLiteral("editMember")).isEmpty());

    // The ids are kept before the next page loads, to show later that neither the choice nor the
    // order of the listed members changed.
    const QStringList firstEight = [&] {
        QStringList ids;
        for (QWidget *line : lines())
            ids << line->property("memberId").toString();
        return ids;
    }();
    loadMore->click();
    // The click returns before the page arrives. The size is checked as well because
    // isLoadingMore() alone is also false when no loading has begun.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !controller->isLoadingMore() && controller->state().members.size() == 10; }));
    auto *more = panel.findChild<VantrelText *>(QStringLiteral("moreMembers"));
    ASSERT_NE(more, nullptr);
    // The panel goes on listing eight members after ten are loaded and gives the others as a
    // number: 10 - 8 = 2.
    EXPECT_EQ(more->text(), "还有 2 位成员");
    QStringList listed;
    for (QWidget *line : lines())
        listed << line->property("memberId").toString();
    EXPECT_EQ(listed, firstEight);
    // The second page had no cursor, so there is nothing more to load and the button is gone.
    EXPECT_EQ(panel.findChild<QAbstractButton *>(QStringLiteral("loadMoreMembers")), nullptr);
    EXPECT_TRUE(panel.grab().save(screenshotPath("island_members_panel")));
}

TEST_F(IslandMembersServiceTest, EditDialogSavesBothValuesAndClosesOnSuccess)
{
    auto controller = controllerFor(kTinglan);
    IslandMembersPanel panel(kTinglan, controller, nullptr);
    panel.resize(360, 600);
    panel.show();
    // The owner may edit the builder; the owner's own line offers the nickname only.
    EXPECT_EQ(panel.findChildren<QAbstractButton *>(QStringLiteral("editMember")).size(), 2);

    IslandMemberEditDialog *dialog = panel.openEditDialog(QStringLiteral("mem_tl_third"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(panel.grab().save(screenshotPath("island_member_edit_behind")));
    auto *nickname = dialog->findChild<QLineEdit *>(QStringLiteral("nicknameField"));
    ASSERT_NE(nickname, nullptr);
    EXPECT_EQ(nickname->text(), "画师");
    // A nickname of spaces counts as none: it is sent as null below, which removes the stored
    // "画师".
    nickname->setText(QStringLiteral("   "));
    // The dialog may be deleted once the save succeeds. The guard becomes null in that case, so
    // the wait can test it where the raw pointer could dangle.
    QPointer<IslandMemberEditDialog> guard(dialog);
    auto *save = dialog->findChild<QAbstractButton *>(QStringLiteral("member-edit-save"));
    ASSERT_NE(save, nullptr);
    ASSERT_EQ(save->text(), "保存");
    save->click();
    save->click(); // a second press while submitting sends nothing
    // Accepts either ending, a deleted dialog or a hidden one.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !guard || !guard->isVisible(); }));
    const auto patches = service().requests(QStringLiteral("PATCH"), QStringLiteral("/islands/isl_tinglan_0001/members/mem_tl_third"));
    ASSERT_EQ(patches.size(), 1u);
    // The role is sent with the nickname although the test did not touch it, so a save carries
    // both values.
    EXPECT_EQ(patches[0]["body"], nlohmann::json::parse(R"({"role":"BUILDER","nickname":null})"));
    EXPECT_EQ(controller->state().members.at(1).nickname, std::nullopt);
    // With the nickname removed, the label falls back from "画师" to "岚间画师".
    EXPECT_EQ(controller->state().members.at(1).displayLabel(), "岚间画师");
}

TEST_F(IslandMembersServiceTest, FailedSaveKeepsTheDialogAndShowsTheMessage)
{
    // Scripted before the dialog opens, so the save below meets this 400 and not the service's
    // normal answer.
    service().script(QStringLiteral("PATCH"), QStringLiteral("/islands/isl_tinglan_0001/members/mem_tl_third"), 400,
                     nlohmann::json{{"code", "MEMBER_NICKNAME_TOO_LONG"}, {"message", "too long"}});
    auto controller = controllerFor(kTinglan);
    IslandMembersPanel panel(kTinglan, controller, nullptr);
    panel.show();
    QPointer<IslandMemberEditDialog> dialog = panel.openEditDialog(QStringLiteral("mem_tl_third"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit *>(QStringLiteral("nicknameField"))->setText(QStringLiteral("很长的昵称"));
    // Awaits the submit task directly, so the outcome is known on return and no polling is needed
    // as it is after a click.
    awaitResult(dialog->submit());
    // A QPointer turns null when its object is deleted, so this proves the dialog outlived the
    // failed save.
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isSubmitting());
    // The typed text must survive, so that the person can correct it and save again.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("nicknameField"))->text(), "很长的昵称");
    auto *message = panel.findChild<VantrelText *>(QStringLiteral("membersMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), controller->state().editFailure->message());
    // The controller still holds the old nickname: an edit reaches the list only after the service
    // accepts it.
    EXPECT_EQ(controller->state().members.at(1).nickname, QStringLiteral("画师"));
    // A failed save leaves the dialog open, so the test closes it itself before the panel is
    // destroyed.
    dialog->close();
}

TEST_F(IslandMembersServiceTest, OwnerRoleAndNicknameOnlyEditsShowTheRoleAsText)
{
    auto controller = controllerFor(kTinglan);
    IslandMembersPanel panel(kTinglan, controller, nullptr);
    panel.show();
    QPointer<IslandMemberEditDialog> own = panel.openEditDialog(QStringLiteral("mem_tl_demo"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->findChild<QWidget *>(QStringLiteral("roleField")), nullptr);
    EXPECT_EQ(own->findChild<VantrelText *>(QStringLiteral("roleText"))->text(), "角色：岛主");
    // The spaces around the name are there to be trimmed: the request carries "岚主" without them.
    own->findChild<QLineEdit *>(QStringLiteral("nicknameField"))->setText(QStringLiteral(" 岚主 "));
    awaitResult(own->submit());
    const auto patches = service().requests(QStringLiteral("PATCH"), QStringLiteral("/islands/isl_tinglan_0001/members/mem_tl_demo"));
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["body"], nlohmann::json::parse(R"({"role":"owner","nickname":"岚主"})"));
    // An edit of the viewer's own line must reach myMembership too, which is stored apart from the
    // member list.
    EXPECT_EQ(controller->state().myMembership->member.nickname, QStringLiteral("岚主"));
}

} // namespace
