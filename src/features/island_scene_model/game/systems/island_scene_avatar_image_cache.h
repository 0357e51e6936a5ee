#pragma once

// IslandSceneAvatarImageCache: decoded 64 x 64 avatar pictures of the characters on the island,
// at most 32, fed by the application's avatar image controller. The own avatar and recently shown
// ones are wanted first when more than 32 members are present. Pictures are scaled in later
// microtasks and dropped when the cache was disposed or the id is no longer wanted meanwhile.

#include "features/island_scene_model/render/island_scene_character.h"
#include "base/async/scheduler.h"
#include "base/async/subscription.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;

// The avatar entries the cache reads: the controller's face, so that tests can stand in for it.
class SceneAvatarImageSource {
public:
    enum class Status { idle, loading, ready, unavailable };
    struct Entry {
        Status status = Status::idle;
        // When ready: the decoded picture (the application's controller decodes once per id, off
        // the UI thread) or, from sources that have none, the encoded bytes.
        QImage image;
        QByteArray bytes;
    };

    virtual ~SceneAvatarImageSource() = default;
    [[nodiscard]] virtual Entry entry(const QString &mediaId) const = 0;
    virtual void ensureLoaded(const QString &islandId, const QString &mediaId) = 0;
    // Called whenever an entry changes, until the subscription ends.
    [[nodiscard]] virtual async::Subscription onChanged(std::function<void()> listener) = 0;

    // The application's controller seen through this face; it must outlive the answer.
    [[nodiscard]] static std::shared_ptr<SceneAvatarImageSource> of(AvatarImageController &controller);
};

class IslandSceneAvatarImageCache final {
public:
    static constexpr int maximumImages = 32;
    static constexpr int decodeSize = 64;

    IslandSceneAvatarImageCache(async::Scheduler &scheduler, std::shared_ptr<SceneAvatarImageSource> source,
                                QString islandId, std::function<void()> onChanged);
    ~IslandSceneAvatarImageCache();
    IslandSceneAvatarImageCache(const IslandSceneAvatarImageCache &) = delete;
    IslandSceneAvatarImageCache &operator=(const IslandSceneAvatarImageCache &) = delete;

    void sync(const QList<IslandSceneCharacter> &characters);
    // Marks the image most recently used; none for a missing id or after dispose.
    [[nodiscard]] std::optional<QImage> imageFor(const std::optional<QString> &avatarMediaId);
    void dispose();

    [[nodiscard]] int length() const { return int(_imageOrder.size()); }
    [[nodiscard]] int revision() const { return _revision; }
    [[nodiscard]] const QList<QString> &wanted() const { return _wanted; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

private:
    void refresh();
    void decode(const QString &id, SceneAvatarImageSource::Entry entry);
    void dropImage(const QString &id);
    void touch(const QString &id);

    async::Scheduler &_scheduler;
    std::shared_ptr<SceneAvatarImageSource> _source;
    QString _islandId;
    std::function<void()> _onChanged;
    async::Subscription _subscription;
    QList<QString> _imageOrder; // least recently used first
    QHash<QString, QImage> _images;
    QSet<QString> _decoding;
    QList<QString> _wanted;
    int _generation = 0;
    int _revision = 0;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
