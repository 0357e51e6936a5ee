#pragma once

#include "platform/webrtc/frame_crypto/frame_cipher.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace webrtc::frame_crypto {

struct KeyRingSettings {
    bool sharedKey = false;
    std::vector<uint8_t> ratchetSalt;
    int ratchetWindowSize = 0;
    // Consecutive frames that may fail to decrypt before a receiver stops trying until a new key
    // arrives; negative: never stop.
    int failureTolerance = -1;
    int keyRingSize = 1;
    bool discardFrameWhenCryptorNotReady = true;
};

// The keys of every participant (or the one shared key) at their indexes, as frame keys. Keys are
// set on the UI thread and read by the streaming threads of the cryptors that share the ring.
class FrameKeyRing final {
public:
    static constexpr int kMaxRingSize = 16;

    explicit FrameKeyRing(KeyRingSettings settings);

    [[nodiscard]] const KeyRingSettings &settings() const { return _settings; }

    // False when the ring is disposed, the index is outside the ring or the key cannot be derived.
    bool setKey(const std::string &participant, int index, std::span<const uint8_t> material);
    bool setSharedKey(int index, std::span<const uint8_t> material);

    // Null when no key is set there.
    [[nodiscard]] std::shared_ptr<const FrameKey> key(const std::string &participant, int index) const;
    // Raised by every key change; cryptors start counting failures again.
    [[nodiscard]] uint64_t generation() const;

    // Forgets every key (their bytes are overwritten as the last reader lets go).
    void dispose();
    [[nodiscard]] bool isDisposed() const;

private:
    bool store(const std::string &participant, int index, std::span<const uint8_t> material);

    const KeyRingSettings _settings;
    mutable std::mutex _mutex;
    std::map<std::pair<std::string, int>, std::shared_ptr<const FrameKey>> _keys;
    uint64_t _generation = 0;
    bool _disposed = false;
};

} // namespace webrtc::frame_crypto
