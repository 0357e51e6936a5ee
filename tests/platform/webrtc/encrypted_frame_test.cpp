// The encrypted frame format against the vectors node's crypto wrote from docs/frame_encryption.md
// (tests/fixtures/tools/make_frame_encryption_vectors.mjs), forged and truncated frames, and what
// one sender's or receiver's transform does with keys that are missing, wrong or replaced.

#include "platform/webrtc/frame_crypto/encrypted_frame.h"
#include "platform/webrtc/frame_crypto/frame_transform.h"
#include "support/json_text.h"
#include "support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace webrtc::frame_crypto;
using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string &text)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(text));
    return Bytes(raw.begin(), raw.end());
}

std::string toHex(const Bytes &bytes)
{
    // The length is passed, so zero bytes do not end the text. The digits come out in lower case
    // and are compared as text, so the fixture's digits have to be lower case too.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex()
        .toStdString();
}

FrameCodec codecNamed(const std::string &name)
{
    if (name == "vp8") {
        return FrameCodec::vp8;
    }
    // Whatever is neither vp8 nor h264 is taken for opus, so a further codec in the fixture needs
    // a branch here.
    return name == "h264" ? FrameCodec::h264 : FrameCodec::opus;
}

Json vectors()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/fixtures/frame_encryption/vectors.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return vantrel::test::parseJsonText(file.readAll().toStdString());
}

FrameIv ivOf(const std::string &text)
{
    const Bytes bytes = fromHex(text);
    // Zeroed first, so a shorter text leaves zeros at the end. The text must not hold more bytes
    // than the IV has; 24 digits give 12 bytes.
    FrameIv iv{};
    std::copy(bytes.begin(), bytes.end(), iv.begin());
    return iv;
}

std::unique_ptr<FrameKey> vectorKey(const Json &all)
{
    return FrameKey::derive(fromHex(all["keyMaterial"].get<std::string>()), fromHex(all["ratchetSalt"].get<std::string>()));
}

TEST(EncryptedFrame, SealsAndOpensEveryVectorByteForByte)
{
    const Json all = vectors();
    const auto key = vectorKey(all);
    ASSERT_TRUE(key);
    // Checked ahead of the frames, so an error in deriving the key shows as such and not as a
    // difference in each frame.
    EXPECT_EQ(toHex(Bytes(key->bytes().begin(), key->bytes().end())), all["frameKey"].get<std::string>());
    FrameCipher cipher;
    for (const Json &vector : all["frames"]) {
        SCOPED_TRACE(vector["name"].get<std::string>());
        const FrameCodec codec = codecNamed(vector["codec"].get<std::string>());
        const Bytes frame = fromHex(vector["frame"].get<std::string>());
        const auto index = static_cast<uint8_t>(vector["keyIndex"].get<int>());
        // The IV is passed in, which makes the output repeatable and lets it be compared byte for
        // byte.
        const SealedFrame sealed = sealFrame(cipher, codec, frame, *key, index, ivOf(vector["iv"].get<std::string>()));
        ASSERT_EQ(sealed.status, FrameSealStatus::sealed);
        EXPECT_EQ(toHex(sealed.bytes), vector["encrypted"].get<std::string>());

        // Opens the fixture's bytes and not the ones just sealed, so a sealing and an opening that
        // err in the same way cannot hide each other. The lambda has a key for the vector's index
        // alone, so a misread index byte ends in a missing key.
        const OpenedFrame opened = openFrame(cipher, codec, fromHex(vector["encrypted"].get<std::string>()),
                                             [&](uint8_t at) { return at == index ? key.get() : nullptr; });
        ASSERT_EQ(opened.status, FrameOpenStatus::opened);
        EXPECT_EQ(toHex(opened.bytes), vector["opened"].get<std::string>());
    }
}

Bytes vectorFrame(const Json &all, const std::string &name)
{
    for (const Json &vector : all["frames"]) {
        if (vector["name"] == name) {
            return fromHex(vector["encrypted"].get<std::string>());
        }
    }
    ADD_FAILURE() << "no vector " << name;
    return {};
}

TEST(EncryptedFrame, RefusesForgedAndTruncatedFrames)
{
    const Json all = vectors();
    const auto key = vectorKey(all);
    const Bytes vp8 = vectorFrame(all, "vp8 key frame");
    const Bytes h264 = vectorFrame(all, "h264 two slices whose ciphertext needs escaping");
    const Bytes opus = vectorFrame(all, "opus packet");
    // The helpers take their bytes by value, so the three sealed frames stay as they are for the
    // next row. XOR with 0x10 turns over one bit and so always changes the byte: a key index of 0
    // becomes 16.
    const auto flip = [](Bytes bytes, size_t at) {
        bytes[at] ^= 0x10;
        return bytes;
    };
    const auto erase = [](Bytes bytes, size_t at) {
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    const auto cut = [](Bytes bytes, size_t length) {
        bytes.resize(length);
        return bytes;
    };
    struct Row {
        const char *name;
        FrameCodec codec;
        Bytes frame;
        FrameOpenStatus expected;
    };
    // The status tells how a frame is refused. A broken layout (guard byte set, terminator or
    // start code gone, trailer incomplete) is malformed; a changed byte in a frame that still has
    // its layout is authenticationFailed, also in the clear header, which is readable but covered
    // by the tag. Counted from the end, size - 1 is the key index, size - 2 lies in the IV and
    // size - 14 in the tag.
    const std::vector<Row> rows{
        {"vp8 clear header changed", FrameCodec::vp8, flip(vp8, 6), FrameOpenStatus::authenticationFailed},
        {"vp8 guard byte set", FrameCodec::vp8, flip(vp8, 11), FrameOpenStatus::malformed},
        {"vp8 ciphertext changed", FrameCodec::vp8, flip(vp8, 20), FrameOpenStatus::authenticationFailed},
        {"vp8 tag changed", FrameCodec::vp8, flip(vp8, vp8.size() - 14), FrameOpenStatus::authenticationFailed},
        {"vp8 iv changed", FrameCodec::vp8, flip(vp8, vp8.size() - 2), FrameOpenStatus::authenticationFailed},
        {"vp8 key index without a key", FrameCodec::vp8, flip(vp8, vp8.size() - 1), FrameOpenStatus::missingKey},
        {"vp8 one ciphertext byte missing", FrameCodec::vp8, erase(vp8, 20), FrameOpenStatus::authenticationFailed},
        {"vp8 only a clear header", FrameCodec::vp8, cut(vp8, 12), FrameOpenStatus::malformed},
        {"h264 slice header changed", FrameCodec::h264, flip(h264, 5), FrameOpenStatus::authenticationFailed},
        {"h264 terminator missing", FrameCodec::h264, flip(h264, 20), FrameOpenStatus::malformed},
        {"h264 forbidden 00 00 02 in a unit", FrameCodec::h264,
         [&] {
             // Bytes 0 to 3 are the start code and 4 is the unit's header 65, so index 7 is the 03
             // that H.264 puts in after two zero bytes; 00 00 02 cannot occur inside a unit.
             Bytes bytes = h264;
             bytes[7] = 0x02; // 65 00 00 03 01 becomes 65 00 00 02 01
             return bytes;
         }(),
         FrameOpenStatus::malformed},
        {"h264 trailer cut off", FrameCodec::h264, [&] {
             // 0x80 is put back after the cut, so the frame still ends in a nonzero byte and is
             // refused for its incomplete trailer.
             Bytes bytes = cut(h264, h264.size() - 20);
             bytes.push_back(0x80);
             return bytes;
         }(), FrameOpenStatus::malformed},
        {"h264 no start code", FrameCodec::h264, Bytes(h264.begin() + 4, h264.end()), FrameOpenStatus::malformed},
        {"opus tag changed", FrameCodec::opus, flip(opus, 15), FrameOpenStatus::authenticationFailed},
        {"opus shorter than a trailer", FrameCodec::opus, cut(opus, 20), FrameOpenStatus::malformed},
        {"empty frame", FrameCodec::opus, Bytes{}, FrameOpenStatus::malformed},
        {"frame above the limit", FrameCodec::vp8, Bytes(kMaxMediaFrameBytes + 1, 0x50), FrameOpenStatus::tooLarge},
    };
    FrameCipher cipher;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const OpenedFrame opened = openFrame(cipher, row.codec, row.frame,
                                             [&](uint8_t at) { return at == 0 ? key.get() : nullptr; });
        EXPECT_EQ(opened.status, row.expected);
        // No bytes come with a refusal, so a caller that overlooks the status has no
        // unauthenticated content to pass on.
        EXPECT_TRUE(opened.bytes.empty());
    }
}

TEST(EncryptedFrame, AnAccessUnitWithoutAStartCodeCannotBeSealed)
{
    const auto key = FrameKey::derive(Bytes(32, 7), Bytes(32, 9));
    FrameCipher cipher;
    // Without 00 00 01 no unit can be found, so there is no telling which part has to stay clear,
    // and sealing refuses instead of guessing.
    EXPECT_EQ(sealFrame(cipher, FrameCodec::h264, fromHex("6588840021"), *key, 0, FrameIv{}).status,
              FrameSealStatus::malformed);
    EXPECT_EQ(sealFrame(cipher, FrameCodec::vp8, Bytes(kMaxMediaFrameBytes + 1, 1), *key, 0, FrameIv{}).status,
              FrameSealStatus::tooLarge);
}

// A slice of one, two or three bytes, alone, before another slice or after one, opens to what
// was sealed: the receiver finds each unit's clear part where the sender left it.
TEST(EncryptedFrame, ShortSlicesOpenToWhatWasSealed)
{
    const auto key = FrameKey::derive(Bytes(32, 7), Bytes(32, 9));
    FrameCipher cipher;
    const std::string start = "00000001";
    const std::string other = "6588840021";
    // Each unit stands in three places, nine frames in all: 41 gives 0000000141, then the same
    // with 000000016588840021 behind it and in front of it. 41 is a header byte without content,
    // the shortest case for the clear part.
    for (const std::string unit : {"41", "419a", "419a21"}) {
        for (const std::string &frame : {start + unit, start + unit + start + other, start + other + start + unit}) {
            SCOPED_TRACE(frame);
            const SealedFrame sealed = sealFrame(cipher, FrameCodec::h264, fromHex(frame), *key, 0, FrameIv{1, 2, 3});
            ASSERT_EQ(sealed.status, FrameSealStatus::sealed);
            const OpenedFrame opened =
                openFrame(cipher, FrameCodec::h264, sealed.bytes, [&](uint8_t at) { return at == 0 ? key.get() : nullptr; });
            ASSERT_EQ(opened.status, FrameOpenStatus::opened);
            EXPECT_EQ(toHex(opened.bytes), frame);
        }
    }
}

// The first packets of a stream can be lost before the depacketiser sees them: an access unit that
// begins in the middle of its picture is told apart from one that begins it, sealed or clear.
TEST(EncryptedFrame, AnAccessUnitCutAtItsStartIsToldApart)
{
    const std::string delimiter = "0000000109f0";
    const std::string parameters = "0000000167640016ac0000000168ee3c80";
    // After header byte 65 comes 88, binary 10001000; its leading 1 is Exp-Golomb for 0, the first
    // macroblock of the picture.
    const std::string firstSlice = "0000000165888400aa11bb22cc33"; // first_mb_in_slice 0
    // Byte 2a is 00101010: two zeros, a 1 and the bits 01 give 4 - 1 + 1 = 4, so this slice starts
    // at macroblock 4.
    const std::string laterSlice = "00000001652a8400dd44ee55ff66"; // first_mb_in_slice > 0
    struct Row {
        const char *name;
        std::string frame;
        bool starts;
    };
    // The first slice decides, whatever units stand before it. Without a slice or without a start
    // code there is no sign of a cut, so the answer is true and the frame is left to the next
    // step.
    const std::vector<Row> rows{
        {"whole key frame", delimiter + parameters + firstSlice + laterSlice, true},
        {"delimiter and parameter sets lost", firstSlice + laterSlice, true},
        {"first slice lost", laterSlice, false},
        {"first slice lost after a delimiter", delimiter + laterSlice, false},
        {"parameter sets only", parameters, true},
        {"no start code (the cryptor judges it)", "65888400", true},
    };
    const auto key = FrameKey::derive(Bytes(32, 7), Bytes(32, 9));
    FrameCipher cipher;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes clear = fromHex(row.frame);
        EXPECT_EQ(startsItsPicture(FrameCodec::h264, clear), row.starts);
        const SealedFrame sealed = sealFrame(cipher, FrameCodec::h264, clear, *key, 0, ivOf("000102030405060708090a0b"));
        if (sealed.status == FrameSealStatus::sealed) {
            // The sealed frame must give the same answer, so sealing has to leave the start of the
            // slice in the clear.
            EXPECT_EQ(startsItsPicture(FrameCodec::h264, sealed.bytes), row.starts);
        }
    }
    EXPECT_TRUE(startsItsPicture(FrameCodec::vp8, fromHex("31020011")));
    EXPECT_TRUE(startsItsPicture(FrameCodec::opus, fromHex("fc00")));
}

// A frame sealed by one transform and opened by another, as a sender and a receiver would.
struct TransformPair {
    // The rings come first because the transforms below are built from them, in order of
    // declaration. Each side has its own ring, so a key set on one is unknown to the other.
    std::shared_ptr<FrameKeyRing> senderRing = std::make_shared<FrameKeyRing>(settings());
    std::shared_ptr<FrameKeyRing> receiverRing = std::make_shared<FrameKeyRing>(settings());
    FrameTransform sender{FrameTransformDirection::seal, "publisher-device", senderRing};
    FrameTransform receiver{FrameTransformDirection::open, "publisher-device", receiverRing};
    Bytes frame = fromHex("31020011223344556677889900aabbcc");

    static KeyRingSettings settings()
    {
        return {.ratchetSalt = Bytes(32, 0x5a), .keyRingSize = 1};
    }

    std::optional<FrameTransformState> lastSender;
    std::optional<FrameTransformState> lastReceiver;

    // Whether the frame reached the decoder as it left the encoder.
    bool send()
    {
        FrameTransform::Outcome sealed = sender.process(FrameCodec::vp8, frame);
        if (sealed.changed) {
            lastSender = sealed.changed;
        }
        // Dropped by the sender: the receiver is not run, and lastReceiver keeps its older value.
        if (sealed.bytes.empty()) {
            return false;
        }
        EXPECT_NE(sealed.bytes, frame);
        FrameTransform::Outcome opened = receiver.process(FrameCodec::vp8, sealed.bytes);
        if (opened.changed) {
            lastReceiver = opened.changed;
        }
        return opened.bytes == frame;
    }
};

TEST(FrameTransform, DropsUntilReadyReportsKeyFaultsAndRecoversWithTheRightKey)
{
    TransformPair pair;
    const Bytes key(32, 1);
    const Bytes otherKey(32, 2);
    EXPECT_FALSE(pair.send()) << "not enabled yet: dropped, not sent in the clear";
    EXPECT_FALSE(pair.lastSender);

    pair.sender.setEnabled(true);
    pair.receiver.setEnabled(true);
    // Both sides lack a key, but the sender drops the frame first, so the receiver has nothing to
    // report yet.
    EXPECT_FALSE(pair.send());
    EXPECT_EQ(pair.lastSender, FrameTransformState::missingKey);

    ASSERT_TRUE(pair.senderRing->setKey("publisher-device", 0, key));
    EXPECT_FALSE(pair.send());
    EXPECT_EQ(pair.lastSender, FrameTransformState::ok);
    EXPECT_EQ(pair.lastReceiver, FrameTransformState::missingKey);

    // The wrong key sits at index 0, the index the frame names, so it is found and tried, and the
    // fault is decryptionFailed and not missingKey.
    ASSERT_TRUE(pair.receiverRing->setKey("publisher-device", 0, otherKey));
    EXPECT_FALSE(pair.send());
    EXPECT_EQ(pair.lastReceiver, FrameTransformState::decryptionFailed);

    ASSERT_TRUE(pair.receiverRing->setKey("publisher-device", 0, key));
    EXPECT_TRUE(pair.send());
    EXPECT_EQ(pair.lastReceiver, FrameTransformState::ok);
}

// The viewers' senders of one share each hold their own ring with the share's key: a frame is
// sealed once for all of them, another key gets a seal of its own, and the next frame a new IV.
TEST(FrameTransform, SendersOfOneKeyShareTheFramesSealAndAnotherKeySealsItsOwn)
{
    const Bytes frame = fromHex("31020011223344556677889900aabbcc");
    const auto senderOf = [](const Bytes &key) {
        auto ring = std::make_shared<FrameKeyRing>(TransformPair::settings());
        ring->setKey("publisher-device", 0, key);
        auto sender = std::make_unique<FrameTransform>(FrameTransformDirection::seal, "publisher-device", ring);
        sender->setEnabled(true);
        return sender;
    };
    // A new receiver for each call, so a failed attempt counts toward no tolerance in the next.
    const auto opens = [&](const Bytes &key, const std::vector<uint8_t> &sealed) {
        auto ring = std::make_shared<FrameKeyRing>(TransformPair::settings());
        ring->setKey("publisher-device", 0, key);
        FrameTransform receiver(FrameTransformDirection::open, "publisher-device", ring);
        receiver.setEnabled(true);
        return receiver.process(FrameCodec::vp8, sealed).bytes == frame;
    };
    const Bytes shareKey(32, 1);
    const Bytes otherKey(32, 2);
    const auto first = senderOf(shareKey);
    const auto second = senderOf(shareKey);
    const auto other = senderOf(otherKey);

    // One FrameSeals stands for one frame and is passed to each sender in turn; the first seal is
    // kept there for later senders with the same key.
    FrameSeals seals;
    const FrameTransform::Outcome a = first->process(FrameCodec::vp8, frame, &seals);
    const FrameTransform::Outcome b = second->process(FrameCodec::vp8, frame, &seals);
    const FrameTransform::Outcome c = other->process(FrameCodec::vp8, frame, &seals);
    ASSERT_TRUE(a.shared && b.shared && c.shared);
    // Compares the pointers: the same buffer is handed out. Contents are compared with * below.
    EXPECT_EQ(a.shared, b.shared);
    EXPECT_EQ(b.changed, FrameTransformState::ok) << "each sender reports its own state";
    EXPECT_NE(*a.shared, *c.shared);
    EXPECT_TRUE(opens(shareKey, *a.shared));
    EXPECT_TRUE(opens(otherKey, *c.shared));
    EXPECT_FALSE(opens(otherKey, *a.shared));

    FrameSeals next;
    const FrameTransform::Outcome again = second->process(FrameCodec::vp8, frame, &next);
    ASSERT_TRUE(again.shared);
    EXPECT_NE(*again.shared, *a.shared) << "a new frame is sealed with a fresh IV";
}

TEST(FrameTransform, SettingsOutsideTheRingAreRefused)
{
    TransformPair pair;
    EXPECT_FALSE(pair.sender.setKeyIndex(1));
    EXPECT_FALSE(pair.sender.setKeyIndex(-1));
    EXPECT_TRUE(pair.sender.setKeyIndex(0));
    EXPECT_FALSE(pair.senderRing->setKey("publisher-device", 1, Bytes(32, 1)));
    EXPECT_FALSE(pair.senderRing->setKey("", 0, Bytes(32, 1)));
    EXPECT_FALSE(pair.senderRing->setKey("publisher-device", 0, Bytes{}));
}

TEST(FrameTransform, ADetachedOrOrphanedTransformNeverPassesAFrame)
{
    TransformPair pair;
    const Bytes key(32, 1);
    pair.senderRing->setKey("publisher-device", 0, key);
    pair.receiverRing->setKey("publisher-device", 0, key);
    pair.sender.setEnabled(true);
    pair.receiver.setEnabled(true);
    // Must pass first, so that the drops below come from dispose and detach alone.
    ASSERT_TRUE(pair.send());

    pair.senderRing->dispose();
    EXPECT_FALSE(pair.send());
    EXPECT_EQ(pair.lastSender, FrameTransformState::internalError);
    EXPECT_FALSE(pair.senderRing->setKey("publisher-device", 0, key));

    pair.receiver.detach();
    EXPECT_TRUE(pair.receiver.process(FrameCodec::vp8, pair.frame).bytes.empty());
    // Empty bytes alone could also stand for a frame to be left as it is; passThrough has to be
    // false too for the frame to be dropped.
    EXPECT_FALSE(pair.receiver.process(FrameCodec::vp8, pair.frame).passThrough);
}

TEST(FrameTransform, AReceiverStopsTryingPastItsToleranceUntilANewKey)
{
    auto ring = std::make_shared<FrameKeyRing>(KeyRingSettings{.ratchetSalt = Bytes(16, 3), .failureTolerance = 1});
    FrameTransform receiver(FrameTransformDirection::open, "device", ring);
    receiver.setEnabled(true);
    ring->setKey("device", 0, Bytes(32, 4));
    // The last byte, 00, is the key index, and key 0 is set, so the 31 bytes are really tried and
    // fail the tag.
    const Bytes forged = fromHex("fc0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d00");
    EXPECT_EQ(receiver.process(FrameCodec::opus, forged).changed, FrameTransformState::decryptionFailed);
    // A second failure in the same state is no change, so it is not reported, but it counts: two
    // failures exceed the tolerance of 1.
    EXPECT_FALSE(receiver.process(FrameCodec::opus, forged).changed);
    // Past the tolerance nothing is tried (and nothing more reported) until a key is set again.
    auto sender = FrameTransform(FrameTransformDirection::seal, "device", ring);
    sender.setEnabled(true);
    const auto sealed = sender.process(FrameCodec::opus, fromHex("fc00112233"));
    EXPECT_TRUE(receiver.process(FrameCodec::opus, sealed.bytes).bytes.empty());
    // The same key again is enough: setting it ends the pause, and the sealed bytes refused just
    // above now open.
    ring->setKey("device", 0, Bytes(32, 4));
    EXPECT_EQ(receiver.process(FrameCodec::opus, sealed.bytes).bytes, fromHex("fc00112233"));
}

} // namespace
