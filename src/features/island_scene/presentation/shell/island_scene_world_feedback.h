#pragma once

// What the shell draws over the native scene world follows the page's camera: the anchors of the
// island's business objects (where the selection card and the voice rooms' badges go) and badges
// for the island's people. Only the page knows its camera, so the overlay asks it to project the
// anchors (two projection queues: business objects and people, one projection at a time across
// both) again whenever the session's revision moves (view, camera, viewport) or what is anchored
// changes. Nothing is shown while the session's anchors are not available: positions for another
// view are never drawn. People are anchored by their index ("person/3"), so a long user id never
// breaks the batch.
//
//   auto *feedback = new IslandSceneWorldFeedback(shell);
//   feedback->setSession(session);
//   feedback->setAnchors(business, people);
//   feedback->anchor(QStringLiteral("VOICE_ROOM/room-1"));  // where it is on screen, if shown

#include "base/async/serial_queue.h"
#include "features/island_scene/render/island_scene_character.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class SceneWorldNativeSession;
class SceneWorldProjectionQueue;

struct IslandSceneWorldBusinessAnchor final {
    QString key; // binding target type, "/", target id ("VOICE_ROOM/room-1")
    double x = 0;
    double z = 0;
    bool operator==(const IslandSceneWorldBusinessAnchor &) const = default;
};

class IslandSceneWorldFeedback final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize badgeSize{112, 76};

    explicit IslandSceneWorldFeedback(QWidget *parent);
    ~IslandSceneWorldFeedback() override;

    void setSession(std::shared_ptr<SceneWorldNativeSession> session);
    [[nodiscard]] const std::shared_ptr<SceneWorldNativeSession> &session() const { return _session; }
    void setAnchors(QList<IslandSceneWorldBusinessAnchor> business, QList<IslandSceneCharacter> people);

    // The local position of a business anchor while it is projected and visible.
    [[nodiscard]] std::optional<QPointF> anchor(const QString &key) const;
    [[nodiscard]] const QHash<QString, QPointF> &anchors() const { return _anchors; }
    // Where each person's badge is drawn (top-left of its box), by user id.
    [[nodiscard]] const QHash<QString, QRectF> &badges() const { return _badges; }
    [[nodiscard]] bool isActive() const;

Q_SIGNALS:
    // The anchors or the badges moved.
    void moved();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _bind();
    void _unbind();
    void _viewChanged();
    void _request(bool force);
    void _requestPeople();
    void _collectBusiness();
    void _collectPeople();

    std::shared_ptr<SceneWorldNativeSession> _session;
    std::unique_ptr<SceneWorldProjectionQueue> _business;
    std::unique_ptr<SceneWorldProjectionQueue> _people;
    async::SerialQueue _chain;
    std::int64_t _bindGeneration = 0;
    std::optional<int> _lastRevision;
    bool _peopleDirty = false;
    QList<IslandSceneWorldBusinessAnchor> _businessAnchors;
    QList<IslandSceneCharacter> _characters;
    QList<IslandSceneCharacter> _requestedPeople;
    QHash<QString, QPointF> _anchors;
    QHash<QString, QRectF> _badges;
    QMetaObject::Connection _revisionConnection;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
