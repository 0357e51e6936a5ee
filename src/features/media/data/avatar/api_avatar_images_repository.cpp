/*
 * Supplies avatar bytes from the cache or, on a miss, from the download address named by the media
 * asset, and checks them before storing and returning them. The session can end during any wait,
 * so load() checks it again after each one and throws if it is over. The synchronous methods do
 * not throw in that case: they return none or do nothing.
 */
#include "features/media/data/avatar/api_avatar_images_repository.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_failure.h"
#include "features/media/data/avatar/avatar_image_cache_store.h"
#include "features/media/data/avatar/http_avatar_image_remote_data_source.h"
#include "features/media/domain/media_assets_repository.h"

namespace {

ApiFailure failure(ApiFailureKind kind, const char *code, const char *message)
{
    // The messages contain Chinese text and are read as UTF-8, while the codes are plain ASCII.
    return ApiFailure(kind, QString::fromLatin1(code), QString::fromUtf8(message));
}

} // namespace

ApiAvatarImagesRepository::ApiAvatarImagesRepository(std::function<std::shared_ptr<MediaAssetsRepository>()> assets,
                                                     std::shared_ptr<AvatarImageRemoteDataSource> remote,
                                                     std::shared_ptr<AvatarImageCacheStore> cache,
                                                     std::function<bool()> isActive)
    : _assets(std::move(assets)), _remote(std::move(remote)), _cache(std::move(cache)), _isActive(std::move(isActive))
{
}

void ApiAvatarImagesRepository::ensureCurrent() const
{
    // A missing check counts as an ended session.
    if (!_isActive || !_isActive()) {
        throw failure(ApiFailureKind::unauthenticated, "AVATAR_ACCOUNT_CHANGED", "头像所属会话已更新。");
    }
}

bool ApiAvatarImagesRepository::matchesMimeSignature(const QByteArray &bytes, const QString &mimeType)
{
    const QString type = mimeType.toLower();
    // Plain char may be signed, and 0x89 would then read as -119 and never equal the table's 137.
    // There is no bounds check here, so each branch tests the size first.
    const auto at = [&bytes](int offset) { return static_cast<unsigned char>(bytes[offset]); };
    if (type == u"image/png") {
        static const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        if (bytes.size() < 8) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (at(i) != png[i]) {
                return false;
            }
        }
        return true;
    }
    if (type == u"image/jpeg") {
        return bytes.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF;
    }
    if (type == u"image/webp") {
        // A WebP file starts with "RIFF", four size bytes and then "WEBP" at offset 8, hence the
        // minimum of 12 bytes.
        return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
    }
    return false;
}

QCoro::Task<QByteArray> ApiAvatarImagesRepository::load(std::optional<QString> islandId, QString mediaId)
{
    // Keeps the repository alive while the coroutine is suspended; it must therefore be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    ensureCurrent();
    co_await _cache->initialize();
    ensureCurrent();
    if (std::optional<QByteArray> cached = _cache->read(mediaId)) {
        co_return *cached;
    }
    const auto assets = _assets();
    const MediaAsset asset = co_await assets->fetchAsset(mediaId, islandId);
    ensureCurrent();
    const QString mime = asset.mimeType.toLower();
    // The declared size is tested before the download, so a file announced as larger than maxBytes
    // is not requested at all.
    if (asset.kind != MediaAssetKind::avatar || asset.status != MediaAssetStatus::completed || asset.sizeBytes <= 0
        || asset.sizeBytes > maxBytes
        || (mime != u"image/jpeg" && mime != u"image/png" && mime != u"image/webp")) {
        throw failure(ApiFailureKind::invalidResponse, "AVATAR_MEDIA_INVALID", "头像媒体不可用。");
    }
    if (!asset.download || !asset.download->downloadUrl || asset.download->downloadUrl->isEmpty()) {
        throw failure(ApiFailureKind::invalidResponse, "AVATAR_DOWNLOAD_UNAVAILABLE", "头像暂时无法读取。");
    }
    const auto remote = _remote;
    const QByteArray bytes = co_await remote->download(*asset.download->downloadUrl);
    ensureCurrent();
    // With 2048 bytes declared, 2047 received bytes are refused, and so is PNG content announced
    // as JPEG. Nothing reaches the cache before this test.
    if (bytes.size() != asset.sizeBytes || !matchesMimeSignature(bytes, asset.mimeType)) {
        throw failure(ApiFailureKind::invalidResponse, "AVATAR_DOWNLOAD_INVALID", "头像内容不可用。");
    }
    // A failed write is only logged, so it costs the cached copy but not the avatar that was just
    // loaded.
    const auto cached = co_await async::attempt(_cache->write(mediaId, bytes));
    if (cached.failed()) {
        safeDebugLog("avatar-cache-write", cached.error());
    }
    ensureCurrent();
    co_return bytes;
}

std::optional<QByteArray> ApiAvatarImagesRepository::readCached(const QString &mediaId)
{
    // Answers none instead of throwing, since the controller's entry() calls this while views
    // paint.
    if (!_isActive || !_isActive()) {
        return std::nullopt;
    }
    return _cache->read(mediaId);
}

void ApiAvatarImagesRepository::evict(const QString &mediaId)
{
    if (_isActive && _isActive()) {
        (void)_cache->remove(mediaId); // failures are ignored
    }
}

void ApiAvatarImagesRepository::cacheUploaded(const QString &mediaId, const QByteArray &bytes)
{
    // The result of the write is discarded, so the caller does not learn of a failure.
    if (_isActive && _isActive()) {
        (void)_cache->write(mediaId, bytes);
    }
}
