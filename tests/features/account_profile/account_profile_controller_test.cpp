/*
 * Drives AccountProfileController through saves, uploads, aborts and resumed uploads, with
 * recording callbacks and a fake media repository in place of a service. A save with a staged
 * picture goes first to the repository, whose asset id then reaches respond() through
 * updateProfile; the confirmed user ends in applied, and the cache and refresh callbacks leave
 * their own traces. Tests steer this through fixture fields such as signedInUser,
 * nextProfileFailure and holdProfile, set before the step they are to affect. Held steps stay
 * suspended until the test resolves them, so the state in between can be checked.
 */
#include "features/account_profile/controllers/account_profile_controller.h"

#include "fake_media_assets_repository.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;

// What one profile update sent. An empty avatar asks for the avatar to be cleared; a save that
// keeps it sends the current id instead.
struct ProfileCall {
    QString name;
    std::optional<QString> avatar;
};

// The controller with fakes for everything it is given. Profile updates answer the user with the
// sent name and avatar unless the test holds or fails the next one.
class AccountProfileControllerTest : public ::testing::Test {
protected:
    // The user starts with an avatar, so keeping, replacing and removing it show up as three
    // different values in the recorded calls.
    AccountProfileControllerTest()
    {
        user.id = QStringLiteral("u1");
        user.displayName = QStringLiteral("海风");
        user.avatarMediaId = QStringLiteral("old-avatar");
    }

    std::unique_ptr<AccountProfileController> make()
    {
        // The callbacks capture the fixture, so later changes to its fields reach a controller
        // that is already built. The initial user, by contrast, is a copy taken here.
        AccountProfileController::Dependencies deps;
        deps.media = media;
        deps.initialUser = user;
        // Compared anew at each call, so a test changes the account in the middle of a save just
        // by assigning signedInUser.
        deps.sessionIsCurrent = [this] { return signedInUser == user.id; };
        // Not a coroutine itself: it hands on the task of respond(), whose frame holds its own
        // copies of the name and avatar. Nothing then depends on the lambda while the update is
        // suspended.
        deps.updateProfile = [this](QString name, std::optional<QString> avatar) -> QCoro::Task<CurrentUser> {
            return respond(name, avatar);
        };
        deps.applyUser = [this](CurrentUser saved) { applied.append(saved); };
        deps.refreshAfterSave = [this]() -> QCoro::Task<void> {
            ++refreshes;
            return noWork();
        };
        deps.cacheUploadedAvatar = [this](QString id, QByteArray bytes) { cached.append({id, bytes}); };
        deps.evictAvatar = [this](QString id) { evicted.append(id); };
        return std::make_unique<AccountProfileController>(std::move(deps));
    }

    // The co_return makes this a coroutine, so refreshAfterSave gets a finished task to await; the
    // counting is done by the lambda that calls it.
    static QCoro::Task<void> noWork() { co_return; }

    QCoro::Task<CurrentUser> respond(QString name, std::optional<QString> avatar)
    {
        // Recorded before the call can fail or be held, so failed attempts count too: a failed
        // save and its retry leave two entries.
        profileCalls.append({name, avatar});
        // Derived from the fixture's user, which saves do not change; confirmed users are merely
        // collected in applied.
        CurrentUser saved = user.withDisplayName(name).withAvatarMediaId(avatar);
        if (nextProfileFailure) {
            // Copied and cleared before the throw, so the failure hits one update and the retry
            // goes through.
            const ApiFailure failure = *nextProfileFailure;
            nextProfileFailure.reset();
            throw failure;
        }
        if (holdProfile) {
            // Cleared before waiting, so a single update is held. Its answer comes when the test
            // resolves profileGate.
            holdProfile = false;
            auto gate = profileGate.future();
            co_await gate;
        }
        co_return saved;
    }

    static AvatarUploadCandidate picture(char fill)
    {
        // The fill letter tells the pictures apart once their bytes come back from the fake. The
        // 16 bytes are also the sizeBytes expected of the upload request.
        return {QByteArray(16, fill), QStringLiteral("image/png"), QStringLiteral("avatar.png")};
    }

    static MediaUploadRecovery recoveryIn(MediaUploadPhase phase)
    {
        // The phase decides how the controller resumes: past the transfer the recorded asset is
        // verified, before it the picture has to be sent.
        MediaUploadRecovery recovery;
        recovery.intentKey = QStringLiteral("intent-1");
        recovery.assetId = QStringLiteral("recorded-asset");
        recovery.phase = phase;
        return recovery;
    }

    CurrentUser user;
    QString signedInUser = QStringLiteral("u1");
    // Shared with the controller, so the test can still read the recorded uploads and resolve the
    // held ones.
    std::shared_ptr<FakeMediaAssetsRepository> media = std::make_shared<FakeMediaAssetsRepository>();
    QList<ProfileCall> profileCalls;
    QList<CurrentUser> applied;
    QList<std::pair<QString, QByteArray>> cached;
    QStringList evicted;
    int refreshes = 0;
    std::optional<ApiFailure> nextProfileFailure;
    bool holdProfile = false;
    async::SharedPromise<void> profileGate;
};

ApiFailure offline()
{
    return {ApiFailureKind::offline, QStringLiteral("NETWORK_UNAVAILABLE"), QStringLiteral("网络不可用")};
}

// The limit of 40 units applies after trimming: the first case is 43 units long as typed (2 + 40 +
// 1) and still saves. One unit more, or nothing left after trimming, fails before an update is
// sent.
TEST_F(AccountProfileControllerTest, NamesAreTrimmedAndCountedInUtf16Units)
{
    struct Case {
        const char *label;
        QString name;
        bool saves;
    };
    // QString counts UTF-16 units, so the emoji takes two: 38 + 2 = 40, although only 39
    // characters are visible.
    const QString forty = QString(38, QChar(u'岛')) + QStringLiteral("😀"); // 38 + one surrogate pair
    const Case cases[] = {
        {"40 units with spaces around", QStringLiteral("  ") + forty + QStringLiteral(" "), true},
        {"41 units", forty + QStringLiteral("a"), false},
        {"only spaces", QStringLiteral("   "), false},
        {"empty", QString(), false},
    };
    for (const Case &c : cases) {
        // A new controller and an emptied record for each case, so that neither a failure nor a
        // call of an earlier case can satisfy the checks.
        auto controller = make();
        profileCalls.clear();
        EXPECT_EQ(awaitResult(controller->save(c.name)), c.saves) << c.label;
        if (c.saves) {
            ASSERT_EQ(profileCalls.size(), 1) << c.label;
            EXPECT_EQ(profileCalls[0].name, forty) << c.label;
        } else {
            EXPECT_TRUE(profileCalls.isEmpty()) << c.label;
            ASSERT_TRUE(controller->state().failure) << c.label;
            EXPECT_EQ(controller->state().failure->code(), QStringLiteral("DISPLAY_NAME_INVALID")) << c.label;
            EXPECT_FALSE(controller->state().saving) << c.label;
        }
    }
}

TEST_F(AccountProfileControllerTest, SavingOnlyTheNameKeepsTheAvatarWithoutUploading)
{
    auto controller = make();
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("新名字"))));
    ASSERT_EQ(profileCalls.size(), 1);
    // Keeping the avatar means sending its id again, because an empty value would remove it.
    EXPECT_EQ(profileCalls[0].avatar, std::optional<QString>(QStringLiteral("old-avatar")));
    EXPECT_TRUE(media->uploads.isEmpty());
    EXPECT_TRUE(media->forgotten.isEmpty());
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(controller->state().user.displayName, QStringLiteral("新名字"));
    EXPECT_FALSE(controller->state().saving);
    EXPECT_EQ(refreshes, 1);
}

// Removal also drops a picture staged before it. The old avatar's bytes are evicted and the
// removal flag is cleared when the update has succeeded, so a later save does not remove again.
TEST_F(AccountProfileControllerTest, RemovingSendsNoAvatarAndForgetsThePreviousOneOnceConfirmed)
{
    auto controller = make();
    controller->stageAvatar(picture('a'));
    controller->removeAvatar();
    EXPECT_FALSE(controller->state().stagedAvatar);
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("海风"))));
    ASSERT_EQ(profileCalls.size(), 1);
    EXPECT_EQ(profileCalls[0].avatar, std::nullopt);
    EXPECT_EQ(evicted, QStringList{QStringLiteral("old-avatar")});
    EXPECT_TRUE(media->uploads.isEmpty());
    EXPECT_FALSE(controller->state().removeCurrentAvatar);
}

// Upload and profile update are two steps, and a failure of the second must not repeat the first.
// The first save uploads avatar-1 and then fails offline; the retry sends avatar-1 while the
// number of uploads stays at one.
TEST_F(AccountProfileControllerTest, StagedAvatarIsUploadedOnceAndCommittedOnRetry)
{
    auto controller = make();
    controller->stageAvatar(picture('p'));
    // Hits the profile update, which follows the upload, so the asset already exists when the save
    // fails.
    nextProfileFailure = offline();
    EXPECT_FALSE(awaitResult(controller->save(QStringLiteral("海风"))));
    ASSERT_EQ(media->uploads.size(), 1);
    const auto &upload = *media->uploads[0];
    EXPECT_EQ(upload.bytes, QByteArray(16, 'p'));
    EXPECT_EQ(upload.scope, QStringLiteral("avatar::u1"));
    EXPECT_EQ(upload.request.kind, MediaAssetKind::avatar);
    EXPECT_EQ(upload.request.mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(upload.request.sizeBytes, 16);
    ASSERT_TRUE(upload.request.clientMetadata);
    EXPECT_EQ(upload.request.clientMetadata->dump(), R"({"purpose":"profile-avatar"})");
    // Without a recovery the upload starts a new intent rather than continuing a recorded one.
    EXPECT_EQ(upload.resumeIntentKey, std::nullopt);
    ASSERT_TRUE(controller->state().failure);
    EXPECT_EQ(controller->state().failure->code(), QStringLiteral("NETWORK_UNAVAILABLE"));
    EXPECT_TRUE(controller->state().stagedAvatar) << "the picture stays for the retry";

    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("海风"))));
    EXPECT_EQ(media->uploads.size(), 1) << "the uploaded asset is committed without a second upload";
    ASSERT_EQ(profileCalls.size(), 2);
    EXPECT_EQ(profileCalls[1].avatar, std::optional<QString>(QStringLiteral("avatar-1")));
    // The staged bytes are cached under the new asset id, so the avatar can be shown without
    // loading it back.
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].first, QStringLiteral("avatar-1"));
    EXPECT_EQ(cached[0].second, QByteArray(16, 'p'));
    EXPECT_EQ(media->forgotten, QStringList{QStringLiteral("avatar-1")});
    EXPECT_FALSE(controller->state().stagedAvatar);
    EXPECT_FALSE(controller->state().failure);
}

// An uploaded asset is held for a retry only while it can still be the right one. A refusal of the
// asset itself drops it, unlike the offline failure in the test above, and so does staging another
// picture.
TEST_F(AccountProfileControllerTest, AnInvalidMediaAnswerOrANewPictureUploadsAgain)
{
    auto controller = make();
    controller->stageAvatar(picture('p'));
    nextProfileFailure = ApiFailure(ApiFailureKind::validation, QStringLiteral("AVATAR_MEDIA_INVALID"), QStringLiteral("头像无效"));
    EXPECT_FALSE(awaitResult(controller->save(QStringLiteral("海风"))));
    EXPECT_EQ(controller->state().failure->code(), QStringLiteral("AVATAR_MEDIA_INVALID"));
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("海风"))));
    EXPECT_EQ(media->uploads.size(), 2);
    EXPECT_EQ(profileCalls[1].avatar, std::optional<QString>(QStringLiteral("avatar-2")));

    // A failed save, then another picture: the held asset is not committed for it.
    controller->stageAvatar(picture('q'));
    nextProfileFailure = offline();
    EXPECT_FALSE(awaitResult(controller->save(QStringLiteral("海风"))));
    controller->stageAvatar(picture('r'));
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("海风"))));
    // Two uploads for 'p' (refused, then repeated), one for 'q' and one for 'r'. The last entry
    // must carry the bytes of 'r', not the asset still held from 'q'.
    ASSERT_EQ(media->uploads.size(), 4);
    EXPECT_EQ(media->uploads[3]->bytes, QByteArray(16, 'r'));
}

TEST_F(AccountProfileControllerTest, AbortStopsTheSaveQuietlyAndIgnoresItsLateProgress)
{
    auto controller = make();
    media->holdUploads = true;
    controller->stageAvatar(picture('p'));
    // A QCoro task starts running at the call, so save() has already reached the held upload when
    // it returns.
    auto pending = controller->save(QStringLiteral("海风"));
    ASSERT_EQ(media->uploads.size(), 1);
    EXPECT_TRUE(controller->hasActiveUpload());
    media->uploads[0]->onProgress({8, 16});
    // Progress is the sent share of the total: 8 of 16 bytes give 0.5.
    EXPECT_EQ(controller->state().uploadProgress, std::optional<double>(0.5));

    controller->abortActiveUpload();
    // The abort signals the upload and resets the visible state at once, without waiting for the
    // upload to end.
    EXPECT_TRUE(media->uploads[0]->cancellation->isAborted());
    EXPECT_FALSE(controller->state().saving);
    EXPECT_FALSE(controller->hasActiveUpload());
    EXPECT_FALSE(controller->state().uploadProgress);

    media->uploads[0]->onProgress({16, 16}); // the superseded upload still reports
    EXPECT_FALSE(controller->state().uploadProgress);
    // The fake completes in spite of the abort, so the save has to notice on waking that it was
    // given up. It ends with false, shows no failure and sends no profile update.
    media->uploads[0]->result.resolve(FakeMediaAssetsRepository::completedAvatar(QStringLiteral("late")));
    EXPECT_FALSE(awaitResult(std::move(pending)));
    EXPECT_FALSE(controller->state().failure);
    EXPECT_TRUE(profileCalls.isEmpty());
    EXPECT_TRUE(controller->state().stagedAvatar) << "the picture stays after an abort";
}

// A save overtaken by a newer one (after an abort) ends without touching the newer one's state.
TEST_F(AccountProfileControllerTest, AnOvertakenSaveNeverAppliesItsResult)
{
    auto controller = make();
    media->holdUploads = true;
    controller->stageAvatar(picture('p'));
    auto first = controller->save(QStringLiteral("第一次"));
    controller->abortActiveUpload();
    // The abort has ended the saving state, so a second save may start while the first is still
    // suspended in its upload.
    auto second = controller->save(QStringLiteral("第二次"));
    ASSERT_EQ(media->uploads.size(), 2);
    EXPECT_TRUE(controller->state().saving);

    // The older upload finishes first, the order in which a stale result could clear the saving
    // flag or commit its asset in place of the newer one.
    media->uploads[0]->result.resolve(FakeMediaAssetsRepository::completedAvatar(QStringLiteral("stale")));
    EXPECT_FALSE(awaitResult(std::move(first)));
    EXPECT_TRUE(controller->state().saving) << "the stale save left the running one alone";
    EXPECT_TRUE(profileCalls.isEmpty());

    media->uploads[1]->result.resolve(FakeMediaAssetsRepository::completedAvatar(QStringLiteral("fresh")));
    EXPECT_TRUE(awaitResult(std::move(second)));
    ASSERT_EQ(profileCalls.size(), 1);
    EXPECT_EQ(profileCalls[0].avatar, std::optional<QString>(QStringLiteral("fresh")));
}

// Unlike an abort, a change of account ends the save with a visible failure. The session is
// checked again after the upload, so the asset is not committed to the account now signed in.
TEST_F(AccountProfileControllerTest, AnAccountChangeDuringTheUploadEndsTheSave)
{
    auto controller = make();
    media->holdUploads = true;
    controller->stageAvatar(picture('p'));
    auto pending = controller->save(QStringLiteral("海风"));
    signedInUser = QStringLiteral("someone-else");
    media->uploads[0]->onProgress({4, 16});
    EXPECT_FALSE(controller->state().uploadProgress) << "progress of another account's save is dropped";
    media->uploads[0]->result.resolve(FakeMediaAssetsRepository::completedAvatar(QStringLiteral("a")));
    EXPECT_FALSE(awaitResult(std::move(pending)));
    ASSERT_TRUE(controller->state().failure);
    EXPECT_EQ(controller->state().failure->code(), QStringLiteral("AUTH_SESSION_CHANGED"));
    EXPECT_EQ(controller->state().failure->kind(), ApiFailureKind::unauthenticated);
    EXPECT_TRUE(profileCalls.isEmpty());

    // A save started while another account is signed in fails at once.
    EXPECT_FALSE(awaitResult(controller->save(QStringLiteral("海风"))));
    // Still the one upload from before: the new save stops ahead of the pipeline although a
    // picture is staged.
    EXPECT_EQ(media->uploads.size(), 1);
}

TEST_F(AccountProfileControllerTest, DisposalDuringTheProfileUpdateLeavesTheStateAlone)
{
    auto controller = make();
    // With no picture staged the save goes straight to the profile update and stays there, the
    // phase in which an abort has no effect.
    holdProfile = true;
    auto pending = controller->save(QStringLiteral("新名字"));
    ASSERT_EQ(profileCalls.size(), 1);
    EXPECT_TRUE(controller->committingProfile());
    controller->abortActiveUpload(); // nothing to abort while committing
    EXPECT_TRUE(controller->state().saving);
    int notifications = 0;
    // Connected before dispose(), so a notification from the disposal itself would be counted as
    // well as one from the late answer.
    QObject::connect(controller.get(), &AccountProfileController::changed, [&notifications] { ++notifications; });
    controller->dispose();
    // The update succeeds after the disposal; the save still returns false and does not hand the
    // user to applyUser.
    profileGate.resolve();
    EXPECT_FALSE(awaitResult(std::move(pending)));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(applied.isEmpty());
}

TEST_F(AccountProfileControllerTest, UploadsThatAreNotCompletedAvatarsAreRefused)
{
    auto controller = make();
    media->holdUploads = true;
    controller->stageAvatar(picture('p'));
    auto pending = controller->save(QStringLiteral("海风"));
    // A completed avatar with nothing but its status changed, so the status alone causes the
    // refusal.
    MediaAsset pendingAsset = FakeMediaAssetsRepository::completedAvatar(QStringLiteral("x"));
    pendingAsset.status = MediaAssetStatus::pending;
    media->uploads[0]->result.resolve(pendingAsset);
    EXPECT_FALSE(awaitResult(std::move(pending)));
    EXPECT_EQ(controller->state().failure->code(), QStringLiteral("AVATAR_UPLOAD_INCOMPLETE"));
    EXPECT_TRUE(profileCalls.isEmpty());
}

TEST_F(AccountProfileControllerTest, RecoveriesResumeByPhase)
{
    // Past the transfer: verification resumes without the picture.
    auto controller = make();
    controller->stageAvatar(picture('p'));
    // The recorded upload wins over the picture staged just before: its asset is verified and
    // committed, and the bytes of 'p' are neither uploaded nor cached.
    EXPECT_TRUE(awaitResult(controller->resumeAvatar(recoveryIn(MediaUploadPhase::verificationPending), QStringLiteral("海风"))));
    ASSERT_EQ(media->verifications.size(), 1);
    EXPECT_TRUE(media->uploads.isEmpty());
    EXPECT_EQ(profileCalls.last().avatar, std::optional<QString>(QStringLiteral("recorded-asset")));
    EXPECT_TRUE(cached.isEmpty()) << "the staged picture was dropped for the recorded upload";
    EXPECT_EQ(media->forgotten, QStringList{QStringLiteral("recorded-asset")});

    // Before the transfer: the picture given again continues the recorded intent.
    controller->stageAvatar(picture('s'), recoveryIn(MediaUploadPhase::transferring));
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("海风"))));
    ASSERT_EQ(media->uploads.size(), 1);
    // The key comes from the recovery given along with the picture, so the pipeline can continue
    // that intent.
    EXPECT_EQ(media->uploads[0]->resumeIntentKey, std::optional<QString>(QStringLiteral("intent-1")));

    // Before the transfer without the picture: nothing to send.
    EXPECT_FALSE(awaitResult(controller->resumeAvatar(recoveryIn(MediaUploadPhase::prepared), QStringLiteral("海风"))));
    // The save above cleared its staged picture, so a recovery that still needs the bytes fails
    // with the general code.
    EXPECT_EQ(controller->state().failure->code(), QStringLiteral("PROFILE_UPDATE_FAILED"));
}

TEST_F(AccountProfileControllerTest, ANewIntentDropsTheHeldRecovery)
{
    auto controller = make();
    controller->stageAvatar(picture('s'), recoveryIn(MediaUploadPhase::transferring));
    // The new intent flag separates a fresh choice from the missing picture being supplied: with
    // it, the upload carries no resume key from the earlier recovery.
    controller->stageAvatar(picture('t'), std::nullopt, /*newIntent=*/true);
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("海风"))));
    ASSERT_EQ(media->uploads.size(), 1);
    EXPECT_EQ(media->uploads[0]->resumeIntentKey, std::nullopt);
}

// An error that is not an ApiFailure must not show its own English text; the user gets the general
// code and message instead.
TEST_F(AccountProfileControllerTest, AStateErrorOfTheUpdateIsShownAsAGeneralFailure)
{
    AccountProfileController::Dependencies deps;
    deps.media = media;
    deps.initialUser = user;
    deps.sessionIsCurrent = [] { return true; };
    deps.updateProfile = [](QString, std::optional<QString>) -> QCoro::Task<CurrentUser> {
        // The inner lambda is a coroutine because of its co_return, even though the throw comes
        // first. The error is therefore stored in the task and surfaces where the task is awaited,
        // not at the call.
        return [](bool) -> QCoro::Task<CurrentUser> {
            throw StateError("Account session changed while editing profile.");
            co_return CurrentUser{};
        }(true);
    };
    AccountProfileController controller(std::move(deps));
    EXPECT_FALSE(awaitResult(controller.save(QStringLiteral("海风"))));
    EXPECT_EQ(controller.state().failure->code(), QStringLiteral("PROFILE_UPDATE_FAILED"));
    EXPECT_EQ(controller.state().failure->message(), QStringLiteral("个人资料暂时无法保存，请稍后再试。"));
}

} // namespace
