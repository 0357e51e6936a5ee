#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which local files a content room accepts: the MIME type by name, and type, size and duration
// limits per attachment kind.

enum class ContentMediaKind { chatImage, chatVideo, musicTrack };

struct ContentMediaKindRules {
    QString dialogGroupLabel; // "聊天图片"
    QStringList dialogMimeTypes;
    QStringList dialogExtensions; // without the dot
    QStringList acceptedTypes;
    QString label; // the noun inside messages: "图片"
    qint64 maxBytes = 0;
    std::optional<qint64> maxDurationMs; // none: the kind has no duration
};

[[nodiscard]] const ContentMediaKindRules &contentMediaKindRules(ContentMediaKind kind);

// The MIME type of a file name by its ending (lower-cased; .jpg, .jpeg, .png, .webp, .mp4, .m4v,
// .webm, .ogg, .oga, .mp3, .m4a, .aac, .wav, .flac); none for any other name.
[[nodiscard]] std::optional<QString> contentRoomMimeTypeForName(const QString &name);
// The type of the name; what the platform might report is not consulted.
[[nodiscard]] std::optional<QString> resolveContentRoomMimeType(const QString &name);

// Returns when the file may be attached; throws ApiFailure (kind validation) otherwise:
// CONTENT_MEDIA_TYPE_UNSUPPORTED, CONTENT_MEDIA_SIZE_INVALID or CONTENT_MEDIA_DURATION_INVALID.
void validateContentMedia(const QStringList &acceptedTypes, const QString &label, qint64 maxBytes,
                          const QString &mimeType, qint64 sizeBytes, std::optional<qint64> durationMs = std::nullopt,
                          std::optional<qint64> maxDurationMs = std::nullopt);
