#pragma once

#include "base/async/subscription.h"

#include <QByteArray>
#include <QString>

#include <functional>

// End-to-end encryption of encoded frames (docs/frame_encryption.md): a key provider holds the
// keys of the participants, and a frame cryptor of one sender or receiver seals or opens every
// frame between the encoder and the packetiser (or the depacketiser and the decoder) with them.
namespace webrtc {

enum class KeyDerivationAlgorithm { hkdf };

struct KeyProviderOptions {
    // One key for every participant instead of keys per participant.
    bool sharedKey = false;
    // The HKDF salt of every frame key; at least 16 bytes.
    QByteArray ratchetSalt;
    // Keys a receiver may derive forward on its own when a frame fails; this engine derives none,
    // so only 0 is taken.
    int ratchetWindowSize = 0;
    // Consecutive frames a receiver may fail to decrypt before it stops trying until a new key
    // is set; negative: never stop.
    int failureTolerance = -1;
    // Key indexes 0 .. keyRingSize - 1 (1 to 16).
    int keyRingSize = 1;
    // Frames of a cryptor that is not enabled yet are dropped rather than passed on as they are.
    bool discardFrameWhenCryptorNotReady = true;
    KeyDerivationAlgorithm keyDerivation = KeyDerivationAlgorithm::hkdf;
};

class KeyProvider {
public:
    virtual ~KeyProvider() = default;
    // Whether the key was taken: false after dispose, for an index outside the ring or an empty
    // key. The provider keeps its own copy; the caller's bytes are not changed.
    virtual bool setKey(const QString &participantId, int index, const QByteArray &key) = 0;
    virtual bool setSharedKey(int index, const QByteArray &key) = 0;
    // Forgets every key; cryptors that still use the provider drop their frames from then on
    // (internal error).
    virtual void dispose() = 0;
};

enum class FrameCryptorAlgorithm { aesGcm };

enum class FrameCryptorState { fresh, ok, encryptionFailed, decryptionFailed, missingKey, keyRatcheted, internalError };
[[nodiscard]] inline QString frameCryptorStateText(FrameCryptorState state)
{
    switch (state) {
    case FrameCryptorState::fresh:
        return QStringLiteral("new");
    case FrameCryptorState::ok:
        return QStringLiteral("ok");
    case FrameCryptorState::encryptionFailed:
        return QStringLiteral("encryptionFailed");
    case FrameCryptorState::decryptionFailed:
        return QStringLiteral("decryptionFailed");
    case FrameCryptorState::missingKey:
        return QStringLiteral("missingKey");
    case FrameCryptorState::keyRatcheted:
        return QStringLiteral("keyRatcheted");
    case FrameCryptorState::internalError:
        return QStringLiteral("internalError");
    }
    return QStringLiteral("internalError");
}

// The cryptor of one sender or receiver. Once created its sender never sends a frame in the
// clear and its receiver never passes one on undecrypted: until enabled (with the provider's
// discard setting) and after dispose, the frames are dropped.
class FrameCryptor {
public:
    virtual ~FrameCryptor() = default;

    [[nodiscard]] virtual QString participantId() const = 0;
    virtual bool setEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool enabled() const = 0;
    // The key index a sender seals with (a receiver reads it from each frame); false outside the ring.
    virtual bool setKeyIndex(int index) = 0;
    [[nodiscard]] virtual int keyIndex() const = 0;
    // Each change of state, on the UI thread, in order.
    [[nodiscard]] virtual async::Subscription listenState(
        std::function<void(const QString &participantId, FrameCryptorState state)> listener) = 0;
    virtual void dispose() = 0;
};

} // namespace webrtc
