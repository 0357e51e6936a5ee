/*
 * Stores derived frame keys by participant and index behind one mutex, so they can be set and read
 * on different threads. Each stored key and the disposal raise a generation number, by which
 * readers notice a change.
 */
#include "platform/webrtc/frame_crypto/frame_key_ring.h"

namespace webrtc::frame_crypto {

namespace {

const std::string kSharedParticipant;

} // namespace

FrameKeyRing::FrameKeyRing(KeyRingSettings settings) : _settings(std::move(settings)) {}

// An empty participant is refused, which leaves the shared entry to setSharedKey.
bool FrameKeyRing::setKey(const std::string &participant, int index, std::span<const uint8_t> material)
{
    return !participant.empty() && store(participant, index, material);
}

bool FrameKeyRing::setSharedKey(int index, std::span<const uint8_t> material)
{
    return store(kSharedParticipant, index, material);
}

bool FrameKeyRing::store(const std::string &participant, int index, std::span<const uint8_t> material)
{
    if (index < 0 || index >= _settings.keyRingSize) {
        return false;
    }
    // Derived before the lock is taken, so readers do not wait for it.
    std::shared_ptr<const FrameKey> key = FrameKey::derive(material, _settings.ratchetSalt);
    if (!key) {
        return false;
    }
    const std::lock_guard lock(_mutex);
    // Checked under the lock, so no key can slip in after dispose has cleared the map.
    if (_disposed) {
        return false;
    }
    // Replaces an earlier key at that index; a reader still holding the old one keeps it alive.
    _keys[{participant, index}] = std::move(key);
    ++_generation;
    return true;
}

std::shared_ptr<const FrameKey> FrameKeyRing::key(const std::string &participant, int index) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _keys.find({_settings.sharedKey ? kSharedParticipant : participant, index});
    return found == _keys.end() ? nullptr : found->second;
}

uint64_t FrameKeyRing::generation() const
{
    const std::lock_guard lock(_mutex);
    return _generation;
}

void FrameKeyRing::dispose()
{
    const std::lock_guard lock(_mutex);
    _disposed = true;
    _keys.clear();
    ++_generation;
}

bool FrameKeyRing::isDisposed() const
{
    const std::lock_guard lock(_mutex);
    return _disposed;
}

} // namespace webrtc::frame_crypto
