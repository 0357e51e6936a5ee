// The text chat controller over repositories whose answers the test holds, in virtual time:
// one refresh at a time, pages, input checks, sends created at most once, uploads that are not
// repeated, dropped and aborted sends, archives and the reader's position.

#include "features/content_rooms/controllers/text_chat_controller.h"
#include "base/async/virtual_scheduler.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/data/content_room_session_storage.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_source.h"
#include "support/abandon_held.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace std::chrono_literals;

// These two ids appear spelled out in later expectations, such as the draft key
// "chat:isl_1:bld_1:TEXT:你好" and the upload scope "chatImage:isl_1:bld_1". Change them here and
// those literals must change too.
const QString kIsland = QStringLiteral("isl_1");
const QString kBuilding = QStringLiteral("bld_1");

// The number alone fixes the id, the text and the time, so two calls with the same n give equal
// messages. The id is padded to three digits: message(4) is "msg_004".
TextChatMessage message(int n)
{
    TextChatMessage m;
    m.id = QStringLiteral("msg_%1").arg(n, 3, 10, QLatin1Char('0'));
    m.islandId = kIsland;
    m.buildingId = kBuilding;
    m.kind = TextChatMessageKind::text;
    m.text = QStringLiteral("第 %1 条").arg(n);
    m.author = {QStringLiteral("mem_1"), QStringLiteral("阿岚"), std::nullopt};
    m.status = ContentRoomItemStatus::active;
    // One second per number keeps time order and id order the same: message(4) is one second after
    // message(3). Equal times would leave the order of a merged timeline to some other rule.
    m.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + n * 1000, Qt::UTC);
    m.updatedAt = m.createdAt;
    return m;
}

// Both bounds are included: page(1, 3) holds 3, 2, 1. Without `next` the page says that nothing
// older exists, which the controller treats differently from a page with a cursor.
TextChatPage page(int from, int to, std::optional<QString> next = std::nullopt, bool canSend = true)
{
    TextChatPage p;
    for (int n = to; n >= from; --n) {
        p.messages.append(message(n)); // newest first, as the service sends them
    }
    p.canSend = canSend;
    p.nextCursor = std::move(next);
    return p;
}

// Every call waits for the test's answer.
class HeldChatRepository final : public ContentRoomsRepository {
public:
    // One waiting fetch: the cursor it asked for, and the promise through which the test resolves
    // or rejects it.
    struct Fetch {
        std::optional<QString> cursor;
        async::SharedPromise<TextChatPage> answer;
    };
    struct Create {
        CreateTextChatMessageRequest request;
        async::SharedPromise<TextChatMessage> answer;
    };

    // The call is recorded before the first suspension, and a QCoro task runs at once up to that
    // point. A test can therefore look at the queue right after calling the controller, without
    // running microtasks.
    QCoro::Task<TextChatPage> fetchMessages(QString, QString, std::optional<QString> cursor) override
    {
        fetches.push_back({cursor, {}});
        // The future is kept in the coroutine itself because answerFetch() removes the queue entry
        // before it resolves the promise. Waiting through a reference into the deque would then
        // read a destroyed element.
        const auto answer = fetches.back().answer.future();
        TextChatPage result = co_await answer;
        co_return result;
    }
    QCoro::Task<TextChatMessage> createMessage(QString, QString, CreateTextChatMessageRequest request) override
    {
        // The request is kept after its answer, and the tests index this queue instead of popping
        // it. creates[0] is thus the first send and creates[1] its retry, and their client message
        // ids can be compared.
        creates.push_back({request, {}});
        const auto answer = creates.back().answer.future();
        TextChatMessage result = co_await answer;
        co_return result;
    }
    QCoro::Task<TextChatMessage> archiveMessage(QString, QString, QString messageId) override
    {
        // Archiving is not held: it completes at once. The answer is message(0) whatever id was
        // asked for, so the message to remove has to be found by the requested id and not by the
        // returned one.
        archived << messageId;
        co_return message(0);
    }
    // The remaining room calls play no part in these tests and complete at once with default
    // values.
    QCoro::Task<MediaAsset> fetchMessageMedia(QString, QString, QString) override { co_return MediaAsset{}; }
    QCoro::Task<MusicRoomPage> fetchTracks(QString, QString, std::optional<QString>) override { co_return MusicRoomPage{}; }
    QCoro::Task<MusicRoomTrack> createTrack(QString, QString, CreateMusicRoomTrackRequest) override { co_return MusicRoomTrack{}; }
    QCoro::Task<MusicRoomTrack> archiveTrack(QString, QString, QString) override { co_return MusicRoomTrack{}; }
    QCoro::Task<MediaAsset> fetchTrackDownload(QString, QString, QString) override { co_return MediaAsset{}; }
    QCoro::Task<MusicTrackStreamInstructions> fetchTrackStream(QString, QString, QString) override
    {
        co_return MusicTrackStreamInstructions{};
    }

    // Oldest waiting fetch first. Answered ones are taken out, so an empty queue means that no
    // fetch is outstanding, and the tests use its size to count follow-up fetches.
    std::deque<Fetch> fetches;
    std::deque<Create> creates;
    QStringList archived;
};

// Uploads that wait for the test; records cancels, aborts and forgotten uploads.
class HeldMediaRepository final : public MediaAssetsRepository {
public:
    // What one upload was started with. The cancellation is kept so that a test can tell
    // afterwards whether the upload was merely cancelled or also aborted, and the progress
    // callback so that it can report progress itself.
    struct Upload {
        Cancellation cancellation;
        OnProgress onProgress;
        std::optional<QString> intentKey;
        QString scope;
        async::SharedPromise<MediaAsset> answer;
    };

    QCoro::Task<MediaAsset> uploadDraft(Cancellation cancellation, OnProgress onProgress, MediaUploadPayload,
                                        std::optional<QString> intentKey, PrepareMediaAssetRequest, QString scope) override
    {
        uploads.push_back({cancellation, onProgress, intentKey, scope, {}});
        const auto answer = uploads.back().answer.future();
        // The listener holds a copy of the promise that settles the same future as the one in the
        // queue. Cancelling therefore ends the waiting upload with an exception; without this, a
        // dropped send would stay suspended until teardown and its result could not be checked.
        cancellation->addCancelListener([promise = uploads.back().answer]() mutable {
            promise.reject(std::make_exception_ptr(std::runtime_error("Upload cancelled.")));
        });
        MediaAsset asset = co_await answer;
        co_return asset;
    }
    // Records the asset ids whose uploads are reported as committed, in call order and with
    // repeats, so a second report for the same asset would show in the list.
    QCoro::Task<void> forgetUploadAfterCommit(QString assetId) override
    {
        forgotten << assetId;
        co_return;
    }
    // The other media calls answer at once with defaults; uploads in these tests go through
    // uploadDraft().
    QCoro::Task<MediaAsset> fetchAsset(QString, std::optional<QString>) override { co_return MediaAsset{}; }
    QCoro::Task<PreparedMediaAsset> prepareAsset(PrepareMediaAssetRequest) override { co_return PreparedMediaAsset{}; }
    QCoro::Task<PreparedMediaAsset> prepareAssetReceipt(PrepareMediaAssetRequest) override { co_return PreparedMediaAsset{}; }
    QCoro::Task<void> uploadPreparedAsset(Cancellation, OnProgress, MediaUploadPayload, PreparedMediaAsset) override { co_return; }
    QCoro::Task<MediaAsset> completeAsset(QString) override { co_return MediaAsset{}; }
    QCoro::Task<MediaAsset> verifyAsset(QString, CheckCurrent) override { co_return MediaAsset{}; }
    QCoro::Task<MediaAsset> resumeVerification(MediaUploadRecovery, Cancellation) override { co_return MediaAsset{}; }
    QCoro::Task<QList<MediaUploadRecovery>> pendingUploads(QString) override { co_return {}; }
    QCoro::Task<void> cancelUpload(MediaUploadRecovery) override { co_return; }
    QCoro::Task<void> forgetUpload(QString) override { co_return; }
    QCoro::Task<bool> beginPublication(QString) override { co_return true; }
    QCoro::Task<void> acknowledgePublication(QString) override { co_return; }

    std::deque<Upload> uploads;
    QStringList forgotten;
};

// The id is the part that matters later: it has to come back as mediaAssetId in the create
// request.
MediaAsset completedImage(const QString &id)
{
    MediaAsset asset;
    asset.id = id;
    asset.kind = MediaAssetKind::chatImage;
    asset.status = MediaAssetStatus::completed;
    return asset;
}

// The identity stands for "the same file". Each call makes a new source object, so two drafts with
// identity "abc" can match through their values but not through the pointer. The size of 3 agrees
// with the three bytes of the source.
ContentMediaDraft imageDraft(const QString &identity)
{
    ContentMediaDraft draft;
    draft.source = std::make_shared<MemoryMediaUploadSource>(QByteArray("png"));
    draft.fileName = QStringLiteral("sea.png");
    draft.mimeType = QStringLiteral("image/png");
    draft.sizeBytes = 3;
    draft.fileIdentity = identity;
    return draft;
}

// A failure that leaves open whether the service created the message. That doubt is why a retry
// has to carry the same client message id. The code given here is expected to reach the
// controller's state unchanged.
ApiFailure lostAnswer()
{
    return ApiFailure(ApiFailureKind::offline, QStringLiteral("API_CONNECTION_FAILED"), QStringLiteral("网络连接失败。"));
}

// A test builds the controller, starts an operation, settles the promise held by one of the
// repositories and runs the microtasks before it checks the state. No real time passes: the
// scheduler also supplies the clock of the cache.
class ChatController : public testing::Test {
protected:
    // The destructor body runs before any member is destroyed, so the calls still waiting are
    // handed over while the scheduler, the repositories and the controller all exist. Many tests
    // end with an unanswered call on purpose.
    ~ChatController() override
    {
        vantrel::test::abandonHeld(repository->fetches, repository->creates, media->uploads);
    }

    // Creates the controller without fetching; each test starts its own refresh. The optional
    // snapshot plays the part of a timeline read from the cache earlier.
    void build(std::optional<TextChatTimelineSnapshot> snapshot = std::nullopt)
    {
        // The scheduler is a member of the fixture, so the shared pointer gets a deleter that does
        // nothing. An ordinary one would delete an object that was not allocated on its own.
        std::shared_ptr<async::Scheduler> unowned(&scheduler, [](async::Scheduler *) {});
        // Copied into the lambda below, which counts on its own copy: the first id is "cmid-1",
        // the second "cmid-2". A retry that reuses its id asks for none, so the number shows
        // whether a send was taken as new.
        int id = 0;
        controller = std::make_shared<TextChatController>(TextChatController::Dependencies{
            .islandId = kIsland,
            .buildingId = kBuilding,
            .scope = scope,
            .snapshot = std::move(snapshot),
            .repository = repository,
            .media = media,
            .retryDrafts = drafts,
            .cache = cache,
            .scheduler = unowned,
            .newClientMessageId = [id]() mutable { return QStringLiteral("cmid-%1").arg(++id); }});
    }

    // A ready chat with messages 1..3 that may send.
    void ready()
    {
        // The order matters: the refresh puts the fetch in the queue, and answerFetch() needs one
        // waiting there.
        build();
        (void)controller->refresh();
        answerFetch(page(1, 3));
    }

    // Answers the oldest waiting fetch. The assertion returns from this helper alone, so after a
    // failure here the calling test still goes on.
    void answerFetch(TextChatPage answer)
    {
        ASSERT_FALSE(repository->fetches.empty());
        // The entry leaves the queue before it is answered, because the answer can make the
        // controller start another fetch. What is in the queue afterwards is then new, which is
        // what the refresh test counts.
        auto fetch = std::move(repository->fetches.front());
        repository->fetches.pop_front();
        fetch.answer.resolve(std::move(answer));
        // Lets the code waiting on the answer run, so that the test sees the resulting state when
        // this helper returns.
        scheduler.runMicrotasks();
    }

    // Turns a task into a future that can be asked for readiness and result later. By the time it
    // returns, the operation has already run to its first real wait, so its requests can be
    // checked at once.
    template <typename T>
    async::SharedFuture<T> start(QCoro::Task<T> task)
    {
        return async::SharedFuture<T>::fromTask(std::move(task));
    }

    // Ids in the order the state shows them. The pages arrive newest first while the tests expect
    // "msg_001" in front, so this also shows that the controller turns the order round.
    QStringList ids() const
    {
        QStringList list;
        for (const TextChatMessage &m : controller->state().messages) {
            list << m.id;
        }
        return list;
    }

    // Declared first on purpose: the drafts and the cache below refer to it without owning it, and
    // members are destroyed in reverse order, so it outlives them.
    async::VirtualScheduler scheduler;
    TextChatCacheScope scope{"usr_1", kIsland, kBuilding};
    std::shared_ptr<HeldChatRepository> repository = std::make_shared<HeldChatRepository>();
    std::shared_ptr<HeldMediaRepository> media = std::make_shared<HeldMediaRepository>();
    std::shared_ptr<ContentRoomRetryDraftStore> drafts = ContentRoomRetryDraftStore::create(
        {.scheduler = std::shared_ptr<async::Scheduler>(&scheduler, [](async::Scheduler *) {}), .preferences = {}});
    // Saved times come from the virtual clock, so the age of a snapshot follows
    // scheduler.advance() and not the time the test takes.
    std::shared_ptr<TextChatTimelineCacheStore> cache = std::make_shared<TextChatTimelineCacheStore>(
        std::make_shared<InMemoryContentRoomSessionStorage>(), [this] { return scheduler.wallNow(); });
    // Null until build() or ready() has run.
    std::shared_ptr<TextChatController> controller;
};

// A snapshot with no messages still counts as a loaded timeline, so the status is empty and not
// loading, and the permission to send and the reader's position are taken from it.
TEST_F(ChatController, AnEmptySnapshotStartsEmptyAndIsFreshForThirtySeconds)
{
    build(TextChatTimelineSnapshot{{}, true, scheduler.wallNow(), TextChatViewportSnapshot{12, false}});
    EXPECT_EQ(controller->state().status, ContentRoomLoadStatus::empty);
    EXPECT_TRUE(controller->state().canSend);
    EXPECT_EQ(controller->viewport(), (TextChatViewportSnapshot{12, false}));
    EXPECT_TRUE(controller->refreshIfStale().isReady());
    EXPECT_TRUE(repository->fetches.empty());
    // Exactly thirty seconds already counts as stale: at age 0 the call is finished without a
    // fetch, at 30 s it starts one.
    scheduler.advance(30s);
    (void)controller->refreshIfStale();
    EXPECT_EQ(repository->fetches.size(), 1u);
    EXPECT_TRUE(controller->state().isRefreshing);
}

// Three refreshes asked for during the first fetch are served by a single follow-up, not by three.
// The follow-up is needed because the running fetch may have been answered before the change that
// prompted them.
TEST_F(ChatController, RefreshesWhileOneRunsJoinItAndRunOnceMore)
{
    build();
    const auto first = controller->refresh();
    EXPECT_EQ(controller->state().status, ContentRoomLoadStatus::loading);
    const auto second = controller->refresh();
    const auto third = controller->refresh();
    const auto fourth = controller->refresh();
    answerFetch(page(1, 3));
    // The first caller's own fetch has been answered, but its future stays open until the
    // follow-up is done. All four callers therefore finish with the newer page, messages 1 to 4.
    EXPECT_FALSE(first.isReady());
    ASSERT_EQ(repository->fetches.size(), 1u) << "exactly one more fetch";
    answerFetch(page(1, 4));
    for (const auto &future : {first, second, third, fourth}) {
        EXPECT_TRUE(future.isReady());
    }
    EXPECT_TRUE(repository->fetches.empty());
    EXPECT_TRUE(controller->synced());
    EXPECT_EQ(ids(), (QStringList{"msg_001", "msg_002", "msg_003", "msg_004"}));
}

// Checks how a new first page is merged. A cursor means that older messages exist beyond the page,
// so those already loaded are kept; without one, whatever the page lacks is gone.
TEST_F(ChatController, OlderPagesStayOnlyWhenTheNewestPageHasACursor)
{
    build();
    (void)controller->refresh();
    answerFetch(page(31, 60, QStringLiteral("older")));
    (void)start(controller->loadMore());
    ASSERT_EQ(repository->fetches.front().cursor, "older");
    answerFetch(page(1, 30));
    // 30 from the first page and 30 older ones. The older page came without a cursor, so there is
    // nothing more to load.
    EXPECT_EQ(controller->state().messages.size(), 60);
    EXPECT_EQ(controller->state().nextCursor, std::nullopt);

    (void)controller->refresh();
    // 32 to 61 overlaps the loaded 1 to 60 in 29 messages. Merged by id this gives 61; appending
    // would give 90, and replacing would leave 30.
    answerFetch(page(32, 61, QStringLiteral("older")));
    EXPECT_EQ(controller->state().messages.size(), 61) << "a first page with a cursor keeps the older ones";
    (void)controller->refresh();
    // No cursor this time, so messages 1 to 57 are dropped although they were loaded before.
    answerFetch(page(58, 62));
    EXPECT_EQ(ids().first(), "msg_058") << "a first page without a cursor is the whole timeline";
}

TEST_F(ChatController, InputChecksRefuseWithTheirMessages)
{
    ready();
    // Each wave is one code point but two UTF-16 units, so this text has a QString size of 4000. A
    // limit checked with size() would refuse it, while the limit of 2000 characters accepts it.
    QString astral;
    for (int i = 0; i < 2000; ++i) {
        astral += QString::fromUcs4(U"🌊", 1);
    }
    // Runs a send that should be refused without any answer from a repository and returns its code
    // and message as one string. An accepted send would wait for its held answer, so the readiness
    // check fails for it.
    const auto refused = [&](auto task) {
        auto future = start(std::move(task));
        scheduler.runMicrotasks();
        EXPECT_TRUE(future.isReady());
        const auto &failure = controller->state().actionFailure;
        return failure ? failure->code() + u' ' + failure->message() : QStringLiteral("sent");
    };
    // 2001 code points, one over the limit.
    EXPECT_EQ(refused(controller->sendText(astral + u'x')), "CONTENT_VALIDATION_ERROR 消息应为 1–2000 个字符。");
    // The text is trimmed before it is measured, so three spaces count as no text.
    EXPECT_EQ(refused(controller->sendText(QStringLiteral("   "))), "CONTENT_VALIDATION_ERROR 消息应为 1–2000 个字符。");
    const QString badLink = QStringLiteral("CONTENT_VALIDATION_ERROR 请输入安全的 HTTPS 完整链接。");
    // In order: a scheme without encryption, user information in the address, a missing host and a
    // foreign scheme. All four give the same message.
    for (const char *url : {"http://example.com", "https://u:p@example.com", "https:///x", "ftp://example.com"}) {
        EXPECT_EQ(refused(controller->sendLink(std::nullopt, QString::fromLatin1(url))), badLink) << url;
    }
    // 20 characters of prefix and 2030 more make an address of 2050, which is refused for its
    // length alone.
    EXPECT_EQ(refused(controller->sendLink(std::nullopt, QStringLiteral("https://example.com/") + QString(2030, u'a'))), badLink);
    // A link caption of 241 characters is refused with the message for a bad link, although the
    // address itself is valid.
    EXPECT_EQ(refused(controller->sendLink(QString(241, u'c'), QStringLiteral("https://example.com"))), badLink);
    // Media captions have their own limit and message: 501 is one over. A link caption of that
    // length would already be refused.
    EXPECT_EQ(refused(controller->sendMedia(QString(501, u'c'), imageDraft(QStringLiteral("f")), TextChatMessageKind::image)),
              "CONTENT_VALIDATION_ERROR 媒体说明不能超过 500 个字符。");
    EXPECT_EQ(refused(controller->sendMedia(std::nullopt, imageDraft(QStringLiteral("f")), TextChatMessageKind::link)),
              "CONTENT_VALIDATION_ERROR 聊天媒体类型无效。");
    // The refusals above come before any request, so nothing was created. The next send can then
    // be counted from zero.
    EXPECT_TRUE(repository->creates.empty());

    (void)start(controller->sendText(astral));
    ASSERT_EQ(repository->creates.size(), 1u) << "2000 code points outside the basic plane are accepted";
}

TEST_F(ChatController, ASendWhoseAnswerWasLostIsRetriedWithTheSameClientMessageId)
{
    ready();
    // The spaces are trimmed both for the request and for the draft key, which is why the retry
    // below, typed without them, is recognised as the same message.
    auto sent = start(controller->sendText(QStringLiteral(" 你好 ")));
    EXPECT_TRUE(controller->state().isSending);
    ASSERT_EQ(repository->creates.size(), 1u);
    EXPECT_EQ(repository->creates[0].request.clientMessageId, "cmid-1");
    EXPECT_EQ(repository->creates[0].request.text, "你好");
    // The message may or may not exist at the service after this.
    repository->creates[0].answer.reject(std::make_exception_ptr(lostAnswer()));
    scheduler.runMicrotasks();
    // A failed send finishes with false and does not throw; the reason is found in actionFailure.
    EXPECT_FALSE(sent.result());
    EXPECT_EQ(controller->state().actionFailure->code(), "API_CONNECTION_FAILED");
    EXPECT_FALSE(controller->state().isSending);

    auto retried = start(controller->sendText(QStringLiteral("你好")));
    ASSERT_EQ(repository->creates.size(), 2u);
    // The id comes from the draft kept after the failure. A new one here could leave the message
    // created twice if the first request had in fact arrived.
    EXPECT_EQ(repository->creates[1].request.clientMessageId, "cmid-1");
    TextChatMessage created = message(4);
    created.text = QStringLiteral("你好");
    repository->creates[1].answer.resolve(created);
    scheduler.runMicrotasks();
    EXPECT_TRUE(retried.result());
    EXPECT_EQ(ids().last(), "msg_004");
    EXPECT_FALSE(drafts->read(QStringLiteral("chat:isl_1:bld_1:TEXT:你好"))) << "gone once committed";

    (void)start(controller->sendText(QStringLiteral("你好")));
    // The draft was removed with the successful send, so the same words now mean a second message
    // and get an id of their own.
    EXPECT_EQ(repository->creates[2].request.clientMessageId, "cmid-2") << "a new message of the same text";
}

// The upload and the creation of the message are separate steps. When only the second fails, the
// retry has to start from the finished asset and keep the client message id.
TEST_F(ChatController, AnImageUploadedBeforeAFailedCommitIsNotUploadedAgain)
{
    ready();
    auto first = start(controller->sendMedia(QStringLiteral("海"), imageDraft(QStringLiteral("abc")), TextChatMessageKind::image));
    ASSERT_EQ(media->uploads.size(), 1u);
    EXPECT_EQ(media->uploads[0].scope, "chatImage:isl_1:bld_1");
    // 50 of 100 bytes is shown as 50 percent.
    media->uploads[0].onProgress({50, 100});
    EXPECT_EQ(controller->state().uploadProgress, 50);
    media->uploads[0].answer.resolve(completedImage(QStringLiteral("ma_1")));
    scheduler.runMicrotasks();
    ASSERT_EQ(repository->creates.size(), 1u);
    // Once the upload has finished and the create request is under way, the controller reports
    // that it is committing.
    EXPECT_TRUE(controller->committing());
    EXPECT_EQ(repository->creates[0].request.mediaAssetId, "ma_1");
    repository->creates[0].answer.reject(std::make_exception_ptr(lostAnswer()));
    scheduler.runMicrotasks();
    EXPECT_FALSE(first.result());

    // The caption differs by a trailing space, which is trimmed, so it still matches the kept
    // draft.
    auto again = start(controller->sendMedia(QStringLiteral("海 "), imageDraft(QStringLiteral("abc")), TextChatMessageKind::image));
    EXPECT_EQ(media->uploads.size(), 1u) << "the same file, duration and caption";
    ASSERT_EQ(repository->creates.size(), 2u);
    EXPECT_EQ(repository->creates[1].request.clientMessageId, repository->creates[0].request.clientMessageId);
    EXPECT_EQ(repository->creates[1].request.mediaAssetId, "ma_1");
    TextChatMessage created = message(4);
    created.kind = TextChatMessageKind::image;
    repository->creates[1].answer.resolve(created);
    scheduler.runMicrotasks();
    EXPECT_TRUE(again.result());
    // One entry, so the upload was not forgotten on the failed commit. Forgetting it then would
    // lose the asset that the retry depends on.
    EXPECT_EQ(media->forgotten, (QStringList{"ma_1"}));

    (void)start(controller->sendMedia(QStringLiteral("另一句"), imageDraft(QStringLiteral("abc")), TextChatMessageKind::image));
    EXPECT_EQ(media->uploads.size(), 2u) << "another caption is another message";
}

TEST_F(ChatController, DroppingASendKeepsTheUploadResumableAndAbortingCancelsItAtTheService)
{
    ready();
    // The three drafts have different identities, so each send starts an upload of its own and the
    // indexes 0, 1 and 2 match the three cases.
    auto dropped = start(controller->sendMedia(std::nullopt, imageDraft(QStringLiteral("a")), TextChatMessageKind::image));
    ASSERT_EQ(media->uploads.size(), 1u);
    controller->cancelActiveWriteWorkflow();
    scheduler.runMicrotasks();
    EXPECT_TRUE(media->uploads[0].cancellation->isCancelled());
    // Dropping ends the local wait but does not abort, which is what keeps the upload resumable.
    EXPECT_FALSE(media->uploads[0].cancellation->isAborted());
    EXPECT_FALSE(dropped.result());
    EXPECT_FALSE(controller->state().isSending);
    EXPECT_FALSE(controller->state().actionFailure) << "a dropped send leaves no failure";

    auto aborted = start(controller->sendMedia(std::nullopt, imageDraft(QStringLiteral("b")), TextChatMessageKind::image));
    ASSERT_EQ(media->uploads.size(), 2u);
    controller->abortActiveUpload();
    scheduler.runMicrotasks();
    EXPECT_TRUE(media->uploads[1].cancellation->isAborted());
    EXPECT_FALSE(aborted.result());

    auto disposed = start(controller->sendMedia(std::nullopt, imageDraft(QStringLiteral("c")), TextChatMessageKind::image));
    // Disposing acts like a drop and not like an abort: leaving the chat must not throw away an
    // upload that can be resumed.
    controller->dispose();
    scheduler.runMicrotasks();
    EXPECT_TRUE(media->uploads[2].cancellation->isCancelled());
    EXPECT_FALSE(media->uploads[2].cancellation->isAborted());
    // None of the three uploads finished, so no message may have been created from them.
    EXPECT_TRUE(repository->creates.empty());
}

TEST_F(ChatController, ArchivingTheLastMessageLeavesTheChatEmptyAndTheViewportIsBounded)
{
    build();
    (void)controller->refresh();
    answerFetch(page(1, 1));
    auto archived = start(controller->archive(QStringLiteral("msg_001")));
    scheduler.runMicrotasks();
    EXPECT_TRUE(archived.result());
    EXPECT_EQ(controller->state().status, ContentRoomLoadStatus::empty);

    // Too large an offset is cut to 10,000,000 and not refused. Note the order of the arguments:
    // saveViewport() takes the flag first, the snapshot holds the offset first.
    controller->saveViewport(false, 20'000'000);
    EXPECT_EQ(controller->viewport(), (TextChatViewportSnapshot{10'000'000, false}));
    // A negative or infinite offset is ignored as a whole: the flag passed with it is not taken
    // over either, so the earlier position stays.
    controller->saveViewport(true, -1);
    controller->saveViewport(true, std::numeric_limits<double>::infinity());
    EXPECT_EQ(controller->viewport(), (TextChatViewportSnapshot{10'000'000, false}));
    // The position also reaches the cache. That needs a stored snapshot, so the timeline left
    // empty by the archive has been cached as well.
    EXPECT_EQ(cache->read(scope)->viewport, (TextChatViewportSnapshot{10'000'000, false}));
}

TEST_F(ChatController, AFailedFirstLoadIsAnErrorAndAFailedRefreshKeepsTheTimeline)
{
    build();
    (void)controller->refresh();
    // An exception that is not an ApiFailure is shown with a general code and message; its own
    // text "boom" does not reach the state.
    repository->fetches.front().answer.reject(std::make_exception_ptr(std::runtime_error("boom")));
    // Removed by hand, because answerFetch() can only resolve. Left in place, this settled entry
    // would be the one the next answerFetch() picks.
    repository->fetches.pop_front();
    scheduler.runMicrotasks();
    EXPECT_EQ(controller->state().status, ContentRoomLoadStatus::error);
    EXPECT_EQ(controller->state().failure->code(), "CONTENT_ROOM_OPERATION_FAILED");
    EXPECT_EQ(controller->state().failure->message(), "聊天室暂时无法刷新。");

    (void)controller->refresh();
    answerFetch(page(1, 2));
    (void)controller->refresh();
    repository->fetches.front().answer.reject(std::make_exception_ptr(lostAnswer()));
    repository->fetches.pop_front();
    scheduler.runMicrotasks();
    // With a timeline already shown, the failure is reported beside it: the status stays ready and
    // both messages remain.
    EXPECT_EQ(controller->state().status, ContentRoomLoadStatus::ready);
    EXPECT_EQ(controller->state().messages.size(), 2);
    EXPECT_EQ(controller->state().failure->code(), "API_CONNECTION_FAILED");
}

} // namespace
