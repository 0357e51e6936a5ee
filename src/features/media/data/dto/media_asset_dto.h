#pragma once

#include "features/media/domain/media_asset.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>

#include <optional>

// Wire forms of media assets. fromJson reads with the media JSON readers and throws their
// FormatError; toDomain is pure.

struct MediaAssetDownloadInstructionsDto {
    QString mode;
    std::optional<QString> storageProvider;
    std::optional<QString> downloadUrl;
    std::optional<QString> method;
    std::optional<QDateTime> expiresAt;

    [[nodiscard]] static MediaAssetDownloadInstructionsDto fromJson(const Json &json);
    [[nodiscard]] MediaAssetDownloadInstructions toDomain() const;
};

struct MediaAssetDto {
    QString id;
    QString ownerUserId;
    std::optional<QString> islandId;
    QString kind;
    QString mimeType;
    // Needs an initializer because a plain integer member is otherwise indeterminate in a
    // default-constructed object, whereas the Qt and optional members start out null or empty.
    qint64 sizeBytes = 0;
    std::optional<qint64> durationMs;
    QString status;
    QString storageProvider;
    QDateTime createdAt;
    std::optional<QDateTime> completedAt;

    [[nodiscard]] static MediaAssetDto fromJson(const Json &json);
    // The asset has no download field of its own, so converted instructions are passed in; without
    // an argument the asset is converted with none.
    [[nodiscard]] MediaAsset toDomain(std::optional<MediaAssetDownloadInstructions> download = std::nullopt) const;
};

struct MediaAssetUploadInstructionsDto {
    QString mode;
    std::optional<QString> storageProvider;
    std::optional<QString> uploadUrl;
    std::optional<QString> method;
    // A list of pairs keeps the order of the entries, which a sorted or hashed map would lose.
    QList<std::pair<QString, QString>> headers;
    QList<std::pair<QString, QString>> formFields;
    std::optional<QString> localPath;
    std::optional<QDateTime> expiresAt;
    std::optional<qint64> maxSizeBytes;
    QStringList acceptedMimeTypes;

    [[nodiscard]] static MediaAssetUploadInstructionsDto fromJson(const Json &json);
    [[nodiscard]] MediaAssetUploadInstructions toDomain() const;
};

// The data of a prepare (create) response.
struct PreparedMediaAssetDto {
    MediaAssetDto mediaAsset;
    MediaAssetUploadInstructionsDto upload;

    [[nodiscard]] static PreparedMediaAssetDto fromJson(const Json &json);
    [[nodiscard]] PreparedMediaAsset toDomain() const;
};

// The data of every single-asset response.
struct MediaAssetResponseDto {
    std::optional<QString> verificationState;
    MediaAssetDto mediaAsset;
    std::optional<MediaAssetDownloadInstructionsDto> download;

    [[nodiscard]] static MediaAssetResponseDto fromJson(const Json &json);
    [[nodiscard]] MediaAsset toDomain() const;
};

// The data of a download read (message media, music tracks).
struct MediaAssetDownloadResponseDto {
    MediaAssetResponseDto response;

    [[nodiscard]] static MediaAssetDownloadResponseDto fromJson(const Json &json);
    [[nodiscard]] MediaAsset toDomain() const { return response.toDomain(); }
};

struct PrepareMediaAssetRequestDto {
    // Held by value, so toJson does not depend on the request given to fromDomain still being
    // alive.
    PrepareMediaAssetRequest request;

    [[nodiscard]] static PrepareMediaAssetRequestDto fromDomain(const PrepareMediaAssetRequest &request);
    [[nodiscard]] Json toJson() const;
};
