/*
 * Checks anchors on their way to the page and the page's answers on their way back, and runs a
 * queue that projects large anchor sets in batches. A request is sorted, stored as the pending
 * snapshot and picked up by a coroutine, which cuts it into slices, awaits the answer to each and
 * merges the points by id. A generation counter, raised by each accepted request and each clear,
 * tells the coroutine after a wait whether its snapshot is still wanted. Points are published only
 * when every slice's answer fits; otherwise they are emptied, or the newer snapshot takes over.
 */
#include "features/island_scene/scene_world/host/scene_world_point_projection.h"

#include "base/async/outcome.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

[[noreturn]] void invalid()
{
    throw FormatError("World projection invalid.");
}

bool validId(const QString &id)
{
    static const WholeTextPattern pattern(u"[a-zA-Z0-9_:/.-]{1,128}");
    return pattern.matches(id);
}

bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

double finiteAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
        invalid();
    }
    return it->get<double>();
}

} // namespace

SceneWorldPointBatch::SceneWorldPointBatch(QList<SceneWorldAnchorPoint> anchors, int revision)
    : _anchors(std::move(anchors)), _revision(revision)
{
    if (revision < 0 || _anchors.size() > maxAnchors) {
        invalid();
    }
    QSet<QString> seen;
    for (const SceneWorldAnchorPoint &a : _anchors) {
        // Bounds are inclusive, so 0 and 64 are both valid positions. A repeated id is refused
        // because the queue stores points by id, where one would overwrite the other.
        if (!validId(a.id) || seen.contains(a.id) || !within(a.x, 0, 64) || !within(a.z, 0, 64)
            || !within(a.heightOffset, -16, 32)) {
            invalid();
        }
        seen.insert(a.id);
    }
}

Json SceneWorldPointBatch::pointsJson() const
{
    Json points = Json::array();
    for (const SceneWorldAnchorPoint &a : _anchors) {
        points.push_back(Json{{"id", a.id.toStdString()}, {"x", a.x}, {"z", a.z}, {"heightOffset", a.heightOffset}});
    }
    return points;
}

SceneWorldPointResult SceneWorldPointResult::decode(const Json &value, const SceneWorldPointBatch &batch)
{
    const QList<SceneWorldAnchorPoint> &anchors = batch.anchors();
    // Equal sizes are settled first, so the loop can index both lists with the same i.
    if (!value.is_array() || value.size() != static_cast<std::size_t>(anchors.size())) {
        invalid();
    }
    SceneWorldPointResult result{batch.revision(), {}};
    for (qsizetype i = 0; i < anchors.size(); ++i) {
        const Json &entry = value[static_cast<std::size_t>(i)];
        const SceneWorldAnchorPoint &anchor = anchors[i];
        // Exactly four members, with these two here and "id" and "visible" required below, leave
        // no room for an extra key.
        if (!entry.is_object() || entry.size() != 4 || !entry.contains("world") || !entry.contains("screen")) {
            invalid();
        }
        const auto id = entry.find("id");
        const auto visible = entry.find("visible");
        if (id == entry.end() || !id->is_string() || QString::fromStdString(id->get<std::string>()) != anchor.id
            || visible == entry.end() || !visible->is_boolean()) {
            invalid();
        }
        SceneWorldProjectedPoint point{anchor.id, std::nullopt, std::nullopt, visible->get<bool>()};
        const Json &world = entry["world"];
        const Json &screen = entry["screen"];
        // Both positions may be null only together and only for a point that is not visible. Null
        // positions with visible true fall into the object test and are refused.
        if (!(world.is_null() && screen.is_null() && !point.visible)) {
            if (!world.is_object() || world.size() != 3 || !screen.is_object() || screen.size() != 2) {
                invalid();
            }
            const SceneWorldWorldPoint w{finiteAt(world, "x"), finiteAt(world, "y"), finiteAt(world, "z")};
            // The page has to echo x and z exactly, and only y is its own to supply: an anchor at
            // 12.5 answered with 12.500001 is refused.
            if (w.x != anchor.x || w.z != anchor.z) {
                invalid();
            }
            point.world = w;
            point.screen = QPointF(finiteAt(screen, "x"), finiteAt(screen, "y"));
        }
        result.points.push_back(std::move(point));
    }
    return result;
}

SceneWorldPointResult SceneWorldPointResult::toLocal(double scaleX, double scaleY) const
{
    if (!std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX <= 0 || scaleY <= 0) {
        invalid();
    }
    // Works on a copy and scales only screen positions; world positions stay. With scales 0.5 and
    // 2, (200, 50) becomes (100, 100).
    SceneWorldPointResult local = *this;
    for (SceneWorldProjectedPoint &point : local.points) {
        if (point.screen) {
            point.screen = QPointF(point.screen->x() * scaleX, point.screen->y() * scaleY);
        }
    }
    return local;
}

// The queue.

SceneWorldProjectionQueue::SceneWorldProjectionQueue(Project project, std::function<void()> onIdle, QObject *parent)
    : QObject(parent), _project(std::move(project)), _onIdle(std::move(onIdle))
{
}

// A drain suspended in its wait holds a share of this flag and reads it on resuming, before it
// touches a member of the queue.
SceneWorldProjectionQueue::~SceneWorldProjectionQueue()
{
    *_alive = false;
}

void SceneWorldProjectionQueue::request(QList<SceneWorldAnchorPoint> anchors, SceneWorldHostIdentity identity,
                                        int revision)
{
    if (_disposed) {
        return;
    }
    // Sorting by id makes the slices independent of the order in which the caller listed the
    // anchors.
    std::sort(anchors.begin(), anchors.end(),
              [](const SceneWorldAnchorPoint &a, const SceneWorldAnchorPoint &b) { return a.id < b.id; });
    // Overwrites a snapshot still waiting, and the raised generation outdates the one being
    // projected. A running drain finds the new snapshot in its loop, so a second drain is not
    // started.
    _pending = Snapshot{std::move(anchors), std::move(identity), revision, ++_generation};
    if (!_draining) {
        auto draining = _drain();
        (void)draining;
    }
}

void SceneWorldProjectionQueue::_replace(Points points)
{
    if (_disposed) {
        return;
    }
    _points = std::move(points);
    Q_EMIT changed();
}

void SceneWorldProjectionQueue::clear()
{
    // Outdates a projection in flight, so that its answer cannot bring the cleared points back.
    ++_generation;
    _pending.reset();
    if (!_points.isEmpty()) {
        _replace({});
    }
}

void SceneWorldProjectionQueue::dispose()
{
    // Has to run before the flag is set, since _replace does nothing once disposed. Listeners thus
    // still hear that the points are gone before they are disconnected.
    clear();
    _disposed = true;
    disconnect(this, &SceneWorldProjectionQueue::changed, nullptr, nullptr);
}

QCoro::Task<void> SceneWorldProjectionQueue::_drain()
{
    // A local share of the flag, because the queue itself may be gone when the coroutine resumes.
    const std::shared_ptr<bool> alive = _alive;
    _draining = true;
    while (!_disposed && _pending) {
        const Snapshot snapshot = std::move(*_pending);
        // A moved-from optional still holds a value; without the reset the loop would take the
        // same snapshot again.
        _pending.reset();
        Points merged;
        bool ok = true;
        bool thrown = false;
        // 600 anchors go out as slices of 256, 256 and 88. An empty set skips the loop and
        // publishes no points without asking the page.
        for (qsizetype start = 0; ok && start < snapshot.anchors.size(); start += SceneWorldPointBatch::maxAnchors) {
            if (_disposed || _generation != snapshot.generation) {
                ok = false;
                break;
            }
            const auto slice = snapshot.anchors.mid(start, SceneWorldPointBatch::maxAnchors);
            // The constructor's FormatError ends up in the outcome, so bad anchors take the same
            // path as a failed projection.
            auto made = async::attemptNow([&] { return SceneWorldPointBatch(slice, snapshot.revision); });
            if (made.failed()) {
                thrown = true;
                break;
            }
            ++_projections;
            auto projecting = async::attempt(_project(made.value()));
            auto outcome = co_await std::move(projecting);
            // Only the local flag may be read until this test has passed.
            if (!*alive) {
                co_return;
            }
            if (outcome.failed()) {
                thrown = true;
                break;
            }
            const SceneWorldPointReceipt &receipt = outcome.value();
            // The answer must belong to this snapshot and have as many points as the slice; the
            // size test also keeps the id loop below within both lists.
            ok = !_disposed && _generation == snapshot.generation && receipt.status == SceneWorldCommandStatus::completed
                 && receipt.value && receipt.request.identity.matches(snapshot.identity)
                 && receipt.request.operation == SceneWorldHostOperation::projectPoints
                 && receipt.value->revision == snapshot.revision && receipt.value->points.size() == slice.size();
            for (qsizetype i = 0; ok && i < slice.size(); ++i) {
                ok = receipt.value->points[i].id == slice[i].id;
            }
            if (ok) {
                for (const SceneWorldProjectedPoint &point : receipt.value->points) {
                    merged.insert(point.id, point);
                }
            }
        }
        // A failure empties the points even when a newer snapshot is waiting, and leaves the loop;
        // the restart at the end picks that snapshot up.
        if (thrown) {
            if (!_disposed) {
                _replace({});
            }
            break;
        }
        if (_disposed || _generation != snapshot.generation) {
            // An outdated snapshot publishes nothing. The loop goes on with the newer one, or ends
            // after a clear.
            continue;
        }
        _replace(ok ? std::move(merged) : Points{});
    }
    _draining = false;
    if (!_disposed && _onIdle) {
        _onIdle();
    }
    // Serves a snapshot left behind by the failure path. The callback above may have destroyed the
    // queue, hence the flag first, or called request and started a drain of its own, hence the
    // _draining test.
    if (*alive && !_disposed && !_draining && _pending) {
        auto again = _drain();
        (void)again;
    }
}
