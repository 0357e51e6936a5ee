// Scene patches through the whole client against the local service, driven by synthetic input
// under a private Xvfb display: the owner opens "场景版本" from the creation panel, where each
// patch shows its full review; a patch this client cannot show in full offers neither approve nor
// apply; the built-in draft is submitted, approved and applied, and a second client on the same
// island sees the island turn to a rainy night. Screenshots of each step are kept.

#include "app/routing/app_router.h"
#include "design/controls/vantrel_switch.h"
#include "design/controls/vantrel_text_field.h"
#include "features/ai_stylist/controllers/ai_stylist_controller.h"
#include "features/ai_stylist/presentation/ai_stylist_panel.h"
#include "app/routing/app_router_provider.h"
#include "design/controls/vantrel_button.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/domain/island_scene_saved_versions_repository.h"
#include "features/island_scene/scene_patches/presentation/island_scene_saved_versions_dialog.h"
#include "features/island_scene/scene_patches/scene_patches_providers.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_patches/presentation/scene_patch_review_view.h"
#include "features/island_scene/scene_patches/presentation/scene_patches_panel.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantrel::test::AppClient;
using vantrel::test::waitUntil;

// The same id is spelled out in many literal request paths below, so changing this constant alone
// would leave the windows on one island and the HTTP writes on another.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
// Signs in the second client, and stands in for the owner's token when `ownerWrite` is told to
// send a request as the builder.
constexpr const char *kBuilderToken = "vantrel-third-token";

// Test fixture that drives real windows with mouse clicks and prepares the island with direct HTTP
// writes to the same service, so a test can compare widgets, controller state and the service's
// request log. Scene writes name the scene version they expect, and a commit moves it on by one,
// which makes their order matter: tests here start at 7, and two commits must be sent with 7 and
// then 8. Widget lookups poll, because panels fill in after a service answer.
class ScenePatchesAppTest : public vantrel::test::AppServiceTest {
protected:
    // The second client is built on this fixture's scheduler and service port, so it is destroyed
    // before the base class tears its own state down.
    void TearDown() override
    {
        other.reset();
        AppServiceTest::TearDown();
    }

    // Polls the descendants named `key` until one is visible. With several visible matches the
    // last in `findChildren` order wins; on timeout the result is nullptr and no failure is
    // recorded, so the caller has to check it before using the widget.
    template <typename T = QWidget>
    T *shown(QWidget *root, const QString &key, int timeoutMs = 10000)
    {
        T *found = nullptr;
        waitUntil(
            [&] {
                // Each poll starts from nothing, so the result describes that pass alone and not a
                // widget seen in an earlier one.
                found = nullptr;
                for (T *candidate : root->findChildren<T *>(key)) {
                    if (candidate->isVisible())
                        found = candidate;
                }
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

    // Sends the press and release straight to this widget at its own centre, in local coordinates.
    // The pointer is dereferenced for its rectangle, so it must not be null.
    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

    // The rail's creation panel, then one of its entries.
    bool choose(IslandHomePage *page, const char *entry)
    {
        auto *creation = shown(page, QStringLiteral("island-hud-button-creation"));
        if (!creation)
            return false;
        settle(300);
        click(creation);
        // The entry is looked up only after the click on the creation button, because it belongs
        // to the panel that click opens. If it does not show in time the result is false, and the
        // test's own assertion reports which entry was missing.
        auto *row = shown(page, QString::fromLatin1(entry));
        if (!row)
            return false;
        click(row);
        return true;
    }

    // A second person on the island: the builder, who travels there from their own island.
    void startOther()
    {
        // Both clients share one scheduler and one service and differ in their token, so a change
        // made in one window can reach the other only by way of the service.
        other = std::make_unique<AppClient>(scheduler, service().port(), QString::fromLatin1(kBuilderToken));
        // Puts the window 1280 pixels to the right, beside the first one for the pictures that
        // show both.
        other->window->move(1280, 0);
        auto &otherRouter = other->container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
        // The client first routes itself to the builder's own island. Navigating before that has
        // landed could let the start-up route replace the one asked for here.
        ASSERT_TRUE(waitUntil([&] { return otherRouter.location() == QStringLiteral("/islands/isl_yunqiao_0002"); }, 10000));
        otherRouter.go(QStringLiteral("/islands/") + kIsland);
        ASSERT_NE(vantrel::test::readyHomeIn(*other->window, kIsland), nullptr);
    }

    // A scene write of the owner as another tool of the service sends it; the answer's data.
    json ownerWrite(const QString &path, json body, std::int64_t sceneVersion, const char *key, const char *token = nullptr)
    {
        // `body` is a copy, so the caller's object stays as it was. An approval passed as an empty
        // object at version 7 goes out as {"expectedSceneVersion": 7}.
        body["expectedSceneVersion"] = sceneVersion;
        // Without a token the write is the owner's. The key identifies the write to the service,
        // so two different writes in one test need two different keys.
        const auto sent = service().send("POST", path, QByteArray::fromStdString(body.dump()),
                                         {{"Authorization", QByteArray("Bearer ") + (token ? token : vantrel::test::LocalService::sampleToken)},
                                          {"Content-Type", "application/json"},
                                          {"Idempotency-Key", key}});
        // EXPECT is used because this helper returns a value, and the ASSERT macros work only in
        // functions returning void. A refused write is recorded with the service's answer, and the
        // test goes on.
        EXPECT_LT(sent.status, 300) << sent.body.toStdString();
        return sent.json()["data"];
    }

    // A patch as another tool of the service sent it, in its scene-mutation form.
    void sendPatch(const char *body)
    {
        (void)ownerWrite(QStringLiteral("/islands/isl_tinglan_0001/scene-patches"), json::parse(body), 7, "zone-draft");
    }

    // A draft with one weather created, approved and committed at `sceneVersion`: the version
    // recorded. The built-in draft's rain unless told otherwise.
    QString committedVersion(std::int64_t sceneVersion, const std::string &key, const std::string &weather = "light_rain")
    {
        json draft = json::parse(R"({"source":"LLM","title":"雨夜港口草案","operations":[{"op":"set_weather"}]})");
        // The parsed draft has no value yet; indexing creates the field. With "clear" the
        // operation becomes {"op":"set_weather","value":"clear"}.
        draft["operations"][0]["value"] = weather;
        // Create, approve and commit all carry the same scene version, since only the commit moves
        // it: a call with 7 leaves the island at 8. The suffixes turn one `key` into three, so
        // "rain" sends rain-create, rain-approve and rain-commit.
        const json created = ownerWrite(QStringLiteral("/islands/isl_tinglan_0001/scene-patches"), draft, sceneVersion,
                                        (key + "-create").c_str());
        // The two later paths are built from this id. If the answer holds no string here, `get`
        // throws and the test ends at the cause instead of sending a malformed path.
        const QString id = QString::fromStdString(created["patch"]["id"].get<std::string>());
        (void)ownerWrite(QStringLiteral("/scene-patches/") + id + QStringLiteral("/approve"), json::object(), sceneVersion,
                         (key + "-approve").c_str());
        const json committed = ownerWrite(QStringLiteral("/scene-patches/") + id + QStringLiteral("/commit"), json::object(),
                                          sceneVersion, (key + "-commit").c_str());
        // This is the id of the recorded version, not of the patch. The version lines in the panel
        // and the saved-version requests are matched by it.
        return QString::fromStdString(committed["version"]["id"].get<std::string>());
    }

    // The sample island's scene-world projection, which the bundle carries with its plan revision.
    void publishProjection(bool on)
    {
        // Stays null when switched off, so the same control call then sends {"projection": null}.
        json projection = nullptr;
        if (on) {
            // The fixture folder is a sibling of the asset root, hence the step up to the common
            // parent before the file name is joined on.
            QDir root(locateSceneWorldAssetRoot());
            root.cdUp();
            QFile file(root.filePath(QStringLiteral("scene_world_fixtures/sample_island.json")));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the build's sample island projection";
            projection = json::parse(file.readAll().toStdString());
        }
        service().control("POST", QStringLiteral("/__control/islands/isl_tinglan_0001/scene-world"),
                          json{{"projection", projection}});
    }

    // An idea of the owner's other device, generated and saved on the island at `sceneVersion`:
    // the island's scene world is then the candidate's, published at the next version.
    void appliedCandidate(std::int64_t sceneVersion)
    {
        // Base path of the authoring job: it is created here, read under its id, and applied under
        // the id with /apply.
        const QString workflows = QStringLiteral("/islands/isl_tinglan_0001/scene-world/authoring-workflows");
        // Differs from `ownerWrite` in that it adds no scene version, allows any verb and returns
        // the whole answer, because the last check needs `meta` and not only `data`. A null body
        // sends an empty request, as the two reads do.
        const auto device = [&](const QByteArray &verb, const QString &path, const json &body, const char *key = nullptr) {
            QList<std::pair<QByteArray, QByteArray>> headers{
                {"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
                {"Content-Type", "application/json"}};
            if (key)
                headers.append(std::pair<QByteArray, QByteArray>("Idempotency-Key", key));
            const auto sent = service().send(verb, path, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()), headers);
            EXPECT_LT(sent.status, 300) << path.toStdString() << " " << sent.body.toStdString();
            return sent.json();
        };
        // Read first for two reasons: it proves the island stands at the version the caller
        // assumed, and it supplies the plan revision that the job has to name.
        const json bundle = device("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-bundle"), nullptr)["data"];
        ASSERT_EQ(bundle["island"]["sceneVersion"], sceneVersion);
        const json created = device("POST", workflows,
                                    json{{"clientRequestId", "00000000-0000-4000-8000-000000000094"},
                                         {"mode", "WHOLE_ISLAND"},
                                         {"prompt", "雨夜港口"},
                                         {"expectedSceneVersion", sceneVersion},
                                         {"expectedPlanRevision", bundle["sceneWorld"]["planRevision"]}});
        const QString jobId = QString::fromStdString(created["data"]["jobId"].get<std::string>());
        // Moves the service's authoring clock on by 600000 ms, ten minutes, so the job can be read
        // right away without the test waiting in real time.
        service().control("POST", QStringLiteral("/__control/authoring/clock"), json{{"advanceMs", 600000}});
        const json job = device("GET", workflows + u'/' + jobId + QStringLiteral("?userDecision=1"), nullptr)["data"];
        // The preview token and both expected revisions are handed back exactly as the job
        // reported them, so the apply refers to the candidate that was read and not to values
        // worked out here.
        const json applied = device("POST", workflows + u'/' + jobId + QStringLiteral("/apply"),
                                    json{{"previewToken", job["previewToken"]},
                                         {"acceptVisualWarnings", true},
                                         {"expectedSceneVersion", job["expectedSceneVersion"]},
                                         {"expectedPlanRevision", job["expectedPlanRevision"]}},
                                    "candidate-elsewhere-0123456789");
        // Applying publishes exactly one version: called with 9, the island must now be at 10,
        // which the restore test then waits for in both clients.
        ASSERT_EQ(applied["meta"]["sceneVersion"], sceneVersion + 1) << applied.dump();
    }

    // Every text a window shows, for the check that no decoder's English reaches the user.
    static bool showsAnyOf(QWidget &root, const QStringList &needles)
    {
        // Matches parts of a text, not whole ones, so an error sentence is found even with details
        // around it. Checks made with `textsOf(...).contains` need the complete text.
        for (const QString &text : textsOf(&root)) {
            for (const QString &needle : needles) {
                if (text.contains(needle))
                    return true;
            }
        }
        return false;
    }

    // Collects the texts by widget type, not in screen order, so callers test for presence and not
    // position. `isVisibleTo` leaves out hidden widgets but still counts text scrolled out of
    // view, which lets long reviews be checked without scrolling.
    static QStringList textsOf(QWidget *root)
    {
        QStringList texts;
        for (VantrelText *text : root->findChildren<VantrelText *>()) {
            if (text->isVisibleTo(root))
                texts << text->text();
        }
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root))
                texts << label->text();
        }
        return texts;
    }

    // A patch without a line yields an empty list, so a wait on this result simply polls again.
    // Comparing the whole list also proves that no further action is offered.
    static QStringList actionsOf(ScenePatchesPanel *panel, const QString &patchId)
    {
        QStringList labels;
        if (QWidget *line = panel->patchLine(patchId)) {
            for (VantrelButton *button : line->findChildren<VantrelButton *>()) {
                if (button->isVisibleTo(line))
                    labels << button->text();
            }
        }
        return labels;
    }

    // Null until `startOther` runs; tests with a single client leave it so.
    std::unique_ptr<AppClient> other;
};

// Follows one patch along its whole path: the panel's buttons act through its controller, the
// service records the steps, and the second client's scene controller picks up the commit. The
// patch that cannot be applied is sent before the client starts, so it is already listed when the
// panel first loads.
TEST_F(ScenePatchesAppTest, ThePanelReviewsPatchesAndAnAppliedDraftChangesTheSceneForASecondClient)
{
    // The service already holds a patch with an operation this client cannot show in full.
    sendPatch(R"({"source":"STYLE","title":"区域草案","summary":"调整码头区域。",
                 "operations":[{"op":"set_weather","value":"clear"},{"op":"upsert_scene_zone","zoneId":"z1"}]})");
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    startOther();
    // Read from the second client's own container, so the checks on it see what that client
    // received and not the owner's state.
    auto otherScene = other->container->read(islandSceneControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return otherScene->state().bundle != nullptr; }, 10000));
    // Rules out rain from the start; without this the later wait for light_rain could pass with
    // nothing having been applied.
    EXPECT_NE(otherScene->state().bundle->scenery.weather, QStringLiteral("light_rain"));
    settle(600);
    other->window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/scene_patches_second_client_before.png"));

    ASSERT_TRUE(choose(page, "island-creation-versions")) << "the creation panel offers 场景版本";
    auto *panel = shown<ScenePatchesPanel>(page, QStringLiteral("scene-patches-panel"));
    ASSERT_NE(panel, nullptr);
    ScenePatchesController *controller = panel->controller();
    ASSERT_TRUE(waitUntil([&] { return controller->state().status() == ScenePatchesStatus::ready; }, 10000));
    // Only the patch sent above exists yet, so the first entry must be that one. Once the draft is
    // submitted the first entry is the draft, which is why the id is kept now.
    const QString blockedId = controller->state().patches().first().id;
    // The controller can hold the patch before the panel has built its line, and the next lookup
    // walks that line's children.
    ASSERT_TRUE(waitUntil([&] { return panel->patchLine(blockedId) != nullptr; }));
    // Inside the HUD the frame carries the title; the panel leaves its own out.
    EXPECT_FALSE(textsOf(panel).contains(QStringLiteral("场景版本")));
    const QStringList blockedTexts = textsOf(panel->patchLine(blockedId));
    // Both operations are listed and numbered from 1, and the weather change even shows its value.
    // One operation that cannot be shown in full is still enough to block the patch as a whole.
    EXPECT_TRUE(blockedTexts.contains(QStringLiteral("1. 调整天气"))) << blockedTexts.join('|').toStdString();
    EXPECT_TRUE(blockedTexts.contains(QStringLiteral("天气：拟改为 晴天")));
    EXPECT_TRUE(blockedTexts.contains(QStringLiteral("2. 调整场景区域")));
    EXPECT_TRUE(blockedTexts.contains(QStringLiteral("已阻止，不能应用")));
    EXPECT_EQ(actionsOf(panel, blockedId), (QStringList{QStringLiteral("校验"), QStringLiteral("拒绝")}))
        << "neither 批准 nor 应用 for a patch the client cannot show in full";
    settle(400);
    shot(QStringLiteral("scene_patches_blocked_review.png"));

    // The built-in draft: its review is clean, so it may be approved and then applied.
    click(panel->draftButton());
    // The count reaching two is not enough on its own; the submission must also be over before the
    // draft's actions are read.
    ASSERT_TRUE(waitUntil([&] { return controller->state().patches().size() == 2 && !controller->state().submitting(); },
                          10000));
    const QString draftId = controller->state().patches().first().id;
    ASSERT_TRUE(waitUntil([&] { return panel->patchLine(draftId) != nullptr; }));
    const QStringList draftTexts = textsOf(panel->patchLine(draftId));
    // The review counts four changes but shows seven field values, so a single change can take up
    // several lines. The literals are UTF-8 and are converted as such for the comparison.
    for (const char *line : {"雨夜港口草案", "风险 low · 4 项变更", "调整天气、时间和低多边形港口灯光。", "服务预览：4 项变更",
                             "天气：拟改为 小雨", "时段：拟改为 夜晚", "雾气强度：拟改为 0.25", "外观资源：拟改为 ambient/harbor-lamp-glow",
                             "位置横坐标：拟改为 0.2", "位置纵坐标：拟改为 0.7", "缩放：拟改为 1"}) {
        EXPECT_TRUE(draftTexts.contains(QString::fromUtf8(line))) << line << " in " << draftTexts.join('|').toStdString();
    }
    // A clean review offers approval but not yet applying; that action must appear only after the
    // approval below.
    EXPECT_EQ(actionsOf(panel, draftId), (QStringList{QStringLiteral("校验"), QStringLiteral("批准"), QStringLiteral("拒绝")}));
    settle(400);
    shot(QStringLiteral("scene_patches_draft_review.png"));

    click(panel->patchAction(draftId, QStringLiteral("批准")));
    ASSERT_TRUE(waitUntil([&] { return panel->patchAction(draftId, QStringLiteral("应用")) != nullptr; }, 10000))
        << "an approved patch with a clean review may be applied";
    EXPECT_EQ(panel->patchAction(draftId, QStringLiteral("批准")), nullptr);
    VantrelButton *apply = panel->patchAction(draftId, QStringLiteral("应用"));
    click(apply);
    // The patch is tested for null before its status is read, since the lookup may find nothing
    // while the list is being refreshed.
    ASSERT_TRUE(waitUntil([&] { return controller->state().patch(draftId)
                                       && controller->state().patch(draftId)->normalizedStatus() == "COMMITTED"; },
                          10000));
    // After the commit, rolling back is the sole action left, so the same patch can no longer be
    // approved, refused or applied from the panel.
    ASSERT_TRUE(waitUntil([&] { return actionsOf(panel, draftId) == QStringList{QStringLiteral("回滚")}; }));
    ASSERT_FALSE(controller->state().versions().isEmpty());
    EXPECT_EQ(controller->state().versions().first().patchId, draftId);
    EXPECT_TRUE(textsOf(panel).contains(QStringLiteral("历史版本")));

    // The other client hears of the commit and shows the rainy night.
    EXPECT_TRUE(waitUntil([&] {
        const auto bundle = otherScene->state().bundle;
        return bundle && bundle->scenery.weather == QStringLiteral("light_rain")
               && bundle->scenery.timeOfDay == QStringLiteral("night");
    }, 15000)) << "the second client's scene follows the applied patch";
    settle(800);
    shotBeside(*other->window, QStringLiteral("scene_patches_applied_both.png"));
    other->window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/scene_patches_second_client_after.png"));
    // Counted in the service's own log: one press on the apply button must lead to exactly one
    // commit, which the final scene alone would not prove.
    EXPECT_EQ(service().requests(QStringLiteral("POST"), QStringLiteral("/scene-patches/") + draftId + QStringLiteral("/commit")).size(),
              1u);
}

// Restoring a listed version after an applied idea puts that version's scene back for everyone:
// the service publishes the restored scene world at the new scene version, and both clients show
// it, with no failure and no decoder's English on screen.
TEST_F(ScenePatchesAppTest, ARestoredVersionAfterAnAppliedIdeaReachesEveryClient)
{
    // History is built before any client starts: the clear day is committed at 7 and becomes
    // version 8, the rain becomes 9, and the applied idea becomes 10. The clear day's id is kept
    // as the version to restore.
    const QString clearDay = committedVersion(7, "clear-day", "clear");
    (void)committedVersion(8, "rain");
    appliedCandidate(9);
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    startOther();
    auto scene = container->read(islandSceneControllerProvider(kIsland));
    auto otherScene = other->container->read(islandSceneControllerProvider(kIsland));
    for (const auto &controller : {scene, otherScene}) {
        ASSERT_TRUE(waitUntil([&] { return controller->state().bundle && controller->state().bundle->island.sceneVersion == 10; },
                              10000));
        // The applied idea left the rain in place, so a clear sky later on can only come from the
        // restore.
        EXPECT_EQ(controller->state().bundle->scenery.weather, QStringLiteral("light_rain"));
    }

    ASSERT_TRUE(choose(page, "island-creation-versions"));
    auto *panel = shown<ScenePatchesPanel>(page, QStringLiteral("scene-patches-panel"));
    ASSERT_NE(panel, nullptr);
    VantrelButton *restore = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *line : panel->findChildren<QWidget *>(QStringLiteral("sceneVersionLine"))) {
            // Lines are told apart by their version id, because both committed versions come from
            // a draft with the same title and a match on text could pick the rainy one.
            if (line->property("versionId").toString() == clearDay && line->isVisibleTo(panel))
                restore = line->findChild<VantrelButton *>(QStringLiteral("restoreVersion"));
        }
        return restore != nullptr;
    }, 10000)) << "the clear day is listed under 历史版本";
    click(restore);

    for (const auto &controller : {scene, otherScene}) {
        EXPECT_TRUE(waitUntil([&] {
            const auto &state = controller->state();
            // A restore moves forward, not back: the clear scene first recorded as version 8 is
            // published again as 11. Version, weather and the absence of a failure must hold in
            // the same poll, so a half-updated state does not pass.
            return state.bundle && state.bundle->island.sceneVersion == 11
                   && state.bundle->scenery.weather == QStringLiteral("clear") && !state.refreshFailure;
        }, 15000)) << "a client shows the restored clear day at version 11: "
                   << (controller->state().refreshFailure ? controller->state().refreshFailure->toString().toStdString() : "");
        // The pointer is asserted before it is used. The published scene world has to carry the
        // new scene version as well, since a client refuses a bundle where the two differ.
        ASSERT_TRUE(controller->state().bundle->sceneWorldState);
        EXPECT_EQ(controller->state().bundle->sceneWorldState->sceneVersion(), 11);
    }
    const json bundle = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-bundle"), {},
                                       {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}})
                            .json()["data"];
    EXPECT_EQ(bundle["sceneWorldState"]["planRevision"], bundle["sceneWorld"]["planRevision"]);
    // The checks that follow prove that something is absent, so a late failure notice is given
    // time to appear first.
    settle(1500);
    const QStringList failures{QStringLiteral("Scene publication identity"), QStringLiteral("岛上内容同步失败"),
                               QStringLiteral("场景同步失败")};
    EXPECT_FALSE(showsAnyOf(*window, failures));
    EXPECT_FALSE(showsAnyOf(*other->window, failures));
    EXPECT_FALSE(panel->controller()->state().actionFailure());
    shotBeside(*other->window, QStringLiteral("scene_patches_restored_both.png"));
}

// A scene bundle whose publication identity does not match its scene version is refused: the
// island's clients say so in Chinese, keep trying, and show the island again once the service
// answers a bundle they can accept.
TEST_F(ScenePatchesAppTest, ABundleWhoseIdentityIsRefusedIsToldInChineseAndARefetchRecovers)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    auto scene = container->read(islandSceneControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return scene->state().bundle != nullptr; }, 10000));
    // Waits until the service has logged this client's subscription to the island. An event
    // published earlier would have no listener, and the steps below depend on events arriving.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &entry : service().requests()) {
            if (entry.value("kind", "") == "socket.event" && entry.value("event", "") == "subscribe"
                && entry["args"].dump().find("isl_tinglan_0001") != std::string::npos)
                return true;
        }
        return false;
    }, 15000));

    // The next version, as a service that moved its scene version but not its publication sends it.
    (void)committedVersion(7, "moved", "clear");
    // The commit's own event brings version 8 as the service published it; what follows is read
    // again after events were missed.
    ASSERT_TRUE(waitUntil([&] { return scene->state().bundle->island.sceneVersion == 8; }, 15000));
    // Starts from the service's genuine answer, so that after one number is changed everything
    // else in the bundle is still acceptable and the refusal can have only that cause.
    json broken = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-bundle"), {},
                                 {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}})
                      .json();
    ASSERT_EQ(broken["data"]["island"]["sceneVersion"], 8);
    // The island says version 8 while its scene world now says 7, which is the mismatch under
    // test.
    broken["data"]["sceneWorldState"]["sceneVersion"] = 7;
    vantrel::test::ScriptedAnswer answer;
    answer.path = QStringLiteral("/islands/isl_tinglan_0001/scene-bundle");
    answer.body = broken;
    answer.times = 0;
    // The broken answer has to outlast the client's repeated reads, so it stays in place until the
    // handle kept here is used to withdraw it.
    const int scripted = service().script(answer);
    // Events were missed: the client reads the whole island again.
    service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"),
                      json{{"event", "island.scene.patch.committed"}, {"islandId", "isl_tinglan_0001"},
                           {"sceneVersion", 8}, {"skipRevisions", 2}});
    auto *lane = shown(page, QStringLiteral("island-hud-notice-connection"), 20000);
    ASSERT_NE(lane, nullptr) << "the island's content failed to sync";
    // The user gets the general Chinese sentence about unreadable content; the next check makes
    // sure the decoder's own wording does not appear with it.
    EXPECT_TRUE(waitUntil([&] { return showsAnyOf(*window, {QStringLiteral("暂时无法读取服务返回的内容，请稍后重试。")}); }))
        << textsOf(window.get()).join('|').toStdString();
    EXPECT_FALSE(showsAnyOf(*window, {QStringLiteral("Scene publication identity"), QStringLiteral("must be")}))
        << textsOf(window.get()).join('|').toStdString();
    // A refused bundle must not replace the one on display, so the state holds a valid scene and a
    // failure at the same time.
    EXPECT_EQ(scene->state().bundle->island.sceneVersion, 8) << "the last scene stays";
    EXPECT_TRUE(scene->state().refreshFailure) << "the refused read is the island's failure";
    settle(300);
    shot(QStringLiteral("scene_bundle_identity_refused.png"));

    // The service answers a bundle the client can accept again: the next read shows version 8.
    service().unscript(scripted);
    // The version was 8 all along, so the cleared failure is the real sign that a later read was
    // accepted.
    EXPECT_TRUE(waitUntil([&] { return scene->state().bundle->island.sceneVersion == 8 && !scene->state().refreshFailure; },
                          30000));
    EXPECT_TRUE(waitUntil([&] { return !showsAnyOf(*window, {QStringLiteral("岛上内容同步失败")}); }, 30000))
        << "the notice goes once the island is read again";
    settle(300);
    shot(QStringLiteral("scene_bundle_identity_recovered.png"));
}

// Takes a written prompt through plans, a preview and an apply. The preview yields an ordinary
// scene patch, so the end of the test checks the island's own patch controller and the service's
// commit log, not just the stylist panel.
TEST_F(ScenePatchesAppTest, TheStylistPreviewsAPlanAndCommitsItThroughTheIslandsPatches)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    auto scene = container->read(islandSceneControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return scene->state().bundle != nullptr; }, 10000));

    ASSERT_TRUE(choose(page, "island-creation-stylist")) << "the creation panel offers 造景方案";
    auto *panel = shown<AiStylistPanel>(page, QStringLiteral("ai-stylist-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(textsOf(panel).contains(QStringLiteral("AI 造景"))) << "the HUD frame carries the title";
    QPlainTextEdit *prompt = panel->promptField()->plainTextEdit();
    ASSERT_NE(prompt, nullptr);
    prompt->setFocus();
    // Inserted at the cursor as text, not as key presses. The later insertion therefore extends
    // this same prompt and does not replace it.
    prompt->insertPlainText(QStringLiteral("雨夜港口，保留手动家具"));
    // The switch starts on, so a single click turns layout adjustments off. The option and the
    // checked state change at once, while the thumb's position is waited for until it reaches 0.0.
    click(panel->layoutSwitch());
    EXPECT_FALSE(panel->options().allowLayoutAdjustments);
    EXPECT_FALSE(panel->layoutSwitch()->isChecked());
    EXPECT_TRUE(waitUntil([&] { return panel->layoutSwitch()->thumbPosition() == 0.0; })) << "the switch shows it";
    click(panel->generateButton());
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().status == AiStylistStatus::ready
                                       && panel->controller()->state().plans.size() == 3; }, 10000));
    const QString planId = panel->controller()->state().plans.first().id;
    ASSERT_TRUE(waitUntil([&] { return panel->previewButton(planId) != nullptr; }));
    for (const char *line : {"雨夜港口", "细雨、夜色和码头暖灯。", "预计风险 低", "晨雾花岸"})
        EXPECT_TRUE(textsOf(panel).contains(QString::fromUtf8(line))) << line;
    settle(400);
    shot(QStringLiteral("ai_stylist_plans.png"));

    // Edited after the plan request: the preview still asks with the request's prompt.
    prompt->insertPlainText(QStringLiteral("，再加灯塔"));
    click(panel->previewButton(planId));
    // The button is tested for null first, because it may not exist until a preview has been
    // answered, and it must be enabled before it is clicked.
    ASSERT_TRUE(waitUntil([&] { return panel->applyButton() != nullptr && panel->applyButton()->isEnabled(); }, 10000));
    // Takes the latest preview request from the log. The enabled apply button shows that one was
    // answered, so the list is not empty. Its prompt must lack the words added after the plans
    // were made.
    const json previewBody = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/ai-style/preview"))
                                 .back()["body"];
    EXPECT_EQ(previewBody["prompt"], "雨夜港口，保留手动家具");
    EXPECT_EQ(previewBody["options"]["allowLayoutAdjustments"], false);
    // Kept before applying, because the commit path and the lookup in the island's patch
    // controller both need it.
    const QString patchId = panel->controller()->state().preview->patch.id;
    EXPECT_TRUE(textsOf(panel).contains(QStringLiteral("预览：雨夜港口")));
    EXPECT_TRUE(textsOf(panel).contains(QStringLiteral("不会修改手动家具和皮肤 · 风险 low")));
    // The preview card stands below the plans: the HUD's body scrolls to it for the picture.
    for (QWidget *at = panel->applyButton(); at; at = at->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(at)) {
            // The walk up the parents ends at the innermost scroll area; the 40 keeps that many
            // pixels of vertical margin around the button. Without a scroll area the loop simply
            // runs out and nothing moves.
            scroll->ensureWidgetVisible(panel->applyButton(), 0, 40);
            break;
        }
    }
    settle(300);
    shot(QStringLiteral("ai_stylist_preview.png"));

    click(panel->applyButton());
    EXPECT_TRUE(waitUntil([&] {
        const auto bundle = scene->state().bundle;
        return bundle && bundle->scenery.weather == QStringLiteral("light_rain");
    }, 15000)) << "the island's scene follows the applied plan";
    const json commits = service().requests(QStringLiteral("POST"), QStringLiteral("/scene-patches/") + patchId + QStringLiteral("/commit"));
    // Asserts the size before the first entry is read, and shows that one click produced one
    // commit.
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_FALSE(commits[0]["headers"].value("idempotency-key", "").empty()) << "a scene write of the island's coordinator";
    // This controller belongs to the island, not to the stylist panel. Finding the patch committed
    // here shows that both features work on the same list of patches.
    auto patches = container->read(scenePatchesControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return patches->state().patch(patchId)
                                       && patches->state().patch(patchId)->normalizedStatus() == "COMMITTED"; }));
    EXPECT_FALSE(patches->state().actionFailure());
    EXPECT_TRUE(waitUntil([&] { return !panel->isApplying(); }));
    EXPECT_TRUE(panel->controller()->state().preview) << "the preview card stays after applying";
    settle(600);
    shot(QStringLiteral("ai_stylist_applied.png"));
}

// Walks the dialog through its whole cycle with two committed versions. The long-term count tracks
// the steps: 1 of 5 after the owner's own save, 2 after the request is approved, 1 again after a
// removal.
TEST_F(ScenePatchesAppTest, TheSavedVersionsDialogSavesDecidesRestoresAndRemoves)
{
    publishProjection(true);
    // The commits take the island from 7 to 8 and then to 9, so the builder's request and the
    // first restore both name scene version 9.
    const QString first = committedVersion(7, "first");
    const QString second = committedVersion(8, "second");
    // The builder asks to keep the second version.
    (void)ownerWrite(QStringLiteral("/islands/isl_tinglan_0001/scene-world/saved-version-requests"),
                     json{{"sceneVersionId", second.toStdString()}}, 9, "ask", kBuilderToken);
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    auto scene = container->read(islandSceneControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return scene->state().bundle && scene->state().bundle->island.sceneVersion == 9; }, 10000));

    // The owner keeps the first version, as the scene shell does after an applied candidate.
    const auto repository = container->read(islandSceneSavedVersionsRepositoryProvider.handle());
    ASSERT_TRUE(vantrel::test::awaitResult(keepAppliedSceneVersion(repository, true, true, kIsland, first)));

    ASSERT_TRUE(choose(page, "island-creation-versions"));
    auto *open = shown<QAbstractButton>(page, QStringLiteral("openSavedVersions"));
    ASSERT_NE(open, nullptr) << "the 场景版本 panel offers the island's saved versions";
    click(open);
    IslandSceneSavedVersionsDialog *dialog = nullptr;
    // The dialog is searched for under the window, not the page, and anew on each poll. Being
    // visible is not enough: its rows exist only once loading has finished.
    ASSERT_TRUE(waitUntil([&] {
        dialog = window->findChild<IslandSceneSavedVersionsDialog *>();
        return dialog && dialog->isVisible() && dialog->isLoaded();
    }, 10000));
    const auto dialogTexts = [&] { return textsOf(dialog); };
    const auto waitForTexts = [&](const QStringList &lines) {
        // All expected lines must be present in one snapshot of the dialog, so texts from before
        // and after a reload cannot add up to a match.
        return waitUntil([&] {
            const QStringList shownTexts = dialogTexts();
            return std::all_of(lines.begin(), lines.end(), [&](const QString &line) { return shownTexts.contains(line); });
        }, 10000);
    };
    // Only the first version counts as kept so far; the second appears as a waiting request,
    // labelled with the first eight characters of its id.
    ASSERT_TRUE(waitForTexts({QStringLiteral("1/5 个长期版本"), QStringLiteral("AI 岛屿版本"),
                              QStringLiteral("版本 ") + second.left(8), QStringLiteral("等待岛主处理")}))
        << dialogTexts().join('|').toStdString();
    EXPECT_TRUE(dialogTexts().contains(IslandSceneSavedVersionsDialog::dateLabel(QDateTime::currentDateTimeUtc())));
    settle(400);
    screenShot(QStringLiteral("scene_saved_versions_dialog.png"));

    // Deciding the request keeps the builder's version too.
    click(shown<QAbstractButton>(dialog, QStringLiteral("approveSaveRequest")));
    ASSERT_TRUE(waitForTexts({QStringLiteral("2/5 个长期版本"), QStringLiteral("已批准")})) << dialogTexts().join('|').toStdString();
    // The button is expected to be gone, so this lookup runs its full time. The short limit of 500
    // ms keeps that from costing the usual ten seconds.
    EXPECT_EQ(shown<QAbstractButton>(dialog, QStringLiteral("approveSaveRequest"), 500), nullptr);

    // A restore: pressed twice, sent once, and the scene converges to the next version.
    const QString restorePrefix = QStringLiteral("/islands/isl_tinglan_0001/scene-world/saved-versions/");
    const auto restores = [&] {
        std::size_t count = 0;
        for (const json &entry : service().requests()) {
            const std::string path = entry.value("path", "");
            // Adds 0 or 1 for each logged request. A path counts if it begins with the
            // saved-versions prefix and ends in "/restore", which is 8 characters long; the size
            // test keeps the subtraction from wrapping around.
            count += entry.value("method", "") == "POST" && path.rfind(restorePrefix.toStdString(), 0) == 0
                     && path.size() > 8 && path.compare(path.size() - 8, 8, "/restore") == 0;
        }
        return count;
    };
    QAbstractButton *restore = shown<QAbstractButton>(dialog, QStringLiteral("restoreSavedVersion"));
    ASSERT_NE(restore, nullptr);
    click(restore);
    click(restore);
    // The dialog must be idle and the scene moved from 9 to 10. The service's answer alone does
    // not finish a restore; the scene has to arrive too.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy() && scene->state().bundle->island.sceneVersion == 10; }, 10000));
    EXPECT_EQ(restores(), 1u);
    json restoreRequest;
    for (const json &entry : service().requests()) {
        if (entry.value("method", "") == "POST" && entry.value("path", "").find("/restore") != std::string::npos)
            restoreRequest = entry;
    }
    // The body names the scene version from before the restore, 9, and not the 10 that it
    // produces.
    EXPECT_EQ(restoreRequest["body"], json({{"expectedPlanRevision", 12}, {"expectedSceneVersion", 9}}));
    EXPECT_FALSE(restoreRequest["headers"].value("idempotency-key", "").empty());
    // No message has been shown so far, so the bar awaited further down can only belong to the
    // restore that fails.
    EXPECT_EQ(dialog->window()->findChild<QLabel *>(QStringLiteral("vantrelMessageBar")), nullptr);

    // A restore the service answers without the scene ever reaching the next version fails the
    // converge check.
    ASSERT_TRUE(waitUntil([&] { return shown<QAbstractButton>(dialog, QStringLiteral("restoreSavedVersion"), 200) != nullptr; }));
    QWidget *row = shown(dialog, QStringLiteral("savedVersionRow"));
    ASSERT_NE(row, nullptr);
    vantrel::test::ScriptedAnswer stuck;
    stuck.method = QStringLiteral("POST");
    stuck.path = restorePrefix + row->property("savedVersionId").toString() + QStringLiteral("/restore");
    stuck.body = json::parse(R"({"data":{},"meta":{"sceneVersion":10,"idempotentReplay":false}})");
    // The scripted reply reports success, but the service publishes nothing for it: the scene
    // stays at 10 and version 11 never comes.
    service().script(stuck);
    // Pressed in the same row whose id went into the scripted path. The button of another row
    // would post to a different path and miss the script.
    click(row->findChild<QAbstractButton *>(QStringLiteral("restoreSavedVersion")));
    EXPECT_TRUE(waitUntil([&] {
        auto *bar = dialog->window()->findChild<QLabel *>(QStringLiteral("vantrelMessageBar"));
        return bar && bar->isVisible() && bar->text() == QStringLiteral("操作未完成，场景保持不变。");
    }, 10000)) << "a restore that does not converge is not a success";
    EXPECT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    settle(200);
    screenShot(QStringLiteral("scene_saved_versions_not_converged.png"));

    // Removing one leaves the other.
    click(shown<QAbstractButton>(dialog, QStringLiteral("removeSavedVersion")));
    EXPECT_TRUE(waitForTexts({QStringLiteral("1/5 个长期版本")})) << dialogTexts().join('|').toStdString();
    // Asks the repository as well, so the removal is proven for the stored list and not only for
    // the dialog's count.
    EXPECT_EQ(vantrel::test::awaitResult(repository->savedVersions(kIsland)).size(), 1);
    click(shown<QAbstractButton>(dialog, QStringLiteral("savedVersionsClose")));
    // Closing must remove the dialog from the window's children, not merely hide it.
    EXPECT_TRUE(waitUntil([&] { return window->findChild<IslandSceneSavedVersionsDialog *>() == nullptr; }));
    publishProjection(false);
}

} // namespace
