/*
 * Runs the frames of one participant through sealing or opening, with keys from a shared ring, and
 * reports a state only when it changes. process holds the mutex for the whole frame and checks
 * detached, enabled and disposed in that order before it goes to sealOne or openOne. These two
 * rely on that lock for the cipher, the key index, the failure count and the last state.
 */
#include "platform/webrtc/frame_crypto/frame_transform.h"

namespace webrtc::frame_crypto {

FrameTransform::FrameTransform(FrameTransformDirection direction, std::string participant,
                               std::shared_ptr<FrameKeyRing> ring)
    : _direction(direction), _participant(std::move(participant)), _ring(std::move(ring))
{
}

void FrameTransform::setEnabled(bool enabled)
{
    const std::lock_guard lock(_mutex);
    _enabled = enabled;
}

bool FrameTransform::enabled() const
{
    const std::lock_guard lock(_mutex);
    return _enabled;
}

bool FrameTransform::setKeyIndex(int index)
{
    // The trailer stores the index in one byte, hence the limit of 255 besides the ring's size.
    if (index < 0 || index >= _ring->settings().keyRingSize || index > 255) {
        return false;
    }
    const std::lock_guard lock(_mutex);
    _keyIndex = index;
    return true;
}

int FrameTransform::keyIndex() const
{
    const std::lock_guard lock(_mutex);
    return _keyIndex;
}

// Waits for a frame in progress, since process holds the same mutex; later frames yield an empty
// outcome and no state change.
void FrameTransform::detach()
{
    const std::lock_guard lock(_mutex);
    _detached = true;
}

// Call with _mutex held. A run of failing frames thus reports its state once, not per frame.
std::optional<FrameTransformState> FrameTransform::report(FrameTransformState state)
{
    if (state == _state) {
        return std::nullopt;
    }
    _state = state;
    return state;
}

FrameTransform::Outcome FrameTransform::process(FrameCodec codec, std::span<const uint8_t> frame, FrameSeals *seals)
{
    const std::lock_guard lock(_mutex);
    if (_detached) {
        return {};
    }
    if (!_enabled) {
        // A cryptor that is not ready yet drops its frames unless told to let them pass.
        return {.passThrough = !_ring->settings().discardFrameWhenCryptorNotReady};
    }
    if (_ring->isDisposed()) {
        return {.changed = report(FrameTransformState::internalError)};
    }
    return _direction == FrameTransformDirection::seal ? sealOne(codec, frame, seals) : openOne(codec, frame);
}

FrameTransform::Outcome FrameTransform::sealOne(FrameCodec codec, std::span<const uint8_t> frame, FrameSeals *seals)
{
    // This reference keeps the key alive to the end of the call, even if the ring replaces or
    // forgets it meanwhile.
    const std::shared_ptr<const FrameKey> key = _ring->key(_participant, _keyIndex);
    if (!key) {
        return {.changed = report(FrameTransformState::missingKey)};
    }
    const auto keyIndex = static_cast<uint8_t>(_keyIndex);
    if (seals) {
        // Another sender has sealed this frame with an equal key at this index, so its bytes are
        // reused with no new IV or encryption.
        if (FrameSeals::Bytes shared = seals->find(*key, keyIndex)) {
            return {.shared = std::move(shared), .changed = report(FrameTransformState::ok)};
        }
    }
    // A fresh IV for each sealing, as GCM must not see the same one twice under a key.
    const std::optional<FrameIv> iv = randomFrameIv();
    if (!iv) {
        return {.changed = report(FrameTransformState::encryptionFailed)};
    }
    SealedFrame sealed = sealFrame(_cipher, codec, frame, *key, keyIndex, *iv);
    if (sealed.status != FrameSealStatus::sealed) {
        return {.changed = report(FrameTransformState::encryptionFailed)};
    }
    if (seals) {
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(sealed.bytes));
        seals->add(key, keyIndex, shared);
        return {.shared = std::move(shared), .changed = report(FrameTransformState::ok)};
    }
    return {.bytes = std::move(sealed.bytes), .changed = report(FrameTransformState::ok)};
}

FrameTransform::Outcome FrameTransform::openOne(FrameCodec codec, std::span<const uint8_t> frame)
{
    const uint64_t generation = _ring->generation();
    // Any key change in the ring gives a transform that had stopped trying a new start.
    if (generation != _failureGeneration) {
        _failureGeneration = generation;
        _failures = 0;
    }
    const int tolerance = _ring->settings().failureTolerance;
    // With a tolerance of 2, the third failure in a row brings the count to 3 and later frames are
    // skipped without being tried; with 0, one failure is enough. The last reported state stays.
    if (tolerance >= 0 && _failures > tolerance) {
        return {};
    }
    // The lookup hands out a bare pointer, so the key is held here until openFrame returns.
    std::shared_ptr<const FrameKey> held;
    OpenedFrame opened = openFrame(_cipher, codec, frame, [&](uint8_t index) -> const FrameKey * {
        held = _ring->key(_participant, index);
        return held.get();
    });
    switch (opened.status) {
    case FrameOpenStatus::opened:
        _failures = 0;
        return {.bytes = std::move(opened.bytes), .changed = report(FrameTransformState::ok)};
    // A missing key neither raises nor resets the failure count, so waiting for a key does not use
    // up the tolerance.
    case FrameOpenStatus::missingKey:
        return {.changed = report(FrameTransformState::missingKey)};
    case FrameOpenStatus::malformed:
    case FrameOpenStatus::tooLarge:
    case FrameOpenStatus::authenticationFailed:
        break;
    }
    ++_failures;
    return {.changed = report(FrameTransformState::decryptionFailed)};
}

} // namespace webrtc::frame_crypto
