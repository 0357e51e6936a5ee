// Voice bubbles against real peers: the local service with its object store on https, clients
// with their own provider container over the real controller, repository, media upload and
// creation intent store. A publication is created exactly once, also when its answer was lost or
// its request never arrived; another member sees it first, lights it; its creator archives it;
// two bubbles never play at once.

#include "features/media/media_service_fixture.h"

#include "core/network/api_failure.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/domain/voice_bubble_creation_intents.h"
#include "features/voice_bubbles/voice_bubbles_providers.h"
#include "support/test_paths.h"

#include <QFile>

using namespace media_test;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
// The island id is written out here and again in kIsland; change both together, or the request
// counts below look at the wrong path.
const QString kBubblesPath = QStringLiteral("/islands/isl_tinglan_0001/voice-bubbles");
const QString kReceiptPath = kBubblesPath + QStringLiteral("/creation-receipt");

// A recorded note: the bytes of a real WAV file, measured by our reader.
VoiceBubbleAudioFileDraftPtr recordedDraft(const char *file = "wav_3s.wav")
{
    // Returns null when the file cannot be opened. The duration is measured from the bytes, and a
    // file that cannot be measured gets 0 rather than an error, so a test that relies on the
    // length should check it first.
    QFile wav(QDir(vantrel::test::sourceDir())
                  .filePath(QStringLiteral("tests/features/voice_bubbles/audio_files/") + QString::fromLatin1(file)));
    if (!wav.open(QIODevice::ReadOnly))
        return nullptr;
    auto draft = std::make_shared<VoiceBubbleAudioFileDraft>();
    draft->bytes = wav.readAll();
    draft->fileName = QString::fromLatin1(file);
    draft->mimeType = QStringLiteral("audio/wav");
    draft->sizeBytes = draft->bytes->size();
    draft->durationMs = encodedVoiceBubbleDurationMs(*draft->bytes, draft->mimeType).value_or(0);
    return draft;
}

// One member's app: a device, a client signed in as the given user, and a listener on the island's
// controller held for as long as the object lives. The order of the members matters: the client is
// built from the device and the subscription from the client's container, and they are destroyed
// in reverse, so the listener goes before its container.
class BubbleClient {
public:
    BubbleClient(MediaPeers &peers, const QString &user = kUser, const QString &token = kToken)
        : _client(peers, _device, std::nullopt, user, token)
        , _subscription(_client.container().listen(voiceBubblesControllerProvider(kIsland),
                                                   std::function<void(std::shared_ptr<VoiceBubblesController> &)>(
                                                       [](std::shared_ptr<VoiceBubblesController> &) {})))
    {
    }

    VoiceBubblesController &controller() { return *_client.container().read(voiceBubblesControllerProvider(kIsland)); }
    const VoiceBubblesState &state() { return controller().state(); }
    // Waits until the state is active and no refresh is running, so that a count taken afterwards
    // is not changed by the first load.
    bool waitReady()
    {
        return waitUntil([this] { return state().isActive() && !state().isRefreshing; });
    }

private:
    Device _device;
    MediaClient _client;
    providers::ProviderSubscription _subscription;
};

class VoiceBubblesServiceTest : public MediaServiceTest {
protected:
    // Reads the bubbles held by the service itself, so a test can tell what was really made from
    // what a client shows.
    nlohmann::json worldBubbles()
    {
        return peers().service().world()["islandVoiceBubbles"][kIsland.toStdString()];
    }
    // Counts on the service side by media asset. A publication sent twice under one upload would
    // show here as 2, even if the client's list hid it.
    int bubblesOfAsset(const QString &assetId)
    {
        int count = 0;
        for (const auto &bubble : worldBubbles())
            count += bubble["mediaAssetId"] == assetId.toStdString() ? 1 : 0;
        return count;
    }
    // These read the service's request log, in which a create counts even when the script then
    // drops its answer.
    nlohmann::json creates() { return peers().service().requests(QStringLiteral("POST"), kBubblesPath); }
    nlohmann::json receiptLookups() { return peers().service().requests(QStringLiteral("GET"), kReceiptPath); }
};

TEST_F(VoiceBubblesServiceTest, PublishedNoteShowsFirstForAnotherMemberWhoLightsItAndItsCreatorArchivesIt)
{
    BubbleClient author(peers());
    ASSERT_TRUE(author.waitReady());
    // The starting count is fixed here because the later size of 2 means this one plus the new
    // note.
    ASSERT_EQ(author.state().bubbles.size(), 1); // the sample world's bubble

    const auto draft = recordedDraft();
    ASSERT_TRUE(draft);
    // Checks the measured length before it is used, since the same 3000 is expected in the bubble
    // and in the request body.
    EXPECT_EQ(draft->durationMs, 3000);
    // The spaces around the caption are there on purpose: the created bubble must carry it
    // trimmed.
    ASSERT_TRUE(awaitResult(author.controller().createFromAudioFile(QStringLiteral(" 早安 "), draft)));
    ASSERT_EQ(author.state().bubbles.size(), 2);
    // A copy, not a reference, because the author's list changes when the bubble is archived and
    // the id is still needed then.
    const VoiceBubble created = author.state().bubbles.first();
    EXPECT_EQ(created.caption, "早安");
    EXPECT_EQ(created.durationMs, 3000);
    EXPECT_EQ(author.state().recordingStatus, VoiceBubbleRecordingStatus::idle);
    EXPECT_FALSE(author.state().selectedAudioFileName);

    // The receipt was asked for first; the create carried the asset's key and the centre.
    ASSERT_EQ(receiptLookups().size(), 1u);
    ASSERT_EQ(creates().size(), 1u);
    const nlohmann::json body = creates()[0]["body"];
    // The key is derived from the media asset's id, so a repeated request for the same upload
    // carries the same key.
    EXPECT_EQ(body["uploadIntentKey"], voiceBubbleUploadIntentKey(created.mediaAssetId).toStdString());
    EXPECT_EQ(body["position"], (nlohmann::json{{"x", 0.5}, {"y", 0.5}}));
    EXPECT_EQ(body["durationMs"], 3000);

    // This client starts only after the note was published, so it gets the bubble with its first
    // load and needs no refresh.
    BubbleClient other(peers(), QStringLiteral("usr_demo_0003"), QStringLiteral("vantrel-third-token"));
    ASSERT_TRUE(other.waitReady());
    ASSERT_FALSE(other.state().bubbles.isEmpty());
    EXPECT_EQ(other.state().bubbles.first().id, created.id);
    ASSERT_TRUE(awaitResult(other.controller().light(created.id)));
    EXPECT_EQ(other.state().bubbles.first().lightCount, 1);
    EXPECT_TRUE(other.state().bubbles.first().litByCurrentMember);

    // Only the creator or an admin archives; the third user is neither.
    EXPECT_FALSE(awaitResult(other.controller().archive(created.id)));
    // A refused action returns false and leaves its reason in the state; it does not throw.
    ASSERT_TRUE(other.state().actionFailure);
    EXPECT_EQ(other.state().actionFailure->code(), "VOICE_BUBBLE_FORBIDDEN");
    ASSERT_TRUE(awaitResult(author.controller().archive(created.id)));
    // Looks for the id instead of checking for an empty list, since the sample bubble is still
    // expected there.
    for (const VoiceBubble &shown : author.state().bubbles)
        EXPECT_NE(shown.id, created.id);
}

// The client cannot tell a lost answer from a lost request, so the first attempt ends as pending,
// not as done or refused. The second attempt asks for the receipt, finds the bubble and adopts it.
TEST_F(VoiceBubblesServiceTest, AnswerLostAfterTheCreateIsFoundByTheReceiptWithoutASecondCreate)
{
    BubbleClient client(peers());
    ASSERT_TRUE(client.waitReady());
    vantrel::test::ScriptedAnswer dropped;
    dropped.method = QStringLiteral("POST");
    dropped.path = kBubblesPath;
    dropped.passThrough = true; // the bubble is made, its answer never arrives
    dropped.abort = true;
    dropped.times = 1; // the transport never sends it again by itself
    peers().service().script(dropped);

    const auto draft = recordedDraft();
    EXPECT_FALSE(awaitResult(client.controller().createFromAudioFile(std::nullopt, draft)));
    ASSERT_TRUE(client.state().actionFailure);
    EXPECT_EQ(client.state().actionFailure->code(), "VOICE_PUBLICATION_PENDING");
    EXPECT_EQ(client.state().recordingStatus, VoiceBubbleRecordingStatus::error);
    // Exactly one upload exists, so its id can be taken from the service, which already has a
    // bubble for it although the client reported a failure.
    ASSERT_EQ(peers().assets()["assets"].size(), 1u);
    const QString assetId = QString::fromStdString(peers().assets()["assets"][0]["id"].get<std::string>());
    EXPECT_EQ(bubblesOfAsset(assetId), 1);

    // Noted before the retry so that the check below measures only what the retry itself sends.
    const size_t sentBefore = creates().size();
    // The same draft is passed again; that is how the retry continues the pending publication
    // instead of starting a new one.
    ASSERT_TRUE(awaitResult(client.controller().createFromAudioFile(std::nullopt, draft)));
    EXPECT_EQ(bubblesOfAsset(assetId), 1);
    EXPECT_EQ(creates().size(), sentBefore); // the receipt answered: no create
    // One lookup for each attempt: the first found nothing and led to the create, the second found
    // the bubble.
    EXPECT_EQ(receiptLookups().size(), 2u);
    EXPECT_EQ(client.state().bubbles.first().mediaAssetId, assetId);
    // The media service has the one upload only.
    EXPECT_EQ(peers().assets()["assets"].size(), 1u);
}

TEST_F(VoiceBubblesServiceTest, CreateThatNeverArrivedIsSentAgainAsStoredWithTheSameKey)
{
    BubbleClient client(peers());
    ASSERT_TRUE(client.waitReady());
    // Without passThrough the service never acts on the request, so unlike in the test before no
    // bubble exists when the client retries.
    vantrel::test::ScriptedAnswer lost;
    lost.method = QStringLiteral("POST");
    lost.path = kBubblesPath;
    lost.abort = true;
    lost.times = 1;
    peers().service().script(lost);

    const auto draft = recordedDraft();
    EXPECT_FALSE(awaitResult(client.controller().createFromAudioFile(QStringLiteral("晚安"), draft)));
    EXPECT_EQ(client.state().actionFailure->code(), "VOICE_PUBLICATION_PENDING");
    // A caption typed now does not change the stored request.
    ASSERT_TRUE(awaitResult(client.controller().createFromAudioFile(QStringLiteral("改了"), draft)));
    const nlohmann::json sent = creates();
    // At least two, as the dropped create and its repeat are both logged. Each body is compared
    // whole with the first, which covers the key, the asset, the position and the caption
    // together.
    ASSERT_GE(sent.size(), 2u);
    for (const auto &request : sent)
        EXPECT_EQ(request["body"], sent[0]["body"]);
    EXPECT_EQ(sent[0]["body"]["caption"], "晚安");
    // The second lookup found no bubble, and only then was the stored request sent again.
    EXPECT_EQ(receiptLookups().size(), 2u);
    EXPECT_EQ(bubblesOfAsset(client.state().bubbles.first().mediaAssetId), 1);
}

TEST_F(VoiceBubblesServiceTest, OneBubblePlaysAtATimeAndOnlyWithPlayableAudio)
{
    BubbleClient client(peers());
    ASSERT_TRUE(client.waitReady());
    ASSERT_TRUE(awaitResult(client.controller().createFromAudioFile(std::nullopt, recordedDraft("wav_3s.wav"))));
    ASSERT_TRUE(awaitResult(client.controller().createFromAudioFile(std::nullopt, recordedDraft("wav_15s_stereo_8bit.wav"))));
    ASSERT_EQ(client.state().bubbles.size(), 3);
    // The newest bubble comes first: index 0 is the 15 s note, 1 the 3 s note and 2 the sample
    // world's own.
    const QString newest = client.state().bubbles[0].id;
    const QString older = client.state().bubbles[1].id;
    const QString sample = client.state().bubbles[2].id;
    // The sample world's own note, whose audio the media service no longer has.
    vantrel::test::ScriptedAnswer gone;
    // The path names the sample's asset alone, so the two notes published above still open
    // normally.
    gone.path = QStringLiteral("/media/assets/") + client.state().bubbles[2].mediaAssetId;
    gone.status = 404;
    gone.body = nlohmann::json{{"code", "MEDIA_ASSET_NOT_FOUND"}, {"message", "No such media asset."}};
    gone.times = 0;
    peers().service().script(gone);

    // The second toggle supersedes the first before or after its audio opened: only it plays.
    auto first = client.controller().togglePlayback(older);
    EXPECT_TRUE(awaitResult(client.controller().togglePlayback(newest)));
    (void)awaitResult(std::move(first));
    EXPECT_EQ(client.state().playingBubbleId, newest);
    EXPECT_EQ(client.state().recordingStatus, VoiceBubbleRecordingStatus::playing);
    // Being superseded is not an error: the first toggle must leave no failure behind.
    EXPECT_FALSE(client.state().actionFailure);

    // Toggling the bubble that is playing stops it and counts as success; the id is cleared and
    // the status returns to idle.
    ASSERT_TRUE(awaitResult(client.controller().togglePlayback(newest)));
    EXPECT_EQ(client.state().playingBubbleId, std::nullopt);
    EXPECT_EQ(client.state().recordingStatus, VoiceBubbleRecordingStatus::idle);

    EXPECT_FALSE(awaitResult(client.controller().togglePlayback(sample)));
    ASSERT_TRUE(client.state().actionFailure);
    EXPECT_EQ(client.state().actionFailure->code(), "MEDIA_ASSET_NOT_FOUND");
    // An unknown id fails with a code of its own, which also shows that the failure left by the
    // sample was replaced and not merely read again.
    EXPECT_FALSE(awaitResult(client.controller().togglePlayback(QStringLiteral("vb_missing"))));
    EXPECT_EQ(client.state().actionFailure->code(), "VOICE_BUBBLE_NOT_FOUND");
}

} // namespace
