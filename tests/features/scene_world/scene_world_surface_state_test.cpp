// Every way the native side of a scene-world surface can go wrong ends in exactly one failure code
// of its session, and starts a release; a release the native host does not confirm keeps the
// retirement queue blocked until a reconcile confirms it. The web engine is a stand-in here, so
// that the times are exact (virtual time); the real engine's side is scene_world_surface_test.

#include "scene_world_test_bundle.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_retirement_queue.h"
#include "features/island_scene/scene_world/host/scene_world_surface_state.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Answers the calls of the native side at once and records the main steps in order, while the
// public flags choose the step that goes wrong. It never removes the profile folder, so when a
// test finds the root empty after one was made, the code under test removed it.
class StandInWebHost final : public SceneWorldWebHost {
public:
    QString runtime = QStringLiteral("6.4.2");
    bool profileFails = false;
    bool environmentFails = false;
    NativeSceneCreationStatus creation = NativeSceneCreationStatus::initialized;
    bool loadsDocument = true;
    bool textureReleased = true;
    QTemporaryDir root;
    std::vector<QString> calls;
    SceneWorldWebViewEvents events;
    QString owner;

    QString runtimeVersion() override { return runtime; }
    QString temporaryRoot() override { return root.path(); }
    QString createProfileDirectory() override
    {
        // Recorded before the failure, so `profile` in the calls means the folder was asked for,
        // not that it was made.
        calls.push_back(QStringLiteral("profile"));
        if (profileFails) {
            throw StateError("disk full");
        }
        const QString path = root.path() + QStringLiteral("/vantrel-scene-abc");
        QDir().mkpath(path);
        return path;
    }
    QCoro::Task<void> createEnvironment(QString, QString) override
    {
        calls.push_back(QStringLiteral("environment"));
        if (environmentFails) {
            // Thrown inside a coroutine: the error reaches whoever awaits the task, not the caller
            // at the call itself, unlike the one from createProfileDirectory().
            throw StateError("no environment");
        }
        co_return;
    }
    QString reserveNativeSceneOwner(const QString &) override
    {
        owner = QStringLiteral("4242");
        return owner;
    }
    // The outcome goes out twice, through the event and as the result, with the owner token that
    // reserveNativeSceneOwner() made; without that call first, the token is empty.
    QCoro::Task<NativeSceneCreationOutcome> createView(QString, SceneWorldWebViewEvents e) override
    {
        calls.push_back(QStringLiteral("view"));
        events = std::move(e);
        NativeSceneCreationOutcome outcome{owner, creation};
        events.onCreationOutcome(outcome);
        co_return outcome;
    }
    QString viewOwnerToken(const QString &) const override { return owner; }
    void retainSceneRepliesUntilRelease(const QString &, const QString &) override {}
    void finalizeSceneReplies(const QString &) override { calls.push_back(QStringLiteral("finalize")); }
    QCoro::Task<std::optional<NativeSceneProcessFailure>> processFailureSnapshot(QString, QString) override
    {
        co_return std::nullopt;
    }
    void load(const QString &, const QString &url) override
    {
        calls.push_back(QStringLiteral("load"));
        // Start and finish are reported within the call itself. With `loadsDocument` false the
        // call is only recorded, and the surface is left waiting for the document.
        if (loadsDocument) {
            events.onLoadStarted(url);
            events.onLoadFinished(url, true);
        }
    }
    // Scripts go nowhere, so the page never answers, and a test gets past an attach or a release
    // only by advancing the time.
    QCoro::Task<void> evaluate(QString, QString) override { co_return; }
    QCoro::Task<Json> releaseSceneHost(Json request) override
    {
        calls.push_back(QStringLiteral("releaseSceneHost"));
        // The request comes back with the two results added, so its own fields still match.
        // `textureReleased` is read at each call, which lets a test refuse one release and confirm
        // the next.
        request["controllerClosed"] = true;
        request["textureReleased"] = textureReleased;
        co_return request;
    }
    QCoro::Task<void> disposeKeepAlive(QString, std::optional<QString>) override
    {
        calls.push_back(QStringLiteral("disposeKeepAlive"));
        co_return;
    }
    QCoro::Task<void> disposeEnvironment(QString) override
    {
        calls.push_back(QStringLiteral("disposeEnvironment"));
        co_return;
    }
};

class StandInView final : public SceneWorldSurfaceView {
public:
    int rebuilds = 0;
    void rebuild() override { ++rebuilds; }
    void afterNextFrame(std::function<void()> callback) override { callback(); }
    void nativeViewCreated(const QString &) override {}
    [[nodiscard]] bool isViewMounted() const override { return true; }
    [[nodiscard]] double devicePixelRatio() const override { return 1; }
};

struct Case {
    const char *name;
    std::function<void(StandInWebHost &, SceneWorldSurfaceConfig &)> arrange;
    const char *code;
    bool profileMade;
};

class SceneWorldSurfaceStateTest : public ::testing::Test {
protected:
    // Starts a surface on the fixture's host, view and scheduler. The failure and controller
    // callbacks set here replace those in `config`, and `session` then points to the session last
    // handed over, so a second mount overwrites it.
    std::shared_ptr<SceneWorldSurfaceState> mount(SceneWorldSurfaceConfig config)
    {
        config.onFailure = [this](const QString &code) { failures.push_back(code); };
        config.onController = [this](const std::shared_ptr<SceneWorldNativeSession> &s) { session = s; };
        SceneWorldSurfaceState::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.host = host;
        auto source = bundle.source();
        deps.loadAssets = [source]() { return SceneWorldNativeAssets::load(source); };
        deps.view = &view;
        deps.originRoot = QStringLiteral("vantrel-scene://scene.vantrel.invalid/");
        auto state = SceneWorldSurfaceState::create(std::move(config), std::move(deps));
        state->start();
        state->setLayoutSize(QSizeF(800, 600));
        return state;
    }

    // Valid as it stands, so a case that spoils one field fails for that field alone.
    static SceneWorldSurfaceConfig config()
    {
        SceneWorldSurfaceConfig c;
        c.islandId = QStringLiteral("island-sample");
        c.actorId = QStringLiteral("user-demo");
        c.sceneVersion = 4;
        c.ownerRevision = 1;
        c.surfaceGeneration = 1;
        c.projection = std::make_shared<const Json>(Json::object());
        c.planRevision = 3;
        c.contentHash = QStringLiteral("a1b2");
        return c;
    }

    // Runs until the preparation, the view and the document are done (the load's own waits are
    // the page's, which never answers here).
    void settle(std::chrono::milliseconds ms = 0ms)
    {
        // Work passes between Qt's event loop and the scheduler's microtasks, and each can queue
        // more for the other, so they are run in turn. The number of rounds is a bound, not a
        // count of known steps: a longer chain would need more.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            scheduler.runMicrotasks();
        }
        // Virtual time moves only here; the rounds after it carry out what the due timers set off.
        // With the default of 0 ms no time passes.
        scheduler.advance(ms);
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            scheduler.runMicrotasks();
        }
    }

    async::VirtualScheduler scheduler;
    SceneWorldTestBundle bundle;
    std::shared_ptr<StandInWebHost> host = std::make_shared<StandInWebHost>();
    StandInView view;
    std::vector<QString> failures;
    std::shared_ptr<SceneWorldNativeSession> session;
};

TEST_F(SceneWorldSurfaceStateTest, EachFailureEndsInOneCode)
{
    // In the order of the start-up: the first four cases stop before a profile folder is asked
    // for, the other five after it, even where making the folder is what fails.
    const std::vector<Case> cases{
        {"empty actor", [](StandInWebHost &, SceneWorldSurfaceConfig &c) { c.actorId = QString(); },
         "SCENE_NATIVE_PLATFORM_UNAVAILABLE", false},
        {"scene version 0", [](StandInWebHost &, SceneWorldSurfaceConfig &c) { c.sceneVersion = 0; },
         "SCENE_NATIVE_PLATFORM_UNAVAILABLE", false},
        {"assets refused", [this](StandInWebHost &, SceneWorldSurfaceConfig &) {
             // Changes a bundled file, which the asset loading must refuse; the end of the loop
             // puts it back.
             bundle.write(QString::fromLatin1(SceneWorldTestBundle::kRenderer), "tampered");
         }, "SCENE_NATIVE_PLATFORM_UNAVAILABLE", false},
        {"engine unavailable", [](StandInWebHost &h, SceneWorldSurfaceConfig &) { h.runtime.clear(); },
         "SCENE_NATIVE_RUNTIME_MISSING", false},
        {"no profile folder", [](StandInWebHost &h, SceneWorldSurfaceConfig &) { h.profileFails = true; },
         "SCENE_NATIVE_STORAGE_UNAVAILABLE", true},
        {"no environment", [](StandInWebHost &h, SceneWorldSurfaceConfig &) { h.environmentFails = true; },
         "SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED", true},
        {"creation canceled", [](StandInWebHost &h, SceneWorldSurfaceConfig &) { h.creation = NativeSceneCreationStatus::canceled; },
         "SCENE_NATIVE_CREATION_UNAVAILABLE", true},
        {"document never loads", [](StandInWebHost &h, SceneWorldSurfaceConfig &) { h.loadsDocument = false; },
         "SCENE_NATIVE_ATTACH_TIMEOUT", true},
        {"page never ready", [](StandInWebHost &, SceneWorldSurfaceConfig &) {}, "SCENE_NATIVE_ATTACH_UNAVAILABLE", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new host gives each case an empty call record and its own temporary folder; the flags
        // of the last case go with the old one.
        host = std::make_shared<StandInWebHost>();
        failures.clear();
        SceneWorldSurfaceConfig cfg = config();
        c.arrange(*host, cfg);
        auto state = mount(std::move(cfg));
        settle();
        if (state->showsWebView()) {
            state->webViewShown();
        }
        // Long enough for the attach to run out of time, at no real cost since the time is
        // virtual.
        settle(25s);
        // Compares the whole list, so a second report of the same failure would fail the test too.
        EXPECT_EQ(failures, std::vector<QString>{QString::fromLatin1(c.code)});
        const bool profile = std::find(host->calls.begin(), host->calls.end(), QStringLiteral("profile")) != host->calls.end();
        EXPECT_EQ(profile, c.profileMade);
        EXPECT_TRUE(session->isFailed());
        // The failure started the release; nothing of the private folder is left.
        EXPECT_TRUE(QDir(host->root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        // The bundle is shared by all cases, so the renderer gets its first content back from a
        // fresh bundle; otherwise the cases after "assets refused" would start from the changed
        // file.
        bundle.write(QString::fromLatin1(SceneWorldTestBundle::kRenderer),
                     SceneWorldTestBundle().read(QString::fromLatin1(SceneWorldTestBundle::kRenderer)));
    }
}

TEST_F(SceneWorldSurfaceStateTest, AnUnconfirmedNativeReleaseKeepsTheQueueBlockedUntilAReconcileConfirms)
{
    host->textureReleased = false;
    auto state = mount(config());
    settle();
    state->webViewShown();
    settle();
    auto queue = SceneWorldRetirementQueue::create();
    auto first = async::SharedFuture<bool>::fromTask(queue->retire(session, session->identity()));
    // Past the 5 s the silent page is given, so the attempt gets as far as the native host.
    settle(6s);
    ASSERT_TRUE(first.isReady());
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(queue->blocked());
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), QStringLiteral("disposeKeepAlive")), 0)
        << "nothing else is released in an unconfirmed attempt";
    host->textureReleased = true;
    auto reconciled = async::SharedFuture<bool>::fromTask(queue->reconcile());
    settle(6s); // the page, which never answers here, is asked again: its 5 s pass first
    ASSERT_TRUE(reconciled.isReady());
    EXPECT_TRUE(reconciled.result());
    EXPECT_FALSE(queue->blocked());
    // The last four calls belong to the reconcile; the refused attempt's own releaseSceneHost lies
    // before them. The environment goes last, after the kept view.
    const std::vector<QString> tail(host->calls.end() - 4, host->calls.end());
    EXPECT_EQ(tail, (std::vector<QString>{QStringLiteral("releaseSceneHost"), QStringLiteral("finalize"),
                                          QStringLiteral("disposeKeepAlive"), QStringLiteral("disposeEnvironment")}));
    EXPECT_TRUE(QDir(host->root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(failures.empty()) << "a release is no failure";
}

TEST_F(SceneWorldSurfaceStateTest, ANewGenerationInTheConfigurationReplacesTheOwner)
{
    auto state = mount(config());
    settle();
    SceneWorldSurfaceConfig next = config();
    next.surfaceGeneration = 2;
    // mount() set its callbacks on its own copy, so this new configuration needs one of its own
    // for the failure to be heard.
    next.onFailure = [this](const QString &code) { failures.push_back(code); };
    state->updateConfig(next);
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("OWNER_GENERATION_REPLACED")});
}

// The surface claims the building visuals of its page, gives them up for another page's, and
// releases them when it fails and when it goes; the release of a claim that was overtaken changes
// nothing.
TEST_F(SceneWorldSurfaceStateTest, TheSurfaceClaimsThePagesBuildingVisualsAndReleasesThem)
{
    auto state = mount(config());
    auto first = std::make_shared<SceneBuildingVisualState>(scheduler);
    auto second = std::make_shared<SceneBuildingVisualState>(scheduler);
    state->setVisualState(first);
    ASSERT_TRUE(first->hasOwner());
    state->setVisualState(second);
    EXPECT_FALSE(first->hasOwner()) << "another page's state: the first is released";
    EXPECT_TRUE(second->hasOwner());
    state->dispose();
    EXPECT_FALSE(second->hasOwner()) << "released when the surface goes";
    // Gives the first surface time to finish its release before the next one is mounted on the
    // same host.
    settle(6s);

    auto next = mount(config());
    auto shown = std::make_shared<SceneBuildingVisualState>(scheduler);
    next->setVisualState(shown);
    // From here `next` holds a claim that no longer counts, which the rest of the test relies on.
    const auto later = shown->claim(); // a newer surface of the same page
    shown->publish(later, QStringLiteral("toy-landmarks-v2"));
    next->setVisualState(shown);
    EXPECT_TRUE(shown->isOwner(later)) << "the same state is not claimed again";
    // The page is never ready here: the attach fails, and the surface lets its claim go.
    settle();
    next->webViewShown();
    settle(25s);
    // One in all: disposing the first surface added no failure of its own.
    ASSERT_EQ(failures.size(), 1u);
    // The surface drops its claim, yet the owner and the landmarks published under `later` stay as
    // they were.
    EXPECT_FALSE(next->holdsVisualClaim());
    EXPECT_TRUE(shown->isOwner(later)) << "a release of an overtaken claim does nothing";
    EXPECT_TRUE(shown->showsToyLandmarks());
}

} // namespace
