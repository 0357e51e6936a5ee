#include "features/media/controllers/avatar_image_controller.h"

#include "base/async/shared_future.h"
#include "features/media/data/avatar/api_avatar_images_repository.h"

#include <QPointer>

QString toString(AvatarImageStatus status)
{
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
    if (std::optional<QByteArray> bytes = _repository->readCached(id)) {
        return {AvatarImageStatus::ready, *bytes};
    }
    return {_entries.value(id, AvatarImageStatus::idle), {}};
}

namespace {

QCoro::Task<void> runLoad(std::shared_ptr<AvatarImagesRepository> repository, std::optional<QString> islandId,
                          QString mediaId, std::function<void(std::optional<QByteArray>)> settle)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await repository->load(islandId, mediaId);
    } catch (...) {
        // Shown as unavailable; the failure goes no further.
    }
    settle(bytes);
}

} // namespace

void AvatarImageController::ensureLoaded(const std::optional<QString> &islandId, const QString &mediaId)
{
    const QString id = mediaId.trimmed();
    if (!active() || id.isEmpty() || _repository->readCached(id) || _loads.contains(id)) {
        return;
    }
    const quint64 generation = ++_generationCounter;
    _generations.insert(id, generation);
    if (!_entries.contains(id)) {
        _entryOrder.append(id);
    }
    _entries.insert(id, AvatarImageStatus::loading);
    _loads.insert(id, true);
    std::weak_ptr<bool> alive = _alive;
    QPointer<AvatarImageController> self(this);
    async::spawn(runLoad(_repository, islandId, id, [alive, self, generation, id](std::optional<QByteArray> bytes) {
        if (!alive.expired() && self) {
            self->settle(generation, id, bytes);
        }
    }));
}

void AvatarImageController::settle(quint64 generation, const QString &mediaId, const std::optional<QByteArray> &bytes)
{
    if (!active() || _generations.value(mediaId) != generation) {
        return; // superseded by evict, cacheUploaded or a newer load
    }
    if (bytes) {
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
    _generations.remove(id);
    _loads.remove(id);
    _entries.remove(id);
    _entryOrder.removeOne(id);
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
    _repository->cacheUploaded(id, bytes);
    _entries.remove(id);
    _entryOrder.removeOne(id);
    notify();
}

void AvatarImageController::dispose()
{
    _disposed = true;
    _entries.clear();
    _entryOrder.clear();
    _loads.clear();
    _generations.clear();
    disconnect(this, &AvatarImageController::changed, nullptr, nullptr);
}

void AvatarImageController::notify()
{
    if (active()) {
        emit changed();
    }
}
