#pragma once

// A shell view for tests in virtual time: each generation's scene world is a real page session on
// a stand-in page, and frames are drawn when the test says so.

#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_world_mount.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/scene_world/scene_world_fake_page.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A view that shows each generation's scene world as a page session on a stand-in page.
class SceneWorldPageShellHost final : public IslandSceneShellHost {
public:
    explicit SceneWorldPageShellHost(async::Scheduler &scheduler) : _scheduler(scheduler) {}

    void showGame(const VantrelIslandGamePtr &) override {}
    void showReleased(QColor) override {}
    void addPostFrameCallback(std::function<void()> callback) override { _afterFrame.push_back(std::move(callback)); }
    void scheduleFrame() override {}
    [[nodiscard]] bool isViewMounted() const override { return true; }
    void showSceneWorld(const IslandSceneWorldMount &mount) override
    {
        if (session && generation == mount.generation) {
            return;
        }
        generation = mount.generation;
        page = std::make_unique<SceneWorldFakePage>(_scheduler);
        SceneWorldNativeSession::Callbacks callbacks;
        callbacks.onReady = mount.onReady;
        callbacks.onFailure = mount.onFailure;
        callbacks.onRetire = []() -> QCoro::Task<bool> { co_return true; };
        session = SceneWorldNativeSession::create(_scheduler, mount.identity, callbacks,
                                                  mount.projection->toRendererJson(true), mount.screeningRoomIds);
        mount.onController(session);
    }
    void showSceneWorldUnavailable(const QString &code, std::function<void()>) override { unavailable = code; }
    void resetSceneWorldInput(SceneWorldInputReset reset) override { resets.push_back(reset); }

    // The page loads and shows first content.
    void bringUp()
    {
        auto attaching = session->attach(page->transport, nullptr, nullptr);
        (void)attaching;
        page->ready();
        _scheduler.microtask([] {});
    }
    void drawFrame()
    {
        for (auto &callback : std::exchange(_afterFrame, {})) {
            callback();
        }
    }

    std::int64_t generation = 0;
    std::unique_ptr<SceneWorldFakePage> page;
    std::shared_ptr<SceneWorldNativeSession> session;
    std::optional<QString> unavailable;
    std::vector<SceneWorldInputReset> resets;

private:
    async::Scheduler &_scheduler;
    std::vector<std::function<void()>> _afterFrame;
};
