/*
 * Wraps a share's media key for one viewer and unwraps it at the other end. The publisher combines
 * a fresh ephemeral key with the viewer's public key, derives a wrapping key and seals the media
 * key; the viewer reaches the same wrapping key from its own private key and the envelope's public
 * one. The context's bytes enter both the derivation and the seal, so the two ends must build them
 * identically. Derived secrets live in a scratch that is wiped on leaving, and media keys wipe
 * themselves.
 */
#include "core/screen_sharing/key_envelope.h"

#include "core/config/argument_error.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/utf16.h"

#include <algorithm>
#include <stdexcept>

namespace crypto = screen_key_crypto;

namespace {

// Both ends must share this label; it names the envelope scheme and its version.
constexpr char kAssociatedDataLabel[] = "vantrel.screen-share.key-aad.v1";
// The subtracted 1 is the terminating zero, so an edit that changes the label's length stops the
// build.
static_assert(sizeof(kAssociatedDataLabel) - 1 == 31);
constexpr char kAlgorithm[] = "P256-HKDF-SHA256-A256GCM";
// The 32-byte key plus the 16-byte tag make 48 bytes, which is 64 characters in unpadded
// base64url.
constexpr std::size_t kSealedBytes = crypto::kKeyBytes + crypto::kTagBytes;

// Zeroes the derived secrets when the wrap or unwrap leaves, however it leaves.
class ScratchGuard {
public:
    // Without a caller's scratch the guard uses its own block. The pointer may then refer into the
    // guard itself, which is why copying is ruled out.
    explicit ScratchGuard(ScreenKeyScratch *given) : _scratch(given ? given : &_own) {}
    ~ScratchGuard()
    {
        crypto::wipe(_scratch->sharedSecret.data(), _scratch->sharedSecret.size());
        crypto::wipe(_scratch->wrappingKey.data(), _scratch->wrappingKey.size());
    }
    ScratchGuard(const ScratchGuard &) = delete;
    ScratchGuard &operator=(const ScratchGuard &) = delete;
    ScreenKeyScratch &operator*() const { return *_scratch; }

private:
    ScreenKeyScratch _own;
    ScreenKeyScratch *_scratch;
};

void requireBoundedId(const QString &id)
{
    // The length is counted in UTF-16 units: 128 passes, 129 does not.
    if (id.isEmpty() || id.size() > 128) {
        throw std::invalid_argument("A bounded current grant is required.");
    }
}

} // namespace

ScreenMediaKey::ScreenMediaKey(ScreenMediaKey &&other) noexcept : _bytes(other._bytes)
{
    // Moving the block copies its bytes, so the source has to be wiped or the key would exist
    // twice.
    other.wipe();
}

ScreenMediaKey &ScreenMediaKey::operator=(ScreenMediaKey &&other) noexcept
{
    // Without this test, assigning a key to itself would wipe it.
    if (this != &other) {
        _bytes = other._bytes;
        other.wipe();
    }
    return *this;
}

ScreenMediaKey ScreenMediaKey::copy() const
{
    ScreenMediaKey copied;
    copied._bytes = _bytes;
    return copied;
}

void ScreenMediaKey::wipe()
{
    crypto::wipe(_bytes.data(), _bytes.size());
}

bool ScreenMediaKey::isZero() const
{
    return std::all_of(_bytes.cbegin(), _bytes.cend(), [](std::uint8_t byte) { return byte == 0; });
}

ScreenKeyContext::ScreenKeyContext(Fields fields) : _fields(std::move(fields))
{
    requireBoundedId(_fields.shareId);
    requireBoundedId(_fields.publisherDeviceId);
    requireBoundedId(_fields.recipientDeviceId);
    requireBoundedId(_fields.watchSessionId);
    if (_fields.keyEpoch <= 0) {
        throw ArgumentError(QStringLiteral("keyEpoch"), QString::number(_fields.keyEpoch),
                            QStringLiteral("Must be above 0"));
    }
}

QByteArray ScreenKeyContext::associatedData() const
{
    // The order is part of the format, since the values carry no names. JSON quoting keeps
    // neighbouring ids apart: "a","bc" and "ab","c" give different bytes.
    const Json aad{
        kAssociatedDataLabel,
        1,
        utf16::toUtf8(_fields.shareId),
        utf16::toUtf8(_fields.publisherDeviceId),
        utf16::toUtf8(_fields.recipientDeviceId),
        utf16::toUtf8(_fields.watchSessionId),
        _fields.keyEpoch,
    };
    return QByteArray::fromStdString(dumpJson(aad));
}

Json ScreenKeyEnvelope::toJson() const
{
    return Json{
        {"protocolVersion", 1},
        {"algorithm", kAlgorithm},
        {"ephemeralPublicKey", utf16::toUtf8(ephemeralPublicKey)},
        {"nonce", utf16::toUtf8(nonce)},
        {"ciphertext", utf16::toUtf8(ciphertext)},
    };
}

ScreenKeyEnvelope ScreenKeyEnvelope::fromJson(const Json &map)
{
    static constexpr std::array<std::string_view, 5> keys{"protocolVersion", "algorithm", "ephemeralPublicKey",
                                                          "nonce", "ciphertext"};
    // Five entries with all five names present leave no room for an unknown one.
    bool exact = map.is_object() && map.size() == keys.size();
    for (const std::string_view key : keys) {
        exact = exact && map.contains(key);
    }
    // The exactness test has to come first, because indexing a const object by a name it lacks is
    // not allowed.
    if (!exact || map["algorithm"] != Json(kAlgorithm) || !screenIntegerIs(map["protocolVersion"], 1)) {
        throw FormatError("Unsupported screen key envelope.");
    }
    const Json &publicKey = map["ephemeralPublicKey"];
    const Json &nonce = map["nonce"];
    const Json &ciphertext = map["ciphertext"];
    if (!publicKey.is_string() || !nonce.is_string() || !ciphertext.is_string()) {
        throw FormatError("Invalid screen key envelope.");
    }
    // The envelope keeps the texts as received. The decoding that follows is just a check whose
    // results are dropped, so a bad key or length is refused here, before any unwrap.
    ScreenKeyEnvelope envelope{utf16::fromUtf8(publicKey.get_ref<const std::string &>()),
                               utf16::fromUtf8(nonce.get_ref<const std::string &>()),
                               utf16::fromUtf8(ciphertext.get_ref<const std::string &>())};
    (void)crypto::decodePublicKey(envelope.ephemeralPublicKey);
    (void)crypto::decodeExact(envelope.nonce, crypto::kNonceBytes);
    (void)crypto::decodeExact(envelope.ciphertext, kSealedBytes);
    return envelope;
}

ScreenKeyDelivery ScreenKeyDelivery::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenKeyDelivery delivery;
    delivery.shareId = screenString(map, "shareId");
    delivery.watchSessionId = screenString(map, "watchSessionId");
    delivery.publisherDeviceId = screenString(map, "publisherDeviceId");
    delivery.recipientDeviceId = screenString(map, "recipientDeviceId");
    delivery.senderDeviceId = screenString(map, "senderDeviceId");
    delivery.keyEpoch = screenInt(map, "keyEpoch");
    delivery.envelope = ScreenKeyEnvelope::fromJson(screenMap(screenField(map, "envelope")));
    // The version is checked last, so a missing field or a bad envelope is reported ahead of it.
    if (!screenIntegerIs(screenField(map, "protocolVersion"), 1)) {
        throw FormatError("Invalid key delivery.");
    }
    return delivery;
}

ScreenMediaKey newScreenMediaKey()
{
    ScreenMediaKey key;
    // The random bytes go straight into the key's own block, leaving no other buffer to wipe.
    crypto::randomBytes(key.mutableBytes().data(), crypto::kKeyBytes);
    return key;
}

ScreenKeyEnvelope wrapScreenMediaKey(const ScreenKeyContext &context, std::span<const std::uint8_t> mediaKey,
                                     const QString &recipientPublicKey, ScreenKeyScratch *scratch)
{
    if (mediaKey.size() != crypto::kKeyBytes) {
        throw std::invalid_argument("Screen media requires a 256-bit key.");
    }
    // The recipient's key is decoded first, so a bad one fails before an ephemeral pair is made.
    const crypto::Pkey recipient = crypto::decodePublicKey(recipientPublicKey);
    const crypto::Pkey ephemeral = crypto::generateKeys();
    const QByteArray associatedData = context.associatedData();
    // The guard stands before the derivation so that the secrets are also wiped when a later step
    // throws.
    ScratchGuard secrets(scratch);
    crypto::deriveWrappingKey(*ephemeral, *recipient, associatedData, (*secrets).sharedSecret, (*secrets).wrappingKey);
    const QByteArray nonce = crypto::randomBytes(crypto::kNonceBytes);
    const QByteArray sealed = crypto::seal((*secrets).wrappingKey, nonce, associatedData, mediaKey.data(), mediaKey.size());
    // Just the public half of the ephemeral pair leaves; the recipient needs it to derive the same
    // wrapping key.
    return ScreenKeyEnvelope{crypto::encodePublicKey(*ephemeral), crypto::encode(nonce), crypto::encode(sealed)};
}

// The pair is made at construction, so the public key can be handed out before an envelope exists.
ScreenViewerKeyAgreement::ScreenViewerKeyAgreement() : _key(crypto::generateKeys()) {}

ScreenViewerKeyAgreement::~ScreenViewerKeyAgreement() = default;

QString ScreenViewerKeyAgreement::publicKey() const
{
    if (!_key) {
        throw StateError("Viewing key has been disposed.");
    }
    return crypto::encodePublicKey(*_key);
}

ScreenMediaKey ScreenViewerKeyAgreement::unwrap(const ScreenKeyEnvelope &envelope, const ScreenKeyContext &context,
                                                ScreenKeyScratch *scratch) const
{
    if (!_key) {
        throw StateError("Viewing key has been disposed.");
    }
    const QByteArray associatedData = context.associatedData();
    const crypto::Pkey sender = crypto::decodePublicKey(envelope.ephemeralPublicKey);
    ScratchGuard secrets(scratch);
    // Mirrors the wrap with the roles swapped: own private key, sender's ephemeral public key,
    // same associated data.
    crypto::deriveWrappingKey(*_key, *sender, associatedData, (*secrets).sharedSecret, (*secrets).wrappingKey);
    const QByteArray nonce = crypto::decodeExact(envelope.nonce, crypto::kNonceBytes);
    const QByteArray sealed = crypto::decodeExact(envelope.ciphertext, kSealedBytes);
    ScreenMediaKey key;
    // A context for epoch 4 cannot open an envelope made for epoch 3, as the associated data
    // differs. On failure the key's destructor wipes whatever was written to it.
    if (!crypto::open((*secrets).wrappingKey, nonce, associatedData, sealed, key.mutableBytes().data(),
                      crypto::kKeyBytes)) {
        throw FormatError("Screen key authorization did not match.");
    }
    return key;
}

void ScreenViewerKeyAgreement::dispose()
{
    // The empty key is itself the disposed mark: publicKey() and unwrap() test it and throw from
    // then on.
    _key.reset();
}
