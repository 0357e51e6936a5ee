#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

struct MediaUploadRecovery;

// The chunks of one read of a source, pulled one at a time.
class MediaByteStream {
public:
    virtual ~MediaByteStream() = default;
    // The next chunk; none once the range is delivered. Throws the source's failures.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
};

// A request body over a byte range of a source, read by the HTTP stack. A failure of the source
// while it is read (the file changed) ends the read with an error and is kept in failure().
class MediaBodyDevice : public QIODevice {
public:
    [[nodiscard]] std::exception_ptr failure() const { return _failure; }

protected:
    void fail(std::exception_ptr failure) { _failure = std::move(failure); }

private:
    std::exception_ptr _failure;
};

// The bytes of one upload: a local file, a buffer in memory, or a byte range of another source.
// It belongs to the caller that made it until the pipeline retains it for a recovery record.
class MediaUploadSource : public std::enable_shared_from_this<MediaUploadSource> {
public:
    virtual ~MediaUploadSource() = default;

    // The byte count: a file's expected size, a buffer's size, a range's end minus start.
    [[nodiscard]] virtual qint64 length() const = 0;
    // Streams [start, end) (end defaults to the length).
    [[nodiscard]] virtual std::unique_ptr<MediaByteStream> openRead(qint64 start = 0,
                                                                    std::optional<qint64> end = std::nullopt) = 0;
    // A request body over [start, end). Runs the source's checks first and throws their failure.
    [[nodiscard]] virtual std::unique_ptr<MediaBodyDevice> openBody(qint64 start, qint64 end) = 0;

    // The SHA-256 of all bytes in lower-case hexadecimal. `checkCurrent` runs before each chunk
    // and once after the last; a byte count other than the length is "Media source size changed.".
    [[nodiscard]] QCoro::Task<QString> identity(std::function<void()> checkCurrent = {});

    // Releases what the source owns (an owned temporary file); nothing for buffers and ranges.
    [[nodiscard]] virtual QCoro::Task<void> dispose();
    void retainForRecovery() { _retained = true; }
    [[nodiscard]] bool retained() const { return _retained; }
    [[nodiscard]] QCoro::Task<void> disposeIfUnretained();

private:
    bool _retained = false;
};

// A local file. Its modification time is pinned at the first read; a later read of a file whose
// size or time differ fails, so a changed file is never sent under an old identity.
class NativeMediaUploadSource final : public MediaUploadSource {
public:
    NativeMediaUploadSource(QString path, qint64 sizeBytes, bool owned);

    [[nodiscard]] const QString &nativeReference() const { return _path; }
    [[nodiscard]] bool owned() const { return _owned; }
    [[nodiscard]] qint64 sizeBytes() const { return _sizeBytes; }
    [[nodiscard]] std::optional<QDateTime> pinnedModified() const { return *_pinnedModified; }

    [[nodiscard]] qint64 length() const override { return _sizeBytes; }
    [[nodiscard]] std::unique_ptr<MediaByteStream> openRead(qint64 start = 0, std::optional<qint64> end = std::nullopt) override;
    [[nodiscard]] std::unique_ptr<MediaBodyDevice> openBody(qint64 start, qint64 end) override;
    // Deletes an owned file, which must be "decoded-audio" in a "vantrel-upload-*" directory
    // of the system temporary directory ("Invalid owned media temporary reference." otherwise).
    [[nodiscard]] QCoro::Task<void> dispose() override;

    // The file's size and time now, checked against the expected size and the pinned time
    // (which it pins when unset). Throws "Media source changed; reselect the original file.".
    std::pair<qint64, QDateTime> checkBeforeRead();

private:
    QString _path;
    qint64 _sizeBytes;
    bool _owned;
    std::shared_ptr<std::optional<QDateTime>> _pinnedModified = std::make_shared<std::optional<QDateTime>>();
};

// Bytes in memory, handed out as views of at most 262,144 bytes with a yield to the event loop
// after each, so that hashing a large buffer does not block the UI thread.
class MemoryMediaUploadSource final : public MediaUploadSource {
public:
    static constexpr qint64 sliceBytes = 262144;

    explicit MemoryMediaUploadSource(QByteArray bytes) : _bytes(std::move(bytes)) {}

    [[nodiscard]] const QByteArray &bytes() const { return _bytes; }
    [[nodiscard]] qint64 length() const override { return _bytes.size(); }
    [[nodiscard]] std::unique_ptr<MediaByteStream> openRead(qint64 start = 0, std::optional<qint64> end = std::nullopt) override;
    [[nodiscard]] std::unique_ptr<MediaBodyDevice> openBody(qint64 start, qint64 end) override;

private:
    QByteArray _bytes;
};

// [start, end) of another source; reads go to the innermost source with the offsets added.
class MediaUploadRangeSource final : public MediaUploadSource {
public:
    MediaUploadRangeSource(std::shared_ptr<MediaUploadSource> source, qint64 start, qint64 end);

    [[nodiscard]] const std::shared_ptr<MediaUploadSource> &source() const { return _source; }
    [[nodiscard]] qint64 start() const { return _start; }
    [[nodiscard]] qint64 end() const { return _end; }

    [[nodiscard]] qint64 length() const override { return _end - _start; }
    [[nodiscard]] std::unique_ptr<MediaByteStream> openRead(qint64 start = 0, std::optional<qint64> end = std::nullopt) override;
    [[nodiscard]] std::unique_ptr<MediaBodyDevice> openBody(qint64 start, qint64 end) override;

private:
    std::shared_ptr<MediaUploadSource> _source; // never a range itself
    qint64 _start;
    qint64 _end;
};

[[nodiscard]] std::shared_ptr<NativeMediaUploadSource> mediaNativeSource(QString path, qint64 sizeBytes, bool owned = false);
// A file the user picked; never owned.
[[nodiscard]] std::shared_ptr<NativeMediaUploadSource> mediaFileSource(const QString &path, qint64 sizeBytes);
// Reopens the file of a record in phase prepared or transferring, checked and retained; nothing
// when the record has no file or the file can no longer be read as it was.
[[nodiscard]] QCoro::Task<std::shared_ptr<MediaUploadSource>> mediaRecoveredSource(MediaUploadRecovery recovery);
