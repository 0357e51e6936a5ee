/*
 * Encrypts sent screen media and decrypts received media with AES-GCM, under one participant's
 * key, until the epoch is disposed. Opening an epoch installs the key in a provider; attaching a
 * sender or receiver creates a cryptor on that provider and wraps it in a track that relays the
 * cryptor's states. A failure state makes a sending track detach its sender. Replacing the key
 * overwrites the provider's single slot and leaves the attached tracks in place. Disposal ends the
 * tracks first and the provider last, runs every step despite failures and reports the first one.
 */
#include "core/screen_share_capture/frame_encryption.h"

#include "base/log/safe_debug_log.h"
#include "core/screen_share_capture/runtime_native.h"
#include "core/screen_sharing/key_envelope_crypto.h"
#include "platform/webrtc/frame_cryptor.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/rtp.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/state_error.h"

#include <stdexcept>
#include <string>

namespace {

// Versioned, 28 ASCII bytes, the same on every device.
constexpr char kFrameSaltLabel[] = "vantrel-screen-frame-salt-v1";
// sizeof counts the closing zero, hence 29 - 1 = 28. The check catches a changed length only; an
// edit that keeps the length passes, yet changes every salt, and both ends must derive the same
// one.
static_assert(sizeof(kFrameSaltLabel) - 1 == 28);

constexpr qsizetype kMediaKeyBytes = 32;
// A lower bound only: the SHA-256 salt of screenFrameSalt has 32 bytes and passes.
constexpr qsizetype kMinSaltBytes = 16;
// With a key ring of size 1, index 0 is the only slot; the provider options, setKey and
// setKeyIndex have to agree on it.
constexpr int kKeyIndex = 0;

[[noreturn]] void epochEnded()
{
    throw StateError("Media encryption epoch has ended.");
}

bool isFailureState(webrtc::FrameCryptorState state)
{
    using webrtc::FrameCryptorState;
    return state == FrameCryptorState::encryptionFailed || state == FrameCryptorState::decryptionFailed
           || state == FrameCryptorState::missingKey || state == FrameCryptorState::internalError;
}

webrtc::KeyProviderOptions keyProviderOptions(const QByteArray &salt)
{
    webrtc::KeyProviderOptions options;
    // Keys are kept per participant, which is why setKey and the cryptors are all given the same
    // participant id.
    options.sharedKey = false;
    // This constructor copies the bytes, so the options do not share the caller's buffer.
    options.ratchetSalt = QByteArray(salt.constData(), salt.size());
    options.ratchetWindowSize = 0;
    options.failureTolerance = -1;
    options.keyRingSize = 1;
    // Frames are dropped while the cryptor is not ready, instead of being passed on.
    options.discardFrameWhenCryptorNotReady = true;
    options.keyDerivation = webrtc::KeyDerivationAlgorithm::hkdf;
    return options;
}

} // namespace

// Share "s1" from device "d1" hashes the 34 bytes "vantrel-screen-frame-salt-v1|s1|d1". The
// separators keep the pairs "s1", "2d" and "s", "12d" apart, which would otherwise both read
// "s12d". Both ends must pass the sending device's id, not their own.
QByteArray screenFrameSalt(const QString &shareId, const QString &sourceDeviceId)
{
    const std::string text = std::string(kFrameSaltLabel) + "|" + shareId.toStdString() + "|" + sourceDeviceId.toStdString();
    return sha256::digest(text);
}

// Makes a deep copy, so the wipe at the end of the scope, also when it is left by an exception,
// does not touch the caller's key.
ScreenKeyCopy::ScreenKeyCopy(std::span<const std::uint8_t> key)
    : _bytes(reinterpret_cast<const char *>(key.data()), static_cast<qsizetype>(key.size()))
{
}

ScreenKeyCopy::~ScreenKeyCopy()
{
    // constData(): writing through data() would detach a shared buffer and zero only a copy.
    screen_key_crypto::wipe(const_cast<char *>(_bytes.constData()), static_cast<std::size_t>(_bytes.size()));
}

EncryptedScreenTrack::EncryptedScreenTrack(std::shared_ptr<webrtc::FrameCryptor> cryptor,
                                           std::shared_ptr<webrtc::RtpSender> sender)
    : _cryptor(std::move(cryptor)), _sender(std::move(sender))
{
}

EncryptedScreenTrack::~EncryptedScreenTrack() = default;

// Kept out of the constructor because weak_from_this() works only once a shared_ptr owns the
// track.
void EncryptedScreenTrack::watchCryptor()
{
    _cryptorStates = _cryptor->listenState([weak = weak_from_this()](const QString &, webrtc::FrameCryptorState state) {
        if (const auto self = weak.lock()) {
            self->onState(state);
        }
    });
}

void EncryptedScreenTrack::onState(webrtc::FrameCryptorState state)
{
    // Disposal sets _ended first, so states raised during teardown neither reach listeners nor
    // start another pause.
    if (_ended) {
        return;
    }
    if (isFailureState(state)) {
        // The pause is started before the listeners are told, but they do not wait for it. They
        // get the failure state even when detaching fails, which is only logged.
        async::spawn([](std::shared_ptr<EncryptedScreenTrack> self) -> QCoro::Task<void> {
            auto paused = self->pause();
            const auto outcome = co_await async::attempt(std::move(paused));
            if (outcome.failed()) {
                safeDebugLog("screen-frame-encryption-pause", outcome.error());
            }
        }(shared_from_this()));
    }
    _states.notify(state);
}

async::Subscription EncryptedScreenTrack::listenStates(std::function<void(webrtc::FrameCryptorState)> listener)
{
    return _states.add(std::move(listener));
}

QCoro::Task<void> EncryptedScreenTrack::pause()
{
    // A receiving track has no sender, so pausing it completes without doing anything.
    if (!_sender) {
        co_return;
    }
    const auto sender = _sender;
    co_await detachScreenSender(sender);
}

void EncryptedScreenTrack::updateCodec(const QString &codecName)
{
    if (_ended) {
        throw StateError("Encrypted screen track has ended.");
    }
    // The match is exact and in lower case: "vp8" is taken, "VP8" is refused before the cryptor is
    // touched.
    if (codecName != QLatin1String("h264") && codecName != QLatin1String("vp8")) {
        throw std::invalid_argument("Unsupported screen video codec.");
    }
    screenFrameCryptorCodecChanged(*_cryptor, codecName);
}

QCoro::Task<void> EncryptedScreenTrack::dispose(bool transportClosed)
{
    // Only the first call's transportClosed counts; later calls join that run whatever they pass.
    if (!_disposal) {
        _ended = true;
        _disposal = async::SharedFuture<void>::fromTask(finishDispose(transportClosed));
    }
    const async::SharedFuture<void> disposal = *_disposal;
    co_await disposal;
}

QCoro::Task<void> EncryptedScreenTrack::finishDispose(bool transportClosed)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    // On a live transport the sender is detached before its cryptor goes. On a closed one this
    // step is skipped.
    if (!transportClosed) {
        auto paused = pause();
        const auto outcome = co_await async::attempt(std::move(paused));
        failure = outcome.error();
    }
    const auto disposed = async::attemptNow([&] { _cryptor->dispose(); });
    // The earlier failure wins: if detaching and disposing both fail, the caller sees the detach
    // error.
    if (!failure) {
        failure = disposed.error();
    }
    _cryptorStates = {};
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::shared_ptr<ScreenFrameEncryption> ScreenFrameEncryption::open(std::shared_ptr<webrtc::MediaEngine> engine,
                                                                   std::span<const std::uint8_t> key, const QByteArray &salt,
                                                                   const QString &participantId)
{
    // Checked before the provider exists, so a refusal leaves nothing to release. A 32-byte key
    // with a 15-byte salt is refused, with 16 bytes it is accepted.
    if (participantId.isEmpty() || static_cast<qsizetype>(key.size()) != kMediaKeyBytes || salt.size() < kMinSaltBytes) {
        throw std::invalid_argument("A source identity, 256-bit key and salt are required.");
    }
    const ScreenKeyCopy copy(key);
    std::shared_ptr<webrtc::KeyProvider> provider = engine->createKeyProvider(keyProviderOptions(salt));
    // From here on a provider exists that no epoch owns yet, so any failure up to the finished
    // object has to dispose it.
    const auto installed = async::attemptNow([&] {
        if (!provider->setKey(participantId, kKeyIndex, copy.bytes())) {
            throw StateError("Media key installation failed.");
        }
        return std::make_shared<ScreenFrameEncryption>(std::move(engine), provider, participantId);
    });
    if (installed.failed()) {
        (void)async::attemptNow([&] { provider->dispose(); });
    }
    return installed.value();
}

ScreenFrameEncryption::ScreenFrameEncryption(std::shared_ptr<webrtc::MediaEngine> engine,
                                             std::shared_ptr<webrtc::KeyProvider> keyProvider, QString participantId)
    : _engine(std::move(engine)), _keyProvider(std::move(keyProvider)), _participantId(std::move(participantId))
{
}

std::shared_ptr<EncryptedScreenTrack> ScreenFrameEncryption::attachSender(const std::shared_ptr<webrtc::RtpSender> &sender)
{
    if (_disposed) {
        epochEnded();
    }
    // Checked before a cryptor is created, so a sender without a track leaves nothing behind.
    if (!sender->track()) {
        throw StateError("Attach a screen track before encrypting.");
    }
    return install(_engine->createFrameCryptor(_participantId, sender, webrtc::FrameCryptorAlgorithm::aesGcm, _keyProvider),
                   sender);
}

// Passes no sender to install, so a failure state on this track is still relayed but detaches
// nothing.
std::shared_ptr<EncryptedScreenTrack> ScreenFrameEncryption::attachReceiver(const std::shared_ptr<webrtc::RtpReceiver> &receiver)
{
    if (_disposed) {
        epochEnded();
    }
    return install(_engine->createFrameCryptor(_participantId, receiver, webrtc::FrameCryptorAlgorithm::aesGcm, _keyProvider),
                   nullptr);
}

std::shared_ptr<EncryptedScreenTrack> ScreenFrameEncryption::install(std::shared_ptr<webrtc::FrameCryptor> cryptor,
                                                                     std::shared_ptr<webrtc::RtpSender> sender)
{
    const auto installed = async::attemptNow([&] {
        // The index is chosen before encryption is switched on; if choosing it fails, the cryptor
        // is never enabled.
        if (!cryptor->setKeyIndex(kKeyIndex) || !cryptor->setEnabled(true)) {
            throw StateError("Frame encryption could not be enabled.");
        }
        // Asked again after the cryptor calls: a track added once disposal has taken the list
        // would never be disposed by it.
        if (_disposed) {
            epochEnded();
        }
        auto track = std::make_shared<EncryptedScreenTrack>(cryptor, std::move(sender));
        track->watchCryptor();
        // The epoch holds the track until its own disposal. A track disposed earlier by its user
        // is harmless there, as its second dispose returns the first result.
        _tracks.append(track);
        return track;
    });
    if (installed.failed()) {
        (void)async::attemptNow([&] { cryptor->dispose(); });
    }
    return installed.value();
}

void ScreenFrameEncryption::replaceKey(std::span<const std::uint8_t> key)
{
    if (_disposed) {
        epochEnded();
    }
    // A key of the wrong length is refused before the provider is called, so the current key stays
    // in use.
    if (static_cast<qsizetype>(key.size()) != kMediaKeyBytes) {
        throw std::invalid_argument("Screen media requires a 256-bit key.");
    }
    const ScreenKeyCopy copy(key);
    if (!_keyProvider->setKey(_participantId, kKeyIndex, copy.bytes())) {
        throw StateError("Media key replacement failed.");
    }
}

QCoro::Task<void> ScreenFrameEncryption::dispose(bool transportClosed)
{
    if (!_disposal) {
        // Set before the teardown starts, so attaching and key replacement are refused while it is
        // still waiting.
        _disposed = true;
        _disposal = async::SharedFuture<void>::fromTask(finishDispose(transportClosed));
    }
    const async::SharedFuture<void> disposal = *_disposal;
    co_await disposal;
}

QCoro::Task<void> ScreenFrameEncryption::finishDispose(bool transportClosed)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    // Emptying the member gives the loop a list of its own that cannot change while it is
    // suspended.
    const QList<std::shared_ptr<EncryptedScreenTrack>> tracks = std::exchange(_tracks, {});
    for (const auto &track : tracks) {
        auto disposed = track->dispose(transportClosed);
        const auto outcome = co_await async::attempt(std::move(disposed));
        // With three tracks of which the second and third fail, all three and the provider are
        // still disposed, and the caller gets the second track's error.
        if (!failure) {
            failure = outcome.error();
        }
    }
    // Last, because the cryptors were created on this provider and are disposed with their tracks
    // above.
    const auto released = async::attemptNow([&] { _keyProvider->dispose(); });
    if (!failure) {
        failure = released.error();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
