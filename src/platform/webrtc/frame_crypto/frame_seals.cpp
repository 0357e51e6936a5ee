#include "platform/webrtc/frame_crypto/frame_seals.h"

namespace webrtc::frame_crypto {

FrameSeals::Bytes FrameSeals::find(const FrameKey &key, uint8_t keyIndex) const
{
    for (const Seal &seal : _seals) {
        // Each viewer's key ring derives its own copy of the share's key: equal bytes, one key.
        if (seal.keyIndex == keyIndex && (seal.key.get() == &key || seal.key->bytes() == key.bytes())) {
            return seal.sealed;
        }
    }
    return {};
}

void FrameSeals::add(std::shared_ptr<const FrameKey> key, uint8_t keyIndex, Bytes sealed)
{
    _seals.push_back({std::move(key), keyIndex, std::move(sealed)});
}

} // namespace webrtc::frame_crypto
