// The crash-safety rules of the upload records and drafts, against real files and an in-memory
// preferences store in virtual time.

#include "base/async/timeout.h"
#include "base/async/virtual_scheduler.h"
#include "features/media/data/recording_drafts.h"
#include "features/media/data/stores/preferences_media_upload_recovery_store.h"
#include "features/media/data/upload/media_upload_coordinator.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

namespace {

using namespace std::chrono_literals;
using vantrel::test::awaitResult;

// Each record, store key and coordinator below uses this one account, so a checkpoint looks at the
// same lists the test seeded.
const QString kAccount = QStringLiteral("usr_1");
const QString kDraftKey = QString(64, QLatin1Char('a'));

// The phase follows from the asset id: "ma_1" gives a transferring record, "" a prepared one that
// has no asset yet. The id must not be null, since its first character is read. The remaining
// fields are fixed, so two records differ only in intent key, asset id and phase.
MediaUploadRecovery record(const char *intentKey, const char *assetId)
{
    MediaUploadRecovery recovery;
    recovery.accountId = kAccount;
    recovery.intentKey = QString::fromLatin1(intentKey);
    recovery.scope = QStringLiteral("IMAGE::");
    recovery.assetId = QString::fromLatin1(assetId);
    recovery.fileIdentity = QString(64, QLatin1Char('b'));
    recovery.kind = MediaAssetKind::image;
    recovery.mimeType = QStringLiteral("image/png");
    recovery.sizeBytes = 10;
    recovery.phase = assetId[0] ? MediaUploadPhase::transferring : MediaUploadPhase::prepared;
    return recovery;
}

// Order and duplicates are kept, so comparing the result with a list also checks how many records
// there are.
QStringList intentKeys(const QList<MediaUploadRecovery> &records)
{
    QStringList keys;
    for (const MediaUploadRecovery &entry : records) {
        keys << entry.intentKey;
    }
    return keys;
}

TEST(MediaRecordingDraftTest, ADraftOverTheLimitIsRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // One byte over the limit is the smallest size that must be refused.
    const QByteArray tooLarge(kMediaRecordingDraftMaxBytes + 1, 'x');
    try {
        awaitResult(writeMediaRecordingDraft(kDraftKey, tooLarge, directory.path()));
        // FAIL returns from the test here, so the checks on the folder run only after the expected
        // refusal.
        FAIL() << "an oversized draft was written";
    } catch (const StateError &error) {
        // what() is a C string, so the text is compared; EXPECT_EQ would compare two pointers.
        EXPECT_STREQ(error.what(), "Recording size invalid.");
    }
    // Neither the draft nor a file beside it was left behind.
    EXPECT_TRUE(QDir(directory.path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The listing above sees only the top folder; this walk also finds files in subfolders, hidden
    // ones included.
    QDirIterator all(directory.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(all.hasNext());

    // The limit itself is a valid draft, and reads back whole.
    const QByteArray atLimit(kMediaRecordingDraftMaxBytes, 'y');
    // The same key and folder are used again, so this also shows that the refusal does not stand
    // in the way of a later write.
    awaitResult(writeMediaRecordingDraft(kDraftKey, atLimit, directory.path()));
    EXPECT_EQ(awaitResult(readMediaRecordingDraft(kDraftKey, directory.path())), atLimit);
}

TEST(MediaUploadRecoveryStoreTest, AnUnreadableListIsMovedAsideAndUploadsGoOn)
{
    struct Case {
        const char *name;
        Json stored;
    };
    // The three cases fail at different depths: text that breaks off inside the list, a stored
    // value that is an object instead of text, and a complete list whose entry names a phase that
    // does not exist. The pieces of the last literal join into one text.
    const std::vector<Case> cases = {
        {"bad json", Json("[{\"accountId\": ")},
        {"not text", vantrel::test::parseJsonText(R"({"list": []})")},
        {"unknown phase", Json(R"([{"accountId":"usr_1","intentKey":"k","scope":"IMAGE::","assetId":"ma_1",)"
                               R"("fileIdentity":"","kind":"IMAGE","mimeType":"image/png","sizeBytes":1,"fileName":"",)"
                               R"("durationMs":null,"islandId":null,"nativeReference":null,"ownsNativeReference":false,)"
                               R"("sessionId":null,"phase":"sideways","completedParts":null}])")},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        auto preferences = std::make_shared<FakePreferencesStore>();
        auto store = std::make_shared<PreferencesMediaUploadRecoveryStore>(preferences);
        const QString serverKey = PreferencesMediaUploadRecoveryStore::serverKey(kAccount);
        preferences->seed(serverKey, entry.stored);

        // The damage shows as an empty list, not as an exception, so a caller can carry on.
        EXPECT_TRUE(awaitResult(store->read(kAccount)).isEmpty());
        awaitResult(store->verifyCheckpoint(kAccount)); // the checkpoint is not blocked
        awaitResult(store->save(record("next", "ma_2")));

        // Exactly one key is expected: the new record is saved and nothing of the damaged list
        // comes back with it.
        EXPECT_EQ(intentKeys(awaitResult(store->read(kAccount))), QStringList({"next"}));
        const std::optional<Json> quarantined = preferences->peek(PreferencesMediaUploadRecoveryStore::quarantineKey(serverKey));
        // This must stop the test, because the next line dereferences the optional.
        ASSERT_TRUE(quarantined.has_value());
        EXPECT_EQ(*quarantined, entry.stored); // kept as it was, for diagnosis
    }
}

TEST(MediaUploadRecoveryStoreTest, ADamagedLocalListDoesNotTakeTheServerListWithIt)
{
    auto preferences = std::make_shared<FakePreferencesStore>();
    auto store = std::make_shared<PreferencesMediaUploadRecoveryStore>(preferences);
    // A record with an asset id goes to the server list, so it is out of reach of the damage done
    // to the local list below.
    awaitResult(store->save(record("kept", "ma_1")));
    const QString localKey = PreferencesMediaUploadRecoveryStore::localKey(kAccount);
    preferences->seed(localKey, Json("not a list"));

    // Without an asset id the record belongs to the local list, so this save is the one that meets
    // the damaged value.
    awaitResult(store->save(record("fresh", "")));
    QStringList keys = intentKeys(awaitResult(store->read(kAccount)));
    // The order in which read joins the two lists is not under test; sorting puts "fresh" before
    // "kept".
    keys.sort();
    EXPECT_EQ(keys, QStringList({"fresh", "kept"}));
    EXPECT_TRUE(preferences->peek(PreferencesMediaUploadRecoveryStore::quarantineKey(localKey)).has_value());
}

// A second damaged list is kept beside the first quarantined copy, not over it.
TEST(MediaUploadRecoveryStoreTest, ASecondDamagedListKeepsTheFirstQuarantinedCopy)
{
    auto preferences = std::make_shared<FakePreferencesStore>();
    auto store = std::make_shared<PreferencesMediaUploadRecoveryStore>(preferences);
    const QString localKey = PreferencesMediaUploadRecoveryStore::localKey(kAccount);
    const QString aside = PreferencesMediaUploadRecoveryStore::quarantineKey(localKey);
    preferences->seed(localKey, Json("first damage"));
    awaitResult(store->save(record("one", "")));
    // Seeding replaces the list that the first save had written, so the next save meets damage for
    // a second time.
    preferences->seed(localKey, Json("second damage"));
    awaitResult(store->save(record("two", "")));
    EXPECT_EQ(preferences->peek(aside), std::optional<Json>(Json("first damage")));
    // The first copy keeps the plain quarantine key and the next one gets the suffix ".2".
    // Comparing optionals makes a missing key fail the check without dereferencing it.
    EXPECT_EQ(preferences->peek(aside + QStringLiteral(".2")), std::optional<Json>(Json("second damage")));
}

// A coordinator over the store alone: the checkpoint needs nothing of the network.
std::shared_ptr<MediaUploadCoordinator> coordinatorOver(std::shared_ptr<MediaUploadRecoveryStore> store,
                                                        std::shared_ptr<async::VirtualScheduler> scheduler)
{
    // The scheduler is shared with the test, so the coordinator's two-second limit passes only
    // when the test advances virtual time.
    return std::make_shared<MediaUploadCoordinator>(
        [] { return std::optional<QString>(kAccount); },
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); },
        std::weak_ptr<MediaAssetsRepository>(), nullptr, std::move(store), nullptr, std::move(scheduler));
}

TEST(MediaUploadCheckpointTest, TheRequiredUpdateCheckpointConfirmsRecordsWithinTwoSeconds)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    auto preferences = std::make_shared<FakePreferencesStore>(*scheduler, fakes::StoreDelays{.read = 400ms, .write = 400ms});
    auto store = std::make_shared<PreferencesMediaUploadRecoveryStore>(preferences);
    (void)store->save(record("a", "ma_1"));
    // The save above was only started. Its delayed store calls finish during this advance, so the
    // record is in place before the checkpoint begins.
    scheduler->advance(10s);

    auto coordinator = coordinatorOver(store, scheduler);
    const async::SharedFuture<void> checkpoint = coordinator->checkpointForRequiredUpdate();
    // No time has passed since the call, so the fence must already be up when the checkpoint is
    // handed back, before any store answer.
    EXPECT_TRUE(coordinator->isFenced());
    // This stops one millisecond short of the limit. At 400 ms a call, four store calls in a row
    // end at 1600 ms and fit; a fifth would end at 2000 ms and would not.
    scheduler->advance(1999ms);
    ASSERT_TRUE(checkpoint.isReady());
    EXPECT_FALSE(checkpoint.hasFailed());
    EXPECT_GE(preferences->count(fakes::StoreOp::Read, PreferencesMediaUploadRecoveryStore::serverKey(kAccount)), 1);
}

TEST(MediaUploadCheckpointTest, AStoreTooSlowToConfirmFailsTheCheckpointAtTwoSeconds)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    // One read ends at 1500 ms, inside the limit, but a second one after it would end only at 3000
    // ms.
    auto preferences = std::make_shared<FakePreferencesStore>(*scheduler, fakes::StoreDelays{.read = 1500ms});
    auto store = std::make_shared<PreferencesMediaUploadRecoveryStore>(preferences);
    auto coordinator = coordinatorOver(store, scheduler);

    const async::SharedFuture<void> checkpoint = coordinator->checkpointForRequiredUpdate();
    scheduler->advance(1999ms);
    EXPECT_FALSE(checkpoint.isReady());
    // Together with the advance above this makes exactly 2000 ms, which pins the limit from both
    // sides: still pending at 1999 ms, failed at 2000 ms.
    scheduler->advance(1ms);
    ASSERT_TRUE(checkpoint.isReady());
    EXPECT_THROW(checkpoint.result(), async::TimeoutError);
    scheduler->advance(10s); // the reads still in flight finish harmlessly
}

} // namespace
