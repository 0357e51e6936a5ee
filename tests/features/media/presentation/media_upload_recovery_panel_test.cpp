/*
 * Drives a real recovery panel in a real window, with a fake repository and a virtual scheduler
 * behind it, and checks what it draws and which repository calls it makes. The fixture replaces
 * the providers the panel depends on, so its list comes from the fake's records and is read again
 * when the account changes or the list is invalidated. A test fills the records, calls show(),
 * clicks a button found by object name and calls settle() before it looks at the result. Without
 * settle(), finished tasks and released widgets would not yet be reflected in the widget tree.
 */
#include "features/media/presentation/media_upload_recovery_panel.h"

#include "base/async/scheduler_provider.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "features/media/media_providers.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// The records, the panel's dependencies and the invalidate call share this key; a different key
// would address another entry of the recoveries provider.
const QString kScope = QStringLiteral("IMAGE:isl_1:chat");

// What the test's account is; the panel reads it through the upload account provider.
const providers::StateProvider<std::optional<QString>> testAccount{
    [](providers::Ref &) { return std::optional<QString>(QStringLiteral("usr_1")); }};

// Records, reads and answers what the panel asks of the repository. A cancel or forget can be
// held open until the test settles it.
class FakeMediaRepository final : public MediaAssetsRepository {
public:
    // The answer to pendingUploads(), whatever scope is asked for. Cancelling or forgetting does
    // not remove anything here, so a record stays listed until the test itself changes the list.
    QList<MediaUploadRecovery> records;
    int reads = 0;
    QStringList calls;
    bool failCancel = false;
    // While empty, a cancel runs straight through. A test that wants it held must emplace the
    // promise before the click, because cancelUpload() looks at it once, on its way in.
    std::optional<async::SharedPromise<void>> holdCancel;

    // The overrides that throw "unused" contain no co_await or co_return, so they are plain
    // functions: the exception leaves the call itself instead of being stored in a task.
    QCoro::Task<MediaAsset> fetchAsset(QString, std::optional<QString>) override { throw std::logic_error("unused"); }
    QCoro::Task<PreparedMediaAsset> prepareAsset(PrepareMediaAssetRequest) override { throw std::logic_error("unused"); }
    QCoro::Task<PreparedMediaAsset> prepareAssetReceipt(PrepareMediaAssetRequest) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<void> uploadPreparedAsset(Cancellation, OnProgress, MediaUploadPayload, PreparedMediaAsset) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<MediaAsset> completeAsset(QString) override { throw std::logic_error("unused"); }
    QCoro::Task<MediaAsset> verifyAsset(QString, CheckCurrent) override { throw std::logic_error("unused"); }
    QCoro::Task<MediaAsset> uploadDraft(Cancellation, OnProgress, MediaUploadPayload, std::optional<QString>,
                                        PrepareMediaAssetRequest, QString) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<MediaAsset> resumeVerification(MediaUploadRecovery, Cancellation) override
    {
        throw std::logic_error("unused");
    }
    // Counts the read and answers with the records as they are at that moment. A later change to
    // the list reaches the panel only through another read.
    QCoro::Task<QList<MediaUploadRecovery>> pendingUploads(QString) override
    {
        ++reads;
        QList<MediaUploadRecovery> copy = records;
        co_return copy;
    }
    // The call is logged before the hold and the failure, so a test sees the attempt even if it
    // never succeeds. The failure flag is read after the hold, which lets one cancel be both held
    // and failed.
    QCoro::Task<void> cancelUpload(MediaUploadRecovery recovery) override
    {
        calls << QStringLiteral("cancel:") + recovery.intentKey;
        if (holdCancel) {
            // A named local lives in the coroutine frame, so the future outlasts the suspension.
            const async::SharedFuture<void> held = holdCancel->future();
            co_await held;
        }
        if (failCancel) {
            throw std::runtime_error("offline");
        }
    }
    // Logs the asset id, whereas a cancel logs the intent key: clearing one live upload gives
    // "cancel:live" followed by "forget:ast_8".
    QCoro::Task<void> forgetUpload(QString assetId) override
    {
        calls << QStringLiteral("forget:") + assetId;
        co_return;
    }
    QCoro::Task<void> forgetUploadAfterCommit(QString) override { co_return; }
    QCoro::Task<bool> beginPublication(QString) override { co_return true; }
    QCoro::Task<void> acknowledgePublication(QString) override { co_return; }
};

// The key becomes the intent key, which is also part of the object name by which the helpers find
// the record's block, so keys must differ within a test. Asset ids may repeat, and "" stands for a
// record without an asset.
MediaUploadRecovery record(const char *key, MediaUploadPhase phase, const char *assetId = "ast_1")
{
    MediaUploadRecovery recovery;
    recovery.accountId = QStringLiteral("usr_1");
    recovery.intentKey = QString::fromLatin1(key);
    recovery.scope = kScope;
    recovery.assetId = QString::fromLatin1(assetId);
    recovery.kind = MediaAssetKind::image;
    recovery.mimeType = QStringLiteral("image/png");
    recovery.sizeBytes = 204800;
    recovery.fileName = QStringLiteral("harbour.png");
    recovery.phase = phase;
    return recovery;
}

// Members are destroyed in reverse order of declaration: the window with its panel goes first,
// then the container, then the repository and the scheduler they use. The container's initializer
// also needs the scheduler and repository to exist already, so the order of the fields matters
// twice.
class MediaUploadRecoveryPanelWidgetTest : public ::testing::Test {
protected:
    MediaUploadRecoveryPanelWidgetTest()
        : repository(std::make_shared<FakeMediaRepository>()),
          container(scheduler, {
                                   async::overrideScheduler(scheduler),
                                   mediaAssetsRepositoryProvider.overrideWith(
                                       [this](providers::Ref &) -> std::shared_ptr<MediaAssetsRepository> { return repository; }),
                                   mediaUploadAccountProvider.overrideWith(
                                       [](providers::Ref &ref) { return ref.watch(testAccount.handle()); }),
                                   mediaUploadRecoveriesProvider.overrideWith([this](providers::Ref &ref, const QString &scope) {
                                       (void)ref.watch(testAccount.handle());
                                       // The watch just before this makes the entry depend on the
                                       // account, so a sign-out leads to a new read although the
                                       // scope is unchanged.
                                       return async::SharedFuture<QList<MediaUploadRecovery>>::fromTask(
                                           repository->pendingUploads(scope));
                                   }),
                               })
    {
    }

    // Builds the window and lets the first read finish, so records are normally filled in
    // beforehand. The window owns the panel through Qt parenting, which is why the fixture keeps a
    // plain pointer; a second call would replace the window and delete the old panel with it.
    MediaUploadRecoveryPanel *show(bool enabled = true)
    {
        window = std::make_unique<QWidget>();
        window->resize(360, 10);
        auto *layout = new QVBoxLayout(window.get());
        panel = new MediaUploadRecoveryPanel(mediaUploadRecoveryPanelDependencies(container, kScope),
                                             [this](MediaUploadRecovery recovery) { return onResume(recovery); }, window.get());
        panel->setEnabled(enabled);
        layout->addWidget(panel);
        // The stretch takes the spare height, so the panel is not pulled to the height of the
        // window.
        layout->addStretch();
        window->show();
        settle();
        return panel;
    }

    // Stands in for the page's resume action. The key is noted before the failure, so a failed
    // attempt is still counted.
    QCoro::Task<void> onResume(MediaUploadRecovery recovery)
    {
        resumed << recovery.intentKey;
        if (failResume) {
            throw std::runtime_error("file gone");
        }
        // This makes the function a coroutine, so the exception above ends up in the returned task
        // and reaches the panel when it awaits, not during the call.
        co_return;
    }

    // The order matters: the microtasks finish futures and let the panel rebuild, then widgets
    // released with deleteLater are destroyed, then the remaining events run.
    void settle()
    {
        scheduler.runMicrotasks();
        // processEvents() alone does not deliver deferred deletes when no event loop is running,
        // so lookups could still find buttons that were already replaced.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The shown buttons of one record, in order, as "text" or "text (disabled)".
    QStringList buttons(const QString &intentKey) const
    {
        QStringList shown;
        auto *block = panel->findChild<QWidget *>(QStringLiteral("media-upload-recovery-") + intentKey);
        if (!block) {
            // A marker instead of an empty list, so that a missing block cannot pass for a block
            // without buttons.
            return {QStringLiteral("<no block>")};
        }
        for (const QPushButton *button : block->findChildren<QPushButton *>()) {
            // isEnabled() also takes the ancestors into account, so disabling the panel marks its
            // buttons as disabled too.
            shown << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
        return shown;
    }

    // The second label of the block holds the details; the first holds the title. A missing block
    // gives an empty string.
    QString detail(const QString &intentKey) const
    {
        auto *block = panel->findChild<QWidget *>(QStringLiteral("media-upload-recovery-") + intentKey);
        return block ? block->findChildren<QLabel *>().value(1)->text() : QString();
    }

    // The transient messages shown in the window, oldest first.
    QStringList messages() const
    {
        QStringList shown;
        for (const QLabel *bar : window->findChildren<QLabel *>(QStringLiteral("vantrelMessageBar"))) {
            shown << bar->text();
        }
        return shown;
    }

    // The search is limited to one block because the button names repeat from record to record.
    // The name "cancel" stays the same when the button's text offers clearing instead.
    QPushButton *button(const QString &intentKey, const char *name) const
    {
        auto *block = panel->findChild<QWidget *>(QStringLiteral("media-upload-recovery-") + intentKey);
        return block ? block->findChild<QPushButton *>(QStringLiteral("media-upload-recovery-") + QString::fromLatin1(name))
                     : nullptr;
    }

    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeMediaRepository> repository;
    providers::ProviderContainer container;
    std::unique_ptr<QWidget> window;
    MediaUploadRecoveryPanel *panel = nullptr;
    QStringList resumed;
    bool failResume = false;
};

TEST_F(MediaUploadRecoveryPanelWidgetTest, AScopeWithoutRecordsTakesNoSpace)
{
    show();
    EXPECT_FALSE(panel->isVisibleTo(window.get()));

    repository->records = {record("a", MediaUploadPhase::transferring)};
    // Changing the fake's list notifies nobody; the invalidation is what causes the new read.
    container.invalidate(mediaUploadRecoveriesProvider(kScope));
    settle();
    EXPECT_TRUE(panel->isVisibleTo(window.get()));
    EXPECT_GT(panel->sizeHint().height(), 0);
}

TEST_F(MediaUploadRecoveryPanelWidgetTest, EachPhaseOffersItsStateAndButtons)
{
    struct Case {
        MediaUploadRecovery recovery;
        QString state;
        QStringList buttons;
    };
    MediaUploadRecovery withFile = record("withFile", MediaUploadPhase::transferring);
    // With a stored file path the panel offers to continue directly instead of asking for the file
    // to be picked again.
    withFile.nativeReference = QStringLiteral("/tmp/harbour.png");
    // Both this record and "noAsset" lack an asset id; the flag and the phase lead to a different
    // text.
    MediaUploadRecovery unconfirmed = record("unconfirmed", MediaUploadPhase::prepared, "");
    unconfirmed.preparationUnconfirmed = true;
    const QList<Case> cases = {
        {record("prepared", MediaUploadPhase::prepared), "等待上传", {"重选原文件并继续", "取消上传"}},
        {withFile, "可继续上传", {"继续上传", "取消上传"}},
        {record("received", MediaUploadPhase::transportCompleted), "文件已收到，等待验证", {"继续确认", "取消上传"}},
        {record("pending", MediaUploadPhase::verificationPending), "文件已收到，等待验证", {"继续确认", "取消上传"}},
        {record("verified", MediaUploadPhase::verified), "已验证，等待提交", {"继续确认", "取消上传"}},
        {record("binding", MediaUploadPhase::bindingPending), "提交已发出，等待确认；不会重复提交", {"检查提交结果"}},
        {record("bound", MediaUploadPhase::bound), "已提交，等待清理本地记录", {"清理并开始新上传"}},
        {record("cancelling", MediaUploadPhase::cancelRequested), "等待确认取消", {"取消上传"}},
        {record("canceled", MediaUploadPhase::canceled), "已取消", {"清理并开始新上传"}},
        {record("expired", MediaUploadPhase::expired), "已过期", {"清理并开始新上传"}},
        {record("noAsset", MediaUploadPhase::transferring, ""), "文件已保留，请清理后重新选择", {"取消上传"}},
        {unconfirmed, "创建结果待确认，不会重复创建", {"取消上传"}},
    };
    for (const Case &entry : cases) {
        repository->records.append(entry.recovery);
    }
    show();
    ASSERT_EQ(panel->records().size(), cases.size());
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.recovery.intentKey.toStdString());
        // The size is shown as a plain byte count, so the "prepared" row reads "image/png · 204800
        // 字节 · 等待上传".
        EXPECT_EQ(detail(entry.recovery.intentKey), QStringLiteral("image/png · 204800 字节 · ") + entry.state);
        EXPECT_EQ(buttons(entry.recovery.intentKey), entry.buttons);
    }
}

// Without a file name the block falls back to a general title. The panel is disabled before its
// blocks exist, so this also shows that blocks added later follow its state and recover with it.
TEST_F(MediaUploadRecoveryPanelWidgetTest, UntitledRecordsAndDisabledPanels)
{
    MediaUploadRecovery untitled = record("untitled", MediaUploadPhase::verified);
    untitled.fileName.clear();
    repository->records = {untitled};
    show(false);
    auto *block = panel->findChild<QWidget *>(QStringLiteral("media-upload-recovery-untitled"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->findChildren<QLabel *>().value(0)->text(), QStringLiteral("未完成的媒体上传"));
    EXPECT_EQ(buttons(QStringLiteral("untitled")), QStringList({"继续确认 (disabled)", "取消上传 (disabled)"}));
    panel->setEnabled(true);
    settle();
    EXPECT_EQ(buttons(QStringLiteral("untitled")), QStringList({"继续确认", "取消上传"}));
}

TEST_F(MediaUploadRecoveryPanelWidgetTest, ClearingAFinishedUploadForgetsItWithoutCancelling)
{
    repository->records = {record("bound", MediaUploadPhase::bound, "ast_9"), record("live", MediaUploadPhase::transferring, "ast_8")};
    show();
    // Taken after show(), so the first read is not mistaken for the one that follows the clearing.
    const int readsBefore = repository->reads;
    button(QStringLiteral("bound"), "cancel")->click();
    settle();
    EXPECT_EQ(repository->calls, QStringList({"forget:ast_9"}));
    EXPECT_GT(repository->reads, readsBefore);

    // An unfinished upload is cancelled first and then forgotten, while the bound one above went
    // straight to being forgotten. The differing asset ids show which record each call was for.
    button(QStringLiteral("live"), "cancel")->click();
    settle();
    EXPECT_EQ(repository->calls, QStringList({"forget:ast_9", "cancel:live", "forget:ast_8"}));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(MediaUploadRecoveryPanelWidgetTest, FailedActionsKeepTheRecordAndShowAMessage)
{
    repository->records = {record("live", MediaUploadPhase::verificationPending, "ast_8")};
    repository->failCancel = true;
    failResume = true;
    show();

    button(QStringLiteral("live"), "cancel")->click();
    settle();
    EXPECT_EQ(repository->calls, QStringList({"cancel:live"})); // nothing is forgotten after a failed cancel
    EXPECT_EQ(messages(), QStringList({"取消尚未确认，记录已保留；联网后可再次取消。"}));
    EXPECT_EQ(panel->records().size(), 1);

    button(QStringLiteral("live"), "continue")->click();
    settle();
    EXPECT_EQ(resumed, QStringList({"live"}));
    // The earlier message is still in the window, so the new one is at index 1; value() gives an
    // empty string if it is missing.
    EXPECT_EQ(messages().value(1), QStringLiteral("暂时无法恢复，请重新选择同一个文件后重试。"));
}

// The cancel is suspended in the repository while the account goes away, then ends in the same
// kind of failure that shows a message when the user is still signed in.
TEST_F(MediaUploadRecoveryPanelWidgetTest, AnActionFinishingAfterSignOutShowsNothingAndReadsNothing)
{
    repository->records = {record("live", MediaUploadPhase::transferring, "ast_8")};
    repository->failCancel = true;
    repository->holdCancel.emplace();
    show();
    button(QStringLiteral("live"), "cancel")->click();
    settle();

    // The account change causes a new read, and the empty list it returns is what hides the panel.
    repository->records.clear();
    container.setState(testAccount, std::optional<QString>());
    settle();
    // Counted once the sign-out has settled, so its own read is included and any further one would
    // come from the late cancel.
    const int readsAfterSignOut = repository->reads;
    EXPECT_FALSE(panel->isVisibleTo(window.get()));

    repository->holdCancel->resolve();
    settle();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(repository->reads, readsAfterSignOut);
}

TEST_F(MediaUploadRecoveryPanelWidgetTest, Screenshot)
{
    MediaUploadRecovery withFile = record("withFile", MediaUploadPhase::transferring);
    withFile.nativeReference = QStringLiteral("/tmp/harbour.png");
    withFile.fileName = QStringLiteral("港口日落.png");
    MediaUploadRecovery voice = record("voice", MediaUploadPhase::bindingPending);
    voice.fileName.clear();
    voice.mimeType = QStringLiteral("audio/ogg");
    voice.sizeBytes = 48213;
    repository->records = {withFile, voice, record("expired", MediaUploadPhase::expired)};
    show();
    // The window was opened almost without height, so it is resized to its hint now that the
    // blocks exist; the event pass then lays them out before the grab.
    window->resize(360, window->sizeHint().height());
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage();
    EXPECT_GT(shot.height(), 100);
    EXPECT_TRUE(shot.save(vantrel::test::outputDir(QStringLiteral("screenshots")) + QStringLiteral("/media-upload-recovery-panel.png")));
}

} // namespace
