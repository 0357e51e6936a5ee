/*
 * Declares the upload session of a media asset, the interface for working with it and its
 * implementation over the API client. A session is started for an asset and a file identity, can
 * be read again later to see which parts are done, and ends through complete or cancel. The id in
 * the returned session is what part, complete and cancel take as sessionId.
 */
#pragma once

#include "features/media/domain/media_asset.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class VantrelApiClient;

// One part the service already holds, as listed in the session answer.
struct MediaUploadCompletedPart {
    qint64 partNumber = 0;
    qint64 sizeBytes = 0;
    QString etag;
};

// The service's upload session of a media asset.
struct MediaUploadSessionDto {
    QString id;
    QString mediaAssetId;
    QString fileIdentity;
    // fromJson refuses any other value, so code that branches on the mode has two cases to handle.
    QString mode;  // "single" or "multipart"
    QString state; // INITIALIZING, OPEN, COMPLETING, COMPLETED, CANCELED, EXPIRED
    qint64 sizeBytes = 0;
    qint64 partSizeBytes = 0;
    QList<MediaUploadCompletedPart> completedParts;
    // Set only when the answer carried "upload"; for a single part, part returns the instructions
    // instead.
    std::optional<MediaAssetUploadInstructions> upload;

    // Reads {"session": {...}, "upload": {...}?}; FormatError on any other shape.
    [[nodiscard]] static MediaUploadSessionDto fromJson(const Json &data);
    // The completed parts as the JSON array a recovery record keeps.
    [[nodiscard]] Json completedPartsJson() const;
};

// Every call takes the token supplier as an argument, so an implementation need not be tied to one
// account.
class MediaUploadSessionsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~MediaUploadSessionsRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<MediaUploadSessionDto> start(QString assetId, QString fileIdentity, Supplier supplier) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaUploadSessionDto> read(QString assetId, Supplier supplier) = 0;
    // Returns instructions only and sends no bytes; the PUT itself is the work of
    // MediaUploadDataSource.
    [[nodiscard]] virtual QCoro::Task<MediaAssetUploadInstructions> part(QString assetId, qint64 partNumber,
                                                                         QString sessionId, Supplier supplier) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaUploadSessionDto> complete(QString assetId, QString sessionId, Supplier supplier) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaUploadSessionDto> cancel(QString assetId, QString sessionId, Supplier supplier) = 0;
};

// The upload-session resource ("/media/assets/{id}/upload-session") over the API client. Format
// errors of the answers reach the caller as they are.
class ApiMediaUploadSessionsRemoteDataSource final : public MediaUploadSessionsRemoteDataSource {
public:
    explicit ApiMediaUploadSessionsRemoteDataSource(std::shared_ptr<VantrelApiClient> api) : _api(std::move(api)) {}

    // The percent-encoded base path, to which part, complete and cancel add their suffixes.
    [[nodiscard]] static QString path(const QString &assetId);

    QCoro::Task<MediaUploadSessionDto> start(QString assetId, QString fileIdentity, Supplier supplier) override;
    QCoro::Task<MediaUploadSessionDto> read(QString assetId, Supplier supplier) override;
    QCoro::Task<MediaAssetUploadInstructions> part(QString assetId, qint64 partNumber, QString sessionId,
                                                   Supplier supplier) override;
    QCoro::Task<MediaUploadSessionDto> complete(QString assetId, QString sessionId, Supplier supplier) override;
    QCoro::Task<MediaUploadSessionDto> cancel(QString assetId, QString sessionId, Supplier supplier) override;

private:
    // The shared POST of start, complete and cancel, which all answer with a session.
    QCoro::Task<MediaUploadSessionDto> post(QString path, Json body, Supplier supplier);

    std::shared_ptr<VantrelApiClient> _api;
};
