/*
 * Talks to the upload-session resource of a media asset and decodes its answers. start, complete
 * and cancel go through post, which decodes a whole session; read does the same with a GET, and
 * part returns only the upload instructions for one part. The session id that complete, cancel and
 * part send is the one from an earlier session answer. Decoding is strict, so an unknown mode or
 * state stops the call with a FormatError instead of reaching the caller.
 */
#include "features/media/data/datasources/media_upload_sessions_remote_data_source.h"

#include "core/network/vantrel_api_client.h"
#include "features/media/data/dto/media_asset_dto.h"
#include "features/media/data/media_json_readers.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <QUrl>

using namespace media_json;

// Mode and state are checked before the parts and the remaining fields are read. expiresAt must be
// present and readable as a date, but its value is not kept in the DTO.
MediaUploadSessionDto MediaUploadSessionDto::fromJson(const Json &data)
{
    const Json &answer = asMap(data);
    const Json &session = asMap(wire::field(answer, "session"));
    MediaUploadSessionDto dto;
    dto.mode = requiredString(session, {"mode"});
    dto.state = requiredString(session, {"state"});
    static const QStringList states{QStringLiteral("INITIALIZING"), QStringLiteral("OPEN"), QStringLiteral("COMPLETING"),
                                    QStringLiteral("COMPLETED"), QStringLiteral("CANCELED"), QStringLiteral("EXPIRED")};
    if ((dto.mode != u"single" && dto.mode != u"multipart") || !states.contains(dto.state)) {
        throw FormatError("Invalid media upload session state.");
    }
    // An empty array is valid and means no part is done yet; a value that is not an array is an
    // error, so missing data can't pass for a fresh session.
    const Json &parts = wire::field(session, "completedParts");
    if (!parts.is_array()) {
        throw FormatError("Missing required list: completedParts");
    }
    // The parts keep the order of the answer, and neither duplicate numbers nor their sizes are
    // checked here.
    for (const Json &element : parts) {
        const Json &part = asMap(element);
        dto.completedParts.append(MediaUploadCompletedPart{requiredInt(part, {"partNumber"}),
                                                           requiredInt(part, {"sizeBytes"}),
                                                           requiredString(part, {"etag"})});
    }
    dto.id = requiredString(session, {"id"});
    dto.mediaAssetId = requiredString(session, {"mediaAssetId"});
    dto.fileIdentity = requiredString(session, {"fileIdentity"});
    dto.sizeBytes = requiredInt(session, {"sizeBytes"});
    dto.partSizeBytes = requiredInt(session, {"partSizeBytes"});
    (void)requiredDateTime(session, {"expiresAt"});
    // The instructions are optional in a session answer; without the key, dto.upload stays empty.
    if (answer.contains("upload")) {
        dto.upload = MediaAssetUploadInstructionsDto::fromJson(asMap(answer["upload"])).toDomain();
    }
    return dto;
}

// Writes the same three keys that fromJson reads from "completedParts", so a renamed key has to
// change in both.
Json MediaUploadSessionDto::completedPartsJson() const
{
    Json parts = Json::array();
    for (const MediaUploadCompletedPart &part : completedParts) {
        parts.push_back({{"partNumber", part.partNumber}, {"sizeBytes", part.sizeBytes}, {"etag", part.etag.toStdString()}});
    }
    return parts;
}

// The id is percent-encoded so that it stays one path segment: "a/b" becomes "a%2Fb" and can't
// reach another resource.
QString ApiMediaUploadSessionsRemoteDataSource::path(const QString &assetId)
{
    return QStringLiteral("/media/assets/") + QString::fromLatin1(QUrl::toPercentEncoding(assetId))
           + QStringLiteral("/upload-session");
}

QCoro::Task<MediaUploadSessionDto> ApiMediaUploadSessionsRemoteDataSource::post(QString path, Json body, Supplier supplier)
{
    // A local copy of the pointer keeps the client alive while the call is suspended, even if this
    // data source is destroyed meanwhile.
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    const std::function<MediaUploadSessionDto(const Json &)> decode = &MediaUploadSessionDto::fromJson;
    co_return co_await api->postData<MediaUploadSessionDto>(std::move(path), supplier, decode, std::move(options));
}

QCoro::Task<MediaUploadSessionDto> ApiMediaUploadSessionsRemoteDataSource::start(QString assetId, QString fileIdentity,
                                                                                 Supplier supplier)
{
    return post(path(assetId), Json{{"fileIdentity", fileIdentity.toStdString()}}, std::move(supplier));
}

QCoro::Task<MediaUploadSessionDto> ApiMediaUploadSessionsRemoteDataSource::read(QString assetId, Supplier supplier)
{
    const auto api = _api;
    const std::function<MediaUploadSessionDto(const Json &)> decode = &MediaUploadSessionDto::fromJson;
    co_return co_await api->getData<MediaUploadSessionDto>(path(assetId), supplier, decode);
}

// Asks for the instructions of a single part. With asset "a1" and part 3 it posts the session id
// to "/media/assets/a1/upload-session/parts/3".
QCoro::Task<MediaAssetUploadInstructions> ApiMediaUploadSessionsRemoteDataSource::part(QString assetId, qint64 partNumber,
                                                                                       QString sessionId,
                                                                                       Supplier supplier)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = Json{{"sessionId", sessionId.toStdString()}};
    // Here the answer has no session to decode, and "upload" is read unconditionally, unlike in
    // MediaUploadSessionDto::fromJson.
    const std::function<MediaAssetUploadInstructions(const Json &)> decode = [](const Json &data) {
        return MediaAssetUploadInstructionsDto::fromJson(asMap(wire::field(asMap(data), "upload"))).toDomain();
    };
    // Awaited here rather than returned as a task, so that api and decode stay in this frame until
    // the answer is decoded.
    co_return co_await api->postData<MediaAssetUploadInstructions>(
        path(assetId) + QStringLiteral("/parts/") + QString::number(partNumber), supplier, decode, std::move(options));
}

QCoro::Task<MediaUploadSessionDto> ApiMediaUploadSessionsRemoteDataSource::complete(QString assetId, QString sessionId,
                                                                                    Supplier supplier)
{
    return post(path(assetId) + QStringLiteral("/complete"), Json{{"sessionId", sessionId.toStdString()}},
                std::move(supplier));
}

QCoro::Task<MediaUploadSessionDto> ApiMediaUploadSessionsRemoteDataSource::cancel(QString assetId, QString sessionId,
                                                                                  Supplier supplier)
{
    return post(path(assetId) + QStringLiteral("/cancel"), Json{{"sessionId", sessionId.toStdString()}},
                std::move(supplier));
}
