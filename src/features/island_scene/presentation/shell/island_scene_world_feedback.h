#pragma once

// What the shell draws over the native scene world follows the page's camera: the anchors of the
// island's business objects (where the selection card and the voice rooms' badges go), the still
// warmth glows of recently talked-in voice rooms and the island's growth tints, and badges for the
// island's people. Only the page knows its camera, so the overlay asks it to project the anchors
// (two projection queues: business objects and people, one projection at a time across both)
// again whenever the session's revision moves (view, camera, viewport) or what is anchored
// changes. Nothing is shown while the session's anchors are not available: positions for another
// view are never drawn. People are anchored by their index ("person/3"), so a long user id never
// breaks the batch; they glide to where they want to be (the character motion of the game, one
// clock tick a frame while someone moves, at once with reduced motion) and are projected again
// on every tick. Each person is a badge of their own (IslandSceneWorldPerson), stacked back to
// front by where the page shows them, so a nearer person covers a farther one; their avatars come
// from the application's avatar images, decoded off the UI thread.
//
//   auto *feedback = new IslandSceneWorldFeedback(shell, &scheduler);
//   feedback->setSession(session);
//   feedback->setAnchors(business, people);
//   feedback->anchor(QStringLiteral("VOICE_ROOM/room-1"));  // where it is on screen, if shown

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "features/island_scene_model/game/systems/island_scene_character_motion.h"
#include "features/island_scene_model/render/island_scene_character.h"
#include "features/island_scene_model/runtime/visuals/island_scene_growth_signature_kind.h"
#include "features/island_scene_model/runtime/visuals/island_scene_voice_warmth_level.h"
#include "shared/json/json_fwd.h"
#include "shared/scene/scene_visual_palette.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AvatarImageController;
class SceneWorldNativeSession;
class IslandSceneWorldPerson;
class SceneWorldProjectionQueue;
class VantrelUserAvatar;

struct IslandSceneWorldBusinessAnchor final {
    QString key; // binding target type, "/", target id ("VOICE_ROOM/room-1")
    double x = 0;
    double z = 0;
    bool operator==(const IslandSceneWorldBusinessAnchor &) const = default;
};

// The still ambient feedback: the island's time of day picks the palette, its growth kinds the
// tints, and each warm voice room (by id) glows at its anchor.
struct IslandSceneWorldAmbient final {
    IslandTimeOfDay timeOfDay = IslandTimeOfDay::day;
    std::optional<IslandSceneGrowthSignatureKind> primaryGrowth;
    std::optional<IslandSceneGrowthSignatureKind> secondaryGrowth;
    bool showGrowth = true;
    QHash<QString, IslandSceneVoiceWarmthLevel> warmth;
    bool operator==(const IslandSceneWorldAmbient &) const = default;
};

class IslandSceneWorldFeedback final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize badgeSize{112, 76};
    static constexpr std::chrono::milliseconds frameInterval{16};
    static constexpr QSizeF warmthSize{64, 40};

    // Without a scheduler people move at once.
    explicit IslandSceneWorldFeedback(QWidget *parent, async::Scheduler *scheduler = nullptr);
    ~IslandSceneWorldFeedback() override;

    void setSession(std::shared_ptr<SceneWorldNativeSession> session);
    [[nodiscard]] const std::shared_ptr<SceneWorldNativeSession> &session() const { return _session; }
    // `business`: the anchors of the island's business objects, used while the page's session
    // shows no projection with bound placements; otherwise the anchors are those of the projection
    // the page displays (a candidate during a preview, the version it accepted after a refusal).
    void setAnchors(QList<IslandSceneWorldBusinessAnchor> business, QList<IslandSceneCharacter> people);
    // The accepted drag point of build mode in world units (x, z), or none: projected with the
    // business anchors under the key "EDIT/current".
    void setEditPoint(std::optional<QPointF> point);
    [[nodiscard]] const std::optional<QPointF> &editPoint() const { return _editPoint; }
    static constexpr QLatin1String editAnchorKey{"EDIT/current"};
    void setAmbient(IslandSceneWorldAmbient ambient);
    [[nodiscard]] const IslandSceneWorldAmbient &ambient() const { return _ambient; }
    // The people's pictures (none: their generated avatars), loaded for this island.
    void setAvatarImages(std::shared_ptr<AvatarImageController> avatars, QString islandId);
    // The platform's setting that disables animations: people are placed at once.
    void setReducedMotion(bool reduced);

    // The local position of a business anchor while it is projected and visible.
    [[nodiscard]] std::optional<QPointF> anchor(const QString &key) const;
    [[nodiscard]] const QHash<QString, QPointF> &anchors() const { return _anchors; }
    // Where each person's badge is drawn (top-left of its box), by user id.
    [[nodiscard]] const QHash<QString, QRectF> &badges() const { return _badges; }
    // Where each shown person is now on the way to their position, by user id.
    [[nodiscard]] std::optional<IslandSceneGridPoint> displayedPosition(const QString &userId) const;
    [[nodiscard]] VantrelUserAvatar *avatarOf(const QString &userId) const;
    [[nodiscard]] IslandSceneWorldPerson *personOf(const QString &userId) const;
    [[nodiscard]] bool isMoving() const { return _clock.isActive(); }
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
    void _syncMotion();
    void _schedule();
    void _step();
    void _syncPeople();
    void _paintAmbient(QPainter &painter);

    async::Scheduler *_scheduler = nullptr;
    std::shared_ptr<SceneWorldNativeSession> _session;
    std::unique_ptr<SceneWorldProjectionQueue> _business;
    std::unique_ptr<SceneWorldProjectionQueue> _people;
    async::SerialQueue _chain;
    std::int64_t _bindGeneration = 0;
    std::optional<int> _lastRevision;
    bool _peopleDirty = false;
    // Returns whether the business anchors changed.
    bool _syncBusinessAnchors();

    QList<IslandSceneWorldBusinessAnchor> _businessAnchors;
    QList<IslandSceneWorldBusinessAnchor> _givenAnchors;
    std::optional<QPointF> _editPoint;
    std::shared_ptr<const Json> _anchorSource;
    QList<IslandSceneCharacter> _characters;
    IslandSceneCharacterMotionSystem _motion;
    async::ScopedTimer _clock;
    async::Millis _lastTick{0};
    bool _reducedMotion = false;
    QList<IslandSceneCharacterMotionEntry> _requestedPeople;
    QHash<QString, QPointF> _anchors;
    QHash<QString, QRectF> _badges;
    IslandSceneWorldAmbient _ambient;
    std::shared_ptr<AvatarImageController> _avatarImages;
    QString _islandId;
    QHash<QString, QPointer<IslandSceneWorldPerson>> _persons;
    QMetaObject::Connection _revisionConnection;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
