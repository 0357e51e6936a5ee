/*
 * Checks the life of a scene game on a headless surface: loading, mounting, updating, painting and
 * taps. Attaching the game loads it, which adds four probe components that write what happens to
 * them into a shared trace. Frames come either from the test, one step at a time, or from the
 * game's own loop on a virtual scheduler. Pausing the engine or detaching the surface stops that
 * loop.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/game/engine/headless_scene_surface.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Trace {
    QStringList events;
};

// Writes its name and the call into the trace. It keeps a reference, so the trace must outlive the
// component; the test declares it before the game for that reason.
class Probe final : public SceneComponent {
public:
    Probe(Trace &trace, QString name, int priority) : SceneComponent(priority), _trace(trace), _name(std::move(name)) {}

protected:
    QCoro::Task<void> onLoad() override
    {
        _trace.events.append(_name + QStringLiteral(":load"));
        co_return;
    }
    void onMount() override { _trace.events.append(_name + QStringLiteral(":mount")); }
    void update(double) override { _trace.events.append(_name + QStringLiteral(":update")); }
    void render(QPainter &) override { _trace.events.append(_name + QStringLiteral(":render")); }

private:
    Trace &_trace;
    QString _name;
};

class ProbeGame final : public SceneGame, public SceneTapReceiver {
public:
    ProbeGame(Trace &trace, async::Scheduler *loop) : SceneGame(loop), _trace(trace) {}
    int steps = 0;
    QList<SceneTapEvent> taps;
    void onTapUp(const SceneTapEvent &event) override { taps.append(event); }

protected:
    QCoro::Task<void> onLoad() override
    {
        // Added out of priority order on purpose, with two children sharing priority 10, so that
        // insertion order and paint order can be told apart.
        std::vector<std::unique_ptr<SceneComponent>> children;
        children.push_back(std::make_unique<Probe>(_trace, QStringLiteral("top"), 60));
        children.push_back(std::make_unique<Probe>(_trace, QStringLiteral("sea"), 0));
        children.push_back(std::make_unique<Probe>(_trace, QStringLiteral("land"), 10));
        children.push_back(std::make_unique<Probe>(_trace, QStringLiteral("land2"), 10));
        co_await addAll(std::move(children));
    }
    void onMount() override { registerTapReceiver(this); }
    void update(double dt) override
    {
        // Counts the step, then runs the base update, so the override does not replace the
        // engine's own work.
        ++steps;
        SceneGame::update(dt);
    }

private:
    Trace &_trace;
};

TEST(SceneEngine, LoadsOnceMountsAndPaintsByPriorityThenInsertion)
{
    Trace trace;
    // Without a scheduler the game has no loop of its own, so frames happen when the test steps
    // it.
    ProbeGame game(trace, nullptr);
    HeadlessSceneSurface surface(QSizeF(64, 64));
    surface.attach(game);
    // Just the first four events are compared, as mounting adds more. Loading follows insertion
    // order, unlike the frame below.
    EXPECT_EQ(trace.events.mid(0, 4), (QStringList{QStringLiteral("top:load"), QStringLiteral("sea:load"), QStringLiteral("land:load"), QStringLiteral("land2:load")}));
    trace.events.clear();
    game.stepEngine(0.016);
    // The whole tree is updated before painting begins. Both passes go from low to high priority,
    // and land stays before land2 because it was added first.
    EXPECT_EQ(trace.events, (QStringList{QStringLiteral("sea:update"), QStringLiteral("land:update"), QStringLiteral("land2:update"), QStringLiteral("top:update"),
                                         QStringLiteral("sea:render"), QStringLiteral("land:render"), QStringLiteral("land2:render"), QStringLiteral("top:render")}));

    surface.detach();
    trace.events.clear();
    surface.attach(game);
    EXPECT_TRUE(trace.events.isEmpty()) << "loaded once; children stay mounted";

    game.dispatchTapUp({QPointF(3, 4), ScenePointerDeviceKind::touch});
    ASSERT_EQ(game.taps.size(), 1);
    EXPECT_EQ(game.taps[0].device, ScenePointerDeviceKind::touch);
}

TEST(SceneEngine, OwnLoopRunsAtSixtyHertzUntilPaused)
{
    async::VirtualScheduler scheduler;
    Trace trace;
    ProbeGame game(trace, &scheduler);
    HeadlessSceneSurface surface(QSizeF(32, 32));
    int postFrame = 0;
    surface.postFrameCallbacks().add([&] { ++postFrame; });
    surface.attach(game);
    scheduler.advance(1000ms);
    // The first frame comes one interval after attaching, not at once: the 59th is due at 983.353
    // ms, and the next falls just outside the second.
    EXPECT_EQ(game.steps, 59) << "16,667 µs apart: the 60th frame is due at 1000.02 ms";
    EXPECT_EQ(surface.paintedFrames(), 59);
    EXPECT_EQ(postFrame, 1) << "a post-frame callback runs once";
    game.pauseEngine();
    scheduler.advance(1000ms);
    EXPECT_EQ(game.steps, 59);
    // The interval starts afresh here and the paused second is not made up for. Frames are due
    // 16.667 ms apart from now, the fifth at 83.335 ms and the sixth at 100.002 ms, which gives 59
    // + 5 = 64.
    game.resumeEngine();
    scheduler.advance(100ms);
    EXPECT_EQ(game.steps, 64) << "five frames in 100 ms";
    surface.detach();
    scheduler.advance(100ms);
    EXPECT_EQ(game.steps, 64) << "no frames while detached";
}

} // namespace
