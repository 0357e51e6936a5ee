#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// AES-256-GCM over media frames (docs/frame_encryption.md): the frame key derived from a key's
// material, and one cipher context per thread that seals or opens frames with it.
namespace webrtc::frame_crypto {

inline constexpr size_t kFrameKeyBytes = 32;
inline constexpr size_t kFrameIvBytes = 12;
inline constexpr size_t kFrameTagBytes = 16;

using FrameIv = std::array<uint8_t, kFrameIvBytes>;

// A derived frame key; its bytes are overwritten when it goes.
class FrameKey final {
public:
    FrameKey() = default;
    ~FrameKey();
    FrameKey(const FrameKey &) = delete;
    FrameKey &operator=(const FrameKey &) = delete;

    // HKDF-SHA256 of `material` with `salt`; none when OpenSSL refuses.
    [[nodiscard]] static std::unique_ptr<FrameKey> derive(std::span<const uint8_t> material,
                                                          std::span<const uint8_t> salt);
    [[nodiscard]] const std::array<uint8_t, kFrameKeyBytes> &bytes() const { return _bytes; }

private:
    std::array<uint8_t, kFrameKeyBytes> _bytes{};
};

// 12 bytes of the operating system's secure random source; none when it fails.
[[nodiscard]] std::optional<FrameIv> randomFrameIv();

// One OpenSSL cipher context, used by one thread at a time (a sender's or receiver's streaming
// thread). `out` holds as many bytes as the text.
class FrameCipher final {
public:
    FrameCipher();
    ~FrameCipher();
    FrameCipher(const FrameCipher &) = delete;
    FrameCipher &operator=(const FrameCipher &) = delete;

    [[nodiscard]] bool seal(const FrameKey &key, const FrameIv &iv, std::span<const uint8_t> aad,
                            std::span<const uint8_t> plaintext, uint8_t *out, uint8_t *tag);
    // False when the tag does not authenticate the text (or OpenSSL fails).
    [[nodiscard]] bool open(const FrameKey &key, const FrameIv &iv, std::span<const uint8_t> aad,
                            std::span<const uint8_t> ciphertext, const uint8_t *tag, uint8_t *out);

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

} // namespace webrtc::frame_crypto
