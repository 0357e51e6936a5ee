#pragma once

#include "platform/webrtc/frame_crypto/encrypted_frame.h"
#include "platform/webrtc/frame_crypto/frame_key_ring.h"
#include "platform/webrtc/frame_crypto/frame_seals.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace webrtc::frame_crypto {

enum class FrameTransformState { fresh, ok, encryptionFailed, decryptionFailed, missingKey, keyRatcheted, internalError };
enum class FrameTransformDirection { seal, open };

// What one sender's or receiver's cryptor does to each frame, on the streaming thread that carries
// them; its settings change from the UI thread. Frames it cannot seal or open are dropped, never
// passed on as they came, and once detached it drops everything.
class FrameTransform final {
public:
    FrameTransform(FrameTransformDirection direction, std::string participant, std::shared_ptr<FrameKeyRing> ring);

    struct Outcome {
        // The frame to pass on (empty, and no `shared`: drop it); `passThrough` keeps the frame as
        // it is.
        bool passThrough = false;
        std::vector<uint8_t> bytes;
        // Sealing with `seals`: the frame as sealed for every sender of its key, instead of `bytes`.
        FrameSeals::Bytes shared;
        // Set when the state changed with this frame.
        std::optional<FrameTransformState> changed;
    };
    // A sender given the frame's seals so far takes the one made with its key, or adds its own.
    [[nodiscard]] Outcome process(FrameCodec codec, std::span<const uint8_t> frame, FrameSeals *seals = nullptr);

    void setEnabled(bool enabled);
    [[nodiscard]] bool enabled() const;
    // False outside the key ring.
    bool setKeyIndex(int index);
    [[nodiscard]] int keyIndex() const;
    [[nodiscard]] FrameTransformDirection direction() const { return _direction; }
    [[nodiscard]] const std::string &participant() const { return _participant; }
    // From now on every frame is dropped (the cryptor was disposed).
    void detach();

private:
    [[nodiscard]] Outcome sealOne(FrameCodec codec, std::span<const uint8_t> frame, FrameSeals *seals);
    [[nodiscard]] Outcome openOne(FrameCodec codec, std::span<const uint8_t> frame);
    [[nodiscard]] std::optional<FrameTransformState> report(FrameTransformState state);

    const FrameTransformDirection _direction;
    const std::string _participant;
    const std::shared_ptr<FrameKeyRing> _ring;
    mutable std::mutex _mutex;
    bool _enabled = false;
    bool _detached = false;
    int _keyIndex = 0;
    FrameTransformState _state = FrameTransformState::fresh;
    int _failures = 0;
    uint64_t _failureGeneration = 0;
    FrameCipher _cipher; // used only under the mutex
};

} // namespace webrtc::frame_crypto
