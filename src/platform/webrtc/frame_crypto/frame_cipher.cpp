/*
 * Wraps OpenSSL for the frame encryption: it derives frame keys with HKDF, draws random IVs, and
 * seals or opens byte ranges with AES-256-GCM. A FrameCipher keeps one OpenSSL context and sets it
 * up afresh with key and IV on each call, so nothing carries over from frame to frame, but two
 * threads must not use it at once. Failures come back as null, none or false, not as exceptions.
 */
#include "platform/webrtc/frame_crypto/frame_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>

namespace webrtc::frame_crypto {

namespace {

// Goes into the derivation as HKDF's info, without its terminating zero. Any change to it yields
// different keys from the same material, so peers with the old text could no longer open the
// frames.
constexpr unsigned char kFrameKeyInfo[] = "vantrel frame key v1";

// OpenSSL takes these lengths as int; a larger size would turn negative or be cut in the cast.
bool fitsInt(size_t size)
{
    return size <= static_cast<size_t>(INT_MAX);
}

} // namespace

FrameKey::~FrameKey()
{
    // Unlike a plain memset, this is not optimised away although the bytes are never read again.
    OPENSSL_cleanse(_bytes.data(), _bytes.size());
}

std::unique_ptr<FrameKey> FrameKey::derive(std::span<const uint8_t> material, std::span<const uint8_t> salt)
{
    if (material.empty() || !fitsInt(material.size()) || !fitsInt(salt.size())) {
        return nullptr;
    }
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (!context) {
        return nullptr;
    }
    auto key = std::make_unique<FrameKey>();
    size_t length = key->_bytes.size();
    // The chain stops at the first failing step, and the context is freed below either way.
    // `length` goes in as the buffer size and comes out as the bytes written, which must be the
    // full 32.
    const bool derived = EVP_PKEY_derive_init(context) == 1 && EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) == 1
                         && EVP_PKEY_CTX_set1_hkdf_salt(context, salt.data(), static_cast<int>(salt.size())) == 1
                         && EVP_PKEY_CTX_set1_hkdf_key(context, material.data(), static_cast<int>(material.size())) == 1
                         && EVP_PKEY_CTX_add1_hkdf_info(context, kFrameKeyInfo, sizeof(kFrameKeyInfo) - 1) == 1
                         && EVP_PKEY_derive(context, key->_bytes.data(), &length) == 1 && length == key->_bytes.size();
    EVP_PKEY_CTX_free(context);
    return derived ? std::move(key) : nullptr;
}

// GCM breaks down when an IV repeats under one key, so a failed draw gives none rather than a
// zeroed IV.
std::optional<FrameIv> randomFrameIv()
{
    FrameIv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        return std::nullopt;
    }
    return iv;
}

struct FrameCipher::Context {
    // May be null when allocation fails; seal and open check for that, and the free function
    // accepts null.
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(context); }
};

FrameCipher::FrameCipher() : _context(std::make_unique<Context>()) {}

FrameCipher::~FrameCipher() = default;

bool FrameCipher::seal(const FrameKey &key, const FrameIv &iv, std::span<const uint8_t> aad,
                       std::span<const uint8_t> plaintext, uint8_t *out, uint8_t *tag)
{
    EVP_CIPHER_CTX *context = _context->context;
    if (!context || !fitsInt(aad.size()) || !fitsInt(plaintext.size())) {
        return false;
    }
    int written = 0;
    int finished = 0;
    uint8_t none = 0; // GCM's final step writes nothing, but wants somewhere to write it
    uint8_t *end = out ? out + plaintext.size() : &none;
    // The order is fixed: key and IV, authenticated data (a null output marks it as such), text,
    // final step. The tag can be fetched only after the final step.
    return EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.bytes().data(), iv.data()) == 1
           && (aad.empty() || EVP_EncryptUpdate(context, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1)
           && (plaintext.empty()
               || EVP_EncryptUpdate(context, out, &written, plaintext.data(), static_cast<int>(plaintext.size())) == 1)
           && EVP_EncryptFinal_ex(context, end, &finished) == 1
           && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kFrameTagBytes), tag) == 1;
}

bool FrameCipher::open(const FrameKey &key, const FrameIv &iv, std::span<const uint8_t> aad,
                       std::span<const uint8_t> ciphertext, const uint8_t *tag, uint8_t *out)
{
    EVP_CIPHER_CTX *context = _context->context;
    if (!context || !fitsInt(aad.size()) || !fitsInt(ciphertext.size())) {
        return false;
    }
    int written = 0;
    int finished = 0;
    uint8_t none = 0;
    // `out` may be null when the ciphertext is empty, as with the data() of an empty vector.
    uint8_t *end = out ? out + ciphertext.size() : &none;
    // The tag has to be set before the final step, which compares it. The text is written to `out`
    // before that, so on false the caller must discard it.
    return EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.bytes().data(), iv.data()) == 1
           && (aad.empty() || EVP_DecryptUpdate(context, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1)
           && (ciphertext.empty()
               || EVP_DecryptUpdate(context, out, &written, ciphertext.data(), static_cast<int>(ciphertext.size())) == 1)
           && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kFrameTagBytes),
                                  const_cast<uint8_t *>(tag))
                  == 1
           && EVP_DecryptFinal_ex(context, end, &finished) == 1;
}

} // namespace webrtc::frame_crypto
