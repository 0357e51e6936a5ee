#pragma once

#include "features/media/domain/media_upload_source.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// What a caller hands to the upload pipeline: the bytes or a source, with the MIME type, the
// byte count and the file name.
class MediaUploadPayload final {
public:
    MediaUploadPayload(std::optional<QByteArray> bytes, std::shared_ptr<MediaUploadSource> source, QString mimeType,
                       qint64 byteCount, QString fileName)
        : _bytes(std::move(bytes))
        , _source(std::move(source))
        , _mimeType(std::move(mimeType))
        , _byteCount(byteCount)
        , _fileName(std::move(fileName))
    {
    }

    [[nodiscard]] static MediaUploadPayload fromBytes(QByteArray bytes, QString mimeType, QString fileName)
    {
        const qint64 count = bytes.size();
        return MediaUploadPayload(std::move(bytes), nullptr, std::move(mimeType), count, std::move(fileName));
    }
    [[nodiscard]] static MediaUploadPayload fromSource(std::shared_ptr<MediaUploadSource> source, QString mimeType,
                                                       QString fileName)
    {
        const qint64 count = source ? source->length() : 0;
        return MediaUploadPayload(std::nullopt, std::move(source), std::move(mimeType), count, std::move(fileName));
    }

    [[nodiscard]] const std::optional<QByteArray> &bytes() const { return _bytes; }
    // The given source, or else a new memory source over the bytes on every call.
    [[nodiscard]] std::shared_ptr<MediaUploadSource> source() const
    {
        if (_source) {
            return _source;
        }
        return std::make_shared<MemoryMediaUploadSource>(_bytes.value_or(QByteArray()));
    }
    [[nodiscard]] bool hasSource() const { return static_cast<bool>(_source); }
    [[nodiscard]] const QString &mimeType() const { return _mimeType; }
    [[nodiscard]] qint64 byteCount() const { return _byteCount; }
    [[nodiscard]] const QString &fileName() const { return _fileName; }

    // The same payload over another source (a part of this one).
    [[nodiscard]] MediaUploadPayload withSource(std::shared_ptr<MediaUploadSource> source, qint64 byteCount) const
    {
        return MediaUploadPayload(std::nullopt, std::move(source), _mimeType, byteCount, _fileName);
    }

private:
    std::optional<QByteArray> _bytes;
    std::shared_ptr<MediaUploadSource> _source;
    QString _mimeType;
    qint64 _byteCount;
    QString _fileName;
};
