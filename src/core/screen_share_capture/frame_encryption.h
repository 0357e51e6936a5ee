#pragma once

#include "base/async/listener_list.h"
#include "base/async/shared_future.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace webrtc {
class FrameCryptor;
class KeyProvider;
class MediaEngine;
class RtpReceiver;
class RtpSender;
enum class FrameCryptorState;
} // namespace webrtc

// The salt of every frame key of one share and publishing device: SHA-256 of a fixed label, the
// share id and the device id, so that each share and publisher gets its own.
[[nodiscard]] QByteArray screenFrameSalt(const QString &shareId, const QString &sourceDeviceId);

// The frame cryptor of one sender or receiver of a media peer. A failure state pauses a sender
// (its track is taken off, so nothing more is sent) and is then passed to the listeners.
class EncryptedScreenTrack final : public std::enable_shared_from_this<EncryptedScreenTrack> {
public:
    EncryptedScreenTrack(std::shared_ptr<webrtc::FrameCryptor> cryptor, std::shared_ptr<webrtc::RtpSender> sender);
    ~EncryptedScreenTrack();

    // Registers with the cryptor's state changes; called once by the encryption that made it.
    void watchCryptor();

    // Each state of the cryptor, in order, until the track is disposed.
    [[nodiscard]] async::Subscription listenStates(std::function<void(webrtc::FrameCryptorState)> listener);
    // Takes the sender's track off; nothing for a receiver.
    QCoro::Task<void> pause();
    // StateError "Encrypted screen track has ended." once disposed; std::invalid_argument
    // "Unsupported screen video codec." for a name other than "h264" or "vp8".
    void updateCodec(const QString &codecName);
    // Once: marks the track ended, pauses it unless its transport is already closed, disposes the
    // cryptor, then stops the state listeners; a failure of pausing is raised after that.
    QCoro::Task<void> dispose(bool transportClosed = false);

    [[nodiscard]] bool hasEnded() const { return _ended; }
    [[nodiscard]] const std::shared_ptr<webrtc::RtpSender> &sender() const { return _sender; }
    [[nodiscard]] const std::shared_ptr<webrtc::FrameCryptor> &cryptor() const { return _cryptor; }

private:
    void onState(webrtc::FrameCryptorState state);
    QCoro::Task<void> finishDispose(bool transportClosed);

    std::shared_ptr<webrtc::FrameCryptor> _cryptor;
    std::shared_ptr<webrtc::RtpSender> _sender;
    async::ListenerList<webrtc::FrameCryptorState> _states{"screen-frame-cryptor-state-listener"};
    async::Subscription _cryptorStates;
    bool _ended = false;
    std::optional<async::SharedFuture<void>> _disposal;
};

// The frame encryption of one media peer: one key provider holding the current 32-byte media key
// at index 0 under the publishing device's identity, and an AES-GCM cryptor per sender and
// receiver. Every copy of a key made here holds zeros again before the call returns; the
// caller's bytes are never changed.
class ScreenFrameEncryption final : public std::enable_shared_from_this<ScreenFrameEncryption> {
public:
    // std::invalid_argument "A source identity, 256-bit key and salt are required." for an empty
    // participant, a key other than 32 bytes or a salt under 16; StateError "Media key installation
    // failed." when the engine refuses the key (the provider is disposed then).
    [[nodiscard]] static std::shared_ptr<ScreenFrameEncryption> open(std::shared_ptr<webrtc::MediaEngine> engine,
                                                                     std::span<const std::uint8_t> key,
                                                                     const QByteArray &salt, const QString &participantId);
    ScreenFrameEncryption(std::shared_ptr<webrtc::MediaEngine> engine, std::shared_ptr<webrtc::KeyProvider> keyProvider,
                          QString participantId);

    // StateError "Media encryption epoch has ended." once disposed, "Attach a screen track before
    // encrypting." for a sender without a track, "Frame encryption could not be enabled." when the
    // engine refuses key index 0 or enabling (the cryptor is disposed then).
    std::shared_ptr<EncryptedScreenTrack> attachSender(const std::shared_ptr<webrtc::RtpSender> &sender);
    std::shared_ptr<EncryptedScreenTrack> attachReceiver(const std::shared_ptr<webrtc::RtpReceiver> &receiver);
    // Overwrites the key at index 0; every cryptor takes it through the shared provider.
    // StateError "Media encryption epoch has ended." once disposed, std::invalid_argument "Screen
    // media requires a 256-bit key." for a key other than 32 bytes, StateError "Media key
    // replacement failed." when the engine refuses it.
    void replaceKey(std::span<const std::uint8_t> key);
    // Once: disposes every track (with the same transportClosed), then the key provider; every
    // step runs and the first failure is raised at the end.
    QCoro::Task<void> dispose(bool transportClosed = false);

    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] const QString &participantId() const { return _participantId; }

private:
    std::shared_ptr<EncryptedScreenTrack> install(std::shared_ptr<webrtc::FrameCryptor> cryptor,
                                                  std::shared_ptr<webrtc::RtpSender> sender);
    QCoro::Task<void> finishDispose(bool transportClosed);

    std::shared_ptr<webrtc::MediaEngine> _engine;
    std::shared_ptr<webrtc::KeyProvider> _keyProvider;
    QString _participantId;
    QList<std::shared_ptr<EncryptedScreenTrack>> _tracks;
    bool _disposed = false;
    std::optional<async::SharedFuture<void>> _disposal;
};

// A copy of key bytes for the engine, overwritten with zeros in place (never detached) when it is
// destroyed: whoever else refers to the same buffer sees the zeros.
class ScreenKeyCopy final {
public:
    explicit ScreenKeyCopy(std::span<const std::uint8_t> key);
    ~ScreenKeyCopy();
    ScreenKeyCopy(const ScreenKeyCopy &) = delete;
    ScreenKeyCopy &operator=(const ScreenKeyCopy &) = delete;

    [[nodiscard]] const QByteArray &bytes() const { return _bytes; }

private:
    QByteArray _bytes;
};
