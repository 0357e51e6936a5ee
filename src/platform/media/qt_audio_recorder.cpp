#include "platform/media/audio_recorder.h"

#include "base/async/event_loop_wait.h"
#include "base/async/shared_future.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QObject>
#include <QtEndian>

// The microphone's PCM through QAudioSource, written as a WAV file by us. QMediaRecorder (over
// GStreamer with Qt 6.4) wrote a fraction of the captured audio here, in stereo whatever was
// asked; reading the device ourselves keeps the file exactly what was heard. AAC is not offered.

namespace {

QByteArray wavHeader(const QAudioFormat &format, quint32 dataBytes)
{
    const quint16 channels = static_cast<quint16>(format.channelCount());
    const quint32 rate = static_cast<quint32>(format.sampleRate());
    const quint16 align = static_cast<quint16>(format.bytesPerFrame());
    QByteArray header(44, '\0');
    char *h = header.data();
    std::memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20); // PCM
    qToLittleEndian<quint16>(channels, h + 22);
    qToLittleEndian<quint32>(rate, h + 24);
    qToLittleEndian<quint32>(rate * align, h + 28);
    qToLittleEndian<quint16>(align, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, h + 40);
    return header;
}

class QtAudioRecorder final : public AudioRecorder {
public:
    ~QtAudioRecorder() override { drop(); }

    QCoro::Task<bool> hasPermission() override
    {
        co_return true; // desktop Linux and Windows ask nobody; the device may still refuse
    }

    bool supportsEncoder(Encoder encoder) const override { return encoder == Encoder::wav; }

    QCoro::Task<void> start(Configuration configuration, QString path) override
    {
        if (_disposed)
            throw AudioRecorderError("UnknownError", "Recorder disposed.");
        if (configuration.encoder != Encoder::wav)
            throw AudioRecorderError("UnknownError", "Only WAV is recorded.");
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throw AudioRecorderError("NotFoundError", "No audio input.");
        QAudioFormat format;
        format.setSampleRate(configuration.sampleRate);
        format.setChannelCount(configuration.channelCount);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format))
            throw AudioRecorderError("NotReadableError", "The microphone does not take 16-bit PCM.");
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AudioRecorderError("UnknownError", "The recording file cannot be written.");
        file->write(wavHeader(format, 0));
        _format = format;
        _file = std::move(file);
        _dataBytes = 0;
        _source = std::make_unique<QAudioSource>(device, format);
        // Small fragments: the file then holds what was heard until the stop, not a second more
        // or less of a large buffer.
        _source->setBufferSize(format.bytesForDuration(40000));
        _device = _source->start();
        if (!_device || _source->error() != QAudio::NoError) {
            const bool busy = _source->error() == QAudio::OpenError;
            drop();
            QFile::remove(path);
            throw AudioRecorderError(busy ? "NotReadableError" : "UnknownError", "The microphone did not start.");
        }
        QObject::connect(_device, &QIODevice::readyRead, &_context, [this] { drain(); });
        _path = path;
        _clock.invalidate();
        // Recording runs once the first audio arrived: the caller's stopwatch starts with it.
        _flowing.emplace();
        const async::SharedFuture<void> flowing = _flowing->future();
        co_await flowing;
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        if (!_source)
            co_return std::nullopt;
        drain();
        // Audio heard before the stop may still be on its way (a source can deliver in large
        // blocks): it is waited for, a little, and nothing heard after the stop is kept.
        _stopAt = _clock.isValid() ? _clock.elapsed() : 0;
        QElapsedTimer waited;
        waited.start();
        while (_source && qint64(_dataBytes) < _format.bytesForDuration(*_stopAt * 1000) - _format.bytesPerFrame()
               && waited.elapsed() < 1500) {
            co_await async::waitOnEventLoop(std::chrono::milliseconds(20));
            drain();
        }
        _stopAt.reset();
        if (!_source)
            throw AudioRecorderError("NotReadableError", "The recording was dropped.");
        const QString path = _path;
        const bool failed = _source->error() != QAudio::NoError && _source->error() != QAudio::UnderrunError;
        finish();
        if (failed)
            throw AudioRecorderError("NotReadableError", "The microphone failed while recording.");
        co_return path;
    }

    QCoro::Task<void> cancel() override
    {
        drop();
        co_return;
    }

    QCoro::Task<void> dispose() override
    {
        _disposed = true;
        drop();
        co_return;
    }

private:
    void drain()
    {
        if (!_device || !_file)
            return;
        QByteArray chunk = _device->readAll();
        if (chunk.isEmpty())
            return;
        if (!_clock.isValid())
            _clock.start();
        // A source may hand over more audio than time has passed (a virtual source fills its
        // whole buffer at once): the oldest part of such a surplus is dropped, so that the file
        // is as long as the recording lasted.
        const qint64 until = _stopAt ? *_stopAt : _clock.elapsed() + 20;
        const qint64 allowed = _format.bytesForDuration(until * 1000);
        const qint64 surplus = qint64(_dataBytes) + chunk.size() - allowed;
        if (surplus > 0) {
            const qint64 frame = _format.bytesPerFrame();
            chunk.remove(0, std::min<qint64>(chunk.size(), (surplus + frame - 1) / frame * frame));
        }
        if (!chunk.isEmpty() && _file->write(chunk) == chunk.size())
            _dataBytes += static_cast<quint32>(chunk.size());
        if (_flowing)
            std::exchange(_flowing, std::nullopt)->resolve();
    }

    // Writes the final sizes into the header and closes the file.
    void finish()
    {
        QObject::disconnect(_device, nullptr, &_context, nullptr);
        _source->stop();
        _source.reset();
        _device = nullptr;
        if (_file) {
            _file->seek(0);
            _file->write(wavHeader(_format, _dataBytes));
            _file->close();
            _file.reset();
        }
    }

    void drop()
    {
        if (_flowing)
            std::exchange(_flowing, std::nullopt)->reject(
                std::make_exception_ptr(AudioRecorderError("NotReadableError", "The recording was dropped.")));
        if (_device)
            QObject::disconnect(_device, nullptr, &_context, nullptr);
        if (_source)
            _source->stop();
        _source.reset();
        _device = nullptr;
        _file.reset();
    }

    QObject _context;
    std::unique_ptr<QAudioSource> _source;
    QIODevice *_device = nullptr; // owned by _source
    std::unique_ptr<QFile> _file;
    QAudioFormat _format;
    quint32 _dataBytes = 0;
    QString _path;
    QElapsedTimer _clock;
    std::optional<qint64> _stopAt; // ms of the clock when the stop was asked for
    std::optional<async::SharedPromise<void>> _flowing;
    bool _disposed = false;
};

} // namespace

std::unique_ptr<AudioRecorder> createQtMultimediaAudioRecorder()
{
    return std::make_unique<QtAudioRecorder>();
}
