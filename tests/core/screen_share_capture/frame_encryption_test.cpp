// The frame encryption of a media peer over stand-ins of the engine's key provider and cryptors:
// what it refuses, the key slot and settings it installs, the zeroing of every key copy it makes
// (seen in the very buffer the engine was handed), what a cryptor's failure does to a sender, and
// the order of its disposal. Frames encrypted by the real engine are the media peer's tests.

#include "core/screen_share_capture/frame_encryption.h"
#include "fake_media.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

using namespace capture_test;
using vantrel::test::awaitResult;

using Key = std::array<std::uint8_t, 32>;

// A 32-byte key of one repeated value. With a fill other than zero, a key left behind in a buffer
// cannot pass for a wiped one.
Key key(std::uint8_t fill)
{
    Key bytes;
    bytes.fill(fill);
    return bytes;
}

const QByteArray kSalt = QByteArray(32, '\x5a');
const QString kParticipant = QStringLiteral("publisher-device");

// Also true for an empty buffer, so the first test that uses it checks the key's size as well.
bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Gives the message of the expected exception type. Any other type passes through and fails the
// test, and "no failure" matches none of the expected texts.
template <typename Error>
std::string failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.what();
    }
    return "no failure";
}

TEST(ScreenFrameSaltTest, IsTheDigestOfTheLabelShareAndDevice)
{
    // printf '%s' 'vantrel-screen-frame-salt-v1|share-1|device-1' | sha256sum
    EXPECT_EQ(screenFrameSalt(QStringLiteral("share-1"), QStringLiteral("device-1")).toHex(),
              QByteArray("3003f3960f2c8c56ebb30b2e9837d1530143ea55e62bae9eac8fdf16c7758066"));
    // Changing the share alone or the device alone must change the salt, so neither input can be
    // left out of the digest.
    EXPECT_NE(screenFrameSalt(QStringLiteral("share-2"), QStringLiteral("device-1")),
              screenFrameSalt(QStringLiteral("share-1"), QStringLiteral("device-1")));
    EXPECT_NE(screenFrameSalt(QStringLiteral("share-1"), QStringLiteral("device-2")),
              screenFrameSalt(QStringLiteral("share-1"), QStringLiteral("device-1")));
}

TEST(ScreenFrameEncryptionTest, OpenRefusesABadKeySaltOrIdentityBeforeAnythingIsMade)
{
    // Each row breaks one input and keeps the other two valid, so its refusal can only come from
    // that input. The key is tried one byte too short and one too long, since only 32 will do.
    const struct {
        const char *name;
        std::size_t keyBytes;
        QByteArray salt;
        QString participant;
    } rows[] = {
        {"31-byte key", 31, kSalt, kParticipant},
        {"33-byte key", 33, kSalt, kParticipant},
        {"15-byte salt", 32, QByteArray(15, 'a'), kParticipant},
        {"no identity", 32, kSalt, QString()},
    };
    for (const auto &row : rows) {
        auto engine = std::make_shared<FakeCryptoEngine>();
        // A vector, because a Key is always 32 bytes and could not hold the wrong lengths.
        const std::vector<std::uint8_t> bytes(row.keyBytes, 7);
        EXPECT_EQ(failure<std::invalid_argument>([&] { (void)ScreenFrameEncryption::open(engine, bytes, row.salt, row.participant); }),
                  "A source identity, 256-bit key and salt are required.")
            << row.name;
        // No provider was asked for, so the checks run before the engine is touched and there is
        // nothing to dispose of after a refusal.
        EXPECT_FALSE(engine->provider) << row.name;
    }
}

TEST(ScreenFrameEncryptionTest, OpenInstallsTheKeyAtIndexZeroAndZeroesItsCopy)
{
    auto engine = std::make_shared<FakeCryptoEngine>();
    const Key mediaKey = key(0x42);
    const auto encryption = ScreenFrameEncryption::open(engine, mediaKey, kSalt, kParticipant);

    // A reference into the provider, valid while the engine keeps that provider; `replaceKey` does
    // not make another.
    const KeyProviderOptions &options = engine->provider->options;
    EXPECT_FALSE(options.sharedKey);
    EXPECT_EQ(options.ratchetSalt, kSalt);
    EXPECT_EQ(options.ratchetWindowSize, 0);
    EXPECT_EQ(options.failureTolerance, -1);
    // A ring of one key leaves index 0 as the only slot, which is why a replacement is also
    // recorded as "setKey 0".
    EXPECT_EQ(options.keyRingSize, 1);
    EXPECT_TRUE(options.discardFrameWhenCryptorNotReady);
    EXPECT_EQ(engine->journal->calls, QStringList{QStringLiteral("setKey 0")});
    ASSERT_EQ(engine->journal->keys.size(), 1u);
    // Shows that the engine got a whole key whose bytes were then wiped; an empty buffer would
    // pass the zero check by itself.
    EXPECT_EQ(engine->journal->keys[0].size(), 32);
    EXPECT_TRUE(allZero(engine->journal->keys[0]));
    // Only the copy made for the engine is wiped. The caller's key is left as it was, and wiping
    // it stays the caller's concern.
    EXPECT_EQ(mediaKey, key(0x42));

    // A new epoch's key goes to the same slot; a bad one changes nothing.
    encryption->replaceKey(key(0x43));
    // A 16-byte key is refused before it reaches the provider: the journal still holds two calls,
    // one from `open` and one from the good replacement.
    EXPECT_EQ(failure<std::invalid_argument>([&] { encryption->replaceKey(std::vector<std::uint8_t>(16, 1)); }),
              "Screen media requires a 256-bit key.");
    EXPECT_EQ(engine->journal->calls, (QStringList{QStringLiteral("setKey 0"), QStringLiteral("setKey 0")}));
    EXPECT_TRUE(allZero(engine->journal->keys[1]));

    // Set on the provider, because the engine's flag was read once, when `open` made it.
    engine->provider->acceptKeys = false;
    EXPECT_EQ(failure<StateError>([&] { encryption->replaceKey(key(0x44)); }), "Media key replacement failed.");
    // The refused key had already been copied for the engine, so the failing path has to wipe that
    // copy too.
    EXPECT_TRUE(allZero(engine->journal->keys[2]));

    awaitResult(encryption->dispose());
    EXPECT_EQ(failure<StateError>([&] { encryption->replaceKey(key(0x45)); }), "Media encryption epoch has ended.");
    // Three keys reached the engine: 0x42, 0x43 and the refused 0x44. The one offered after
    // disposal, 0x45, never did.
    EXPECT_EQ(engine->journal->keys.size(), 3u);
}

TEST(ScreenFrameEncryptionTest, AKeyTheEngineRefusesDisposesTheProviderAndStillZeroesTheCopy)
{
    auto engine = std::make_shared<FakeCryptoEngine>();
    // Has to be set before `open`, which makes the provider and installs the key in one call.
    engine->acceptKeys = false;
    const Key mediaKey = key(0x17);
    EXPECT_EQ(failure<StateError>([&] { (void)ScreenFrameEncryption::open(engine, mediaKey, kSalt, kParticipant); }),
              "Media key installation failed.");
    // The provider exists by the time the key is refused, and no object is returned that could
    // dispose of it later, so `open` must do so before it throws.
    EXPECT_EQ(engine->journal->calls, (QStringList{QStringLiteral("setKey 0"), QStringLiteral("provider.dispose")}));
    EXPECT_TRUE(allZero(engine->journal->keys[0]));
    EXPECT_EQ(mediaKey, key(0x17));
}

TEST(ScreenFrameEncryptionTest, AttachingRefusesATracklessSenderARefusedCryptorAndAnEndedEpoch)
{
    auto engine = std::make_shared<FakeCryptoEngine>();
    const auto encryption = ScreenFrameEncryption::open(engine, key(1), kSalt, kParticipant);
    // A sender without a track is refused before a cryptor is made, as the empty list below shows.
    // A receiver has no such condition: FakeReceiver returns a null track and is still attached in
    // the tests below.
    EXPECT_EQ(failure<StateError>([&] { (void)encryption->attachSender(std::make_shared<FakeSender>(nullptr)); }),
              "Attach a screen track before encrypting.");
    EXPECT_TRUE(engine->cryptors.empty());

    // Read when a cryptor is made, so the receiver attached next gets one that cannot be enabled.
    engine->acceptEnabling = false;
    EXPECT_EQ(failure<StateError>([&] { (void)encryption->attachReceiver(std::make_shared<FakeReceiver>()); }),
              "Frame encryption could not be enabled.");
    // The cryptor that could not be enabled is disposed of at once instead of being kept for the
    // epoch's own disposal.
    EXPECT_EQ(engine->journal->calls.last(), QStringLiteral("cryptor.dispose"));

    awaitResult(encryption->dispose());
    // This sender does have a track, so the refusal can only come from the ended epoch and not
    // from the trackless check above.
    const auto video = std::make_shared<FakeTrack>(QStringLiteral("v"), MediaKind::video);
    EXPECT_EQ(failure<StateError>([&] { (void)encryption->attachSender(std::make_shared<FakeSender>(video)); }),
              "Media encryption epoch has ended.");
    EXPECT_EQ(failure<StateError>([&] { (void)encryption->attachReceiver(std::make_shared<FakeReceiver>()); }),
              "Media encryption epoch has ended.");
}

TEST(ScreenFrameEncryptionTest, AFailureStatePausesASenderBeforeTheListenersHearIt)
{
    auto engine = std::make_shared<FakeCryptoEngine>();
    const auto encryption = ScreenFrameEncryption::open(engine, key(1), kSalt, kParticipant);
    const auto sender = std::make_shared<FakeSender>(std::make_shared<FakeTrack>(QStringLiteral("v"), MediaKind::video));
    const auto sending = encryption->attachSender(sender);
    const auto receiving = encryption->attachReceiver(std::make_shared<FakeReceiver>());
    EXPECT_TRUE(engine->cryptors[0]->enabled());

    std::vector<std::pair<FrameCryptorState, int>> heard;
    // Stores the number of track replacements at the moment the state is heard. That number proves
    // the order: 1 beside encryptionFailed means that the sender was already paused when the
    // listener ran.
    const auto sendStates = sending->listenStates([&](FrameCryptorState state) { heard.emplace_back(state, sender->replacements); });
    std::vector<FrameCryptorState> received;
    const auto receiveStates = receiving->listenStates([&](FrameCryptorState state) { received.push_back(state); });

    // Index 1 is the receiver's cryptor. Its failure reaches its own listener but neither touches
    // the sender nor ends the receiving track.
    engine->cryptors[1]->report(FrameCryptorState::missingKey);
    EXPECT_EQ(received, std::vector{FrameCryptorState::missingKey});
    EXPECT_EQ(sender->replacements, 0);
    EXPECT_FALSE(receiving->hasEnded());

    engine->cryptors[0]->report(FrameCryptorState::ok);
    engine->cryptors[0]->report(FrameCryptorState::encryptionFailed);
    ASSERT_EQ(heard.size(), 2u);
    // An ok state passes through with no replacement, so only the failure pauses the sender.
    EXPECT_EQ(heard[0], std::pair(FrameCryptorState::ok, 0));
    EXPECT_EQ(heard[1], std::pair(FrameCryptorState::encryptionFailed, 1));
    // The pause is a replacement by a null track. The encrypted track itself stays open, and
    // ending it is left to disposal.
    EXPECT_FALSE(sender->track());
    EXPECT_FALSE(sending->hasEnded());
}

TEST(ScreenFrameEncryptionTest, DisposalTakesSendersOffOnlyWhileTheTransportIsOpenAndRunsOnce)
{
    for (const bool transportClosed : {false, true}) {
        auto engine = std::make_shared<FakeCryptoEngine>();
        const auto encryption = ScreenFrameEncryption::open(engine, key(1), kSalt, kParticipant);
        const auto sender = std::make_shared<FakeSender>(std::make_shared<FakeTrack>(QStringLiteral("v"), MediaKind::video));
        const auto sending = encryption->attachSender(sender);
        (void)encryption->attachReceiver(std::make_shared<FakeReceiver>());
        int heard = 0;
        const auto states = sending->listenStates([&](FrameCryptorState) { ++heard; });

        // Called twice on purpose: the second call must complete without adding to the journal or
        // replacing the track again.
        awaitResult(encryption->dispose(transportClosed));
        awaitResult(encryption->dispose(transportClosed));
        // While the transport is open, the track is taken off the sender once. When it is already
        // closed, the sender is left alone.
        EXPECT_EQ(sender->replacements, transportClosed ? 0 : 1) << transportClosed;
        // Both cryptors go before the provider whose keys they use, in either case.
        EXPECT_EQ(engine->journal->calls, (QStringList{QStringLiteral("setKey 0"), QStringLiteral("cryptor.dispose"),
                                                       QStringLiteral("cryptor.dispose"), QStringLiteral("provider.dispose")}))
            << transportClosed;
        EXPECT_TRUE(sending->hasEnded());
        EXPECT_EQ(engine->cryptors[0]->listeners(), 0u);
        // A state that arrives late finds no listener on the cryptor, so `heard` stays 0.
        engine->cryptors[0]->report(FrameCryptorState::ok);
        EXPECT_EQ(heard, 0);
        EXPECT_TRUE(encryption->isDisposed());
    }
}

TEST(ScreenFrameEncryptionTest, TheCodecOfATrackIsH264OrVp8WhileItLives)
{
    auto engine = std::make_shared<FakeCryptoEngine>();
    const auto encryption = ScreenFrameEncryption::open(engine, key(1), kSalt, kParticipant);
    const auto track = encryption->attachReceiver(std::make_shared<FakeReceiver>());
    // These two calls have no expectation around them: an exception would fail the test, so
    // returning is the proof that the names are accepted.
    track->updateCodec(QStringLiteral("h264"));
    track->updateCodec(QStringLiteral("vp8"));
    // The match is case-sensitive, as "H264" is refused although "h264" has just passed. The empty
    // name is refused as well.
    for (const char *name : {"H264", "vp9", ""}) {
        EXPECT_EQ(failure<std::invalid_argument>([&] { track->updateCodec(QString::fromLatin1(name)); }),
                  "Unsupported screen video codec.")
            << name;
    }
    // Disposes of this one track while the epoch stays open. The codec tried next is a supported
    // one, so the StateError comes from the track's end and not from the name.
    awaitResult(track->dispose(true));
    EXPECT_EQ(failure<StateError>([&] { track->updateCodec(QStringLiteral("vp8")); }), "Encrypted screen track has ended.");
}

} // namespace
