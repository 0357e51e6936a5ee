#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"

#include "features/scene_world/host/scene_world_native_session.h"
#include "features/scene_world/host/scene_world_point_projection.h"
#include "shared/errors/state_error.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The people's badges: a 112 x 76 box whose avatar sits above the projected point.
constexpr QPointF kBadgeOrigin{-56, -47};
constexpr double kAvatar = 18;
constexpr double kRing = 2;
constexpr QRgb kRingSpeaking = 0xFFE0A030;
constexpr QRgb kRingSelf = 0xFF2F7D6D;
constexpr QRgb kRingOther = 0xFFB8C4C2;
constexpr QRgb kAvatarFill = 0xFFF4EFE6;
constexpr QRgb kLabelBackground = 0xD9FFFFFF; // the surface colour at alpha 0.85
constexpr QRgb kLabelText = 0xFF1F2A2A;
constexpr QRgb kShadow = 0x38000000; // black at alpha 0.22

QString personAnchorId(qsizetype index)
{
    return QStringLiteral("person/%1").arg(index);
}

} // namespace

IslandSceneWorldFeedback::IslandSceneWorldFeedback(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scene-world-feedback"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

IslandSceneWorldFeedback::~IslandSceneWorldFeedback()
{
    *_alive = false;
    _unbind();
}

bool IslandSceneWorldFeedback::isActive() const
{
    return _session && _session->anchorsAvailable();
}

void IslandSceneWorldFeedback::setSession(std::shared_ptr<SceneWorldNativeSession> session)
{
    if (session == _session) {
        return;
    }
    _unbind();
    _session = std::move(session);
    _bind();
    _request(true);
}

void IslandSceneWorldFeedback::setAnchors(QList<IslandSceneWorldBusinessAnchor> business,
                                          QList<IslandSceneCharacter> people)
{
    const bool businessChanged = business != _businessAnchors;
    const bool peopleChanged = people != _characters;
    _businessAnchors = std::move(business);
    _characters = std::move(people);
    if (businessChanged) {
        _request(true);
    } else if (peopleChanged) {
        _requestPeople();
    }
}

void IslandSceneWorldFeedback::_bind()
{
    if (!_session) {
        return;
    }
    const std::int64_t generation = _bindGeneration;
    std::weak_ptr<SceneWorldNativeSession> weak = _session;
    const std::shared_ptr<bool> alive = _alive;
    // One projection at a time across both queues, each for the view it was made for.
    auto project = [this, alive, weak, generation](SceneWorldPointBatch batch) -> QCoro::Task<SceneWorldPointReceipt> {
        auto step = _chain.enqueue<SceneWorldPointReceipt>([this, alive, weak, generation, batch]() -> QCoro::Task<SceneWorldPointReceipt> {
            auto session = weak.lock();
            if (!*alive || generation != _bindGeneration || !session || !session->anchorsAvailable()
                || batch.revision() != session->revision()) {
                throw StateError("Projection owner changed.");
            }
            co_return co_await session->projectPoints(batch);
        });
        co_return co_await step;
    };
    _business = std::make_unique<SceneWorldProjectionQueue>(project);
    _people = std::make_unique<SceneWorldProjectionQueue>(project, [this, alive] {
        if (*alive && _peopleDirty && isActive()) {
            _requestPeople();
        }
    });
    connect(_business.get(), &SceneWorldProjectionQueue::changed, this, [this] { _collectBusiness(); });
    connect(_people.get(), &SceneWorldProjectionQueue::changed, this, [this] { _collectPeople(); });
    _revisionConnection = connect(_session.get(), &SceneWorldNativeSession::revisionChanged, this, [this] { _viewChanged(); });
}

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
    if (!_anchors.isEmpty() || !_badges.isEmpty()) {
        _anchors.clear();
        _badges.clear();
        if (*_alive) {
            update();
            Q_EMIT moved();
        }
    }
}

void IslandSceneWorldFeedback::_viewChanged()
{
    _request(false);
}

void IslandSceneWorldFeedback::_request(bool force)
{
    if (!_business || !_people) {
        return;
    }
    if (!isActive()) {
        _business->clear();
        _people->clear();
        _lastRevision.reset();
        return;
    }
    const int revision = _session->revision();
    if (force || _lastRevision != revision) {
        _lastRevision = revision;
        QList<SceneWorldAnchorPoint> anchors;
        for (qsizetype i = 0; i < _businessAnchors.size(); ++i) {
            const IslandSceneWorldBusinessAnchor &a = _businessAnchors[i];
            anchors.append({QStringLiteral("business/%1").arg(i), a.x, a.z, 0});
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
    if (_people->isDraining()) {
        _peopleDirty = true;
        return;
    }
    _peopleDirty = false;
    _requestedPeople = _characters;
    QList<SceneWorldAnchorPoint> anchors;
    for (qsizetype i = 0; i < _requestedPeople.size(); ++i) {
        const IslandSceneGridPoint &p = _requestedPeople[i].position;
        anchors.append({personAnchorId(i), std::clamp(p.x * 64, 0.0, 64.0), std::clamp(p.y * 64, 0.0, 64.0), 0});
    }
    _people->request(std::move(anchors), _session->identity(), _session->revision());
}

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
                _badges.insert(_requestedPeople[i].userId, QRectF(*it->screen + kBadgeOrigin, QSizeF(badgeSize)));
            }
        }
    }
    update();
    Q_EMIT moved();
}

std::optional<QPointF> IslandSceneWorldFeedback::anchor(const QString &key) const
{
    const auto it = _anchors.find(key);
    return it == _anchors.end() ? std::nullopt : std::optional<QPointF>(*it);
}

void IslandSceneWorldFeedback::paintEvent(QPaintEvent *)
{
    if (_badges.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    const QFontMetricsF metrics(small);
    for (const IslandSceneCharacter &person : _requestedPeople) {
        const auto it = _badges.find(person.userId);
        if (it == _badges.end()) {
            continue;
        }
        const QRectF box = *it;
        const QPointF centre(box.center().x(), box.top() + 4 + kAvatar / 2 + kRing);
        const QRgb ring = person.isSpeaking ? kRingSpeaking : person.isSelf ? kRingSelf : kRingOther;
        painter.setPen(QPen(QColor::fromRgba(ring), kRing));
        painter.setBrush(QColor::fromRgba(kAvatarFill));
        painter.drawEllipse(centre, kAvatar / 2 + kRing / 2, kAvatar / 2 + kRing / 2);
        painter.setPen(QColor::fromRgba(kLabelText));
        const QString initial = person.displayName.left(1);
        painter.drawText(QRectF(centre.x() - kAvatar / 2, centre.y() - kAvatar / 2, kAvatar, kAvatar), Qt::AlignCenter,
                         initial);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kShadow));
        painter.drawRoundedRect(QRectF(centre.x() - 14, centre.y() + kAvatar / 2 + 3, 28, 4), 2, 2);
        QString name = metrics.elidedText(person.displayName, Qt::ElideRight, box.width() - 8);
        const double nameWidth = metrics.horizontalAdvance(name) + 8;
        const QRectF label(box.center().x() - nameWidth / 2, centre.y() + kAvatar / 2 + 10, nameWidth, metrics.height() + 2);
        painter.setBrush(QColor::fromRgba(kLabelBackground));
        painter.drawRoundedRect(label, 4, 4);
        painter.setPen(QColor::fromRgba(kLabelText));
        painter.drawText(label, Qt::AlignCenter, name);
        if (person.voiceRoomName) {
            QFont tiny = small;
            tiny.setPixelSize(9);
            painter.setFont(tiny);
            const QString line = person.isMuted.value_or(false) ? QStringLiteral("静音 · ") + *person.voiceRoomName
                                                                 : *person.voiceRoomName;
            painter.drawText(QRectF(box.left(), label.bottom() + 1, box.width(), 12), Qt::AlignCenter,
                             QFontMetricsF(tiny).elidedText(line, Qt::ElideRight, box.width()));
            painter.setFont(small);
        }
    }
}
