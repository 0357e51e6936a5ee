/*
 * Keeps a bounded set of small avatar pictures ready for the scene. sync turns the characters into
 * a list of wanted ids and evicts the rest; refresh then asks the source for each missing one,
 * starting a load or a decode, and runs again whenever the source reports a change. Decoding
 * happens in a microtask, which rechecks that its picture is still wanted before storing it and
 * notifying the owner. imageFor answers from the store alone and marks the picture as recently
 * used, which decides what survives when space is short.
 */
#include "features/island_scene_model/game/systems/island_scene_avatar_image_cache.h"

#include "features/media/controllers/avatar_image_controller.h"
#include "features/media/data/avatar/avatar_image_decoding.h"

#include <QPointer>

namespace {

class ControllerAvatarSource final : public SceneAvatarImageSource {
public:
    explicit ControllerAvatarSource(AvatarImageController &controller) : _controller(&controller) {}

    // Combines two stages, fetching the bytes and decoding them. Only when both are ready is there
    // a picture; a decode in progress counts as loading, so the cache simply waits for the next
    // change.
    Entry entry(const QString &mediaId) const override
    {
        if (!_controller) {
            return Entry{Status::unavailable, {}};
        }
        const AvatarImageEntry e = _controller->entry(mediaId);
        switch (e.status) {
        case AvatarImageStatus::idle: return Entry{Status::idle, {}, {}};
        case AvatarImageStatus::loading: return Entry{Status::loading, {}, {}};
        case AvatarImageStatus::ready: break;
        case AvatarImageStatus::unavailable: return Entry{Status::unavailable, {}, {}};
        }
        const AvatarPicture picture = _controller->picture(mediaId);
        switch (picture.status) {
        case AvatarPictureStatus::ready: return Entry{Status::ready, picture.image, {}};
        case AvatarPictureStatus::decoding: return Entry{Status::loading, {}, {}};
        case AvatarPictureStatus::none:
        case AvatarPictureStatus::refused: break;
        }
        return Entry{Status::unavailable, {}, {}};
    }

    void ensureLoaded(const QString &islandId, const QString &mediaId) override
    {
        if (_controller) {
            _controller->ensureLoaded(islandId, mediaId);
        }
    }

    async::Subscription onChanged(std::function<void()> listener) override
    {
        if (!_controller) {
            return {};
        }
        // The connection lives as long as this context object, so deleting it ends the
        // subscription. As a child of the controller it may be gone first; the guard is then null
        // and the delete does nothing.
        auto *context = new QObject(_controller);
        QObject::connect(_controller, &AvatarImageController::changed, context, std::move(listener));
        QPointer<QObject> guard(context);
        return async::Subscription([guard] { delete guard.data(); });
    }

private:
    QPointer<AvatarImageController> _controller;
};

// The picture at 64 x 64; a null image when there is none, the bytes cannot be decoded or they
// declare more pixels than an avatar may have.
QImage sceneAvatarImage(const SceneAvatarImageSource::Entry &entry)
{
    const QSize size(IslandSceneAvatarImageCache::decodeSize, IslandSceneAvatarImageCache::decodeSize);
    QImage picture = entry.image;
    // Raw bytes are decoded only if the source supplied no finished image.
    if (picture.isNull() && !entry.bytes.isEmpty()) {
        AvatarDecodeResult decoded = decodeAvatarImage(entry.bytes, AvatarImageController::pictureEdge);
        picture = std::move(decoded.image);
    }
    if (picture.isNull()) {
        return {};
    }
    // Proportions are not kept: a 128 x 96 picture is squeezed to the full square.
    return picture.size() == size ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

std::shared_ptr<SceneAvatarImageSource> SceneAvatarImageSource::of(AvatarImageController &controller)
{
    return std::make_shared<ControllerAvatarSource>(controller);
}

IslandSceneAvatarImageCache::IslandSceneAvatarImageCache(async::Scheduler &scheduler,
                                                         std::shared_ptr<SceneAvatarImageSource> source,
                                                         QString islandId, std::function<void()> onChanged)
    : _scheduler(scheduler)
    , _source(std::move(source))
    , _islandId(std::move(islandId))
    , _onChanged(std::move(onChanged))
{
    if (_source) {
        _subscription = _source->onChanged([this] { refresh(); });
    }
}

IslandSceneAvatarImageCache::~IslandSceneAvatarImageCache()
{
    dispose();
    *_alive = false;
}

void IslandSceneAvatarImageCache::dropImage(const QString &id)
{
    // The revision moves only if a picture was really removed, so it tracks changes of content.
    if (_images.remove(id)) {
        _imageOrder.removeAll(id);
        ++_revision;
    }
}

// Keeps the order list free of duplicates, with the least recently used id in front. The revision
// stays, since no picture changed.
void IslandSceneAvatarImageCache::touch(const QString &id)
{
    _imageOrder.removeAll(id);
    _imageOrder.append(id);
}

void IslandSceneAvatarImageCache::sync(const QList<IslandSceneCharacter> &characters)
{
    if (_disposed) {
        return;
    }
    QList<QString> requested;
    QSet<QString> requestedSet;
    QString selfId;
    for (const IslandSceneCharacter &c : characters) {
        // Missing and blank ids both end up empty and are skipped.
        const QString id = c.avatarMediaId.value_or(QString()).trimmed();
        if (id.isEmpty()) {
            continue;
        }
        if (c.isSelf && selfId.isEmpty()) {
            selfId = id;
        }
        if (!requestedSet.contains(id)) {
            requestedSet.insert(id);
            requested.append(id);
        }
    }
    // Iterates over a copy because dropImage shortens the list.
    for (const QString &id : QList<QString>(_imageOrder)) {
        if (!requestedSet.contains(id)) {
            dropImage(id);
        }
    }

    // Slots are filled by rank: the player's own avatar, then pictures already held, newest use
    // first, then the remaining ids in character order. With a limit of 2, own id S and held A, B
    // (B used last), S and B are wanted and A is evicted.
    QList<QString> wanted;
    QSet<QString> wantedSet;
    const auto want = [&](const QString &id) {
        if (wanted.size() < maximumImages && !wantedSet.contains(id)) {
            wanted.append(id);
            wantedSet.insert(id);
        }
    };
    for (const IslandSceneCharacter &c : characters) {
        const QString id = c.avatarMediaId.value_or(QString()).trimmed();
        if (c.isSelf && !id.isEmpty()) {
            want(id);
        }
    }
    for (auto it = _imageOrder.crbegin(); it != _imageOrder.crend(); ++it) { // most recently used first
        if (requestedSet.contains(*it)) {
            want(*it);
        }
    }
    for (const QString &id : requested) {
        want(id);
    }
    _wanted = wanted;
    for (const QString &id : QList<QString>(_imageOrder)) {
        if (!wantedSet.contains(id)) {
            dropImage(id);
        }
    }
    refresh();
}

void IslandSceneAvatarImageCache::refresh()
{
    if (_disposed || !_source) {
        return;
    }
    // A copy again, as calls into the source might lead back here through its change notice.
    // Loading and unavailable entries are passed over until a later refresh.
    for (const QString &id : QList<QString>(_wanted)) {
        if (_images.contains(id) || _decoding.contains(id)) {
            continue;
        }
        const SceneAvatarImageSource::Entry entry = _source->entry(id);
        if (entry.status == SceneAvatarImageSource::Status::ready && (!entry.image.isNull() || !entry.bytes.isEmpty())) {
            decode(id, entry);
        } else if (entry.status == SceneAvatarImageSource::Status::idle) {
            _source->ensureLoaded(_islandId, id);
        }
    }
}

void IslandSceneAvatarImageCache::decode(const QString &id, SceneAvatarImageSource::Entry entry)
{
    // Marked before the task is queued, so a refresh in between does not start the same decode
    // twice.
    _decoding.insert(id);
    const int generation = _generation;
    std::weak_ptr<bool> alive = _alive;
    _scheduler.microtask([this, alive, generation, id, entry = std::move(entry)] {
        // The task holds a bare this, so it must test for destruction before touching any member.
        if (alive.expired()) {
            return;
        }
        QImage image = sceneAvatarImage(entry);
        _decoding.remove(id);
        // By now a sync may have dropped the id or dispose may have run. The mark is already
        // cleared, so a null image leaves the id open for the next refresh.
        if (_disposed || generation != _generation || !_wanted.contains(id) || image.isNull()) {
            return; // the image is released with this frame; a failed decode is tried again later
        }
        // Removes any older picture under this id, so that the append below cannot list it twice.
        dropImage(id);
        _images.insert(id, std::move(image));
        _imageOrder.append(id);
        ++_revision;
        // The front is the least recently used picture and goes first.
        while (_imageOrder.size() > maximumImages) {
            dropImage(_imageOrder.first());
        }
        if (_onChanged) {
            _onChanged();
        }
    });
}

std::optional<QImage> IslandSceneAvatarImageCache::imageFor(const std::optional<QString> &avatarMediaId)
{
    if (_disposed || !avatarMediaId) {
        return std::nullopt;
    }
    // Trimmed as in sync, or an id with stray spaces would miss its stored picture.
    const QString id = avatarMediaId->trimmed();
    const auto it = _images.constFind(id);
    if (it == _images.constEnd()) {
        return std::nullopt;
    }
    // Reorders only the id list, so the iterator into _images stays valid for the return.
    touch(id);
    return *it;
}

void IslandSceneAvatarImageCache::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    // Makes decodes still queued discard their result, while the new revision tells readers that
    // the pictures are gone.
    ++_generation;
    ++_revision;
    _subscription = {};
    _images.clear();
    _imageOrder.clear();
    _decoding.clear();
    _wanted.clear();
}
