#pragma once

#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>

// The media assets the service keeps (avatars, voice bubbles, chat images and videos, music
// tracks) as the client sees them, and the instructions that say how their bytes move.

// Declaration order is the order of the wire values; upload scopes use the value names.
enum class MediaAssetKind { avatar, voiceBubble, image, chatImage, chatVideo, musicTrack, unknown };
enum class MediaAssetStatus { pending, completed, failed, deleted, unknown };
enum class MediaAssetUploadMode { local, mock, localMock, objectStorage, unknown };
enum class MediaAssetDownloadMode { localMock, objectStorage, unknown };

// "MediaAssetKind.avatar" and so on.
[[nodiscard]] QString toString(MediaAssetKind kind);
[[nodiscard]] QString toString(MediaAssetStatus status);
[[nodiscard]] QString toString(MediaAssetUploadMode mode);
[[nodiscard]] QString toString(MediaAssetDownloadMode mode);

// The bare value name ("avatar", "voiceBubble"), as upload scopes write it.
[[nodiscard]] QString mediaAssetKindName(MediaAssetKind kind);
// "AVATAR" ... "MUSIC_TRACK"; "UNKNOWN" for the unknown kind.
[[nodiscard]] QString mediaAssetKindToWire(MediaAssetKind kind);

// Wire readers; they never fail. Kinds and statuses match the upper-snake wire values after
// upper-casing; the modes accept the snake, kebab and camel forms in any letter case.
[[nodiscard]] MediaAssetKind mediaAssetKindFromWire(QStringView text);
[[nodiscard]] MediaAssetStatus mediaAssetStatusFromWire(QStringView text);
[[nodiscard]] MediaAssetUploadMode mediaAssetUploadModeFromWire(QStringView text);
[[nodiscard]] MediaAssetDownloadMode mediaAssetDownloadModeFromWire(QStringView text);

struct MediaAssetDownloadInstructions {
    MediaAssetDownloadMode mode = MediaAssetDownloadMode::unknown;
    std::optional<QString> downloadUrl;

    // Object storage with a download URL: what playback asks before it plays.
    [[nodiscard]] bool canPlay() const
    {
        return mode == MediaAssetDownloadMode::objectStorage && downloadUrl && !downloadUrl->isEmpty();
    }
};

struct MediaAsset {
    QString id;
    QString ownerUserId;
    std::optional<QString> islandId;
    MediaAssetKind kind = MediaAssetKind::unknown;
    QString mimeType;
    qint64 sizeBytes = 0;
    MediaAssetStatus status = MediaAssetStatus::unknown;
    std::optional<MediaAssetDownloadInstructions> download;
};

struct MediaAssetUploadInstructions {
    MediaAssetUploadMode mode = MediaAssetUploadMode::unknown;
    std::optional<QString> uploadUrl;
    std::optional<QString> method;
    QList<std::pair<QString, QString>> headers; // in the order the service gave them
    std::optional<qint64> maxSizeBytes;
    QStringList acceptedMimeTypes; // empty: no restriction
};

struct PreparedMediaAsset {
    MediaAsset mediaAsset;
    MediaAssetUploadInstructions upload;
};

struct PrepareMediaAssetRequest {
    MediaAssetKind kind = MediaAssetKind::unknown;
    QString mimeType;
    qint64 sizeBytes = 0;
    std::optional<qint64> durationMs;
    std::optional<QString> islandId;
    // A JSON object of client metadata (a music track puts its "fileName" here); null: none.
    std::shared_ptr<const Json> clientMetadata;

    // A copy whose client metadata is the given JSON object.
    [[nodiscard]] PrepareMediaAssetRequest withClientMetadata(const Json &metadata) const;
};
