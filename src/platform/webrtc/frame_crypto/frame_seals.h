#pragma once

#include "platform/webrtc/frame_crypto/frame_cipher.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc::frame_crypto {

// The sealed forms of one encoded frame, by key, while the frame goes to each of its senders: the
// senders of one share hold the same key (every viewer's cryptor gets the share's one media key),
// so the frame is sealed once and every sender sends the same bytes. Used by one thread.
class FrameSeals final {
public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // The frame sealed with that key at that index, if a sender sealed it so already.
    [[nodiscard]] Bytes find(const FrameKey &key, uint8_t keyIndex) const;
    void add(std::shared_ptr<const FrameKey> key, uint8_t keyIndex, Bytes sealed);

private:
    struct Seal {
        std::shared_ptr<const FrameKey> key;
        uint8_t keyIndex = 0;
        Bytes sealed;
    };
    std::vector<Seal> _seals;
};

} // namespace webrtc::frame_crypto
