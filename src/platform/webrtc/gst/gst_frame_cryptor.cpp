/*
 * Checks the options of a key provider, passes its keys to a shared ring, and ties one frame
 * transform to the crypt slot of a sender or receiver. Keys go from the provider into the ring,
 * which the transform is given when it is made. States come back the other way: the slot's
 * callback posts them, then the cryptor translates them and notifies its listeners. Disposal
 * detaches the transform and silences the listeners, and nothing here takes it back.
 */
#include "platform/webrtc/gst/gst_frame_cryptor.h"

#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/media_error.h"

namespace webrtc::gst {

namespace {

// The error text below spells this number out, so both change together: a salt of 15 bytes is
// refused, one of 16 passes.
constexpr int kMinRatchetSaltBytes = 16;

frame_crypto::KeyRingSettings ringSettings(const KeyProviderOptions &options)
{
    if (options.ratchetSalt.size() < kMinRatchetSaltBytes) {
        throw MediaError(MediaErrorKind::invalidArgument, "The ratchet salt must have at least 16 bytes.");
    }
    // Zero and negative sizes are refused too. The text names the upper bound as a plain 16, so it
    // has to follow kMaxRingSize.
    if (options.keyRingSize < 1 || options.keyRingSize > frame_crypto::FrameKeyRing::kMaxRingSize) {
        throw MediaError(MediaErrorKind::invalidArgument, "The key ring must hold 1 to 16 keys.");
    }
    // Zero is the one window accepted, so the value copied into the settings below is 0.
    if (options.ratchetWindowSize != 0) {
        throw MediaError(MediaErrorKind::invalidArgument, "This engine does not ratchet keys on its own.");
    }
    const auto *salt = reinterpret_cast<const uint8_t *>(options.ratchetSalt.constData());
    return {.sharedKey = options.sharedKey,
            .ratchetSalt = std::vector<uint8_t>(salt, salt + options.ratchetSalt.size()),
            .ratchetWindowSize = options.ratchetWindowSize,
            .failureTolerance = options.failureTolerance,
            .keyRingSize = options.keyRingSize,
            .discardFrameWhenCryptorNotReady = options.discardFrameWhenCryptorNotReady};
}

// A view without a copy: the bytes belong to the key, which must stay alive and unchanged while
// the span is in use.
std::span<const uint8_t> bytesOf(const QByteArray &key)
{
    return {reinterpret_cast<const uint8_t *>(key.constData()), static_cast<size_t>(key.size())};
}

FrameCryptorState cryptorState(frame_crypto::FrameTransformState state)
{
    using frame_crypto::FrameTransformState;
    // There is no default case, so a compiler that checks switches can point out a new state; a
    // value outside the enumeration ends as internalError.
    switch (state) {
    case FrameTransformState::fresh:
        return FrameCryptorState::fresh;
    case FrameTransformState::ok:
        return FrameCryptorState::ok;
    case FrameTransformState::encryptionFailed:
        return FrameCryptorState::encryptionFailed;
    case FrameTransformState::decryptionFailed:
        return FrameCryptorState::decryptionFailed;
    case FrameTransformState::missingKey:
        return FrameCryptorState::missingKey;
    case FrameTransformState::keyRatcheted:
        return FrameCryptorState::keyRatcheted;
    case FrameTransformState::internalError:
        return FrameCryptorState::internalError;
    }
    return FrameCryptorState::internalError;
}

} // namespace

GstKeyProvider::GstKeyProvider(const KeyProviderOptions &options)
    : _ring(std::make_shared<frame_crypto::FrameKeyRing>(ringSettings(options)))
{
}

bool GstKeyProvider::setKey(const QString &participantId, int index, const QByteArray &key)
{
    // Empty input is answered with false before the ring is touched, so a key already set stays as
    // it is.
    if (participantId.isEmpty() || key.isEmpty()) {
        return false;
    }
    return _ring->setKey(participantId.toStdString(), index, bytesOf(key));
}

bool GstKeyProvider::setSharedKey(int index, const QByteArray &key)
{
    return !key.isEmpty() && _ring->setSharedKey(index, bytesOf(key));
}

void GstKeyProvider::dispose()
{
    // The transforms hold this same ring, so disposing it reaches the cryptors made from this
    // provider as well.
    _ring->dispose();
}

std::shared_ptr<GstFrameCryptor> GstFrameCryptor::create(const QString &participantId,
                                                         frame_crypto::FrameTransformDirection direction,
                                                         const std::shared_ptr<GstKeyProvider> &keyProvider,
                                                         const std::shared_ptr<CryptSlot> &slot, std::shared_ptr<UiPoster> poster)
{
    auto transform = std::make_shared<frame_crypto::FrameTransform>(direction, participantId.toStdString(), keyProvider->ring());
    auto cryptor = std::make_shared<GstFrameCryptor>(participantId, transform);
    // The callback holds the cryptor weakly: the slot does not keep it alive, and a state that is
    // still queued when the cryptor goes is dropped. The cryptor is locked inside the posted job,
    // not before it, so its lifetime is checked at delivery.
    slot->attach(transform, [weak = std::weak_ptr<GstFrameCryptor>(cryptor), poster = std::move(poster)](auto state) {
        poster->post([weak, state] {
            if (const auto held = weak.lock()) {
                held->deliverState(state);
            }
        });
    });
    return cryptor;
}

GstFrameCryptor::GstFrameCryptor(QString participantId, std::shared_ptr<frame_crypto::FrameTransform> transform)
    : _participantId(std::move(participantId)), _transform(std::move(transform))
{
}

GstFrameCryptor::~GstFrameCryptor()
{
    // The slot keeps the transform: frames stay dropped rather than passing in the clear.
    _transform->detach();
}

bool GstFrameCryptor::setEnabled(bool enabled)
{
    if (_disposed) {
        return false;
    }
    _transform->setEnabled(enabled);
    return true;
}

bool GstFrameCryptor::enabled() const
{
    return _transform->enabled();
}

bool GstFrameCryptor::setKeyIndex(int index)
{
    return !_disposed && _transform->setKeyIndex(index);
}

int GstFrameCryptor::keyIndex() const
{
    return _transform->keyIndex();
}

async::Subscription GstFrameCryptor::listenState(std::function<void(const QString &, FrameCryptorState)> listener)
{
    return _stateListeners.add(std::move(listener));
}

void GstFrameCryptor::dispose()
{
    // Set as well as detaching, because a state posted earlier may still arrive; deliverState then
    // drops it.
    _disposed = true;
    _transform->detach();
}

void GstFrameCryptor::deliverState(frame_crypto::FrameTransformState state)
{
    if (!_disposed) {
        _stateListeners.notify(_participantId, cryptorState(state));
    }
}

} // namespace webrtc::gst
