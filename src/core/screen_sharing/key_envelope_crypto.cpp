/*
 * Turns a P-256 key exchange into a key for AES-256-GCM and moves public keys in and out of their
 * text form. A fresh key pair goes out through encodePublicKey, the peer's text comes back through
 * decodePublicKey, and deriveWrappingKey combines own private and peer public key into a wrapping
 * key that seal and open take. Nothing is kept between calls: secrets live in blocks the caller
 * owns, and wipe is there to clear them. Malformed text raises FormatError, a failing library call
 * mostly StateError, and a box that does not open is reported as false.
 */
#include "core/screen_sharing/key_envelope_crypto.h"

#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/text/whole_text_pattern.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace screen_key_crypto {

namespace {

// RFC 5480: SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (65 bytes) }.
constexpr std::array<std::uint8_t, 26> kSpkiPrefix{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                   0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                   0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// One format byte, 0x04, and two 32-byte coordinates. With the 26-byte prefix this makes the 91
// bytes that decodePublicKey expects.
constexpr std::size_t kPointBytes = 65;
constexpr char kCurve[] = "prime256v1";
// Both ends must share this label; it names the wrapping scheme and its version.
constexpr char kKeyWrapLabel[] = "vantrel.screen-share.k-wrap.v1";
// The label goes into HKDF without its terminating zero. The check stops the build when an edit
// changes its length.
static_assert(sizeof(kKeyWrapLabel) - 1 == 30);

// Zeroes the number before releasing it. Like the other OpenSSL free functions used below it
// accepts null.
struct BnFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
struct GroupFree {
    void operator()(EC_GROUP *group) const { EC_GROUP_free(group); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
    void operator()(EVP_KDF *kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};

// One message for every library failure, so callers can tell it from the FormatError of bad input
// but not which step failed.
[[noreturn]] void cryptoFailed()
{
    throw StateError("Screen key cryptography failed.");
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Whether the uncompressed point's coordinates are field elements on P-256.
bool pointOnCurve(const std::uint8_t *point, bool &decodable)
{
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn p(BN_new()), a(BN_new()), b(BN_new());
    // Skips the format byte: x is at offsets 1 to 32, y at 33 to 64. The caller must pass all 65
    // bytes.
    Bn x(BN_bin2bn(point + 1, 32, nullptr)), y(BN_bin2bn(point + 33, 32, nullptr));
    Bn left(BN_new()), right(BN_new()), term(BN_new());
    if (!group || !ctx || !p || !a || !b || !x || !y || !left || !right || !term
        || !EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), ctx.get())) {
        cryptoFailed();
    }
    // The range check must come first. The arithmetic below reduces modulo p, so a coordinate of p
    // or more could satisfy the equation in place of its smaller equivalent. The separate flag
    // lets the caller report the two cases differently.
    decodable = BN_cmp(x.get(), p.get()) < 0 && BN_cmp(y.get(), p.get()) < 0;
    if (!decodable) {
        return false;
    }
    // y² = x³ + a·x + b (mod p)
    const bool computed = BN_mod_sqr(left.get(), y.get(), p.get(), ctx.get())
        && BN_mod_sqr(right.get(), x.get(), p.get(), ctx.get())
        && BN_mod_mul(right.get(), right.get(), x.get(), p.get(), ctx.get())
        && BN_mod_mul(term.get(), a.get(), x.get(), p.get(), ctx.get())
        && BN_mod_add(right.get(), right.get(), term.get(), p.get(), ctx.get())
        && BN_mod_add(right.get(), right.get(), b.get(), p.get(), ctx.get());
    if (!computed) {
        cryptoFailed();
    }
    // Both sides are already reduced to 0..p-1, so plain equality is equality modulo p.
    return BN_cmp(left.get(), right.get()) == 0;
}

} // namespace

void wipe(void *data, std::size_t size)
{
    OPENSSL_cleanse(data, size);
}

void PkeyFree::operator()(evp_pkey_st *key) const
{
    EVP_PKEY_free(key);
}

void randomBytes(std::uint8_t *out, std::size_t size)
{
    // RAND_bytes takes its length as an int, so size has to fit in one. Any result but 1 means the
    // buffer must not be used.
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
        throw StateError("Secure random source unavailable.");
    }
}

QByteArray randomBytes(std::size_t size)
{
    // Uninitialized memory is fine here: the call below either fills all of it or throws, and then
    // the array is never returned.
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    randomBytes(reinterpret_cast<std::uint8_t *>(out.data()), size);
    return out;
}

QString encode(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray decodeExact(const QString &text, std::size_t size)
{
    // Built once, on first use. The padding sign is not in the set, so padded text is refused.
    static const WholeTextPattern alphabet(u"[A-Za-z0-9_-]+");
    // The number of characters rounded up, at 6 bits each: 91 bytes give 733 / 6 = 122, 32 bytes
    // give 261 / 6 = 43.
    const auto expected = static_cast<qsizetype>((8 * size + 5) / 6);
    if (text.size() != expected || !alphabet.matches(text)) {
        throw FormatError("Invalid screen key encoding.");
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding
                                                                              | QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again allows just one text per value. 32 bytes are 256 bits but 43
    // characters carry 258, so two spare bits in the last character could differ without changing
    // the bytes; only the text with both at zero passes.
    if (!decoded || decoded.decoded.size() != static_cast<qsizetype>(size) || encode(decoded.decoded) != text) {
        throw FormatError("Noncanonical screen key encoding.");
    }
    return decoded.decoded;
}

Pkey generateKeys()
{
    // The unique_ptr takes ownership at once; null means that key generation failed.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve));
    if (!key) {
        cryptoFailed();
    }
    return key;
}

QString encodePublicKey(const evp_pkey_st &key)
{
    std::array<unsigned char, kPointBytes> point{};
    std::size_t written = 0;
    // The fixed prefix announces a 65-byte uncompressed point, so a point of another length or
    // form must fail here instead of being sent behind a prefix that does not match it.
    if (EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &written)
            != 1
        || written != kPointBytes || point[0] != 0x04) {
        cryptoFailed();
    }
    QByteArray spki(reinterpret_cast<const char *>(kSpkiPrefix.data()), kSpkiPrefix.size());
    spki.append(reinterpret_cast<const char *>(point.data()), kPointBytes);
    return encode(spki);
}

Pkey decodePublicKey(const QString &text)
{
    // After this the array holds exactly 91 bytes, which keeps the comparison and the point
    // offsets below within bounds.
    const QByteArray spki = decodeExact(text, kPublicKeyBytes);
    if (std::memcmp(spki.constData(), kSpkiPrefix.data(), kSpkiPrefix.size()) != 0) {
        throw FormatError("Expected a P-256 SPKI key.");
    }
    // Points into spki, so that array has to stay alive until the key has been built from the
    // parameters.
    const auto *point = bytes(spki) + kSpkiPrefix.size();
    if (point[0] != 0x04) {
        throw FormatError("Expected a full EC point.");
    }
    bool decodable = false;
    // Checked before OpenSSL sees the point, so that an out-of-range coordinate and a point off
    // the curve each get their own message.
    const bool onCurve = pointOnCurve(point, decodable);
    if (!decodable) {
        throw FormatError("Invalid screen agreement point.");
    }
    if (!onCurve) {
        throw FormatError("Screen agreement point is off curve.");
    }
    // OpenSSL reads these parameters only.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(kCurve), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char *>(point), kPointBytes),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        throw FormatError("Invalid screen agreement point.");
    }
    // The caller now owns the key. It holds only the public half, so it can serve as `other` in
    // deriveWrappingKey but not as `own`.
    return Pkey(key);
}

void deriveWrappingKey(const evp_pkey_st &own, const evp_pkey_st &other, const QByteArray &associatedData,
                       SecretBlock &sharedSecret, SecretBlock &wrappingKey)
{
    // The destructor clears the shared secret on every way out, including the exceptions thrown by
    // cryptoFailed. It is declared before the first step that could write the secret.
    struct Cleanse {
        SecretBlock &secret;
        ~Cleanse() { wipe(secret.data(), secret.size()); }
    } cleanse{sharedSecret};

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> agreement(
        EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<evp_pkey_st *>(&own), nullptr));
    // Goes in as the room available and comes back as the bytes written. P-256 agreement yields
    // the 32-byte x coordinate, which fills the block exactly.
    std::size_t secretSize = sharedSecret.size();
    if (!agreement || EVP_PKEY_derive_init(agreement.get()) != 1
        || EVP_PKEY_derive_set_peer(agreement.get(), const_cast<evp_pkey_st *>(&other)) != 1
        || EVP_PKEY_derive(agreement.get(), sharedSecret.data(), &secretSize) != 1 || secretSize != kKeyBytes) {
        cryptoFailed();
    }

    std::array<unsigned char, 32> salt{};
    unsigned int saltSize = 0;
    // Hashing the associated data into the salt ties the wrapping key to it: both ends must pass
    // identical bytes, or they derive different keys and open fails.
    if (EVP_Digest(associatedData.constData(), static_cast<std::size_t>(associatedData.size()), salt.data(), &saltSize,
                   EVP_sha256(), nullptr)
        != 1) {
        cryptoFailed();
    }
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch leaves kdfCtx null too, so the single test before the derivation covers both.
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kdfCtx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    constexpr char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(digest), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, sharedSecret.data(), sharedSecret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), saltSize),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(kKeyWrapLabel),
                                          sizeof(kKeyWrapLabel) - 1),
        OSSL_PARAM_construct_end(),
    };
    if (!kdfCtx || EVP_KDF_derive(kdfCtx.get(), wrappingKey.data(), wrappingKey.size(), params) != 1) {
        // Leaves no partly written key with the caller when the derivation fails.
        wipe(wrappingKey.data(), wrappingKey.size());
        cryptoFailed();
    }
}

QByteArray seal(const SecretBlock &key, const QByteArray &nonce, const QByteArray &associatedData,
                const std::uint8_t *plain, std::size_t size)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Ciphertext first, tag last. GCM does not pad, so a 32-byte plain text gives 32 + 16 = 48
    // bytes.
    QByteArray out(static_cast<qsizetype>(size + kTagBytes), Qt::Uninitialized);
    auto *cipher = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int ignored = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The update without an output buffer feeds the associated data, which is
    // authenticated but not encrypted, and must precede the plain text. The tag exists only after
    // the final call. The caller has to supply a nonce not used before with the same key, as GCM
    // loses its protection when one repeats.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, bytes(associatedData), static_cast<int>(associatedData.size()))
            != 1
        || EVP_EncryptUpdate(ctx.get(), cipher, &written, plain, static_cast<int>(size)) != 1
        || EVP_EncryptFinal_ex(ctx.get(), cipher + written, &ignored) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), cipher + size) != 1) {
        cryptoFailed();
    }
    return out;
}

bool open(const SecretBlock &key, const QByteArray &nonce, const QByteArray &associatedData, const QByteArray &sealed,
          std::uint8_t *out, std::size_t outSize)
{
    // Nothing has been written to `out` yet when the size is wrong. A match also guarantees that
    // the tag can be split off below.
    if (static_cast<std::size_t>(sealed.size()) != outSize + kTagBytes) {
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // A separate copy, because the control call takes a pointer to non-const data.
    QByteArray tag = sealed.right(static_cast<qsizetype>(kTagBytes));
    int written = 0;
    int ignored = 0;
    // Mirrors the order in seal, with the same nonce and associated data. The expected tag has to
    // be set before the final call, which does the comparison.
    const bool ready = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &ignored, bytes(associatedData),
                             static_cast<int>(associatedData.size()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), out, &written, bytes(sealed), static_cast<int>(outSize)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
    // The plain text is written before the tag is known to match; it is dropped on a mismatch.
    if (!ready || EVP_DecryptFinal_ex(ctx.get(), out + written, &ignored) != 1) {
        wipe(out, outSize);
        return false;
    }
    return true;
}

} // namespace screen_key_crypto
