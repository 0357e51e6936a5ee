/*
 * Builds one session for each test, records what it reports through its callbacks in plain
 * members, and plays the page's part of the exchange by hand. attach() only starts the task;
 * load() then lets the page announce itself and answers the requests that follow, and
 * attachWithViewport() runs that whole sequence with a viewport given beforehand. Nothing moves by
 * itself: after each message the scheduler's microtasks must be run before the session's next
 * request can be looked for or its effects checked.
 */
#pragma once

// A session against the page in C++, in virtual time: the identity it is made for, attach with
// first content, and the viewports the surface gives.

#include "scene_world_fake_page.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

template <typename T>
inline async::SharedFuture<T> start(QCoro::Task<T> task)
{
    return async::SharedFuture<T>::fromTask(std::move(task));
}

// `error` must not be null, as rethrowing a null pointer is undefined. The text is copied out
// before the exception goes; a thrown object that is no std::exception passes on to the caller.
inline std::string errorOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    }
}

inline SceneWorldHostIdentity identity(std::int64_t sceneVersion = 4, QString actor = QStringLiteral("user-demo"))
{
    return SceneWorldHostIdentity{actor, QStringLiteral("island-sample"), sceneVersion, 3, QStringLiteral("a1b2"),
                                  std::nullopt, 1, 1};
}

class SceneWorldSessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SceneWorldNativeSession::Callbacks callbacks;
        callbacks.onFailure = [this](const QString &code) { failures.push_back(code); };
        callbacks.onReady = [this](const SceneWorldDiagnostics &d) { ready = d; };
        // Recorded before the refusal, so a test sees the event in `forwarded` even when the
        // handler then throws.
        callbacks.onEvent = [this](const SceneWorldSemanticEvent &event) {
            forwarded.push_back(event);
            if (ownerRefuses) {
                throw FormatError("the owner finds the event malformed");
            }
        };
        // `nativeReleases` is read at each call, so a test can refuse one release and confirm the
        // next by changing it in between.
        callbacks.onRetire = [this]() -> QCoro::Task<bool> {
            ++retires;
            co_return nativeReleases;
        };
        session = SceneWorldNativeSession::create(scheduler, identity(), callbacks,
                                                  std::make_shared<const Json>(Json{{"planRevision", 3}}),
                                                  {QStringLiteral("screening-1")});
    }

    // The page goes first, while what its failures reach is still here.
    void TearDown() override
    {
        page.close();
        scheduler.runMicrotasks();
    }

    async::SharedFuture<void> attach()
    {
        return start(session->attach(page.transport, std::make_shared<const Json>(Json::object()),
                                     std::make_shared<const Json>(Json{{"tree", "/models/tree.glb"}})));
    }

    // `assets` goes into the JSON text as it stands, so it must need no escaping.
    static Json firstContent(int renderCount = 3, const char *assets = "ready")
    {
        return vantrel::test::parseJsonText(std::string(R"({"renderCount":)") + std::to_string(renderCount)
                                            + R"(,"assetReadiness":")" + assets
                                            + R"(","contextState":"ready","actualViewport":{"width":800,"height":600,"devicePixelRatio":1}})");
    }

    void load(const Json &diagnostics = firstContent())
    {
        page.ready();
        scheduler.runMicrotasks();
        // A failed ASSERT leaves this function only; the calling test goes on.
        ASSERT_TRUE(page.last("load"));
        page.reply(*page.last("load"), diagnostics);
        scheduler.runMicrotasks();
        // Looked for after the load is answered and the microtasks are run; when the session asked
        // for none, nothing is sent.
        if (const Json *capabilities = page.last("authoringCapabilities")) {
            page.reply(*capabilities, Json{{"protocolVersion", 2}, {"retryTerrainPreview", true}});
            scheduler.runMicrotasks();
        }
    }

    static Json viewport(double width, double zoom = 1.0, double azimuth = 45)
    {
        return Json{{"width", width},  {"height", 600},         {"devicePixelRatio", 1}, {"azimuth", azimuth},
                    {"zoom", zoom},    {"panX", 0},            {"panY", 0},             {"reducedMotion", false},
                    {"active", true},  {"ambient", false}};
    }

    // Attached with an 800 x 600 viewport that the page answered with `actual` (anchors available).
    void attachWithViewport(const Json &actual = Json{{"width", 800}, {"height", 600}, {"devicePixelRatio", 1}})
    {
        // Given before the attach, so the viewport request is waiting for its answer once load()
        // is done.
        session->updateViewport(viewport(800));
        attaching = attach();
        load();
        // Only `actualViewport` is replaced, so a test can have the page report another size than
        // the 800 x 600 asked for.
        Json answered = firstContent();
        answered["actualViewport"] = actual;
        page.reply(*page.last("viewport"), answered);
        scheduler.runMicrotasks();
    }

    // A page event as the page posts it; the session's identity unless another is given.
    void pageEvent(const Json &event, std::optional<Json> identityJson = std::nullopt,
                   std::optional<Json> diagnostics = std::nullopt)
    {
        Json message{{"type", "event"}, {"birth", page.birth.toStdString()},
                     {"identity", identityJson ? *identityJson : nativeSceneIdentity(session->identity())},
                     {"event", event}};
        if (diagnostics) {
            message["diagnostics"] = *diagnostics;
        }
        session->receiveMessage(message);
        scheduler.runMicrotasks();
    }

    // Declared before the page, which is built with it, and so destroyed after it.
    async::VirtualScheduler scheduler;
    SceneWorldFakePage page{scheduler};
    std::shared_ptr<SceneWorldNativeSession> session;
    std::optional<async::SharedFuture<void>> attaching;
    std::vector<SceneWorldSemanticEvent> forwarded;
    // The owner's handler throws a format error for every event it is given.
    bool ownerRefuses = false;
    std::vector<QString> failures;
    std::optional<SceneWorldDiagnostics> ready;
    bool nativeReleases = true;
    int retires = 0;
};

