#pragma once

// Where island points appear on screen: only the page knows its camera, so overlays ask it. A
// SceneWorldPointBatch is a validated set of named anchors (at most 256, made for one value of
// the session's revision); the page answers each with its world and screen position and whether
// it is visible, decoded strictly into a SceneWorldPointResult. SceneWorldProjectionQueue turns a
// stream of anchor sets into at most one projection at a time, the latest set winning, and holds
// the points of the last whole set (or none: never a partial or stale one).
//
//   SceneWorldProjectionQueue queue([session](SceneWorldPointBatch b) { return session->projectPoints(b); });
//   queue.request(anchors, session->identity(), session->revision());
//   connect(&queue, &SceneWorldProjectionQueue::changed, ...);  // queue.points()

#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "shared/json/json_fwd.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct SceneWorldAnchorPoint final {
    QString id; // ^[a-zA-Z0-9_:/.-]{1,128}$
    double x = 0;
    double z = 0;
    double heightOffset = 0;
    bool operator==(const SceneWorldAnchorPoint &) const = default;
};

class SceneWorldPointBatch final {
public:
    static constexpr int maxAnchors = 256;
    // FormatError "World projection invalid." for a bad or repeated id, a position outside
    // 0..64, a height offset outside -16..32, more than 256 anchors or a negative revision.
    SceneWorldPointBatch(QList<SceneWorldAnchorPoint> anchors, int revision);

    [[nodiscard]] const QList<SceneWorldAnchorPoint> &anchors() const { return _anchors; }
    [[nodiscard]] int revision() const { return _revision; }
    [[nodiscard]] Json pointsJson() const;

private:
    QList<SceneWorldAnchorPoint> _anchors;
    int _revision = 0;
};

struct SceneWorldWorldPoint final {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct SceneWorldProjectedPoint final {
    QString id;
    std::optional<SceneWorldWorldPoint> world;
    std::optional<QPointF> screen;
    bool visible = false;
};

struct SceneWorldPointResult final {
    int revision = 0;
    QList<SceneWorldProjectedPoint> points;

    // FormatError "World projection invalid." unless `value` is a list of one answer per anchor,
    // in order, each exactly {"id", "visible", "world", "screen"} for that anchor.
    [[nodiscard]] static SceneWorldPointResult decode(const Json &value, const SceneWorldPointBatch &batch);
    // Screen positions scaled from page pixels to the surface's (scales finite and above 0).
    [[nodiscard]] SceneWorldPointResult toLocal(double scaleX, double scaleY) const;
};

struct SceneWorldPointReceipt final {
    SceneWorldHostRequest request;
    SceneWorldCommandStatus status = SceneWorldCommandStatus::stale;
    std::optional<SceneWorldPointResult> value;
};

class SceneWorldProjectionQueue final : public QObject {
    Q_OBJECT

public:
    using Project = std::function<QCoro::Task<SceneWorldPointReceipt>(SceneWorldPointBatch)>;
    using Points = QHash<QString, SceneWorldProjectedPoint>;

    explicit SceneWorldProjectionQueue(Project project, std::function<void()> onIdle = {}, QObject *parent = nullptr);
    ~SceneWorldProjectionQueue() override;

    void request(QList<SceneWorldAnchorPoint> anchors, SceneWorldHostIdentity identity, int revision);
    void clear();
    void dispose();

    [[nodiscard]] const Points &points() const { return _points; }
    [[nodiscard]] bool isDraining() const { return _draining; }
    [[nodiscard]] int projectionsSent() const { return _projections; }

Q_SIGNALS:
    void changed();

private:
    struct Snapshot {
        QList<SceneWorldAnchorPoint> anchors;
        SceneWorldHostIdentity identity;
        int revision = 0;
        std::int64_t generation = 0;
    };

    QCoro::Task<void> _drain();
    void _replace(Points points);

    Project _project;
    std::function<void()> _onIdle;
    Points _points;
    std::optional<Snapshot> _pending;
    std::int64_t _generation = 0;
    bool _draining = false;
    bool _disposed = false;
    int _projections = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
