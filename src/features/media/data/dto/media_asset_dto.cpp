#include "features/media/data/dto/media_asset_dto.h"

#include "features/media/data/media_json_readers.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

using namespace media_json;

MediaAssetDownloadInstructionsDto MediaAssetDownloadInstructionsDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    MediaAssetDownloadInstructionsDto dto;
    dto.mode = requiredString(map, {"mode"});
    dto.storageProvider = nullableString(wire::field(map, "storageProvider"));
    dto.downloadUrl = nullableString(wire::field(map, "downloadUrl"));
    dto.method = nullableString(wire::field(map, "method"));
    dto.expiresAt = optionalDateTime(wire::field(map, "expiresAt"));
    return dto;
}

// Only the mode and the URL go on; provider, method and expiry stay in the DTO.
MediaAssetDownloadInstructions MediaAssetDownloadInstructionsDto::toDomain() const
{
    return MediaAssetDownloadInstructions{mediaAssetDownloadModeFromWire(mode), downloadUrl};
}

// Fields read through the required readers must be present; islandId, durationMs and completedAt
// may be null.
MediaAssetDto MediaAssetDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    MediaAssetDto dto;
    dto.id = requiredString(map, {"id"});
    dto.ownerUserId = requiredString(map, {"ownerUserId"});
    dto.islandId = nullableString(wire::field(map, "islandId"));
    dto.kind = requiredString(map, {"kind"});
    dto.mimeType = requiredString(map, {"mimeType"});
    dto.sizeBytes = requiredInt(map, {"sizeBytes"});
    dto.durationMs = optionalInt(wire::field(map, "durationMs"));
    dto.status = requiredString(map, {"status"});
    dto.storageProvider = requiredString(map, {"storageProvider"});
    dto.createdAt = requiredDateTime(map, {"createdAt"});
    dto.completedAt = optionalDateTime(wire::field(map, "completedAt"));
    return dto;
}

// The download comes from outside because it sits beside the asset in the answer, not within it.
// Duration, storage provider and both dates are not passed on.
MediaAsset MediaAssetDto::toDomain(std::optional<MediaAssetDownloadInstructions> download) const
{
    MediaAsset asset;
    asset.id = id;
    asset.ownerUserId = ownerUserId;
    asset.islandId = islandId;
    asset.kind = mediaAssetKindFromWire(kind);
    asset.mimeType = mimeType;
    asset.sizeBytes = sizeBytes;
    asset.status = mediaAssetStatusFromWire(status);
    asset.download = std::move(download);
    return asset;
}

MediaAssetUploadInstructionsDto MediaAssetUploadInstructionsDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    MediaAssetUploadInstructionsDto dto;
    // The mode is looked up under two names, "mode" and "type".
    dto.mode = requiredString(map, {"mode", "type"});
    dto.storageProvider = nullableString(wire::field(map, "storageProvider"));
    dto.uploadUrl = nullableString(wire::field(map, "uploadUrl"));
    dto.method = nullableString(wire::field(map, "method"));
    dto.headers = optionalStringMap(wire::field(map, "headers"));
    dto.formFields = optionalStringMap(wire::field(map, "formFields"));
    dto.localPath = nullableString(wire::field(map, "localPath"));
    dto.expiresAt = optionalDateTime(wire::field(map, "expiresAt"));
    dto.maxSizeBytes = optionalInt(wire::field(map, "maxSizeBytes"));
    dto.acceptedMimeTypes = optionalStringList(wire::field(map, "acceptedMimeTypes"));
    return dto;
}

// The form fields, local path, storage provider and expiry are dropped here, so an uploader
// working from the domain value can't see them.
MediaAssetUploadInstructions MediaAssetUploadInstructionsDto::toDomain() const
{
    MediaAssetUploadInstructions instructions;
    instructions.mode = mediaAssetUploadModeFromWire(mode);
    instructions.uploadUrl = uploadUrl;
    instructions.method = method;
    instructions.headers = headers;
    instructions.maxSizeBytes = maxSizeBytes;
    instructions.acceptedMimeTypes = acceptedMimeTypes;
    return instructions;
}

PreparedMediaAssetDto PreparedMediaAssetDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    PreparedMediaAssetDto dto;
    dto.mediaAsset = MediaAssetDto::fromJson(asMap(wire::field(map, "mediaAsset")));
    // The instructions may come under either of two keys. "upload" wins when it is not null;
    // otherwise "uploadInstructions" is read, and it must then be a map.
    const Json &upload = wire::field(map, "upload");
    dto.upload = MediaAssetUploadInstructionsDto::fromJson(
        asMap(upload.is_null() ? wire::field(map, "uploadInstructions") : upload));
    return dto;
}

PreparedMediaAsset PreparedMediaAssetDto::toDomain() const
{
    // A newly prepared asset is given no download instructions.
    return PreparedMediaAsset{mediaAsset.toDomain(), upload.toDomain()};
}

MediaAssetResponseDto MediaAssetResponseDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    MediaAssetResponseDto dto;
    dto.verificationState = nullableString(wire::field(map, "verificationState"));
    dto.mediaAsset = MediaAssetDto::fromJson(asMap(wire::field(map, "mediaAsset")));
    // The pointer is null when the answer has no download, and the field then stays empty instead
    // of failing the whole answer.
    if (const Json *download = optionalMap(wire::field(map, "download"))) {
        dto.download = MediaAssetDownloadInstructionsDto::fromJson(*download);
    }
    return dto;
}

MediaAsset MediaAssetResponseDto::toDomain() const
{
    std::optional<MediaAssetDownloadInstructions> instructions;
    if (download) {
        instructions = download->toDomain();
    }
    return mediaAsset.toDomain(std::move(instructions));
}

// The download answer has the same shape as the asset answer, so it is read by the same code and
// only wrapped.
MediaAssetDownloadResponseDto MediaAssetDownloadResponseDto::fromJson(const Json &json)
{
    return MediaAssetDownloadResponseDto{MediaAssetResponseDto::fromJson(json)};
}

PrepareMediaAssetRequestDto PrepareMediaAssetRequestDto::fromDomain(const PrepareMediaAssetRequest &request)
{
    return PrepareMediaAssetRequestDto{request};
}

// Kind, type and size are always written; the optional fields are left out entirely rather than
// sent as null.
Json PrepareMediaAssetRequestDto::toJson() const
{
    Json json = Json::object();
    json["kind"] = mediaAssetKindToWire(request.kind).toStdString();
    json["mimeType"] = request.mimeType.toStdString();
    json["sizeBytes"] = request.sizeBytes;
    // Tests whether a duration is set, not its value, so a duration of 0 is still sent.
    if (request.durationMs) {
        json["durationMs"] = *request.durationMs;
    }
    // An empty island id counts as none, so the key is omitted.
    if (request.islandId && !request.islandId->isEmpty()) {
        json["islandId"] = request.islandId->toStdString();
    }
    // Metadata is sent only as a non-empty object; an array, a plain value or {} is silently left
    // out.
    if (request.clientMetadata && request.clientMetadata->is_object() && !request.clientMetadata->empty()) {
        json["clientMetadata"] = *request.clientMetadata;
    }
    return json;
}
