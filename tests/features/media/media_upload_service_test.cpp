// The upload pipeline end to end: the real coordinator, recovery store, REST calls and presigned
// PUTs against the local service and its object store over https.

#include "media_service_fixture.h"

#include "core/network/api_failure.h"
#include "features/media/data/stores/preferences_media_upload_recovery_store.h"
#include "features/media/domain/media_upload_source.h"

#include <QFile>
#include <QRandomGenerator>

#include <set>
#include <string>

using vantrel::test::awaitResult;
using namespace media_test;

namespace {

// The data is written as 32-bit words: 300000 bytes take 75000 of them. A fixed seed makes the
// generated words the same on every run, and each test passes its own size and seed.
QByteArray bytesOf(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), static_cast<qsizetype>(size / 4));
    return bytes;
}

// The file is closed, and with that flushed, when the QFile goes out of scope on return, so the
// caller can open the path for reading at once.
QString writeFile(const QString &directory, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(directory).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The size must be that of the payload sent with the request, so callers derive both from the same
// value. The MIME type is likewise the one the payloads below carry.
PrepareMediaAssetRequest requestFor(qint64 size, MediaAssetKind kind = MediaAssetKind::chatVideo)
{
    PrepareMediaAssetRequest request;
    request.kind = kind;
    request.mimeType = QStringLiteral("video/mp4");
    request.sizeBytes = size;
    return request;
}

struct ProgressLog {
    QList<MediaUploadProgress> values;
    // The callback holds a pointer to this log, so the log must outlive the upload that reports to
    // it. The tests ensure this by declaring it first and awaiting the upload in the same scope.
    MediaAssetsRepository::OnProgress callback()
    {
        return [this](const MediaUploadProgress &progress) { values.append(progress); };
    }
    // Equal neighbours are allowed, only a step back fails: 0, 5, 5 passes and 0, 5, 5, 3 does
    // not. An empty log passes too, so a test that needs reports has to check for them separately.
    [[nodiscard]] bool monotonic() const
    {
        for (int i = 1; i < values.size(); ++i) {
            if (values[i].sentBytes < values[i - 1].sentBytes) {
                return false;
            }
        }
        return true;
    }
};

// Turns the outcome of a call into one comparable string: the code of an ApiFailure, the text of
// another standard exception, or "(none)" when nothing was thrown. Comparing with an expected code
// therefore also fails if the call unexpectedly succeeds.
QString failureCode(const std::function<void()> &run)
{
    try {
        run();
    } catch (const ApiFailure &failure) {
        return failure.code();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(none)");
}

// Uploads are started and pending records are looked up under this same scope; a different value
// in the lookup would not ask for the record the upload left.
const QString kScope = QStringLiteral("chatVideo:isl_tinglan_0001:room-1");

class MediaUploadServiceTest : public MediaServiceTest {
protected:
    // GoogleTest builds a new fixture for each test, so files never carry over. The folder is
    // removed with the fixture, after the clients local to the test body are gone.
    QTemporaryDir files;
};

TEST_F(MediaUploadServiceTest, SmallPayloadEndsAsOneVerifiedAssetThroughOnePut)
{
    Device device;
    MediaClient client(peers(), device);
    // Far below the 16777216 bytes a single PUT may carry, so no multipart session is expected.
    const QByteArray bytes = bytesOf(300000, 1);
    ProgressLog progress;

    const MediaAsset asset = awaitResult(client.repository().uploadDraft(
        MediaUploadCancellation::create(), progress.callback(),
        MediaUploadPayload::fromBytes(bytes, QStringLiteral("video/mp4"), QStringLiteral("clip.mp4")), std::nullopt,
        requestFor(bytes.size()), kScope));

    EXPECT_EQ(asset.status, MediaAssetStatus::completed);
    EXPECT_EQ(asset.ownerUserId, kUser);
    // last() below needs a non-empty list, so this has to end the test when no progress was
    // reported.
    ASSERT_FALSE(progress.values.isEmpty());
    EXPECT_TRUE(progress.monotonic());
    // The final report must have sent and total bytes both at the full 300000; a transfer that
    // stopped reporting early would fail here.
    EXPECT_EQ(progress.values.last(), (MediaUploadProgress{bytes.size(), bytes.size()}));
    const auto puts = peers().storedPuts();
    ASSERT_EQ(puts.size(), 1u);
    // A null part number is what tells a whole-object PUT from a part of a multipart upload in the
    // store's log.
    EXPECT_TRUE(puts[0]["partNumber"].is_null());
    EXPECT_EQ(peers().assets()["assets"].size(), 1u);

    // Success does not delete the record. It stays in the list with its phase moved to verified
    // and still names the asset.
    const QList<MediaUploadRecovery> records = awaitResult(client.repository().pendingUploads(kScope));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].phase, MediaUploadPhase::verified);
    EXPECT_EQ(records[0].assetId, asset.id);
}

TEST_F(MediaUploadServiceTest, LargeFileGoesInEightMebibytePartsAndVerifies)
{
    Device device;
    MediaClient client(peers(), device);
    const qint64 size = 16777217; // one byte over the single-PUT limit: parts of 8 MiB, 8 MiB and 1 byte
    const QString path = writeFile(files.path(), QStringLiteral("big.mp4"), bytesOf(size, 2));
    ProgressLog progress;

    const MediaAsset asset = awaitResult(client.repository().uploadDraft(
        MediaUploadCancellation::create(), progress.callback(),
        MediaUploadPayload::fromSource(mediaFileSource(path, size), QStringLiteral("video/mp4"), QStringLiteral("big.mp4")),
        std::nullopt, requestFor(size), kScope), 60000);

    EXPECT_EQ(asset.status, MediaAssetStatus::completed);
    QList<qint64> sizes;
    const nlohmann::json puts = peers().storedPuts();
    for (const auto &put : puts) {
        sizes.append(put["size"].get<qint64>());
    }
    // Parts are sent by more than one worker, so their order of arrival is not fixed. Sorting
    // makes the comparison depend on the sizes alone.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<qint64>{1, 8388608, 8388608}));
    EXPECT_TRUE(progress.monotonic());
    EXPECT_EQ(progress.values.last().sentBytes, size);
}

TEST_F(MediaUploadServiceTest, CancelledTransferResumesWithoutSendingFinishedPartsAgain)
{
    // The device outlives the block below while the first client does not. That is how the test
    // imitates a restart: the second client starts with the stored records and nothing from the
    // first one's memory.
    Device device;
    const qint64 size = 3 * 8388608;
    const QString path = writeFile(files.path(), QStringLiteral("three.mp4"), bytesOf(size, 3));
    // Each run builds its own payload from the same path, size and name, so the second run
    // presents the same file without sharing a source object with the first.
    const auto payload = [&] {
        return MediaUploadPayload::fromSource(mediaFileSource(path, size), QStringLiteral("video/mp4"),
                                              QStringLiteral("three.mp4"));
    };
    std::set<std::string> confirmed; // "part-<n>" the record held as confirmed at the cancel
    {
        MediaClient client(peers(), device);
        auto cancellation = MediaUploadCancellation::create();
        // Cancels once the record holds a part the service confirmed: bytes handed to the socket
        // say nothing of what the store has received, which a loaded machine shows.
        auto *preferences = dynamic_cast<FakePreferencesStore *>(device.preferences.get());
        // The callback below looks straight into the fake store, so the test cannot go on with
        // another kind of store.
        ASSERT_NE(preferences, nullptr);
        const auto onProgress = [&](const MediaUploadProgress &) {
            const auto stored = preferences->peek(PreferencesMediaUploadRecoveryStore::serverKey(media_test::kUser));
            // The record list is stored as JSON text. The searched piece matches only an array
            // that has at least one object in it; null or [] does not match. It relies on the
            // compact form, with no space after the colon. Checking isCancelled first makes the
            // later progress reports skip the search.
            if (!cancellation->isCancelled() && stored && stored->is_string()
                && stored->get<std::string>().find("\"completedParts\":[{") != std::string::npos) {
                cancellation->cancel();
            }
        };
        EXPECT_EQ(failureCode([&] {
                      awaitResult(client.repository().uploadDraft(cancellation, onProgress, payload(), std::nullopt,
                                                                  requestFor(size), kScope), 60000);
                  }),
                  QStringLiteral("MEDIA_UPLOAD_CANCELLED"));
        const QList<MediaUploadRecovery> records = awaitResult(client.repository().pendingUploads(kScope));
        ASSERT_EQ(records.size(), 1);
        // A cancel leaves the record transferring, which is what lets the next run continue it; an
        // abort ends it as canceled instead.
        EXPECT_EQ(records[0].phase, MediaUploadPhase::transferring);
        // The parts are an optional JSON value, so presence and type are both checked before the
        // loop dereferences it.
        ASSERT_TRUE(records[0].completedParts && records[0].completedParts->is_array());
        for (const Json &part : *records[0].completedParts) {
            // Part number 2 becomes "part-2", the form in which the store's object keys end, so
            // both can be compared further down.
            confirmed.insert("part-" + std::to_string(part.at("partNumber").get<int>()));
        }
    }
    const auto firstRun = peers().storedPuts();
    ASSERT_GE(firstRun.size(), 1u);

    // Same device, new client: the upload started next has only the saved record to tell it which
    // parts are done.
    MediaClient restarted(peers(), device);
    ProgressLog progress;
    const MediaAsset asset = awaitResult(restarted.repository().uploadDraft(MediaUploadCancellation::create(),
                                                                            progress.callback(), payload(), std::nullopt,
                                                                            requestFor(size), kScope), 60000);
    EXPECT_EQ(asset.status, MediaAssetStatus::completed);
    std::map<std::string, int> sends;
    const nlohmann::json puts = peers().storedPuts();
    // The store's log still includes the first run, so these counts cover both runs together.
    for (const auto &put : puts) {
        ++sends[put["key"].get<std::string>()];
    }
    // A part the record holds as confirmed is never sent again. One still in flight when the
    // transfer was cancelled may have reached the store unconfirmed, and is sent once more.
    ASSERT_FALSE(confirmed.empty());
    EXPECT_EQ(sends.size(), 3u);
    for (const auto &[key, count] : sends) {
        // For a key ending in "/part-2" this gives "part-2". Without a slash, rfind returns npos,
        // adding one wraps to 0, and the whole key is used.
        const std::string part = key.substr(key.rfind('/') + 1);
        if (confirmed.count(part)) {
            EXPECT_EQ(count, 1) << key;
        } else {
            EXPECT_LE(count, 2) << key;
        }
    }
    EXPECT_EQ(peers().assets()["assets"].size(), 1u);
    ASSERT_FALSE(progress.values.isEmpty());
    EXPECT_GE(progress.values.first().sentBytes, 8388608); // finished parts count from the first report
}

TEST_F(MediaUploadServiceTest, AbortAfterPreparationCancelsTheSessionAtTheService)
{
    Device device;
    MediaClient client(peers(), device);
    // 16777221 bytes, five over the single-PUT limit, so the upload has to open a multipart
    // session that the abort can then cancel.
    const qint64 size = 2 * 8388608 + 5;
    const QString path = writeFile(files.path(), QStringLiteral("abort.mp4"), bytesOf(size, 4));
    auto cancellation = MediaUploadCancellation::create();
    const auto onProgress = [&](const MediaUploadProgress &progress) {
        // Waiting for sent bytes means the session already exists at the service. The second
        // condition keeps later reports from aborting again.
        if (progress.sentBytes > 0 && !cancellation->isCancelled()) {
            cancellation->abort();
        }
    };
    // An abort surfaces with the same code as a plain cancel. The two are told apart only by the
    // record's phase and the session's state, which are checked next.
    EXPECT_EQ(failureCode([&] {
                  awaitResult(client.repository().uploadDraft(
                                  cancellation, onProgress,
                                  MediaUploadPayload::fromSource(mediaFileSource(path, size), QStringLiteral("video/mp4"),
                                                                 QStringLiteral("abort.mp4")),
                                  std::nullopt, requestFor(size), kScope),
                              60000);
              }),
              QStringLiteral("MEDIA_UPLOAD_CANCELLED"));
    const QList<MediaUploadRecovery> records = awaitResult(client.repository().pendingUploads(kScope));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].phase, MediaUploadPhase::canceled);
    // This is the service's own view: the abort must reach it, not just end the local record.
    EXPECT_EQ(peers().assets()["sessions"][0]["state"], "CANCELED");
}

TEST_F(MediaUploadServiceTest, QueuedVerificationIsPolledUntilTheAssetCompletes)
{
    // One answer is queued as still verifying, and it has to be in place before the upload starts.
    // The first read gets that answer, so a second one is needed to see the asset completed, hence
    // the minimum of two reads below.
    peers().verification(1);
    Device device;
    MediaClient client(peers(), device);
    const QByteArray bytes = bytesOf(1000, 5);
    const MediaAsset asset = awaitResult(client.repository().uploadDraft(
        MediaUploadCancellation::create(), {}, MediaUploadPayload::fromBytes(bytes, QStringLiteral("video/mp4"), QStringLiteral("a")),
        std::nullopt, requestFor(bytes.size()), kScope), 20000);
    EXPECT_EQ(asset.status, MediaAssetStatus::completed);
    int reads = 0;
    const nlohmann::json requests = peers().service().requests();
    for (const auto &entry : requests) {
        // Matching the end of the path counts reads for whatever asset id comes before it.
        if (entry["path"].get<std::string>().ends_with("/verification")) {
            ++reads;
        }
    }
    EXPECT_GE(reads, 2); // the resumption's first read, then at least one poll
}

TEST_F(MediaUploadServiceTest, UploadUrlOutsideTheTrustedOriginIsRefusedBeforeAnyConnection)
{
    Device device;
    // The client is told to accept a different storage origin from that of the local store, so the
    // upload URL the service hands out does not match it.
    MediaClient client(peers(), device, QStringLiteral("https://storage.example.com"));
    const QByteArray bytes = bytesOf(1000, 6);
    EXPECT_EQ(failureCode([&] {
                  awaitResult(client.repository().uploadDraft(
                      MediaUploadCancellation::create(), {},
                      MediaUploadPayload::fromBytes(bytes, QStringLiteral("video/mp4"), QStringLiteral("a")), std::nullopt,
                      requestFor(bytes.size()), kScope));
              }),
              QStringLiteral("MEDIA_UPLOAD_ORIGIN_UNTRUSTED"));
    // The store also logs a PUT it has begun to take and not yet answered, so an empty log rules
    // out even a transfer that was started and broken off.
    EXPECT_TRUE(peers().storage()["log"].empty());
    // The record keeps its place: the same file later goes on with the same asset.
    const QList<MediaUploadRecovery> records = awaitResult(client.repository().pendingUploads(kScope));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].phase, MediaUploadPhase::transferring);
}

TEST_F(MediaUploadServiceTest, SigningOutStopsTheUploadAndKeepsItsRecordForTheAccount)
{
    Device device;
    MediaClient client(peers(), device);
    const qint64 size = 2 * 8388608 + 1;
    const QString path = writeFile(files.path(), QStringLiteral("out.mp4"), bytesOf(size, 7));
    bool signedOut = false;
    const auto onProgress = [&](const MediaUploadProgress &progress) {
        if (progress.sentBytes > 0 && !signedOut) {
            // The flag is set before signing out, so a progress report arriving during signOut
            // does not sign out a second time.
            signedOut = true;
            client.signOut();
        }
    };
    // The upload ends with its own code for the lost account, not as a cancel, although it was
    // stopped half way.
    EXPECT_EQ(failureCode([&] {
                  awaitResult(client.repository().uploadDraft(
                                  MediaUploadCancellation::create(), onProgress,
                                  MediaUploadPayload::fromSource(mediaFileSource(path, size), QStringLiteral("video/mp4"),
                                                                 QStringLiteral("out.mp4")),
                                  std::nullopt, requestFor(size), kScope),
                              60000);
              }),
              QStringLiteral("MEDIA_UPLOAD_ACCOUNT_CHANGED"));
    // The same account signs in again before the lookup, since the records belong to the account
    // and not to the session that has ended.
    client.signIn(kUser);
    const QList<MediaUploadRecovery> records = awaitResult(client.repository().pendingUploads(kScope));
    ASSERT_EQ(records.size(), 1);
    // Still transferring, so signing out has neither cancelled nor dropped the upload, and the
    // account can resume it.
    EXPECT_EQ(records[0].phase, MediaUploadPhase::transferring);
}

} // namespace

// A prepare the service refused created nothing: its record goes, so nothing is left stuck as
// unconfirmed and uncancellable in the unfinished-uploads list.
TEST_F(MediaUploadServiceTest, APrepareTheServiceRefusedLeavesNoRecord)
{
    Device device;
    MediaClient client(peers(), device);
    const QByteArray bytes = bytesOf(4096, 7);
    // The scripted answer must be set before the upload, because creating the asset is the
    // upload's first call to the service.
    peers().service().script(QStringLiteral("POST"), QStringLiteral("/media/assets"), 422,
                             nlohmann::json::parse(R"({"code":"MEDIA_KIND_NOT_ALLOWED","message":"scripted"})"));
    // The service's own code reaches the caller unchanged, so the user interface can tell this
    // refusal from a client-side failure.
    EXPECT_EQ(failureCode([&] {
                  awaitResult(client.repository().uploadDraft(
                      MediaUploadCancellation::create(), {},
                      MediaUploadPayload::fromBytes(bytes, QStringLiteral("video/mp4"), QStringLiteral("clip.mp4")),
                      std::nullopt, requestFor(bytes.size()), kScope));
              }),
              QStringLiteral("MEDIA_KIND_NOT_ALLOWED"));
    // Unlike a prepare whose answer was lost, where the asset may exist and the record has to
    // stay, a definite refusal leaves nothing to resume or confirm.
    EXPECT_TRUE(awaitResult(client.repository().pendingUploads(kScope)).isEmpty());
    EXPECT_TRUE(peers().assets()["assets"].empty());
}

// Cancelling an upload whose asset exists but never got an upload session: nothing is open at the
// store, so the record ends as cancelled instead of waiting for a cancel that cannot come.
TEST_F(MediaUploadServiceTest, CancellingAnAssetWithoutASessionEndsTheRecord)
{
    Device device;
    MediaClient client(peers(), device);
    // The asset is put into the service directly as PENDING, skipping the upload pipeline, so no
    // session is ever opened for it.
    const nlohmann::json seeded = peers().service().control(
        "POST", QStringLiteral("/__media/seed"),
        nlohmann::json{{"ownerUserId", kUser.toStdString()}, {"kind", "CHAT_VIDEO"}, {"mimeType", "video/mp4"},
                       {"status", "PENDING"}, {"base64", ""}});
    // The record is filled in by hand and not saved to the store. Account and scope must match
    // those used by the lookup below, or the record would not be found there.
    MediaUploadRecovery recovery;
    recovery.accountId = kUser;
    recovery.intentKey = QStringLiteral("intent-without-session");
    recovery.scope = kScope;
    // The id comes from the service's answer, so the cancel refers to an asset that really exists
    // there.
    recovery.assetId = QString::fromStdString(seeded["id"].get<std::string>());
    recovery.fileIdentity = QString(64, QLatin1Char('b'));
    recovery.kind = MediaAssetKind::chatVideo;
    recovery.mimeType = QStringLiteral("video/mp4");
    recovery.sizeBytes = 10;
    // Prepared together with an asset id describes the gap between creating the asset and opening
    // its session.
    recovery.phase = MediaUploadPhase::prepared;
    // "(none)" means the cancel completed without throwing, even though there is no session to
    // cancel.
    EXPECT_EQ(failureCode([&] { awaitResult(client.repository().cancelUpload(recovery)); }), QStringLiteral("(none)"));
    const QList<MediaUploadRecovery> records = awaitResult(client.repository().pendingUploads(kScope));
    // The test never saved this record, so finding it here shows that cancelUpload wrote the final
    // phase to the store itself.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].phase, MediaUploadPhase::canceled);
}
