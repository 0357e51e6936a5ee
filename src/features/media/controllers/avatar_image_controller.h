#pragma once

#include "base/async/shared_future.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AvatarImagesRepository;

enum class AvatarImageStatus { idle, loading, ready, unavailable };

// "AvatarImageStatus.idle" and so on.
[[nodiscard]] QString toString(AvatarImageStatus status);

struct AvatarImageEntry {
    AvatarImageStatus status = AvatarImageStatus::idle;
    QByteArray bytes; // only when ready

    friend bool operator==(const AvatarImageEntry &, const AvatarImageEntry &) = default;
};

enum class AvatarPictureStatus { none, decoding, ready, refused };

// A ready avatar decoded for showing: at most `AvatarImageController::pictureEdge` a side.
struct AvatarPicture {
    AvatarPictureStatus status = AvatarPictureStatus::none;
    QImage image; // only when ready
};

// The avatars of the signed-in account by media id: at most one load per id, the outcome
// remembered (ready bytes live in the caches, failures as unavailable, at most 128 of them), and
// changed() once a load settles. entry() is synchronous and reads only memory, so views call it
// on every paint. Built per account scope; inactive, it answers unavailable and starts nothing.
//
// picture() gives the ready bytes decoded, once per id for every view that shows it: on the
// thread pool, never on the UI thread, and refused before decoding when the file declares more
// pixels than the guard allows (the views then show the default avatar).
//
//   const AvatarImageEntry entry = controller.entry(mediaId);
//   if (entry.status == AvatarImageStatus::idle) controller.ensureLoaded(islandId, mediaId);
//   const AvatarPicture picture = controller.picture(mediaId); // changed() when it is decoded
class AvatarImageController final : public QObject {
    Q_OBJECT

public:
    static constexpr int maxEntries = 128;
    static constexpr int pictureEdge = 512;

    AvatarImageController(std::shared_ptr<AvatarImagesRepository> repository, std::function<bool()> isActive);
    ~AvatarImageController() override;

    [[nodiscard]] AvatarImageEntry entry(const QString &mediaId) const;
    // Starts the load of an id that is neither cached nor loading; the answer settles (never
    // failing) once the entry is ready or unavailable, at once when nothing was to be loaded.
    async::SharedFuture<void> ensureLoaded(const std::optional<QString> &islandId, const QString &mediaId);
    // The decoded picture of a ready entry; starts its decode on first ask (`decoding` until then).
    // `none` when the entry is not ready.
    [[nodiscard]] AvatarPicture picture(const QString &mediaId);
    void evict(const QString &mediaId);
    void cacheUploaded(const QString &mediaId, const QByteArray &bytes);
    void dispose();

    [[nodiscard]] bool isLoading(const QString &mediaId) const { return _loads.contains(mediaId.trimmed()); }

signals:
    void changed();

private:
    [[nodiscard]] bool active() const;
    void settle(quint64 generation, const QString &mediaId, const std::optional<QByteArray> &bytes);
    void settlePicture(const QString &mediaId, quint64 decode, AvatarPicture picture);
    void dropPicture(const QString &mediaId);
    void notify();

    std::shared_ptr<AvatarImagesRepository> _repository;
    std::function<bool()> _isActive;
    QList<QString> _entryOrder; // insertion order of _entries
    QHash<QString, AvatarImageStatus> _entries; // loading and unavailable outcomes
    QHash<QString, async::SharedPromise<void>> _loads; // ids with a load in flight
    struct PictureSlot {
        AvatarPicture picture;
        quint64 decode = 0; // which decode may fill it
    };
    QHash<QString, PictureSlot> _pictures;
    QList<QString> _pictureOrder; // insertion order of _pictures
    quint64 _decodeCounter = 0;
    QHash<QString, quint64> _generations;
    quint64 _generationCounter = 0;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
