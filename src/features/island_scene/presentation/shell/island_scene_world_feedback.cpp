/*
 * Lays a mouse-transparent layer over the scene world that keeps screen positions for placements,
 * the edit point and people, shows a badge for each visible person and paints the ambient washes
 * and glows. Setters and the session's revision signal lead to _request or _requestPeople, which
 * hand grid points to two queues; both project through one shared chain. When a queue reports a
 * change, _collectBusiness or _collectPeople rebuilds its screen positions from the points and
 * emits moved. A scheduler clock steps walking people and projects them again each frame.
 * Everything is tied to the bound session: _unbind must run before another one is bound, and it
 * drops the positions of the old one.
 */
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"

#include "features/island_scene/presentation/shell/island_scene_world_person.h"
#include "features/island_scene_model/render/scene_label_stacking.h"

#include "features/island_scene_model/runtime/visuals/scene_growth_signature_tints.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_point_projection.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <algorithm>

#include <vector>

namespace {

// The bound placements of a projection as the page displays it (already checked by the strict
// decoder before it was handed to the page): each one's business key and its centre in grid units.
QList<IslandSceneWorldBusinessAnchor> businessAnchorsOf(const Json &projection)
{
    constexpr qsizetype maximumPlacements = 256;
    // Accepts a null or non-object parent, so lookups can be nested and a missing step anywhere
    // simply ends in null. The pointer leads into the projection and is valid only as long as that
    // is.
    const auto member = [](const Json *object, const char *key) -> const Json * {
        if (!object || !object->is_object()) {
            return nullptr;
        }
        const auto it = object->find(key);
        return it == object->end() ? nullptr : &*it;
    };
    const auto number = [&](const Json *object, const char *key) -> std::optional<double> {
        const Json *value = member(object, key);
        return value && value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
    };
    QList<IslandSceneWorldBusinessAnchor> anchors;
    const Json *placements = member(&projection, "placements");
    if (!placements || !placements->is_array()) {
        return anchors;
    }
    for (const Json &placement : *placements) {
        // The cap counts accepted anchors, so placements skipped below do not use it up.
        if (anchors.size() >= maximumPlacements) {
            break;
        }
        const Json *binding = member(&placement, "binding");
        const Json *type = member(binding, "targetType");
        const Json *id = member(binding, "targetId");
        if (!type || !id || !type->is_string() || !id->is_string()) {
            continue;
        }
        IslandSceneWorldBusinessAnchor anchor;
        // Keys read "type/id"; _paintAmbient builds the same form with VOICE_ROOM to find a room's
        // anchor.
        anchor.key = QString::fromStdString(type->get<std::string>()) + u'/' + QString::fromStdString(id->get<std::string>());
        const Json *center = member(member(&placement, "transform"), "center");
        const std::optional<double> cx = number(center, "x");
        const std::optional<double> cz = number(center, "z");
        if (cx && cz) {
            anchor.x = *cx;
            anchor.z = *cz;
        } else {
            // Without a full transform centre, the middle of the footprint is used: a grid x of 10
            // with width 3 gives 11.5. If one of the four numbers is missing, only this placement
            // is dropped.
            const Json *grid = member(&placement, "gridPoint");
            const Json *footprint = member(&placement, "footprint");
            const auto x = number(grid, "x");
            const auto z = number(grid, "z");
            const auto width = number(footprint, "width");
            const auto height = number(footprint, "height");
            if (!x || !z || !width || !height) {
                continue;
            }
            anchor.x = *x + *width / 2.0;
            anchor.z = *z + *height / 2.0;
        }
        anchors.append(anchor);
    }
    return anchors;
}

constexpr const char *editAnchorId = "edit/current";

// The index refers to _requestedPeople, so an id means something only together with the list it
// was requested from.
QString personAnchorId(qsizetype index)
{
    return QStringLiteral("person/%1").arg(index);
}

} // namespace

// The scheduler may be null: _schedule then never starts the clock and _syncMotion asks for people
// to be placed without walking.
IslandSceneWorldFeedback::IslandSceneWorldFeedback(QWidget *parent, async::Scheduler *scheduler)
    : QWidget(parent), _scheduler(scheduler)
{
    setObjectName(QStringLiteral("scene-world-feedback"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

// The flag goes down before _unbind, which reads it to skip refreshing badges and emitting moved
// during destruction. Queued projections share the flag and test it before they touch a member.
IslandSceneWorldFeedback::~IslandSceneWorldFeedback()
{
    *_alive = false;
    _unbind();
    _clock.cancel();
}

bool IslandSceneWorldFeedback::isActive() const
{
    return _session && _session->anchorsAvailable();
}

// The old session is unbound while _session still holds it, and the new one is stored before _bind
// reads it. Anchors and motion are brought up to date before the forced request, because the
// request is built from them.
void IslandSceneWorldFeedback::setSession(std::shared_ptr<SceneWorldNativeSession> session)
{
    if (session == _session) {
        return;
    }
    _unbind();
    _session = std::move(session);
    _bind();
    (void)_syncBusinessAnchors();
    _syncMotion();
    _request(true);
    _schedule();
}

// Anchors read from the displayed projection win; those given through setAnchors serve only when
// it yields none. Returns true only if the resulting list differs, which tells the caller that a
// forced request is needed. _anchorSource remembers which projection was read, so _viewChanged can
// tell when another one is displayed.
bool IslandSceneWorldFeedback::_syncBusinessAnchors()
{
    _anchorSource = _session ? _session->displayedProjection() : nullptr;
    QList<IslandSceneWorldBusinessAnchor> anchors = _anchorSource ? businessAnchorsOf(*_anchorSource)
                                                                  : QList<IslandSceneWorldBusinessAnchor>();
    if (anchors.isEmpty()) {
        anchors = _givenAnchors;
    }
    if (anchors == _businessAnchors) {
        return false;
    }
    _businessAnchors = std::move(anchors);
    return true;
}

void IslandSceneWorldFeedback::setAnchors(QList<IslandSceneWorldBusinessAnchor> business,
                                          QList<IslandSceneCharacter> people)
{
    _givenAnchors = std::move(business);
    const bool businessChanged = _syncBusinessAnchors();
    // Compared before the move below, which would overwrite the old list.
    const bool peopleChanged = people != _characters;
    _characters = std::move(people);
    if (peopleChanged) {
        _syncMotion();
    }
    // _request ends by requesting the people too, so the second branch is needed only when they
    // alone changed.
    if (businessChanged) {
        _request(true);
    } else if (peopleChanged) {
        _requestPeople();
    }
    _schedule();
}

void IslandSceneWorldFeedback::setEditPoint(std::optional<QPointF> point)
{
    if (point == _editPoint) {
        return;
    }
    _editPoint = point;
    // Forced because the edit point travels with the business anchors, which are otherwise asked
    // for again only at a new revision.
    _request(true);
}

void IslandSceneWorldFeedback::setAmbient(IslandSceneWorldAmbient ambient)
{
    if (ambient == _ambient) {
        return;
    }
    _ambient = std::move(ambient);
    update();
}

void IslandSceneWorldFeedback::setAvatarImages(std::shared_ptr<AvatarImageController> avatars, QString islandId)
{
    if (avatars == _avatarImages && islandId == _islandId) {
        return;
    }
    _avatarImages = std::move(avatars);
    _islandId = std::move(islandId);
    // Badges already in place take the new images where they stand; no projection is needed.
    _syncPeople();
}

void IslandSceneWorldFeedback::setReducedMotion(bool reduced)
{
    if (reduced == _reducedMotion) {
        return;
    }
    _reducedMotion = reduced;
    _syncMotion();
    _requestPeople();
    _schedule();
}

// Gives the position reached so far in a walk, not the one the character is heading for, and
// nothing for a user without a motion entry.
std::optional<IslandSceneGridPoint> IslandSceneWorldFeedback::displayedPosition(const QString &userId) const
{
    for (const IslandSceneCharacterMotionEntry &entry : _motion.entries()) {
        if (entry.character.userId == userId) {
            return entry.displayed;
        }
    }
    return std::nullopt;
}

VantrelUserAvatar *IslandSceneWorldFeedback::avatarOf(const QString &userId) const
{
    const IslandSceneWorldPerson *person = _persons.value(userId).data();
    return person ? person->avatar() : nullptr;
}

IslandSceneWorldPerson *IslandSceneWorldFeedback::personOf(const QString &userId) const
{
    return _persons.value(userId).data();
}

// People snap to where they want to be when motion is reduced, without a clock, or while nothing
// is shown (no one sees them walk).
void IslandSceneWorldFeedback::_syncMotion()
{
    // While the page displays something other than the current projection, an empty list is passed
    // on, so no one is placed in it.
    const bool shown = _session && _session->showingCurrentProjection();
    _motion.sync(shown ? _characters : QList<IslandSceneCharacter>{}, _reducedMotion || !_scheduler || !isActive());
    if (!_motion.isMoving()) {
        _clock.cancel();
    }
}

// Can be called after any change: it does nothing while a frame is already pending, so there is
// one clock at a time. Taking the time here keeps the idle period before a walk out of its first
// step.
void IslandSceneWorldFeedback::_schedule()
{
    if (!_scheduler || _reducedMotion || !isActive() || !_motion.isMoving() || _clock.isActive()) {
        return;
    }
    _lastTick = _scheduler->monotonicNow();
    _clock = _scheduler->after(frameInterval, [this] { _step(); });
}

// One frame of the people's motion: they glide on, and are projected where they are now.
void IslandSceneWorldFeedback::_step()
{
    if (!isActive()) {
        _clock.cancel();
        return;
    }
    const async::Millis now = _scheduler->monotonicNow();
    // A late frame counts as at most 0.1 s: after a stall of 2 s people advance by 0.1 s rather
    // than leaping ahead, while a normal 0.016 s passes unchanged.
    const double dt = std::clamp(std::chrono::duration<double>(now - _lastTick).count(), 0.0, 0.1);
    _lastTick = now;
    _motion.step(_reducedMotion, dt);
    // Requested before the check for further movement, so the last step of a walk is projected as
    // well.
    _requestPeople();
    if (_motion.isMoving()) {
        _clock = _scheduler->after(frameInterval, [this] { _step(); });
    } else {
        _clock.cancel();
    }
}

void IslandSceneWorldFeedback::_bind()
{
    if (!_session) {
        return;
    }
    const std::int64_t generation = _bindGeneration;
    // Held weakly so that waiting work does not keep a replaced session alive.
    std::weak_ptr<SceneWorldNativeSession> weak = _session;
    const std::shared_ptr<bool> alive = _alive;
    // One projection at a time across both queues, each for the view it was made for.
    auto project = [this, alive, weak, generation](SceneWorldPointBatch batch) -> QCoro::Task<SceneWorldPointReceipt> {
        auto step = _chain.enqueue<SceneWorldPointReceipt>([this, alive, weak, generation, batch]() -> QCoro::Task<SceneWorldPointReceipt> {
            auto session = weak.lock();
            // Checked when the job's turn comes, since the binding or the view may have changed
            // while it waited. The alive flag must come first, as the generation is read from this
            // object. Points computed for another revision would land in the wrong place, so the
            // job throws instead.
            if (!*alive || generation != _bindGeneration || !session || !session->anchorsAvailable()
                || batch.revision() != session->revision()) {
                throw StateError("Projection owner changed.");
            }
            co_return co_await session->projectPoints(batch);
        });
        co_return co_await step;
    };
    _business = std::make_unique<SceneWorldProjectionQueue>(project);
    // The callback sends the positions that _requestPeople put off while this queue was draining.
    _people = std::make_unique<SceneWorldProjectionQueue>(project, [this, alive] {
        if (*alive && _peopleDirty && isActive()) {
            _requestPeople();
        }
    });
    connect(_business.get(), &SceneWorldProjectionQueue::changed, this, [this] { _collectBusiness(); });
    connect(_people.get(), &SceneWorldProjectionQueue::changed, this, [this] { _collectPeople(); });
    // Kept so that _unbind can cut it: the session is shared and may outlive this binding, whereas
    // the queues' connections end with the queues.
    _revisionConnection = connect(_session.get(), &SceneWorldNativeSession::revisionChanged, this, [this] { _viewChanged(); });
}

// Raising the generation first makes jobs still waiting from this binding fail their check.
// Clearing the badges before _syncPeople makes it delete every person widget, and moved is emitted
// only if there were positions to lose.
void IslandSceneWorldFeedback::_unbind()
{
    ++_bindGeneration;
    disconnect(_revisionConnection);
    if (_business) {
        _business->dispose();
    }
    if (_people) {
        _people->dispose();
    }
    _business.reset();
    _people.reset();
    _lastRevision.reset();
    _peopleDirty = false;
    _clock.cancel();
    if (!_anchors.isEmpty() || !_badges.isEmpty()) {
        _anchors.clear();
        _badges.clear();
        if (*_alive) {
            _syncPeople();
            update();
            Q_EMIT moved();
        }
    }
}

// While the view moves no one is shown, so walks in progress go on once it is drawn again.
void IslandSceneWorldFeedback::_viewChanged()
{
    if (isActive()) {
        _syncMotion();
    } else {
        _clock.cancel();
    }
    // The page may now display another projection (a preview, a return to the current one).
    const bool anchorsMoved = _session && _session->displayedProjection() != _anchorSource && _syncBusinessAnchors();
    // A new revision is enough to ask for the business points again; force covers anchors that
    // changed under the same revision.
    _request(anchorsMoved);
    _schedule();
}

void IslandSceneWorldFeedback::_request(bool force)
{
    if (!_business || !_people) {
        return;
    }
    if (!isActive()) {
        _business->clear();
        _people->clear();
        // Forgetting the revision makes the next active call ask again, even if the view returns
        // with the same number.
        _lastRevision.reset();
        return;
    }
    const int revision = _session->revision();
    if (force || _lastRevision != revision) {
        _lastRevision = revision;
        QList<SceneWorldAnchorPoint> anchors;
        for (qsizetype i = 0; i < _businessAnchors.size(); ++i) {
            const IslandSceneWorldBusinessAnchor &a = _businessAnchors[i];
            // _collectBusiness finds the points by the same index, so a change to _businessAnchors
            // has to be followed by a forced request, or a point could be filed under another
            // placement's key.
            anchors.append({QStringLiteral("business/%1").arg(i), a.x, a.z, 0});
        }
        if (_editPoint) {
            anchors.append({QString::fromLatin1(editAnchorId), _editPoint->x(), _editPoint->y(), 0});
        }
        _business->clear();
        _business->request(std::move(anchors), _session->identity(), revision);
        _people->clear();
    }
    _requestPeople();
}

void IslandSceneWorldFeedback::_requestPeople()
{
    if (!_people || !isActive()) {
        return;
    }
    // Frames that arrive during a projection only set the flag. Three steps in that time lead to
    // one further request with the latest positions, not a backlog of three.
    if (_people->isDraining()) {
        _peopleDirty = true;
        return;
    }
    _peopleDirty = false;
    // A snapshot, because the motion goes on while the projection runs; _collectPeople and
    // _syncPeople match the results against this list and not the live entries.
    _requestedPeople = _motion.entries();
    QList<SceneWorldAnchorPoint> anchors;
    for (qsizetype i = 0; i < _requestedPeople.size(); ++i) {
        const IslandSceneGridPoint &p = _requestedPeople[i].displayed;
        // People's positions are fractions and the projection takes grid units: 0.25 becomes 16,
        // and 1.2 would be 76.8 but is held at 64.
        anchors.append({personAnchorId(i), std::clamp(p.x * 64, 0.0, 64.0), std::clamp(p.y * 64, 0.0, 64.0), 0});
    }
    _people->request(std::move(anchors), _session->identity(), _session->revision());
}

// Rebuilt from nothing each time, so an anchor that is out of view disappears and anchor() returns
// nothing for it. The signal goes out even when the result is empty, so listeners learn of that
// too.
void IslandSceneWorldFeedback::_collectBusiness()
{
    _anchors.clear();
    if (_business && isActive()) {
        const auto &points = _business->points();
        for (qsizetype i = 0; i < _businessAnchors.size(); ++i) {
            const auto it = points.find(QStringLiteral("business/%1").arg(i));
            if (it != points.end() && it->visible && it->screen) {
                _anchors.insert(_businessAnchors[i].key, *it->screen);
            }
        }
        // Without an edit point the end iterator stands in, so the one test below covers both a
        // missing point and a missing result.
        const auto edit = _editPoint ? points.find(QString::fromLatin1(editAnchorId)) : points.end();
        if (edit != points.end() && edit->visible && edit->screen) {
            _anchors.insert(QString(editAnchorKey), *edit->screen);
        }
    }
    Q_EMIT moved();
}

void IslandSceneWorldFeedback::_collectPeople()
{
    _badges.clear();
    if (_people && isActive()) {
        const auto &points = _people->points();
        for (qsizetype i = 0; i < _requestedPeople.size(); ++i) {
            const auto it = points.find(personAnchorId(i));
            if (it != points.end() && it->visible && it->screen) {
                _badges.insert(_requestedPeople[i].character.userId,
                               QRectF(*it->screen + QPointF(IslandSceneWorldPerson::origin), QSizeF(badgeSize)));
            }
        }
    }
    _syncPeople();
    update();
    Q_EMIT moved();
}

// One badge per shown person, stacked back to front by where the page shows them (ties by user
// id). Badges of people who stand close together are moved apart, the nearer person's keeping
// its place and a farther one's rising above it, so that every name stays readable.
void IslandSceneWorldFeedback::_syncPeople()
{
    QList<const IslandSceneCharacter *> shown;
    for (const IslandSceneCharacterMotionEntry &entry : std::as_const(_requestedPeople)) {
        if (_badges.contains(entry.character.userId)) {
            shown.append(&entry.character);
        }
    }
    std::sort(shown.begin(), shown.end(), [this](const IslandSceneCharacter *a, const IslandSceneCharacter *b) {
        const double ay = _badges.value(a->userId).top();
        const double by = _badges.value(b->userId).top();
        // The user id settles equal heights, so two people level with each other do not swap
        // places between frames.
        return ay != by ? ay < by : a->userId < b->userId;
    });
    QList<QRectF> frontFirst;
    // The stacking takes the nearest person first, the reverse of the drawing order.
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        frontFirst.append(_badges.value((*it)->userId));
    }
    const QList<QRectF> stacked = stackSceneLabels(frontFirst, SceneLabelStacking::upward);
    QSet<QString> kept;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const IslandSceneCharacter *person = shown[i];
        kept.insert(person->userId);
        // Inserts a null pointer for a newcomer, which is filled just below; a known person keeps
        // the same widget.
        QPointer<IslandSceneWorldPerson> &badge = _persons[person->userId];
        if (!badge) {
            badge = new IslandSceneWorldPerson(this);
        }
        badge->apply(*person, _islandId, _avatarImages);
        // Turns the reversed order back: with three people shown, the farthest, at index 0, takes
        // stacked[2].
        badge->move(stacked[shown.size() - 1 - i].topLeft().toPoint());
        badge->show();
        // Raising each one in turn, back to front, leaves the nearest person on top.
        badge->raise();
    }
    for (auto it = _persons.begin(); it != _persons.end();) {
        // Also removes entries whose widget was already destroyed elsewhere; deleting their null
        // pointer does nothing.
        if (!it.value() || !kept.contains(it.key())) {
            delete it.value().data();
            it = _persons.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<QPointF> IslandSceneWorldFeedback::anchor(const QString &key) const
{
    const auto it = _anchors.find(key);
    return it == _anchors.end() ? std::nullopt : std::optional<QPointF>(*it);
}

void IslandSceneWorldFeedback::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Nothing is painted while the session has no anchors available, so no glow appears at a
    // position from an earlier view.
    if (isActive()) {
        _paintAmbient(painter);
    }
}

// The growth tints wash the whole view; each warm room glows, still, around its anchor.
void IslandSceneWorldFeedback::_paintAmbient(QPainter &painter)
{
    const SceneVisualPalette palette = SceneVisualPalette::of(_ambient.timeOfDay);
    if (_ambient.showGrowth) {
        std::vector<SceneColor> washes;
        for (const SceneGrowthSignatureTint &tint :
             resolveSceneGrowthSignatureTints(palette, _ambient.primaryGrowth, _ambient.secondaryGrowth)) {
            washes.push_back(scene_paint::withAlpha(tint.color, tint.strength));
        }
        scene_paint::fillWashes(painter, QRectF(rect()), washes);
    }
    for (auto it = _ambient.warmth.cbegin(); it != _ambient.warmth.cend(); ++it) {
        const auto at = _anchors.find(QStringLiteral("VOICE_ROOM/") + it.key());
        // A warm room without a visible anchor gets no glow.
        if (at == _anchors.end()) {
            continue;
        }
        const QRectF glow(*at - QPointF(warmthSize.width() / 2, warmthSize.height() / 2), warmthSize);
        drawVoiceWarmth(painter, glow, it.value(), palette, 0);
    }
}
