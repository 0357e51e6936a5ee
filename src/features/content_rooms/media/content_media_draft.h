#pragma once

#include <QString>

#include <memory>
#include <optional>

class MediaUploadSource;

// A file chosen for a content room, checked and ready for upload.
struct ContentMediaDraft {
    std::shared_ptr<MediaUploadSource> source;
    std::optional<QString> intentKey; // the upload to continue; none for a fresh pick
    QString fileName;
    QString mimeType;
    qint64 sizeBytes = 0;
    QString fileIdentity; // SHA-256 of the bytes, lower-case hex
    std::optional<qint64> durationMs; // video and music only

    // The same file as the continuation of the upload recorded under `intentKey`.
    [[nodiscard]] ContentMediaDraft forRecovery(QString key) const
    {
        ContentMediaDraft copy = *this;
        copy.intentKey = std::move(key);
        return copy;
    }
};
