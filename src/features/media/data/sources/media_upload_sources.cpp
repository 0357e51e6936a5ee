/*
 * Supplies the bytes of an upload from a file, from memory or from a range of either, as an
 * awaited stream of chunks or as a random-access body device. A file is held to its expected size
 * and to the modification time first seen: its readers compare before the first byte and again at
 * the end. Memory readers hold the bytes themselves. A range only shifts offsets and passes the
 * call to the source below it. Recovery reads a recorded file through the same checks before
 * reusing it.
 */
#include "base/async/event_loop_wait.h"
#include "base/async/outcome.h"
#include "features/media/data/sources/streaming_sha256.h"
#include "features/media/domain/media_upload_recovery.h"
#include "features/media/domain/media_upload_source.h"

#include "shared/errors/state_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <stdexcept>

namespace {

constexpr qint64 kFileChunkBytes = 1024 * 1024;

struct FileStatus {
    qint64 size = -1;
    QDateTime modified;
};

// A missing path, or one that is not a file, gives size -1, while an empty file gives 0. Each call
// needs a new QFileInfo, because one object caches what it has read.
FileStatus statusOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        return {};
    }
    return FileStatus{info.size(), info.lastModified()};
}

// Ranges are half-open and may be empty: with length 10, [10, 10) passes, while [4, 3) and [0, 11)
// throw.
void checkRange(qint64 start, qint64 end, qint64 length)
{
    if (start < 0 || end < start || end > length) {
        throw std::out_of_range("Media source range outside its bytes.");
    }
}

// Streams [start, end) of a file, checking before the first byte and after the last that the
// file is the one first seen. Each chunk after the first is read in a later turn of the event
// loop, so that hashing a large file neither freezes the interface nor keeps a cancel from
// arriving until the whole file is read.
class NativeStream final : public MediaByteStream {
public:
    NativeStream(std::shared_ptr<NativeMediaUploadSource> source, qint64 start, qint64 end)
        : _source(std::move(source)), _position(start), _end(end)
    {
    }

    QCoro::Task<std::optional<QByteArray>> next() override
    {
        // The check and the opening wait for the first call, so a changed file fails the awaited
        // read and not openRead(). _before is what the closing check compares with.
        if (!_started) {
            _started = true;
            _before = _source->checkBeforeRead();
            _file.setFileName(_source->nativeReference());
            if (!_file.open(QIODevice::ReadOnly) || !_file.seek(_position)) {
                throw StateError("Media source changed; reselect the original file.");
            }
        }
        if (_yieldFirst) {
            co_await async::waitOnEventLoop(std::chrono::milliseconds(0));
        }
        _yieldFirst = true;
        // An empty range comes here at its first call, after the file was checked and opened.
        // _finished lets the closing check run once; later calls only report the end.
        if (_position >= _end) {
            if (!_finished) {
                _finished = true;
                _file.close();
                const FileStatus after = statusOf(_source->nativeReference());
                if (after.size != _before.first || after.modified != _before.second) {
                    throw StateError("Media source changed during transfer.");
                }
            }
            co_return std::nullopt;
        }
        QByteArray chunk = _file.read(std::min(kFileChunkBytes, _end - _position));
        // The range lies within the expected size, so getting nothing before _end is an error. A
        // short read is fine, as the position moves only by what came.
        if (chunk.isEmpty()) {
            throw StateError("Media source size changed.");
        }
        _position += chunk.size();
        co_return chunk;
    }

private:
    std::shared_ptr<NativeMediaUploadSource> _source;
    qint64 _position;
    qint64 _end;
    bool _started = false;
    bool _finished = false;
    bool _yieldFirst = false;
    std::pair<qint64, QDateTime> _before;
    QFile _file;
};

class MemoryStream final : public MediaByteStream {
public:
    MemoryStream(QByteArray bytes, qint64 start, qint64 end) : _bytes(std::move(bytes)), _position(start), _end(end) {}

    QCoro::Task<std::optional<QByteArray>> next() override
    {
        if (_yieldFirst) {
            // Lets other work of the UI thread run between slices.
            co_await async::waitOnEventLoop(std::chrono::milliseconds(0));
        }
        if (_position >= _end) {
            co_return std::nullopt;
        }
        const qint64 length = std::min(MemoryMediaUploadSource::sliceBytes, _end - _position);
        // The chunk points into _bytes without a copy, so it must be used or copied while that
        // storage lives.
        QByteArray view = QByteArray::fromRawData(_bytes.constData() + _position, length);
        _position += length;
        _yieldFirst = true;
        co_return view;
    }

private:
    QByteArray _bytes; // keeps the views' storage alive
    qint64 _position;
    qint64 _end;
    bool _yieldFirst = false;
};

class MemoryBody final : public MediaBodyDevice {
public:
    MemoryBody(QByteArray bytes, qint64 start, qint64 end) : _bytes(std::move(bytes)), _start(start), _end(end)
    {
        open(QIODevice::ReadOnly);
    }

    [[nodiscard]] qint64 size() const override { return _end - _start; }
    [[nodiscard]] bool isSequential() const override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 available = size() - pos();
        const qint64 count = std::min(maxSize, available);
        if (count <= 0) {
            return available == 0 ? 0 : -1;
        }
        // pos() counts from the start of the body, so _start is added: for [100, 400) at pos 50,
        // 250 bytes are left and copying begins at byte 150.
        std::memcpy(data, _bytes.constData() + _start + pos(), static_cast<size_t>(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _start;
    qint64 _end;
};

class NativeBody final : public MediaBodyDevice {
public:
    NativeBody(std::shared_ptr<NativeMediaUploadSource> source, qint64 start, qint64 end)
        : _source(std::move(source)), _start(start), _end(end)
    {
        // Unlike the stream, the body checks and opens the file while it is built, so openBody()
        // itself throws when the file has changed.
        _before = _source->checkBeforeRead();
        _file.setFileName(_source->nativeReference());
        // Unbuffered both ways: the HTTP stack's reads go straight from the file into its own
        // buffer, with no 16 KiB staging copy in between.
        if (!_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            throw StateError("Media source changed; reselect the original file.");
        }
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    [[nodiscard]] qint64 size() const override { return _end - _start; }
    [[nodiscard]] bool isSequential() const override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 available = size() - pos();
        if (available <= 0) {
            return 0;
        }
        const qint64 at = _start + pos();
        // Seeking the body moves pos() but not _file, so the file is brought into place here, at
        // the next read.
        if (_file.pos() != at && !_file.seek(at)) {
            return failWith("Media source changed during transfer.");
        }
        const qint64 count = _file.read(data, std::min(maxSize, available));
        if (count <= 0) {
            return failWith("Media source size changed.");
        }
        // This read reaches the last byte of the range. The file is compared before these bytes
        // are handed over, so a changed file fails the body before it is complete.
        if (count == available) {
            const FileStatus after = statusOf(_source->nativeReference());
            if (after.size != _before.first || after.modified != _before.second) {
                return failWith("Media source changed during transfer.");
            }
        }
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 failWith(const char *message)
    {
        fail(std::make_exception_ptr(StateError(message)));
        setErrorString(QString::fromLatin1(message));
        return -1;
    }

    std::shared_ptr<NativeMediaUploadSource> _source;
    qint64 _start;
    qint64 _end;
    std::pair<qint64, QDateTime> _before;
    QFile _file;
};

} // namespace

// Hashes the whole source chunk by chunk. A checkCurrent that throws ends the work: it runs before
// each chunk is hashed and once more at the end, so even an empty source is checked. The byte
// count must match length(), or no digest is given. self keeps the source alive while the
// coroutine is suspended.
QCoro::Task<QString> MediaUploadSource::identity(std::function<void()> checkCurrent)
{
    auto self = shared_from_this();
    StreamingSha256 hash;
    qint64 count = 0;
    std::unique_ptr<MediaByteStream> stream = openRead();
    for (;;) {
        std::optional<QByteArray> chunk = co_await stream->next();
        if (!chunk) {
            break;
        }
        if (checkCurrent) {
            checkCurrent();
        }
        hash.add(*chunk);
        count += chunk->size();
    }
    if (checkCurrent) {
        checkCurrent();
    }
    if (count != length()) {
        throw StateError("Media source size changed.");
    }
    co_return hash.finishHex();
}

QCoro::Task<void> MediaUploadSource::dispose()
{
    co_return;
}

QCoro::Task<void> MediaUploadSource::disposeIfUnretained()
{
    auto self = shared_from_this();
    if (!_retained) {
        co_await dispose();
    }
}

NativeMediaUploadSource::NativeMediaUploadSource(QString path, qint64 sizeBytes, bool owned)
    : _path(std::move(path)), _sizeBytes(sizeBytes), _owned(owned)
{
}

// If no modification time is pinned yet, the current one becomes the reference, so that call can
// fail only on a missing file or a wrong size. Later calls must also find the same time.
std::pair<qint64, QDateTime> NativeMediaUploadSource::checkBeforeRead()
{
    const FileStatus status = statusOf(_path);
    if (status.size < 0) {
        throw StateError("Media source changed; reselect the original file.");
    }
    if (!*_pinnedModified) {
        *_pinnedModified = status.modified;
    }
    if (status.size != _sizeBytes || status.modified != **_pinnedModified) {
        throw StateError("Media source changed; reselect the original file.");
    }
    return {status.size, status.modified};
}

std::unique_ptr<MediaByteStream> NativeMediaUploadSource::openRead(qint64 start, std::optional<qint64> end)
{
    const qint64 stop = end.value_or(_sizeBytes);
    checkRange(start, stop, _sizeBytes);
    return std::make_unique<NativeStream>(std::static_pointer_cast<NativeMediaUploadSource>(shared_from_this()), start,
                                          stop);
}

std::unique_ptr<MediaBodyDevice> NativeMediaUploadSource::openBody(qint64 start, qint64 end)
{
    checkRange(start, end, _sizeBytes);
    return std::make_unique<NativeBody>(std::static_pointer_cast<NativeMediaUploadSource>(shared_from_this()), start, end);
}

QCoro::Task<void> NativeMediaUploadSource::dispose()
{
    if (!_owned) {
        co_return;
    }
    const QFileInfo file(_path);
    const QDir directory = file.absoluteDir();
    QDir parent = directory;
    const bool hasParent = parent.cdUp();
    // Deletion is limited to a file of this exact name in a vantrel-upload- folder directly below
    // the temporary folder. With /tmp as that folder, /tmp/vantrel-upload-7/decoded-audio passes,
    // while /tmp/a/vantrel-upload-7/decoded-audio throws before anything is removed. Only the path
    // is tested, so a file already gone passes and its folder is still tidied up.
    const bool valid = file.fileName() == u"decoded-audio" && directory.dirName().startsWith(u"vantrel-upload-")
                       && hasParent
                       && QDir::cleanPath(parent.absolutePath()) == QDir::cleanPath(QDir(QDir::tempPath()).absolutePath());
    if (!valid) {
        throw StateError("Invalid owned media temporary reference.");
    }
    if (file.exists()) {
        QFile::remove(file.absoluteFilePath());
    }
    if (directory.exists() && directory.isEmpty()) {
        QDir(directory.absolutePath()).rmdir(QStringLiteral("."));
        parent.rmdir(directory.dirName());
    }
    co_return;
}

std::unique_ptr<MediaByteStream> MemoryMediaUploadSource::openRead(qint64 start, std::optional<qint64> end)
{
    const qint64 stop = end.value_or(_bytes.size());
    checkRange(start, stop, _bytes.size());
    return std::make_unique<MemoryStream>(_bytes, start, stop);
}

std::unique_ptr<MediaBodyDevice> MemoryMediaUploadSource::openBody(qint64 start, qint64 end)
{
    checkRange(start, end, _bytes.size());
    return std::make_unique<MemoryBody>(_bytes, start, end);
}

MediaUploadRangeSource::MediaUploadRangeSource(std::shared_ptr<MediaUploadSource> source, qint64 start, qint64 end)
    : _source(std::move(source)), _start(start), _end(end)
{
    // A range of a range is put directly on the inner one's source: [50, 200) of an inner range
    // starting at 100 becomes [150, 300). One step is enough, because the inner range did the same
    // when it was built. inner is read before _source is replaced, as that may destroy it.
    if (auto *inner = dynamic_cast<MediaUploadRangeSource *>(_source.get())) {
        _start += inner->_start;
        _end += inner->_start;
        _source = inner->_source;
    }
    checkRange(_start, _end, _source->length());
}

std::unique_ptr<MediaByteStream> MediaUploadRangeSource::openRead(qint64 start, std::optional<qint64> end)
{
    const qint64 stop = end.value_or(length());
    checkRange(start, stop, length());
    return _source->openRead(_start + start, _start + stop);
}

std::unique_ptr<MediaBodyDevice> MediaUploadRangeSource::openBody(qint64 start, qint64 end)
{
    checkRange(start, end, length());
    return _source->openBody(_start + start, _start + end);
}

std::shared_ptr<NativeMediaUploadSource> mediaNativeSource(QString path, qint64 sizeBytes, bool owned)
{
    return std::make_shared<NativeMediaUploadSource>(std::move(path), sizeBytes, owned);
}

std::shared_ptr<NativeMediaUploadSource> mediaFileSource(const QString &path, qint64 sizeBytes)
{
    return mediaNativeSource(path, sizeBytes, false);
}

QCoro::Task<std::shared_ptr<MediaUploadSource>> mediaRecoveredSource(MediaUploadRecovery recovery)
{
    if ((recovery.phase != MediaUploadPhase::prepared && recovery.phase != MediaUploadPhase::transferring)
        || !recovery.nativeReference) {
        co_return std::shared_ptr<MediaUploadSource>();
    }
    // reopen stays a local until its task has been awaited: a coroutine lambda reads its captures
    // from the lambda object, which must outlive the task.
    const auto reopen = [recovery]() -> QCoro::Task<std::shared_ptr<MediaUploadSource>> {
        auto source = mediaNativeSource(*recovery.nativeReference, recovery.sizeBytes, recovery.ownsNativeReference);
        // At most one byte is asked for, yet the stream is read to its end, because the second
        // comparison of the file runs only there. The content is not hashed. The source is marked
        // as retained only after both comparisons pass.
        std::unique_ptr<MediaByteStream> probe = source->openRead(0, std::min<qint64>(1, recovery.sizeBytes));
        while (true) {
            std::optional<QByteArray> chunk = co_await probe->next();
            if (!chunk) {
                break;
            }
        }
        source->retainForRecovery();
        co_return source;
    };
    auto reopened = co_await async::attempt(async::invokeTask(reopen));
    co_return reopened.succeeded() ? std::move(reopened).value() : std::shared_ptr<MediaUploadSource>();
}
