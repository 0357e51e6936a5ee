// The key envelope on OpenSSL: round trips with itself and with an independent implementation on
// node's crypto (tests/core/screen_sharing/key_envelope_peer.mjs), the refusals of every field,
// and the zeroing of the secrets in the buffers the code derives them into.

#include "core/config/argument_error.h"
#include "core/screen_sharing/key_envelope.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "support/json_text.h"
#include "support/test_paths.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

using vantrel::test::asReceived;
using vantrel::test::parseJsonText;

// Gives every test the same base values, so an envelope wrapped under one context() call opens
// under another. A test that wants a mismatch changes one value, as context(3) does with the
// epoch.
ScreenKeyContext context(std::int64_t keyEpoch = 2, QString watchSession = QStringLiteral("ws_1"))
{
    return ScreenKeyContext({.keyEpoch = keyEpoch,
                             .publisherDeviceId = QStringLiteral("dev_publisher"),
                             .recipientDeviceId = QStringLiteral("dev_viewer"),
                             .shareId = QStringLiteral("shr_1"),
                             .watchSessionId = std::move(watchSession)});
}

// The ids travel to the node script as UTF-8 text and the epoch as a JSON number, so both sides
// can build their associated data from equal values.
Json contextJson(const ScreenKeyContext &c)
{
    const auto &f = c.fields();
    return Json{{"shareId", f.shareId.toStdString()},         {"publisherDeviceId", f.publisherDeviceId.toStdString()},
                {"recipientDeviceId", f.recipientDeviceId.toStdString()}, {"watchSessionId", f.watchSessionId.toStdString()},
                {"keyEpoch", f.keyEpoch}};
}

// One request to the node implementation.
Json nodePeer(const Json &request)
{
    // node is looked up on the PATH. Its absence counts as a test failure, not as a skip, and the
    // empty object returned then lacks the member that the caller asks for.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        ADD_FAILURE() << "node is not installed";
        return Json::object();
    }
    QProcess process;
    process.start(node, {vantrel::test::sourcePath(QStringLiteral("tests/core/screen_sharing/key_envelope_peer.mjs"))});
    process.write(QByteArray::fromStdString(dumpJson(request)));
    // Closing the channel gives the script end of input once the pending bytes are written. A
    // script that reads its input to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    // The limit is 20 seconds. waitForFinished also returns false when the process could not
    // start, and the exit code means something only after the process has ended, hence the order
    // of the two tests.
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        ADD_FAILURE() << "node failed: " << process.readAllStandardError().toStdString();
        return Json::object();
    }
    return parseJson(process.readAllStandardOutput().toStdString());
}

// Two lower-case digits per byte, so a 32-byte key becomes 64 characters. The same text is sent to
// node and compared with its answer, so the case of the digits matters.
QString hex(std::span<const std::uint8_t> bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), bytes.size()).toHex());
}

// Zeros are evidence of a wipe only when the block held something else before, so callers start
// from patternedScratch().
bool allZero(const screen_key_crypto::SecretBlock &block)
{
    return std::all_of(block.cbegin(), block.cend(), [](std::uint8_t byte) { return byte == 0; });
}

// A scratch whose blocks hold a pattern, so that zeros afterwards show the code wrote and wiped them.
ScreenKeyScratch patternedScratch()
{
    ScreenKeyScratch scratch;
    scratch.sharedSecret.fill(0xAA);
    scratch.wrappingKey.fill(0x55);
    return scratch;
}

// Passes only for a FormatError with exactly this text, because the text tells which check refused
// the input. An exception of another type is not caught here and fails the test by leaving it.
void expectFormatError(const std::function<void()> &call, const char *message)
{
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << message;
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), message);
    }
}

TEST(ScreenKeyEnvelopeTest, UnwrapsWhatNodesCryptoWrapped)
{
    const ScreenViewerKeyAgreement viewer;
    const ScreenMediaKey mediaKey = newScreenMediaKey();
    // One context goes to node for wrapping and is used here for unwrapping. If the two sides
    // disagreed on a single byte of the associated data, the tag check would fail.
    const ScreenKeyContext bound = context();
    const Json answer = nodePeer({{"mode", "wrap"},
                                  {"recipientPublicKey", viewer.publicKey().toStdString()},
                                  {"context", contextJson(bound)},
                                  {"mediaKeyHex", hex(mediaKey.bytes()).toStdString()}});
    const ScreenKeyEnvelope envelope = ScreenKeyEnvelope::fromJson(answer.at("envelope"));
    // The scratch is optional. Passing one lets the test look at the blocks after unwrap has
    // returned, which its own local buffers would not allow.
    ScreenKeyScratch scratch = patternedScratch();
    const ScreenMediaKey unwrapped = viewer.unwrap(envelope, bound, &scratch);
    EXPECT_EQ(hex(unwrapped.bytes()), hex(mediaKey.bytes()));
    EXPECT_TRUE(allZero(scratch.sharedSecret));
    EXPECT_TRUE(allZero(scratch.wrappingKey));
    // The envelope is intact and only the epoch differs, 3 instead of 2, so the refusal comes from
    // the context alone.
    expectFormatError([&] { (void)viewer.unwrap(envelope, context(3)); }, "Screen key authorization did not match.");
}

TEST(ScreenKeyEnvelopeTest, NodesCryptoUnwrapsWhatWeWrapped)
{
    // Each nodePeer call runs a new process that remembers nothing, so node hands out its private
    // key here and gets it back with the unwrap request below.
    const Json pair = nodePeer({{"mode", "keypair"}});
    const ScreenMediaKey mediaKey = newScreenMediaKey();
    ScreenKeyScratch scratch = patternedScratch();
    const ScreenKeyEnvelope envelope =
        wrapScreenMediaKey(context(), mediaKey.bytes(), QString::fromStdString(pair.at("publicKey")), &scratch);
    EXPECT_TRUE(allZero(scratch.sharedSecret));
    EXPECT_TRUE(allZero(scratch.wrappingKey));
    // Unpadded base64url: a 91-byte key gives 30 groups of 4 characters plus 2, which is 122. The
    // 12-byte nonce gives 16, and 32 key bytes with the 16-byte GCM tag give 64.
    EXPECT_EQ(envelope.ephemeralPublicKey.size(), 122);
    EXPECT_EQ(envelope.nonce.size(), 16);
    EXPECT_EQ(envelope.ciphertext.size(), 64);
    const Json answer = nodePeer({{"mode", "unwrap"},
                                  {"privateKey", pair.at("privateKey")},
                                  {"envelope", asReceived(envelope.toJson())},
                                  {"context", contextJson(context())}});
    EXPECT_EQ(QString::fromStdString(answer.at("mediaKeyHex")), hex(mediaKey.bytes()));
}

TEST(ScreenKeyEnvelopeTest, EveryContextFieldBindsTheEnvelope)
{
    const ScreenViewerKeyAgreement viewer;
    const ScreenMediaKey mediaKey = newScreenMediaKey();
    const ScreenKeyEnvelope envelope = wrapScreenMediaKey(context(), mediaKey.bytes(), viewer.publicKey());
    // The unchanged context must open the envelope first. Without this, a wrap that nobody could
    // open would make all refusals below pass.
    EXPECT_EQ(hex(viewer.unwrap(envelope, context()).bytes()), hex(mediaKey.bytes()));

    // Every call edits a new copy of the base fields, so each context differs from the original in
    // exactly one field.
    const auto changed = [](auto edit) {
        ScreenKeyContext::Fields fields = context().fields();
        edit(fields);
        return ScreenKeyContext(fields);
    };
    // One entry per field of the context. A field added to ScreenKeyContext::Fields is tested for
    // binding only if it gets an entry here.
    const std::vector<ScreenKeyContext> others{
        changed([](auto &f) { f.shareId = "shr_2"; }),
        changed([](auto &f) { f.publisherDeviceId = "dev_other"; }),
        changed([](auto &f) { f.recipientDeviceId = "dev_other"; }),
        changed([](auto &f) { f.watchSessionId = "ws_2"; }),
        changed([](auto &f) { f.keyEpoch = 3; }),
    };
    for (const ScreenKeyContext &other : others) {
        // The pattern is renewed in each round, since zeros left by the round before would satisfy
        // the checks by themselves.
        ScreenKeyScratch scratch = patternedScratch();
        expectFormatError([&] { (void)viewer.unwrap(envelope, other, &scratch); }, "Screen key authorization did not match.");
        // The wipe has to happen on the failing path too, where unwrap is left by an exception
        // after the secrets were derived.
        EXPECT_TRUE(allZero(scratch.sharedSecret));
        EXPECT_TRUE(allZero(scratch.wrappingKey));
    }

    // Another ciphertext with a valid encoding fails the tag check.
    ScreenKeyEnvelope tampered = envelope;
    // The choice between A and B guarantees a different character that is still in the alphabet.
    // 64 characters carry exactly 48 bytes with no spare bits, so the decoded bytes change as
    // well.
    tampered.ciphertext[10] = tampered.ciphertext[10] == u'A' ? u'B' : u'A';
    expectFormatError([&] { (void)viewer.unwrap(tampered, context()); }, "Screen key authorization did not match.");

    // Two wraps of one key for one viewer share nothing.
    const ScreenKeyEnvelope again = wrapScreenMediaKey(context(), mediaKey.bytes(), viewer.publicKey());
    EXPECT_NE(again.ephemeralPublicKey, envelope.ephemeralPublicKey);
    EXPECT_NE(again.nonce, envelope.nonce);
    EXPECT_NE(again.ciphertext, envelope.ciphertext);
}

// The viewer's public key with one byte of the DER text changed, re-encoded.
QString withByte(const QString &publicKey, int index, std::uint8_t value)
{
    // The index counts decoded bytes, not characters. Leaving out the padding keeps the text at
    // 122 characters, so an edited key passes the length check and is refused by a later one.
    QByteArray der = QByteArray::fromBase64(publicKey.toLatin1(), QByteArray::Base64UrlEncoding);
    der[index] = static_cast<char>(value);
    return QString::fromLatin1(der.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The cases go from the text inwards: encoding, canonical form, key header, point form,
// coordinates. Each input is valid up to the check it is meant for, and the message shows that
// this check refused it.
TEST(ScreenKeyEnvelopeTest, RefusesKeysThatAreNotFullP256Points)
{
    const ScreenViewerKeyAgreement viewer;
    const QString key = viewer.publicKey();
    const ScreenMediaKey mediaKey = newScreenMediaKey();
    // Returns a call to be made later. The recipient is captured by value because the argument is
    // often a temporary that is gone by the time the call runs.
    const auto wrapTo = [&](const QString &recipient) {
        return [&, recipient] { (void)wrapScreenMediaKey(context(), mediaKey.bytes(), recipient); };
    };
    // 121 and 123 characters, one on each side of the only accepted length, 122.
    expectFormatError(wrapTo(key.left(121)), "Invalid screen key encoding.");
    expectFormatError(wrapTo(key + "A"), "Invalid screen key encoding.");
    // Plus and slash belong to the standard base64 alphabet; base64url has minus and underscore in
    // their place.
    expectFormatError(wrapTo(QString(key).replace(5, 1, "+")), "Invalid screen key encoding.");
    expectFormatError(wrapTo(QString(key).replace(5, 1, "/")), "Invalid screen key encoding.");
    // The length is right again at 122, so it is the padding character itself that is refused.
    expectFormatError(wrapTo(key.left(121) + "="), "Invalid screen key encoding.");
    // 91 bytes leave 4 unused bits in the last character: setting one decodes to the same bytes.
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    // In a canonical key the low four bits of this index are zero, which leaves A, Q, g or w. For
    // Q, index 16 becomes 17, so the text ends in R and still decodes to the same 91 bytes.
    const qsizetype last = alphabet.indexOf(key.back());
    expectFormatError(wrapTo(key.left(121) + alphabet[(last & ~0xF) | ((last & 0xF) ^ 0x1)]),
                      "Noncanonical screen key encoding.");
    // Layout of the 91 bytes: a 26-byte header, the point form at index 26, X at 27 to 58 and Y at
    // 59 to 90. Index 3 therefore damages the header and leaves the point alone.
    expectFormatError(wrapTo(withByte(key, 3, 0x14)), "Expected a P-256 SPKI key.");
    // 0x02 and 0x03 mark compressed points, which carry X only; a full point has 0x04.
    expectFormatError(wrapTo(withByte(key, 26, 0x02)), "Expected a full EC point.");
    expectFormatError(wrapTo(withByte(key, 26, 0x03)), "Expected a full EC point.");
    // Flipping the lowest bit of Y moves it by one. The coordinate stays in range, but the point
    // no longer satisfies the curve equation.
    expectFormatError(wrapTo(withByte(key, 90, static_cast<std::uint8_t>(
                                                    QByteArray::fromBase64(key.toLatin1(), QByteArray::Base64UrlEncoding)[90] ^ 0x01))),
                      "Screen agreement point is off curve.");
    QByteArray beyondField = QByteArray::fromBase64(key.toLatin1(), QByteArray::Base64UrlEncoding);
    // X becomes 2^256 - 1, which is larger than the field prime. It is no coordinate at all, hence
    // another message than for a point off the curve.
    beyondField.replace(27, 32, QByteArray(32, '\xff'));
    expectFormatError(wrapTo(QString::fromLatin1(beyondField.toBase64(QByteArray::Base64UrlEncoding |
                                                                       QByteArray::OmitTrailingEquals))),
                      "Invalid screen agreement point.");
    // A real header and point form followed by 64 zero bytes, which is the point (0, 0). The
    // constant term of the P-256 equation is not zero, so this point is not on the curve.
    QByteArray origin(91, '\0');
    origin.replace(0, 27, QByteArray::fromBase64(key.toLatin1(), QByteArray::Base64UrlEncoding).left(27));
    expectFormatError(wrapTo(QString::fromLatin1(origin.toBase64(QByteArray::Base64UrlEncoding |
                                                                 QByteArray::OmitTrailingEquals))),
                      "Screen agreement point is off curve.");

    try {
        // 16 bytes are 128 bits, and the recipient text is invalid too. The message shows that the
        // length of the media key is checked before the recipient key is looked at.
        const std::array<std::uint8_t, 16> shortKey{};
        (void)wrapScreenMediaKey(context(), shortKey, QStringLiteral("not even a key"));
        ADD_FAILURE();
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "Screen media requires a 256-bit key.");
    }
}

TEST(ScreenKeyEnvelopeTest, ReadsEnvelopesAndDeliveriesStrictly)
{
    const ScreenViewerKeyAgreement viewer;
    const ScreenMediaKey mediaKey = newScreenMediaKey();
    const Json envelope = asReceived(wrapScreenMediaKey(context(), mediaKey.bytes(), viewer.publicKey()).toJson());
    EXPECT_EQ(ScreenKeyEnvelope::fromJson(envelope).toJson(), envelope);

    // The name labels a failure through SCOPED_TRACE, and the message is the exact refusal
    // expected after the edit.
    struct Row {
        const char *name;
        std::function<void(Json &)> edit;
        const char *message;
    };
    // A wrong set of members, algorithm or version is unsupported, a wrong JSON type is an invalid
    // envelope, and a wrong length is an encoding error, such as 63 characters of ciphertext
    // instead of 64.
    const std::vector<Row> rows{
        {"sixth key", [](Json &e) { e["keyEpoch"] = 2; }, "Unsupported screen key envelope."},
        {"missing key", [](Json &e) { e.erase("nonce"); }, "Unsupported screen key envelope."},
        {"algorithm spelling", [](Json &e) { e["algorithm"] = "p256-hkdf-sha256-a256gcm"; }, "Unsupported screen key envelope."},
        {"protocol 2", [](Json &e) { e["protocolVersion"] = 2; }, "Unsupported screen key envelope."},
        {"nonce a number", [](Json &e) { e["nonce"] = 12; }, "Invalid screen key envelope."},
        {"short nonce", [](Json &e) { e["nonce"] = "AAAAAAAAAAAAAAA"; }, "Invalid screen key encoding."},
        {"short ciphertext", [](Json &e) { e["ciphertext"] = std::string(63, 'A'); }, "Invalid screen key encoding."},
        {"compressed ephemeral key",
         [](Json &e) {
             // Only the point form changes, so the length still fits. The key is thus checked
             // while the envelope is read, before anyone tries to unwrap it.
             std::string key = e["ephemeralPublicKey"];
             e["ephemeralPublicKey"] = withByte(QString::fromStdString(key), 26, 0x02).toStdString();
         },
         "Expected a full EC point."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Json edited = envelope;
        row.edit(edited);
        expectFormatError([&] { (void)ScreenKeyEnvelope::fromJson(asReceived(edited)); }, row.message);
    }

    // The ids and the epoch equal those of context(), which is why the envelope inside the
    // delivery opens under context() below.
    Json delivery = parseJsonText(R"({"protocolVersion": 1, "shareId": "shr_1", "watchSessionId": "ws_1",
        "publisherDeviceId": "dev_publisher", "recipientDeviceId": "dev_viewer", "senderDeviceId": "dev_publisher",
        "keyEpoch": 2})");
    delivery["envelope"] = envelope;
    const ScreenKeyDelivery read = ScreenKeyDelivery::fromJson(asReceived(delivery));
    EXPECT_EQ(read.keyEpoch, 2);
    EXPECT_EQ(hex(viewer.unwrap(read.envelope, context()).bytes()), hex(mediaKey.bytes()));
    Json later = delivery;
    later["protocolVersion"] = 2;
    expectFormatError([&] { (void)ScreenKeyDelivery::fromJson(asReceived(later)); }, "Invalid key delivery.");
    Json noEpoch = delivery;
    // A delivery refuses epoch 0 with a FormatError, whereas constructing a context with it throws
    // an ArgumentError.
    noEpoch["keyEpoch"] = 0;
    expectFormatError([&] { (void)ScreenKeyDelivery::fromJson(asReceived(noEpoch)); }, "Invalid screen-sharing keyEpoch.");
    Json envelopeText = delivery;
    envelopeText["envelope"] = "sealed";
    expectFormatError([&] { (void)ScreenKeyDelivery::fromJson(asReceived(envelopeText)); }, "Expected screen-sharing object.");
}

TEST(ScreenKeyEnvelopeTest, KeyMaterialIsZeroedWhenDoneWith)
{
    ScreenMediaKey key = newScreenMediaKey();
    EXPECT_FALSE(key.isZero());
    // The copy owns its bytes: it is compared after the move has wiped the source, and it is still
    // wrapped after the moved key was wiped.
    ScreenMediaKey copy = key.copy();
    ScreenMediaKey moved = std::move(key);
    EXPECT_TRUE(key.isZero()); // NOLINT(bugprone-use-after-move): the moved-from key is wiped
    EXPECT_EQ(hex(moved.bytes()), hex(copy.bytes()));
    moved.wipe();
    EXPECT_TRUE(moved.isZero());

    ScreenViewerKeyAgreement viewer;
    // The envelope has to be made before dispose(), because publicKey() throws afterwards.
    const ScreenKeyEnvelope envelope = wrapScreenMediaKey(context(), copy.bytes(), viewer.publicKey());
    viewer.dispose();
    EXPECT_TRUE(viewer.isDisposed());
    // A disposed agreement answers with StateError, which keeps wrong use apart from a bad
    // envelope, reported as FormatError.
    EXPECT_THROW((void)viewer.publicKey(), StateError);
    EXPECT_THROW((void)viewer.unwrap(envelope, context()), StateError);
}

TEST(ScreenKeyContextTest, NeedsBoundedIdsAndAPositiveEpoch)
{
    // The text is compared byte for byte: no spaces, and a fixed order of the fields. Changing
    // either would make envelopes from a peer with the old form fail to open.
    EXPECT_EQ(context().associatedData(),
              QByteArray(R"(["vantrel.screen-share.key-aad.v1",1,"shr_1","dev_publisher","dev_viewer","ws_1",2])"));
    // Characters outside ASCII stay as UTF-8 and are not turned into escapes; quotes get a
    // backslash.
    EXPECT_EQ(context(2, QStringLiteral("观看\"1\"")).associatedData(),
              QByteArray(R"(["vantrel.screen-share.key-aad.v1",1,"shr_1","dev_publisher","dev_viewer","观看\"1\"",2])"));
    // An empty id and one of 129 characters are both refused when the context is constructed.
    EXPECT_THROW(context(2, QString()), std::invalid_argument);
    EXPECT_THROW(context(2, QString(129, u'w')), std::invalid_argument);
    EXPECT_THROW(context(0), ArgumentError);
}

} // namespace
