#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_pkey_st;

// The primitives of the key envelope, on OpenSSL's libcrypto: P-256 keys and ECDH, HKDF-SHA256,
// AES-256-GCM, the secure random source and the exact base64url of the envelope's fields.
namespace screen_key_crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kPublicKeyBytes = 91; // DER SubjectPublicKeyInfo of an uncompressed point

using SecretBlock = std::array<std::uint8_t, kKeyBytes>;

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(void *bytes, std::size_t size);

struct PkeyFree {
    void operator()(evp_pkey_st *key) const;
};
using Pkey = std::unique_ptr<evp_pkey_st, PkeyFree>;

// n bytes of the secure random source; StateError when it fails.
void randomBytes(std::uint8_t *out, std::size_t size);
[[nodiscard]] QByteArray randomBytes(std::size_t size);

// base64url without padding.
[[nodiscard]] QString encode(const QByteArray &bytes);
// The exact encoding of n bytes: FormatError "Invalid screen key encoding." (length or alphabet)
// or "Noncanonical screen key encoding.".
[[nodiscard]] QByteArray decodeExact(const QString &text, std::size_t size);

// A fresh P-256 key pair.
[[nodiscard]] Pkey generateKeys();
// The 122-character text of a key's public half.
[[nodiscard]] QString encodePublicKey(const evp_pkey_st &key);
// A peer's public key text: FormatError "Expected a P-256 SPKI key.", "Expected a full EC point.",
// "Invalid screen agreement point." or "Screen agreement point is off curve." (and the encoding
// errors of decodeExact).
[[nodiscard]] Pkey decodePublicKey(const QString &text);

// ECDH into `sharedSecret`, then HKDF-SHA256 (salt: SHA-256 of the associated data, info: the
// key-wrap label) into `wrappingKey`. The shared secret is zeroed before this returns, on success
// and on failure.
void deriveWrappingKey(const evp_pkey_st &own, const evp_pkey_st &other, const QByteArray &associatedData,
                       SecretBlock &sharedSecret, SecretBlock &wrappingKey);

// AES-256-GCM with a 128-bit tag appended to the ciphertext.
[[nodiscard]] QByteArray seal(const SecretBlock &key, const QByteArray &nonce, const QByteArray &associatedData,
                              const std::uint8_t *plain, std::size_t size);
// Writes the plain text into `out` (ciphertext size minus the tag); false on a tag mismatch, with
// `out` zeroed.
[[nodiscard]] bool open(const SecretBlock &key, const QByteArray &nonce, const QByteArray &associatedData,
                        const QByteArray &sealed, std::uint8_t *out, std::size_t outSize);

} // namespace screen_key_crypto
