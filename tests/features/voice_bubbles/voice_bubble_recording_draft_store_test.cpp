// The recording draft store over real recording-draft files in a folder of the test's own and an
// in-memory preferences store: what a strict shutdown saves comes back to a new store (a
// restart), only for its account and island; unreadable entries fail the read and stay; clears
// remove only their own id; the checkpoint's 2 s limit runs in virtual time.

#include "base/async/timeout.h"
#include "base/async/virtual_scheduler.h"
#include "features/media/data/recording_drafts.h"
#include "features/media/domain/media_upload_source.h"
#include "features/voice_bubbles/data/voice_bubble_recording_draft_store.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

const QString kAccount = QStringLiteral("usr_demo");
const QString kIsland = QStringLiteral("isl_tinglan_0001");

// The preferences store, the scheduler and the folder belong to the fixture, while captures live
// in each store object. Two stores made in one test therefore share what was saved but not what
// was captured. Time on the scheduler moves only when a test advances it.
class RecordingDraftStoreTest : public ::testing::Test {
protected:
    // Each lambda holds its own copy of the folder path rather than the fixture, and passes it on
    // so that drafts land in the temporary directory.
    VoiceBubbleRecordingDraftStore::FileOperations files()
    {
        const QString folder = _folder.path();
        return {.write = [folder](QString key, QByteArray bytes) { return writeMediaRecordingDraft(key, bytes, folder); },
                .read = [folder](QString key) { return readMediaRecordingDraft(key, folder); },
                .remove = [folder](QString key) { return removeMediaRecordingDraft(key, folder); }};
    }

    // A second call in the same test plays the restart: the new store gets the same preferences
    // and files but none of the earlier store's captures.
    std::unique_ptr<VoiceBubbleRecordingDraftStore> makeStore()
    {
        return std::make_unique<VoiceBubbleRecordingDraftStore>(prefs, scheduler, files());
    }

    // Gives a future that is already resolved, as if the recording had stopped before the capture.
    // The duration is whatever the caller states and is not measured, so filler such as 4000 times
    // 'a' will do as audio.
    static async::SharedFuture<VoiceBubbleAudioFileDraftPtr> recorded(QByteArray bytes, std::int64_t durationMs,
                                                                       QString name = QStringLiteral("memo.wav"))
    {
        auto draft = std::make_shared<VoiceBubbleAudioFileDraft>();
        // The size has to be read before the next line moves the bytes away.
        draft->sizeBytes = bytes.size();
        draft->bytes = std::move(bytes);
        draft->fileName = std::move(name);
        draft->mimeType = QStringLiteral("audio/wav");
        draft->durationMs = durationMs;
        return async::SharedFuture<VoiceBubbleAudioFileDraftPtr>::ready(std::move(draft));
    }

    // The future is passed to the coroutine as a parameter, so the coroutine keeps its own copy
    // while it waits. A failed checkpoint is rethrown here, which lets failureOf read its message.
    // Nothing here advances the scheduler.
    void checkpoint(VoiceBubbleRecordingDraftStore &store)
    {
        awaitResult([](async::SharedFuture<void> f) -> QCoro::Task<void> { co_await f; }(store.checkpoint()));
    }

    // Turns an exception into its text, so one comparison checks both that the call threw and what
    // it said. The text is copied into a std::string because the pointer from what() does not
    // outlive the exception.
    static std::string failureOf(const std::function<void()> &run)
    {
        try {
            run();
        } catch (const std::exception &error) {
            return error.what();
        }
        return "(none)";
    }

    // A folder that does not exist yet gives an empty list, so this can be polled before the first
    // draft is written.
    QStringList draftFiles() const
    {
        return QDir(_folder.filePath(QStringLiteral("recording-drafts"))).entryList(QDir::Files);
    }

    // Declared first and so destroyed last, after the scheduler and the preferences; its
    // destructor deletes the folder with the drafts in it.
    QTemporaryDir _folder;
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
};

TEST_F(RecordingDraftStoreTest, APickedFileSavedAtAShutdownComesBackToTheNextStoreOnlyForItsAccountAndIsland)
{
    // A picked file: its bytes come from the file source, not from memory.
    const QByteArray bytes = QByteArray("RIFF") + QByteArray(96000, '\x11');
    const QString picked = _folder.filePath(QStringLiteral("picked.wav"));
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the buffered write, so the file source finds all 96,004 bytes (4 of "RIFF"
    // and 96,000 of filler) that the draft declares.
    file.close();
    auto draft = std::make_shared<VoiceBubbleAudioFileDraft>();
    // Only the source is set and bytes stays empty, so the store has to read the file to save it.
    draft->uploadSource = mediaFileSource(picked, bytes.size());
    draft->fileName = QStringLiteral("picked.wav");
    draft->mimeType = QStringLiteral("audio/wav");
    draft->sizeBytes = bytes.size();
    draft->durationMs = 8000;

    {
        // The inner scope destroys this store before the entry is inspected, so nothing later can
        // be answered from its captured state.
        auto store = makeStore();
        store->capture(kAccount, kIsland, QStringLiteral("rec-1"), QStringLiteral("灯塔 的 夜"),
                       async::SharedFuture<VoiceBubbleAudioFileDraftPtr>::ready(draft));
        checkpoint(*store);
        // A second checkpoint of the same capture confirms its own entry and file again.
        checkpoint(*store);
    }
    const QString key = VoiceBubbleRecordingDraftStore::preferenceKey(kAccount, kIsland);
    const std::optional<Json> stored = prefs->peek(key);
    ASSERT_TRUE(stored && stored->is_string());
    const Json entry = Json::parse(stored->get<std::string>());
    // The names are compared in stored order, which is not alphabetical, so reordering the written
    // members breaks this test as surely as renaming one.
    std::vector<std::string> members;
    for (auto it = entry.begin(); it != entry.end(); ++it)
        members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"account", "island", "id", "caption", "key", "sha256", "size",
                                                 "duration", "mime", "name"}));
    // The digest is taken from the entry itself. The next check therefore fixes how the file key
    // is built from account, island, id and digest, not that the digest is right.
    const QString sha = QString::fromStdString(entry["sha256"].get<std::string>());
    EXPECT_EQ(entry["key"].get<std::string>(),
              VoiceBubbleRecordingDraftStore::fileKey(kAccount, kIsland, QStringLiteral("rec-1"), sha).toStdString());
    // One file after two checkpoints: saving the same capture again neither adds a copy nor leaves
    // an old one behind.
    EXPECT_EQ(draftFiles(), QStringList{QString::fromStdString(entry["key"].get<std::string>())});

    auto restarted = makeStore();
    const auto saved = awaitResult(restarted->read(kAccount, kIsland));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "rec-1");
    EXPECT_EQ(saved->caption, "灯塔 的 夜");
    // The draft went in as a file source but comes back with its bytes in memory, so a restored
    // recording no longer needs the picked file.
    ASSERT_TRUE(saved->audio->bytes);
    EXPECT_EQ(*saved->audio->bytes, bytes);
    EXPECT_EQ(saved->audio->durationMs, 8000);
    EXPECT_EQ(saved->audio->fileName, "picked.wav");
    // For another account or island a read gives an empty result and does not throw; throwing is
    // kept for entries that exist but cannot be used.
    EXPECT_FALSE(awaitResult(restarted->read(kAccount, QStringLiteral("isl_other"))));
    EXPECT_FALSE(awaitResult(restarted->read(QStringLiteral("usr_other"), kIsland)));
    EXPECT_TRUE(prefs->peek(key)) << "a read elsewhere leaves the entry";
}

// The colon between the two parts stays bare while a colon inside a part becomes %3A. Account "a"
// with island "b:c" gives a:b%3Ac, and account "a:b" with island "c" gives a%3Ab:c, so the two
// never share a key.
TEST_F(RecordingDraftStoreTest, KeysEncodeTheAccountAndIslandAsUriComponents)
{
    EXPECT_EQ(VoiceBubbleRecordingDraftStore::preferenceKey(QStringLiteral("a b/c"), QStringLiteral("isl:1")),
              "vantrel.recording.draft.v1.a%20b%2Fc:isl%3A1");
    // These marks are ones that URI component encoding leaves as they are; escaping them would
    // change the key and hide entries saved under the old one.
    EXPECT_EQ(VoiceBubbleRecordingDraftStore::preferenceKey(QStringLiteral("u.(x)*'!~"), QStringLiteral("i")),
              "vantrel.recording.draft.v1.u.(x)*'!~:i");
}

TEST_F(RecordingDraftStoreTest, AnEntryWhoseFileIsGoneFailsEveryReadStaysAndBlocksAnotherRecording)
{
    auto store = makeStore();
    store->capture(kAccount, kIsland, QStringLiteral("rec-1"), QString(), recorded(QByteArray(4000, 'a'), 2000));
    checkpoint(*store);
    // The files are deleted behind the store's back, which leaves a preferences entry pointing at
    // nothing.
    for (const QString &name : draftFiles())
        QFile::remove(_folder.filePath(QStringLiteral("recording-drafts/") + name));

    // The second attempt matters: had the first failed read dropped the entry, this one would
    // return empty and the loss would go unnoticed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failureOf([&] { (void)awaitResult(store->read(kAccount, kIsland)); }),
                  "Saved recording unavailable; it has not been discarded.");
    }
    EXPECT_TRUE(prefs->peek(VoiceBubbleRecordingDraftStore::preferenceKey(kAccount, kIsland)));

    auto restarted = makeStore();
    // The new store has no capture in memory, so it accepts rec-2. The refusal comes at the
    // checkpoint, where the saved entry for rec-1 is still in the way.
    restarted->capture(kAccount, kIsland, QStringLiteral("rec-2"), QString(), recorded(QByteArray(4000, 'b'), 4000));
    EXPECT_EQ(failureOf([&] { checkpoint(*restarted); }), "An earlier recording has not been cleared.");

    // Malformed values fail the read too, and are not removed.
    for (const char *text : {R"([1])", R"({"account": 1})", "not json"}) {
        // The text is seeded as a JSON string, the form the store itself saves, so the failure
        // comes from what is inside: an array, an object with a wrong member, and text that does
        // not parse.
        prefs->seed(VoiceBubbleRecordingDraftStore::preferenceKey(kAccount, QStringLiteral("isl_x")), Json(text));
        EXPECT_EQ(failureOf([&] { (void)awaitResult(store->read(kAccount, QStringLiteral("isl_x"))); }),
                  "Saved recording unavailable; it has not been discarded.")
            << text;
        EXPECT_TRUE(prefs->peek(VoiceBubbleRecordingDraftStore::preferenceKey(kAccount, QStringLiteral("isl_x"))));
    }
}

TEST_F(RecordingDraftStoreTest, ClearRemovesOnlyItsOwnIdAndCapturesAreKeptPerAccountAndIsland)
{
    auto store = makeStore();
    // Kept in a variable so that both captures of rec-1 pass the same future; repeating a capture
    // is accepted without an error.
    const auto first = recorded(QByteArray(5000, 'c'), 5000);
    store->capture(kAccount, kIsland, QStringLiteral("rec-1"), QString(), first);
    store->capture(kAccount, kIsland, QStringLiteral("rec-1"), QString(), first); // the same capture again
    EXPECT_EQ(failureOf([&] {
                  // Within one store the refusal is thrown by capture itself, before any
                  // checkpoint, and rec-1 stays captured.
                  store->capture(kAccount, kIsland, QStringLiteral("rec-2"), QString(), recorded(QByteArray(10, 'd'), 3000));
              }),
              "An earlier recording must be recovered or explicitly cleared.");
    // Another island of the same account has a recording of its own.
    store->capture(kAccount, QStringLiteral("isl_other"), QStringLiteral("rec-3"), QString(),
                   recorded(QByteArray(6000, 'e'), 6000));
    // One checkpoint saves the captures of both islands, hence two files.
    checkpoint(*store);
    EXPECT_EQ(draftFiles().size(), 2);

    // Clearing an id that is not the saved one completes without an error and leaves both the
    // entry and the capture.
    awaitResult(store->clear(kAccount, kIsland, QStringLiteral("rec-9")));
    EXPECT_TRUE(awaitResult(store->read(kAccount, kIsland)));
    EXPECT_TRUE(store->hasCapture(kAccount, kIsland));

    awaitResult(store->clear(kAccount, kIsland, QStringLiteral("rec-1")));
    EXPECT_FALSE(awaitResult(store->read(kAccount, kIsland)));
    EXPECT_FALSE(store->hasCapture(kAccount, kIsland));
    EXPECT_EQ(draftFiles().size(), 1);
    EXPECT_TRUE(awaitResult(store->read(kAccount, QStringLiteral("isl_other"))));

    // A removal that does not hold is reported and leaves the file.
    prefs->failNextRemove(QString(), 1);
    // Any exception will do here; its text is not fixed.
    EXPECT_NE(failureOf([&] { awaitResult(store->clear(kAccount, QStringLiteral("isl_other"), QStringLiteral("rec-3"))); }),
              "(none)");
    // If the file went while the entry stayed, each later read would fail as it does in the test
    // with the missing file.
    EXPECT_EQ(draftFiles().size(), 1);
}

TEST_F(RecordingDraftStoreTest, ACheckpointGivesUpAfterTwoSecondsWhileItsSaveGoesOnAndAFailedCaptureFailsOnlyOnce)
{
    auto store = makeStore();
    EXPECT_TRUE(store->checkpoint().isReady()) << "nothing captured: done at once";

    async::SharedPromise<VoiceBubbleAudioFileDraftPtr> stopping;
    // Left unresolved, this promise stands for a recording that is still stopping, so the
    // checkpoint has nothing to save yet.
    store->capture(kAccount, kIsland, QStringLiteral("rec-1"), QString(), stopping.future());
    const async::SharedFuture<void> first = store->checkpoint();
    // The limit is pinned to the millisecond: still pending at 1999, failed at 1999 + 1 = 2000.
    scheduler.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(first.isReady());
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(failureOf([&] { first.result(); }), async::TimeoutError().what());
    // The audio arrives only after the checkpoint has already failed, so the file awaited below
    // can come only from the save it left running.
    stopping.resolve(recorded(QByteArray(3000, 'f'), 3200).result());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !draftFiles().isEmpty(); }));
    EXPECT_TRUE(awaitResult(store->read(kAccount, kIsland))) << "the save went on after the time-out";

    // A stop that failed fails the shutdown that captured it, not the next one.
    async::SharedPromise<VoiceBubbleAudioFileDraftPtr> failing;
    // A separate island is needed because rec-1 is still captured for the first one and would make
    // this capture throw.
    store->capture(kAccount, QStringLiteral("isl_b"), QStringLiteral("rec-2"), QString(), failing.future());
    failing.reject(std::make_exception_ptr(StateError("stop failed")));
    EXPECT_EQ(failureOf([&] { checkpoint(*store); }), "stop failed");
    EXPECT_FALSE(store->hasCapture(kAccount, QStringLiteral("isl_b")));
    // This call would throw and fail the test if the rejected capture were still held.
    checkpoint(*store);
}

} // namespace
