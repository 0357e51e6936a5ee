/*
 * Answers the views' questions about avatars from memory and runs the loads and decodes behind
 * them. ensureLoaded() starts a repository load that ends in settle(), and picture() starts a
 * decode that ends in settlePicture(); both then emit changed() so that views ask again. The bytes
 * stay in the repository, while this object keeps the loading and failure states and the decoded
 * pictures. Every load and decode gets its own number, and a result whose number is no longer
 * registered is dropped.
 */
#include "features/media/controllers/avatar_image_controller.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "features/media/data/avatar/api_avatar_images_repository.h"
#include "features/media/data/avatar/avatar_image_decoding.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <QPointer>

QString toString(AvatarImageStatus status)
{
    // Indexed by the enum's value, so the order must follow AvatarImageStatus: unavailable is 3
    // and takes the last name.
    static const char *const names[] = {"idle", "loading", "ready", "unavailable"};
    return QStringLiteral("AvatarImageStatus.") + QString::fromLatin1(names[static_cast<int>(status)]);
}

AvatarImageController::AvatarImageController(std::shared_ptr<AvatarImagesRepository> repository,
                                             std::function<bool()> isActive)
    : _repository(std::move(repository)), _isActive(std::move(isActive))
{
}

AvatarImageController::~AvatarImageController()
{
    *_alive = false;
}

bool AvatarImageController::active() const
{
    return !_disposed && _isActive && _isActive();
}

AvatarImageEntry AvatarImageController::entry(const QString &mediaId) const
{
    const QString id = mediaId.trimmed();
    if (!active() || id.isEmpty()) {
        return {AvatarImageStatus::unavailable, {}};
    }
    // Cached bytes win over a stored state, so an id marked loading or unavailable is reported
    // ready as soon as the repository has its bytes.
    if (std::optional<QByteArray> bytes = _repository->readCached(id)) {
        return {AvatarImageStatus::ready, *bytes};
    }
    return {_entries.value(id, AvatarImageStatus::idle), {}};
}

namespace {

// Takes its arguments by value and knows no controller, so a load can finish after the controller
// is gone.
QCoro::Task<void> runLoad(std::shared_ptr<AvatarImagesRepository> repository, std::optional<QString> islandId,
                          QString mediaId, std::function<void(std::optional<QByteArray>)> settle)
{
    // A failure is shown as unavailable and goes no further.
    const auto loaded = co_await async::attempt(repository->load(islandId, mediaId));
    settle(loaded.succeeded() ? loaded.value() : std::optional<QByteArray>());
}

AvatarPicture pictureOf(AvatarDecodeResult decoded)
{
    if (decoded.status != AvatarDecodeStatus::decoded) {
        return {AvatarPictureStatus::refused, {}};
    }
    return {AvatarPictureStatus::ready, std::move(decoded.image)};
}

} // namespace

async::SharedFuture<void> AvatarImageController::ensureLoaded(const std::optional<QString> &islandId,
                                                              const QString &mediaId)
{
    const QString id = mediaId.trimmed();
    // A second caller joins the running load and gets the same future.
    if (const auto running = _loads.constFind(id); running != _loads.constEnd()) {
        return running->future();
    }
    // An id marked unavailable passes these tests, so calling again retries a failed load.
    if (!active() || id.isEmpty() || _repository->readCached(id)) {
        return async::SharedFuture<void>::ready();
    }
    // Number, state and promise are all registered before the load is spawned, because a load that
    // finishes at once would otherwise reach settle() and find nothing to match.
    const quint64 generation = ++_generationCounter;
    _generations.insert(id, generation);
    // A retried id is already listed, and a second listing would break the match between
    // _entryOrder and _entries.
    if (!_entries.contains(id)) {
        _entryOrder.append(id);
    }
    _entries.insert(id, AvatarImageStatus::loading);
    const async::SharedPromise<void> settled;
    _loads.insert(id, settled);
    std::weak_ptr<bool> alive = _alive;
    QPointer<AvatarImageController> self(this);
    async::spawn(runLoad(_repository, islandId, id, [alive, self, generation, id, settled](std::optional<QByteArray> bytes) {
        // The entry is settled before the promise resolves, so a resumed waiter finds the new
        // state.
        if (!alive.expired() && self) {
            self->settle(generation, id, bytes);
        }
        auto done = settled;
        done.resolve(); // whatever became of the entry, its waiters go on
    }));
    return settled.future();
}

AvatarPicture AvatarImageController::picture(const QString &mediaId)
{
    const QString id = mediaId.trimmed();
    const AvatarImageEntry shown = entry(id);
    if (shown.status != AvatarImageStatus::ready || shown.bytes.isEmpty()) {
        return {};
    }
    // Any slot is returned as it is, so a refused picture is not decoded again until its slot is
    // dropped or pushed out.
    if (const auto slot = _pictures.constFind(id); slot != _pictures.constEnd()) {
        return slot->picture;
    }
    const quint64 decode = ++_decodeCounter;
    _pictures.insert(id, PictureSlot{{AvatarPictureStatus::decoding, {}}, decode});
    _pictureOrder.append(id);
    // The 129th picture pushes out the one inserted first, however recently it was shown. If that
    // one was still decoding, its answer finds no slot and is dropped.
    while (_pictureOrder.size() > maxEntries) {
        _pictures.remove(_pictureOrder.takeFirst());
    }
    // Decoded off the UI thread; the answer comes back through the application's event loop and
    // is dropped when this controller, or this decode, is gone by then.
    const std::weak_ptr<bool> alive = _alive;
    QPointer<AvatarImageController> self(this);
    const QByteArray bytes = shown.bytes;
    QObject *const application = QCoreApplication::instance();
    // Runs on a pool thread and only posts the result: the hashes have no lock, so settlePicture()
    // must run on the application's thread.
    const auto deliver = [application, alive, self, id, decode](AvatarPicture picture) {
        const auto land = [alive, self, id, decode, picture = std::move(picture)]() mutable {
            if (!alive.expired() && self) {
                self->settlePicture(id, decode, std::move(picture));
            }
        };
        if (application) {
            QMetaObject::invokeMethod(application, std::move(land), Qt::QueuedConnection);
        }
    };
    QThreadPool *pool = QThreadPool::globalInstance();
    // Without an application there is no event loop to bring an answer back, so the decode happens
    // in place.
    if (!application || !pool || pool->maxThreadCount() <= 0) {
        settlePicture(id, decode, pictureOf(decodeAvatarImage(bytes, pictureEdge)));
        // Read back from the hash because a listener of changed() may have dropped the slot
        // meanwhile, in which case the default `none` is returned.
        return _pictures.value(id).picture;
    }
    pool->start([bytes, deliver] { deliver(pictureOf(decodeAvatarImage(bytes, pictureEdge))); });
    return {AvatarPictureStatus::decoding, {}};
}

void AvatarImageController::settlePicture(const QString &mediaId, quint64 decode, AvatarPicture picture)
{
    const auto slot = _pictures.find(mediaId);
    // If decode 4 is dropped by an upload and the picture is asked for again as decode 5, the late
    // answer of 4 stops here and cannot replace the new picture.
    if (!active() || slot == _pictures.end() || slot->decode != decode) {
        return; // evicted, replaced or superseded meanwhile
    }
    slot->picture = std::move(picture);
    notify();
}

void AvatarImageController::dropPicture(const QString &mediaId)
{
    if (_pictures.remove(mediaId)) {
        _pictureOrder.removeOne(mediaId);
    }
}

void AvatarImageController::settle(quint64 generation, const QString &mediaId, const std::optional<QByteArray> &bytes)
{
    // A removed generation reads as 0, and the counter hands out numbers from 1, so a superseded
    // load can never match.
    if (!active() || _generations.value(mediaId) != generation) {
        return; // superseded by evict, cacheUploaded or a newer load
    }
    if (bytes) {
        // The repository returns loaded bytes even when its cache write failed, so they are
        // offered to the cache once more.
        if (!_repository->readCached(mediaId)) {
            _repository->cacheUploaded(mediaId, *bytes);
        }
        _entries.remove(mediaId);
        _entryOrder.removeOne(mediaId);
    } else {
        _entries.insert(mediaId, AvatarImageStatus::unavailable);
    }
    _loads.remove(mediaId);
    _generations.remove(mediaId);
    // Removes the oldest settled states above 128. Ids still loading are skipped, so with 129
    // entries and the oldest loading, the next settled one goes; if all are loading, the limit is
    // exceeded for a while.
    while (_entries.size() > maxEntries) {
        const auto oldest = std::find_if(_entryOrder.begin(), _entryOrder.end(),
                                         [this](const QString &id) { return !_loads.contains(id); });
        if (oldest == _entryOrder.end()) {
            break;
        }
        _entries.remove(*oldest);
        _entryOrder.erase(oldest);
    }
    notify();
}

void AvatarImageController::evict(const QString &mediaId)
{
    const QString id = mediaId.trimmed();
    if (!active() || id.isEmpty()) {
        return;
    }
    // A running load is not cancelled. Without its generation settle() ignores it, and its waiters
    // are still released through the promise copy held by the load's callback.
    _generations.remove(id);
    _loads.remove(id);
    _entries.remove(id);
    _entryOrder.removeOne(id);
    dropPicture(id);
    _repository->evict(id);
    notify();
}

void AvatarImageController::cacheUploaded(const QString &mediaId, const QByteArray &bytes)
{
    const QString id = mediaId.trimmed();
    if (!active() || id.isEmpty() || bytes.isEmpty()) {
        return;
    }
    _generations.remove(id);
    _loads.remove(id);
    // picture() returns an existing slot without comparing bytes, so the old picture would stay on
    // screen if it were not dropped.
    dropPicture(id);
    _repository->cacheUploaded(id, bytes);
    _entries.remove(id);
    _entryOrder.removeOne(id);
    notify();
}

void AvatarImageController::dispose()
{
    // Set first, so active() is false from here on and late loads or decodes change nothing.
    _disposed = true;
    _entries.clear();
    _entryOrder.clear();
    _loads.clear();
    _generations.clear();
    _pictures.clear();
    _pictureOrder.clear();
    disconnect(this, &AvatarImageController::changed, nullptr, nullptr);
}

void AvatarImageController::notify()
{
    if (active()) {
        emit changed();
    }
}
