#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageCacheStore;
class AvatarImageRemoteDataSource;
class MediaAssetsRepository;

class AvatarImagesRepository {
public:
    virtual ~AvatarImagesRepository() = default;
    [[nodiscard]] virtual QCoro::Task<QByteArray> load(std::optional<QString> islandId, QString mediaId) = 0;
    [[nodiscard]] virtual std::optional<QByteArray> readCached(const QString &mediaId) = 0;
    virtual void evict(const QString &mediaId) = 0;
    virtual void cacheUploaded(const QString &mediaId, const QByteArray &bytes) = 0;
};

// Loads an avatar: the caches first, then the asset (a completed avatar of 1 to 5,242,880 bytes
// in JPEG, PNG or WebP), its https download, and a check that the bytes have the asset's size
// and the signature of its type. Every step re-checks that the account scope is still live.
class ApiAvatarImagesRepository final : public AvatarImagesRepository,
                                        public std::enable_shared_from_this<ApiAvatarImagesRepository> {
public:
    static constexpr qint64 maxBytes = 5242880;

    ApiAvatarImagesRepository(std::function<std::shared_ptr<MediaAssetsRepository>()> assets,
                              std::shared_ptr<AvatarImageRemoteDataSource> remote,
                              std::shared_ptr<AvatarImageCacheStore> cache, std::function<bool()> isActive);

    QCoro::Task<QByteArray> load(std::optional<QString> islandId, QString mediaId) override;
    std::optional<QByteArray> readCached(const QString &mediaId) override;
    void evict(const QString &mediaId) override;
    void cacheUploaded(const QString &mediaId, const QByteArray &bytes) override;

    [[nodiscard]] static bool matchesMimeSignature(const QByteArray &bytes, const QString &mimeType);

private:
    void ensureCurrent() const;

    std::function<std::shared_ptr<MediaAssetsRepository>()> _assets;
    std::shared_ptr<AvatarImageRemoteDataSource> _remote;
    std::shared_ptr<AvatarImageCacheStore> _cache;
    std::function<bool()> _isActive;
};
