#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class MediaUploadSource;

// An audio file ready to be published: recorded (bytes), picked (the file as its source),
// restored from a saved recording (bytes) or resumed from an unfinished upload (its reopened
// source and intent key). Its length was read from the encoded audio. Immutable; held by pointer
// so that a view can tell whether the draft it shows is still the same one.
struct VoiceBubbleAudioFileDraft final {
    std::optional<QByteArray> bytes;
    std::shared_ptr<MediaUploadSource> uploadSource;
    std::optional<QString> resumeIntentKey;
    QString fileName;
    QString mimeType;
    qint64 sizeBytes = 0;
    std::int64_t durationMs = 0;

    // The given source, else a new in-memory source over the bytes (not retained).
    [[nodiscard]] std::shared_ptr<MediaUploadSource> sourceForUpload() const;
};

using VoiceBubbleAudioFileDraftPtr = std::shared_ptr<const VoiceBubbleAudioFileDraft>;
