#pragma once

#include "core/screen_sharing/key_envelope_crypto.h"
#include "shared/json/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

// The media key of a share's key epoch, 32 bytes. It is zeroed when it is wiped, moved from or
// destroyed; copies are made only on purpose (copy()).
class ScreenMediaKey final {
public:
    ScreenMediaKey() = default;
    ~ScreenMediaKey() { wipe(); }
    ScreenMediaKey(ScreenMediaKey &&other) noexcept;
    ScreenMediaKey &operator=(ScreenMediaKey &&other) noexcept;
    ScreenMediaKey(const ScreenMediaKey &) = delete;
    ScreenMediaKey &operator=(const ScreenMediaKey &) = delete;

    [[nodiscard]] ScreenMediaKey copy() const;
    void wipe();
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return _bytes; }
    [[nodiscard]] std::span<std::uint8_t> mutableBytes() { return _bytes; }
    [[nodiscard]] bool isZero() const;

private:
    screen_key_crypto::SecretBlock _bytes{};
};

// What an envelope is bound to: both ends build the same context, and any difference fails the
// unwrap's tag check.
class ScreenKeyContext final {
public:
    struct Fields {
        std::int64_t keyEpoch = 0;
        QString publisherDeviceId;
        QString recipientDeviceId;
        QString shareId;
        QString watchSessionId;
    };
    // std::invalid_argument "A bounded current grant is required." for an id outside 1..128
    // characters (checked shareId, publisherDeviceId, recipientDeviceId, watchSessionId), then
    // ArgumentError (keyEpoch) for an epoch not above 0.
    explicit ScreenKeyContext(Fields fields);

    // UTF-8 of the compact JSON [label, 1, shareId, publisherDeviceId, recipientDeviceId,
    // watchSessionId, keyEpoch].
    [[nodiscard]] QByteArray associatedData() const;
    [[nodiscard]] const Fields &fields() const { return _fields; }

private:
    Fields _fields;
};

// A media key wrapped for one viewer (texts in unpadded base64url).
struct ScreenKeyEnvelope {
    QString ephemeralPublicKey; // 122 characters
    QString nonce;              // 16 characters
    QString ciphertext;         // 64 characters: the encrypted key and the GCM tag

    // Exactly {protocolVersion 1, algorithm "P256-HKDF-SHA256-A256GCM", ephemeralPublicKey, nonce,
    // ciphertext}.
    [[nodiscard]] Json toJson() const;
    // FormatError "Unsupported screen key envelope.", "Invalid screen key envelope." or the
    // encoding and key errors of the fields.
    [[nodiscard]] static ScreenKeyEnvelope fromJson(const Json &map);
};

// An inbound "screen.key-envelope" message. FormatError "Invalid key delivery." for a
// protocolVersion other than 1, the field errors of the screen-sharing readers otherwise.
struct ScreenKeyDelivery {
    QString shareId;
    QString watchSessionId;
    QString publisherDeviceId;
    QString recipientDeviceId;
    QString senderDeviceId;
    std::int64_t keyEpoch = 1;
    ScreenKeyEnvelope envelope;

    [[nodiscard]] static ScreenKeyDelivery fromJson(const Json &map);
};

// The buffers a wrap or an unwrap derives its secrets into (the ECDH secret and the wrapping key).
// They hold zeros again when the call returns, whatever its outcome.
struct ScreenKeyScratch {
    screen_key_crypto::SecretBlock sharedSecret{};
    screen_key_crypto::SecretBlock wrappingKey{};
};

// 32 bytes of the secure random source.
[[nodiscard]] ScreenMediaKey newScreenMediaKey();

// Wraps the media key for the recipient's public key under a fresh ephemeral key.
// std::invalid_argument "Screen media requires a 256-bit key." unless the key has 32 bytes.
[[nodiscard]] ScreenKeyEnvelope wrapScreenMediaKey(const ScreenKeyContext &context,
                                                   std::span<const std::uint8_t> mediaKey,
                                                   const QString &recipientPublicKey,
                                                   ScreenKeyScratch *scratch = nullptr);

// The viewer's P-256 key pair of one watch attempt.
class ScreenViewerKeyAgreement final {
public:
    ScreenViewerKeyAgreement();
    ~ScreenViewerKeyAgreement();
    ScreenViewerKeyAgreement(const ScreenViewerKeyAgreement &) = delete;
    ScreenViewerKeyAgreement &operator=(const ScreenViewerKeyAgreement &) = delete;

    // The 122-character public key; StateError "Viewing key has been disposed." after dispose().
    [[nodiscard]] QString publicKey() const;
    // The media key; FormatError "Screen key authorization did not match." when the envelope was
    // made for another context or key, the decoding errors of its fields, StateError after
    // dispose().
    [[nodiscard]] ScreenMediaKey unwrap(const ScreenKeyEnvelope &envelope, const ScreenKeyContext &context,
                                        ScreenKeyScratch *scratch = nullptr) const;
    void dispose();
    [[nodiscard]] bool isDisposed() const { return !_key; }

private:
    screen_key_crypto::Pkey _key;
};
