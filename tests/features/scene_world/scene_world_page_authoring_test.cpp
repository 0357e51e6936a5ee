// Authoring on the shipped page in the real web engine (Qt WebEngine under a private Xvfb display):
// an exact preview's answer is where the page draws its ghost (screens/preview_*.png), and the page
// session's publication, edit commands and projection switches against the page itself.

#include "scene_world_test_bundle.h"
#include "support/scene_world_page_host.h"

#include "base/async/qt_scheduler.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/presentation/scene_world_surface.h"
#include "features/island_scene/scene_world/web/qt_scene_world_web_host.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

namespace {

// One test drives the page directly with commands and judges it by screenshots; the fixture's
// tests go through a surface and its session and judge receipts and session state. Both start from
// the same sample island and name the version they act on with a fence taken from an identity,
// which goes stale once a newer version is published. In the screenshot test, a settled picture
// without a ghost is the baseline for all later comparisons, so it has to be taken before the
// first preview.
constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// Throws when the file cannot be opened, because the fatal gtest assertions work only in functions
// that return void. The view handed to the parser points into the local array, which has to stay
// alive until parsing is done.
Json sampleIsland()
{
    QDir root(locateSceneWorldAssetRoot());
    root.cdUp();
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/sample_island.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing sample island fixture");
    }
    const QByteArray text = file.readAll();
    return parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

// The fields are filled by position, so their order here must follow the struct. An identity
// without an actor gives an empty actor id. The result is a snapshot: after a publication, a new
// fence has to be made from the session's new identity.
SceneWorldEditExportFence fenceOf(const SceneWorldHostIdentity &identity)
{
    return SceneWorldEditExportFence{identity.islandId,    identity.actorId.value_or(QString()), identity.sceneVersion,
                                     identity.planRevision, identity.contentHash, identity.surfaceContentHash,
                                     identity.ownerRevision, identity.surfaceGeneration};
}

// The pixels that differ between two shots, and their bounding box.
struct Difference {
    int count = 0;
    QRect box;
};

// Compares the area both images share, from the top left corner; anything beyond the smaller one
// is not counted, and an image without pixels gives a count of 0.
Difference differenceOf(const QImage &a, const QImage &b)
{
    Difference d;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // The differences of the three channels are added and must pass 30, so slight shading
            // noise is ignored. From (100, 100, 100) to (110, 110, 110) the sum is exactly 30 and
            // does not count; one step more in any channel does.
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 30) {
                ++d.count;
                // Uniting with the initial null rectangle gives the pixel itself, so the first
                // differing pixel starts the box and needs no special case.
                d.box = d.box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return d;
}

TEST(SceneWorldPreviewGhost, TheAnswerOfAPreviewIsWhereThePageDrawsItsGhost)
{
    SceneWorldTestBundle bundle;
    const SceneWorldNativeAssets assets = loadSceneWorldAssets(bundle.source());
    SceneWorldPageHost host(assets, kWidth, kHeight);
    ASSERT_TRUE(host.open(QStringLiteral("birth-ghost"))) << host.console().join(u'\n').toStdString();
    const Json island = sampleIsland();
    const SceneWorldHostIdentity identity{QStringLiteral("user-demo"), QStringLiteral("island-sample"), 4,
                                          island["planRevision"].get<std::int64_t>(),
                                          QString::fromStdString(island["contentHash"].get<std::string>()), std::nullopt, 1, 1};
    const Json identityJson = nativeSceneIdentity(identity);
    // Sends a command and gives its value, or a null Json when no reply came or the page did not
    // answer ok. Callers notice a failure by the shape of the value, as the load below does with
    // is_object.
    const auto value = [&](const char *operation, const Json &payload) {
        const auto reply = host.command(QString::fromLatin1(operation), identityJson, payload);
        return reply && reply->message["ok"] == true ? reply->message["value"] : Json();
    };
    ASSERT_TRUE(value("load", Json{{"projection", island}, {"catalog", assets.catalog()}, {"screeningRoomIds", Json::array()},
                                   {"assetUrls", assets.assetUrlsJson()}, {"ambient", false}})
                    .is_object());
    const Json pageViewport{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}};
    // Width, height and pixel ratio must agree with pageViewport above and with the host's size.
    // The projected points are compared with pixels of the screenshots, which works because a
    // ratio of 1 makes page coordinates and image pixels the same.
    value("viewport", Json{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}, {"azimuth", 45}, {"zoom", 1.6},
                           {"panX", 0.0}, {"panY", 0.0}, {"reducedMotion", true}, {"active", true}, {"ambient", false},
                           {"immediate", true}});
    const QString screens = vantrel::test::outputDir(QStringLiteral("screens"));
    // Lets the page run for a while, then saves the view and reads it back from the file. Repeated
    // calls with one name overwrite the picture, so the file left in the output folder shows the
    // last attempt.
    const auto shoot = [&](const char *name) {
        host.pump(400);
        const QString path = screens + u'/' + QString::fromLatin1(name);
        EXPECT_TRUE(host.screenshot(path));
        return QImage(path);
    };
    // The page draws on frames of its own: shoots again until the view shows what `ready` asks
    // (or 20 shots went by, for the assertions to report).
    const auto shootUntil = [&](const char *name, const std::function<bool(const QImage &)> &ready) {
        QImage shot = shoot(name);
        for (int tries = 0; tries < 20 && !ready(shot); ++tries) {
            shot = shoot(name);
        }
        return shot;
    };
    // The view settles on the viewport first.
    QImage plain = shoot("preview_none.png");
    for (int tries = 0; tries < 20; ++tries) {
        const QImage next = shoot("preview_none.png");
        // Two shots in a row with fewer than 50 differing pixels count as settled. The newer one
        // becomes the baseline in any case, even when the tries run out.
        const bool settled = differenceOf(plain, next).count < 50;
        plain = next;
        if (settled) {
            break;
        }
    }

    const SceneWorldEditExportFence fence = fenceOf(identity);
    SceneWorldObjectTransform transform;
    transform.centerX = 48;
    transform.centerZ = 20;
    transform.rotationDegrees = 180;
    transform.skinKey = QStringLiteral("building/HOUSE");
    // The number after the fence is the input sequence. It rises through the test, with 1 for this
    // preview, 2 for the cancel and 3 for the preview at sea, and each receipt is parsed with the
    // fence and number of its own request.
    const SceneWorldBusinessPreviewRequest request{fence, 1, QStringLiteral("HOUSE"), std::nullopt, transform};
    const Json reply = value("preview", request.toJson());
    const SceneWorldBusinessPreviewReceipt receipt = SceneWorldBusinessPreviewReceipt::parse(reply, fence, 1);
    ASSERT_EQ(receipt.state, SceneWorldBusinessPreviewState::ready) << dumpJson(reply);
    const Json &g = reply["geometry"];
    const double x = g["x"].get<double>();
    const double z = g["z"].get<double>();
    const double w = g["width"].get<double>();
    const double d = g["depth"].get<double>();
    // More than 200 changed pixels count as a ghost and fewer than 50 as none. A picture between
    // the two satisfies neither, so a half-drawn frame leads to another shot.
    const QImage ghost = shootUntil("preview_ready.png", [&](const QImage &shot) { return differenceOf(plain, shot).count > 200; });

    // The footprint the page answered, projected onto the view.
    Json corners = Json::array();
    // The four corners follow from one corner and the size: x 46, z 18, width 4 and depth 4 would
    // give (46, 18), (50, 18), (46, 22) and (50, 22). A height offset of 0 leaves them unraised,
    // since it is the footprint that is wanted and not the top of the building.
    for (const auto &[cx, cz] : {std::pair{x, z}, {x + w, z}, {x, z + d}, {x + w, z + d}}) {
        corners.push_back(Json{{"id", "corner"}, {"x", cx}, {"z", cz}, {"heightOffset", 0.0}});
    }
    const Json projected = value("projectPoints", Json{{"viewport", pageViewport}, {"points", corners}});
    QRect footprint;
    for (const Json &point : projected["value"]) {
        // The box is built from screen positions, so a corner out of view would spoil it; the test
        // stops there.
        ASSERT_TRUE(point["visible"] == true) << dumpJson(point);
        footprint = footprint.united(QRect(static_cast<int>(point["screen"]["x"].get<double>()),
                                           static_cast<int>(point["screen"]["y"].get<double>()), 1, 1));
    }
    const Difference drawn = differenceOf(plain, ghost);
    EXPECT_GT(drawn.count, 200) << "a ghost is drawn";
    // The ghost stands on its footprint: what changed is the footprint and the ghost rising above it.
    const QRect around = footprint.adjusted(-footprint.width() / 2 - 8, -footprint.height() * 3 - 8,
                                            footprint.width() / 2 + 8, footprint.height() / 2 + 8);
    EXPECT_TRUE(around.contains(drawn.box)) << "changed " << drawn.box.x() << "," << drawn.box.y() << " "
                                            << drawn.box.width() << "x" << drawn.box.height() << "; footprint "
                                            << footprint.x() << "," << footprint.y() << " " << footprint.width() << "x"
                                            << footprint.height();
    // The box above reaches far over the footprint, so something floating in that space would pass
    // the first check. Touching the footprint is therefore asked for separately.
    EXPECT_TRUE(drawn.box.intersects(footprint));

    // A cancel takes the ghost away; a rejected preview (out at sea) draws none.
    const Json cancelled = value("cancelPreview", Json{{"scope", sceneWorldBusinessPreviewScopeJson(fence)}, {"inputSequence", 2}});
    EXPECT_EQ(SceneWorldBusinessPreviewReceipt::parse(cancelled, fence, 2).state, SceneWorldBusinessPreviewState::cancelled);
    const auto nothingDrawn = [&](const QImage &shot) { return differenceOf(plain, shot).count < 50; };
    EXPECT_LT(differenceOf(plain, shootUntil("preview_cancelled.png", nothingDrawn)).count, 50);
    // The same transform is used again with its centre moved, so the place is the one thing that
    // differs from the preview that was accepted.
    transform.centerX = 3;
    transform.centerZ = 3;
    const Json atSea = value("preview", SceneWorldBusinessPreviewRequest{fence, 3, QStringLiteral("HOUSE"), std::nullopt, transform}.toJson());
    EXPECT_EQ(SceneWorldBusinessPreviewReceipt::parse(atSea, fence, 3).state, SceneWorldBusinessPreviewState::rejected);
    EXPECT_LT(differenceOf(plain, shootUntil("preview_rejected.png", nothingDrawn)).count, 50);
}

// The page session on the real page: publication, edits and projection switches.
class SceneWorldSessionOnThePage : public ::testing::Test {
protected:
    // Builds the surface and waits until a test can use the session. When an assertion fails here,
    // gtest skips the test body but still runs TearDown.
    void SetUp() override
    {
        island = std::make_shared<const Json>(sampleIsland());
        host = std::make_shared<QtSceneWorldWebHost>();
        auto webHost = host;
        SceneWorldSurfaceConfig config;
        config.islandId = QStringLiteral("island-sample");
        config.actorId = QStringLiteral("user-demo");
        config.sceneVersion = 4;
        config.ownerRevision = 1;
        config.surfaceGeneration = 7;
        config.projection = island;
        config.planRevision = (*island)["planRevision"].get<std::int64_t>();
        config.contentHash = QString::fromStdString((*island)["contentHash"].get<std::string>());
        config.onReady = [this](const SceneWorldDiagnostics &) { ready = true; };
        config.onFailure = [this](const QString &code) { failures.push_back(code); };
        config.onController = [this](const std::shared_ptr<SceneWorldNativeSession> &s) { session = s; };
        // The resource policy is handed to the host before the assets are returned, so the host
        // already has it when the surface goes on with them. The capture lives in the lambda
        // object and not in the coroutine's frame, so that object must stay alive until the load
        // has finished. Capturing the host's shared pointer also keeps the host alive meanwhile.
        auto loadAssets = [webHost]() -> QCoro::Task<SceneWorldNativeAssets> {
            auto source = std::make_shared<DirectorySceneWorldAssetSource>(locateSceneWorldAssetRoot());
            SceneWorldNativeAssets assets = co_await SceneWorldNativeAssets::load(source);
            webHost->setResourcePolicy(assets.policy());
            co_return assets;
        };
        surface = std::make_unique<SceneWorldSurface>(std::move(config), SceneWorldSurface::Dependencies{&scheduler, host, loadAssets});
        surface->resize(900, 600);
        surface->show();
        // The wait also ends on the first failure, so a broken page reports its code at once and
        // does not use up the whole time limit.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return ready || !failures.empty(); }, 60000));
        ASSERT_TRUE(failures.empty()) << failures.front().toStdString();
        // Being ready is not enough for the edit tests: the authoring capability is waited for
        // separately. The session pointer has to be set by onController before this line.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return session->authoringCapability().has_value(); }, 10000));
    }
    void TearDown() override
    {
        // The session is empty when SetUp failed before a controller arrived. Its disposal is
        // awaited while the surface still exists; the surface is destroyed after that.
        if (session) {
            vantrel::test::awaitResult(session->disposeSurface(), 20000);
        }
        surface.reset();
    }

    // The island as a newer version: another plan revision and content hash (and `broken`, a
    // projection the page cannot draw).
    std::shared_ptr<const Json> version(std::int64_t planRevision, const char *hash, bool broken = false) const
    {
        Json next = *island;
        next["planRevision"] = planRevision;
        next["contentHash"] = std::string(64, hash[0]);
        if (broken) {
            next["chunks"] = "none";
        }
        return std::make_shared<const Json>(std::move(next));
    }
    // Starts from the session's identity at the time of the call, so the actor, the owner revision
    // and the surface generation carry over. Just the three fields that describe the version are
    // replaced.
    SceneWorldHostIdentity targetOf(std::int64_t sceneVersion, const Json &projection) const
    {
        SceneWorldHostIdentity target = session->identity();
        target.sceneVersion = sceneVersion;
        target.planRevision = projection["planRevision"].get<std::int64_t>();
        target.contentHash = QString::fromStdString(projection["contentHash"].get<std::string>());
        return target;
    }

    // The surface is given the address of this scheduler. Members are destroyed in reverse order,
    // so the scheduler has to stay declared before the surface to outlive it.
    async::QtScheduler scheduler;
    std::shared_ptr<const Json> island;
    std::shared_ptr<QtSceneWorldWebHost> host;
    std::unique_ptr<SceneWorldSurface> surface;
    std::shared_ptr<SceneWorldNativeSession> session;
    // Codes collected over the whole test and not just during the start; the tests check at their
    // end that none came in.
    std::vector<QString> failures;
    bool ready = false;
};

TEST_F(SceneWorldSessionOnThePage, NewerVersionsArePublishedInPlaceOrCanceledByThePage)
{
    // A copy taken before the publication. It supplies the plan revisions for the new versions
    // and, further down, a fence that has gone stale.
    const SceneWorldHostIdentity mounted = session->identity();
    const auto five = version(mounted.planRevision + 1, "e");
    // The request ties the target to this one publication. The same object goes to publish and
    // later to cancelPublication, which is how the second call asks about the first.
    const auto request = session->preparePublication(targetOf(5, *five));
    std::vector<SceneWorldPublicationReceipt> heard;
    const SceneWorldPublicationReceipt committed = vantrel::test::awaitResult(
        session->publish([&](const SceneWorldPublicationReceipt &r) { heard.push_back(r); }, five, request,
                         {QStringLiteral("screening-room-1")}),
        20000);
    EXPECT_EQ(committed.disposition, SceneWorldPublicationDisposition::committed);
    EXPECT_EQ(committed.cleanup, SceneWorldPublicationCleanup::released);
    // The listener hears the outcome once, besides the receipt that the awaited call gives back.
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_TRUE(session->identity().matches(request->target));
    EXPECT_FALSE(session->inputBlocked());
    EXPECT_EQ(session->screeningRoomIds(), QStringList{QStringLiteral("screening-room-1")});
    // Asking again answers the same final outcome; backing out of a committed one changes nothing.
    const auto again = vantrel::test::awaitResult(session->cancelPublication(request), 10000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->disposition, SceneWorldPublicationDisposition::committed);

    // A version the page cannot draw is canceled by the page; the session keeps version 5.
    const auto broken = version(mounted.planRevision + 2, "f", true);
    const auto refused = vantrel::test::awaitResult(
        session->publish({}, broken, session->preparePublication(targetOf(6, *broken)), {}), 20000);
    EXPECT_EQ(refused.disposition, SceneWorldPublicationDisposition::canceled);
    EXPECT_EQ(refused.cleanup, SceneWorldPublicationCleanup::released);
    EXPECT_EQ(session->identity().sceneVersion, 5);
    // Input must be free again after a refused version too, or the edit commands below would have
    // nothing to work with.
    EXPECT_FALSE(session->inputBlocked());

    // The page still answers under version 5: an edit round trip on its fence.
    const SceneWorldEditExportFence fence = fenceOf(session->identity());
    EXPECT_TRUE(vantrel::test::awaitResult(session->setEditingActive(true, fence)).accepted());
    // The steps depend on their order: editing is switched on, then the stroke is begun, moved and
    // ended before the export reads it. All of them carry the fence of version 5. One finished
    // stroke comes out as one operation.
    EXPECT_TRUE(vantrel::test::awaitResult(session->beginTerrainStroke(*sceneWorldTerrainStrokeForTool(QStringLiteral("raise"), 0), fence)).accepted());
    EXPECT_TRUE(vantrel::test::awaitResult(session->updateTerrainStroke(fence, 40, 33)).accepted());
    EXPECT_TRUE(vantrel::test::awaitResult(session->endTerrainStroke(fence)).accepted());
    const SceneWorldEditExport exported = vantrel::test::awaitResult(session->exportEditPreview(fence));
    EXPECT_TRUE(exported.canCommit());
    EXPECT_EQ(exported.operations().size(), 1);
    EXPECT_EQ(vantrel::test::awaitResult(session->undoEdit(fenceOf(mounted))).status, SceneWorldCommandStatus::stale)
        << "the fence of the version before is no longer the session's";
    EXPECT_TRUE(vantrel::test::awaitResult(session->discardEdit(fence)).accepted());
    // The export is repeated to show that discarding emptied the edit: there is nothing left to
    // commit.
    EXPECT_FALSE(vantrel::test::awaitResult(session->exportEditPreview(fence)).canCommit());
    EXPECT_TRUE(vantrel::test::awaitResult(session->setEditingActive(false, fence)).accepted());
    EXPECT_TRUE(failures.empty());
}

TEST_F(SceneWorldSessionOnThePage, ACandidateIsShownInPlaceAndCanceledBack)
{
    ASSERT_TRUE(session->authoringCapability()->projectionTransitions) << "the page is the renderer the client expects";
    const SceneWorldHostIdentity id = session->identity();
    // Everything but the generation comes from the identity taken at the start. The switch uses
    // generation 1 and the cancel uses 2, so the cancel is a later transition of its own and does
    // not reuse the fence of the switch.
    const auto transition = [&](std::int64_t generation) {
        return SceneWorldProjectionTransitionFence{id.islandId, id.contentHash, id.surfaceContentHash, id.actorId,
                                                   id.sceneVersion, id.ownerRevision, id.surfaceGeneration, generation};
    };
    const auto candidate = version(99, "c");
    const SceneWorldProjectionSwapReceipt swap = vantrel::test::awaitResult(
        session->switchProjection(transition(1), SceneWorldProjectionMode::candidate, candidate), 20000);
    EXPECT_TRUE(swap.converged());
    EXPECT_FALSE(session->inputBlocked());
    // Compares pointers and not contents: the session must hand back the very object it was given.
    // After the cancel, the same comparison is made with its current projection.
    EXPECT_EQ(session->displayedProjection(), candidate);
    EXPECT_FALSE(session->showingCurrentProjection());
    const SceneWorldCommandReceipt cancel = vantrel::test::awaitResult(session->cancelProjectionTransition(transition(2)), 20000);
    EXPECT_TRUE(cancel.accepted());
    EXPECT_FALSE(session->inputBlocked());
    EXPECT_TRUE(session->showingCurrentProjection()) << "the page went back to the current projection";
    EXPECT_EQ(session->displayedProjection(), session->projection());
    // Getting the old picture back is not the end of the cancel: what was held for the transition
    // must be released as well.
    EXPECT_FALSE(session->transitionResourcesRetained());
    EXPECT_TRUE(failures.empty());
}

} // namespace
