/*
 * Drives the account profile page through its widgets and its awaitable methods, and checks what
 * reaches the controller, the fake media repository and the navigation. The fixture's makePage
 * wires a real controller to callbacks that read the fixture's fields or note their calls there,
 * so a test sets fields such as nextFile, nextCrop or records, acts, and then looks at
 * sentAvatars, went or the widgets. Picked pictures go through to a staged 512 x 512 avatar, and
 * saving uploads it and sends its asset id with the name. Separate tests cover the route's
 * location and the buttons of the unfinished-uploads panel.
 */
#include "features/account_profile/controllers/account_profile_controller.h"
#include "features/account_profile/presentation/account_profile_page.h"

#include "../fake_media_assets_repository.h"
#include "design/shell/vantrel_shell.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

QByteArray fixture(const char *name)
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/features/account_profile/fixtures/avatar/"))
               + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// A free coroutine with parameters by value, so the frame owns its copies. The updateProfile
// lambda merely calls it; were the lambda itself a coroutine, its captures would live in the
// closure and not in the frame.
QCoro::Task<CurrentUser> savedUser(CurrentUser user, QString name, std::optional<QString> avatar)
{
    co_return user.withDisplayName(name).withAvatarMediaId(avatar);
}

// The page over a real controller with a fake media pipeline, a fake picker and crop editor,
// and a panel list the test sets.
class AccountProfilePageTest : public ::testing::Test {
protected:
    void SetUp() override { user.id = QStringLiteral("u1"); user.displayName = QStringLiteral("海风"); }

    // Builds the controller first and then the page over it. The panel reads records through a
    // callback, so a test that wants rows in it fills records before this call. A second call
    // replaces both objects.
    void makePage(bool embedded = false)
    {
        AccountProfileController::Dependencies c;
        c.media = media;
        c.initialUser = user;
        c.sessionIsCurrent = [] { return true; };
        // Notes the avatar id of the save and answers with the user as saved, so the controller
        // goes on with the new name and avatar.
        c.updateProfile = [this](QString name, std::optional<QString> avatar) {
            sentAvatars.append(avatar);
            return savedUser(user, name, avatar);
        };
        c.applyUser = [](CurrentUser) {};
        controller = std::make_shared<AccountProfileController>(std::move(c));

        AccountProfilePageDependencies deps;
        deps.embedded = embedded;
        deps.controller = [this] { return controller; };
        deps.watchController = [this](std::function<void()> changed) {
            // The connection handle is captured by value, so ending the subscription does not go
            // through the controller member, which a second makePage replaces before it replaces
            // the page.
            auto connection = QObject::connect(controller.get(), &AccountProfileController::changed, changed);
            return async::Subscription([connection] { QObject::disconnect(connection); });
        };
        deps.recoveryPanel = [this](QString scope) {
            panelScope = scope;
            MediaUploadRecoveryPanel::Dependencies panel;
            panel.records = [this] { return MediaUploadRecoveryPanel::Records::ready(records); };
            panel.reload = [this] { ++panelReloads; };
            panel.account = [] { return std::optional<QString>(QStringLiteral("u1")); };
            panel.repository = [this] { return std::static_pointer_cast<MediaAssetsRepository>(media); };
            return panel;
        };
        deps.uploadAccount = [] { return std::optional<QString>(QStringLiteral("u1")); };
        deps.pickFile = [this](QWidget *) { return pick(); };
        // Notes the crop the editor was opened with, but answers with nextCrop whatever that was.
        // An empty nextCrop plays a user who closes the editor.
        deps.cropEditor = [this](QWidget *, AvatarCropSpec initial, AvatarEditableSource) {
            editorOpenedWith.append(initial);
            return crop();
        };
        deps.confirmRevoke = [](QWidget *) { return yes(); };
        deps.revokeAllSessions = [this] { return revoke(); };
        deps.go = [this](QString location) { went.append(location); };
        // Reports that there was no page to go back to, which makes leavePage() fall back on home.
        deps.back = [] { return false; };
        deps.home = [] { return QStringLiteral("/islands/home-1"); };
        page = std::make_unique<AccountProfilePage>(std::move(deps));
        page->resize(800, 900);
        page->show();
        // ASSERT works here because makePage returns void. It ends this helper alone; the calling
        // test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }

    QCoro::Task<std::optional<PickedAvatarFile>> pick()
    {
        // Counted before the answer, so a cancelled dialog is a pick as well.
        ++picks;
        co_return nextFile;
    }
    QCoro::Task<std::optional<AvatarCropSpec>> crop() { co_return nextCrop; }
    static QCoro::Task<bool> yes() { co_return true; }
    QCoro::Task<bool> revoke() { co_return revokeSucceeds; }

    void pickFixture(const char *name)
    {
        const QByteArray bytes = fixture(name);
        // The page gets the name, the length and a function that reads the bytes, so it can judge
        // the length before reading. The function holds its own copy of the bytes.
        nextFile = PickedAvatarFile{QString::fromLatin1(name), bytes.size(), [bytes] { return bytes; }};
    }

    template <typename T = QWidget>
    T *find(const char *name) const
    {
        return page->findChild<T *>(QString::fromLatin1(name));
    }
    // Tests whether the widget would be visible along with the page, so it does not depend on the
    // window being on screen. A widget that does not exist counts as not shown.
    bool shown(const char *name) const
    {
        const QWidget *widget = find(name);
        return widget && widget->isVisibleTo(page.get());
    }
    // A hidden label gives an empty string, so text left over from an earlier failure is not taken
    // for a current one.
    QString failureText() const { return shown("account-profile-failure") ? find<QLabel>("account-profile-failure")->text() : QString(); }

    CurrentUser user;
    std::shared_ptr<FakeMediaAssetsRepository> media = std::make_shared<FakeMediaAssetsRepository>();
    std::shared_ptr<AccountProfileController> controller;
    std::unique_ptr<AccountProfilePage> page;
    QList<MediaUploadRecovery> records;
    QString panelScope;
    int panelReloads = 0;
    std::optional<PickedAvatarFile> nextFile;
    // The centred 48 x 48 square of the 64 x 48 fixtures, so a test that does not care about
    // cropping gets a valid one.
    std::optional<AvatarCropSpec> nextCrop = AvatarCropSpec{0.125, 0, 0.75, 1, 1};
    QList<AvatarCropSpec> editorOpenedWith;
    // The outer list counts the saves; an empty optional inside it would be a save sent without an
    // avatar id.
    QList<std::optional<QString>> sentAvatars;
    QStringList went;
    int picks = 0;
    bool revokeSucceeds = true;
};

TEST_F(AccountProfilePageTest, PickingCroppingAndSavingAnAvatar)
{
    makePage();
    EXPECT_EQ(panelScope, QStringLiteral("avatar::u1"));
    EXPECT_EQ(find<QLineEdit>("account-profile-display-name")->text(), QStringLiteral("海风"));
    EXPECT_EQ(find<QPushButton>("account-profile-choose-avatar")->text(), QStringLiteral("选择头像"));
    EXPECT_FALSE(shown("account-profile-readjust-avatar"));
    EXPECT_FALSE(shown("account-profile-remove-avatar")) << "no avatar and nothing staged";

    // Cancelling the file dialog changes nothing.
    awaitResult(page->chooseAvatar());
    // nextFile is still empty, which is how the fake picker reports a closed dialog.
    EXPECT_EQ(picks, 1);
    EXPECT_FALSE(page->isPreparing());
    EXPECT_FALSE(controller->state().stagedAvatar);

    pickFixture("orientation-6.jpg");
    awaitResult(page->chooseAvatar());
    ASSERT_TRUE(controller->state().stagedAvatar);
    EXPECT_EQ(QImage::fromData(controller->state().stagedAvatar->bytes).size(), QSize(512, 512));
    // This crop belongs to the upright 64 x 48 picture. Had the editor been given a 48 x 64 one,
    // the centred square would be {0, 0.125, 1, 0.75, 1}.
    EXPECT_EQ(editorOpenedWith.last(), (AvatarCropSpec{0.125, 0, 0.75, 1, 1}));
    EXPECT_EQ(find<QPushButton>("account-profile-choose-avatar")->text(), QStringLiteral("更换图片"));
    EXPECT_TRUE(shown("account-profile-readjust-avatar"));
    EXPECT_TRUE(shown("account-profile-remove-avatar"));

    // Re-cropping opens the editor on the kept crop; closing it without a crop keeps the picture.
    const QByteArray staged = controller->state().stagedAvatar->bytes;
    // From here on the fake editor closes without a crop, for the re-crop and for the second
    // picture alike.
    nextCrop.reset();
    awaitResult(page->readjustAvatar());
    EXPECT_EQ(controller->state().stagedAvatar->bytes, staged);
    pickFixture("upright.png");
    awaitResult(page->chooseAvatar());
    EXPECT_EQ(controller->state().stagedAvatar->bytes, staged) << "a cancelled crop stages nothing";
    EXPECT_TRUE(shown("account-profile-readjust-avatar"));

    page->grab().save(vantrel::test::outputDir(QStringLiteral("screenshots")) + QStringLiteral("/account-profile-staged.png"));

    find<QLineEdit>("account-profile-display-name")->setText(QStringLiteral("  山风 "));
    awaitResult(page->save());
    ASSERT_EQ(sentAvatars.size(), 1);
    // The fake numbers its uploads from 1, so avatar-1 also shows that choosing and re-cropping
    // uploaded nothing before the save.
    EXPECT_EQ(sentAvatars[0], std::optional<QString>(QStringLiteral("avatar-1")));
    // The spaces typed around the name are trimmed before it is sent.
    EXPECT_EQ(controller->state().user.displayName, QStringLiteral("山风"));
    EXPECT_FALSE(shown("account-profile-readjust-avatar")) << "forgotten after a successful save";
    EXPECT_EQ(panelReloads, 1) << "the finished upload leaves the panel";
    // The bar is searched for among all widgets of the application, so the check does not depend
    // on which parent it has, and polling gives it time to appear.
    EXPECT_TRUE(waitUntil([] {
        for (QWidget *widget : QApplication::allWidgets()) {
            if (widget->objectName() == QStringLiteral("vantrelMessageBar") && widget->isVisible()) {
                return true;
            }
        }
        return false;
    }));

    // With an avatar now: the default avatar is offered until its removal was requested.
    EXPECT_TRUE(shown("account-profile-remove-avatar"));
    QTest::mouseClick(find<QPushButton>("account-profile-remove-avatar"), Qt::LeftButton);
    // The click just marks the avatar for removal; no second save has been made at this point.
    EXPECT_TRUE(controller->state().removeCurrentAvatar);
    EXPECT_FALSE(shown("account-profile-remove-avatar"));
}

TEST_F(AccountProfilePageTest, FileRefusalsStayLocalToThePage)
{
    makePage();
    struct Case {
        const char *label;
        qint64 length;
        const char *name;
        QString expected;
    };
    // A length of 0 or more is what the fake file claims to have; -1 stands for a real fixture
    // with its real length. The last two rows separate content of the wrong kind from a picture
    // that fails to decode, each with its own message.
    const Case cases[] = {
        {"empty file", 0, "a.png", QStringLiteral("请选择有效的头像图片。")},
        {"one byte over 5 MB", 5'242'881, "a.png", QStringLiteral("头像原图不能超过 5 MB。")},
        {"not an image", -1, "not-an-image.png", QStringLiteral("请选择 JPEG、PNG 或 WebP 图片。")},
        {"damaged data", -1, "truncated.png", QStringLiteral("头像暂时无法读取，请选择其他图片。")},
    };
    for (const Case &c : cases) {
        if (c.length >= 0) {
            // The reader fails the test when called, which proves that the page refuses these
            // files by their stated length alone.
            nextFile = PickedAvatarFile{QString::fromLatin1(c.name), c.length, []() -> QByteArray {
                                            ADD_FAILURE() << "the bytes were read";
                                            return {};
                                        }};
        } else {
            pickFixture(c.name);
        }
        awaitResult(page->chooseAvatar());
        EXPECT_EQ(failureText(), c.expected) << c.label;
        EXPECT_FALSE(page->isPreparing()) << c.label;
        // The message is the page's own: the controller must hold neither a failure nor a staged
        // picture after a refusal.
        EXPECT_FALSE(controller->state().failure) << c.label;
        EXPECT_FALSE(controller->state().stagedAvatar) << c.label;
    }
}

TEST_F(AccountProfilePageTest, UploadStatesFollowTheController)
{
    makePage();
    media->holdUploads = true;
    pickFixture("upright.png");
    awaitResult(page->chooseAvatar());
    // Not awaited yet. The task runs up to the fake's unresolved promise and returns, which leaves
    // the page in its uploading state for the checks below.
    auto saving = page->save();
    EXPECT_TRUE(page->isBusy());
    EXPECT_FALSE(find("account-profile-save")->isEnabled());
    EXPECT_EQ(find<QPushButton>("account-profile-save")->text(), QStringLiteral("正在保存…"));
    EXPECT_TRUE(shown("account-profile-abort-upload"));
    EXPECT_FALSE(shown("account-profile-verifying"));
    // Ten of ten bytes sent: the transfer is complete, but the promise is still open, so the page
    // has to show verifying and not yet committing.
    media->uploads[0]->onProgress({10, 10});
    EXPECT_TRUE(shown("account-profile-verifying")) << "progress 1 while the upload still runs";
    EXPECT_FALSE(shown("account-profile-committing"));

    QTest::mouseClick(find<QPushButton>("account-profile-abort-upload"), Qt::LeftButton);
    // The page is free again at once, while the fake upload is still waiting, and a user's own
    // abort is not shown as a failure.
    EXPECT_FALSE(page->isBusy());
    EXPECT_FALSE(shown("account-profile-abort-upload"));
    EXPECT_TRUE(failureText().isEmpty());
    // finish() stays suspended until its promise is resolved, so this comes before the await. The
    // asset arrives after the abort and must not be sent, hence the empty list below.
    media->uploads[0]->result.resolve(FakeMediaAssetsRepository::completedAvatar(QStringLiteral("late")));
    awaitResult(std::move(saving));
    EXPECT_TRUE(sentAvatars.isEmpty());
}

// An upload left unfinished (here: received, waiting for verification) is resumed from the panel
// without picking the picture again.
TEST_F(AccountProfilePageTest, TheUnfinishedUploadsPanelResumesAVerification)
{
    MediaUploadRecovery record;
    record.intentKey = QStringLiteral("intent-7");
    record.assetId = QStringLiteral("asset-7");
    record.fileName = QStringLiteral("avatar.png");
    record.mimeType = QStringLiteral("image/png");
    record.sizeBytes = 2048;
    record.phase = MediaUploadPhase::verificationPending;
    records = {record};
    makePage();
    ASSERT_TRUE(shown("media-upload-recovery-panel"));
    auto *resume = find<QPushButton>("media-upload-recovery-continue");
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->text(), QStringLiteral("继续确认"));
    EXPECT_EQ(find<QPushButton>("media-upload-recovery-cancel")->text(), QStringLiteral("取消上传"));
    // A click gives no task to await, so the test polls until the save has been sent. The asset id
    // comes from the record: the fake's resumeVerification answers with recovery.assetId.
    QTest::mouseClick(resume, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !sentAvatars.isEmpty(); }));
    EXPECT_EQ(media->verifications.size(), 1);
    EXPECT_EQ(sentAvatars[0], std::optional<QString>(QStringLiteral("asset-7")));
    EXPECT_EQ(picks, 0);
    EXPECT_TRUE(waitUntil([this] { return panelReloads > 0; })) << "the panel reads its list again";
}

TEST_F(AccountProfilePageTest, RevokingEveryDevice)
{
    makePage();
    revokeSucceeds = false;
    awaitResult(page->revokeAllSessions());
    EXPECT_TRUE(went.isEmpty()) << "a failed revoke keeps the user here";
    revokeSucceeds = true;
    awaitResult(page->revokeAllSessions());
    // Comparing the whole list shows that the successful revoke navigated once, and that the
    // failed one before it left nothing behind.
    EXPECT_EQ(went, QStringList{QStringLiteral("/login/account")});
    page->leavePage();
    EXPECT_EQ(went.last(), QStringLiteral("/islands/home-1")) << "no page to go back to: the default island";
}

TEST_F(AccountProfilePageTest, TheAvatarIsSmallerInANarrowWindow)
{
    makePage();
    auto *avatar = find<VantrelUserAvatar>("account-profile-avatar");
    EXPECT_EQ(avatar->sizeHint(), QSize(56, 56));
    page->resize(500, 900);
    // The size is 56 at a width of 800 and 44 at 500, so the change lies somewhere between. It is
    // polled because the layout may follow the resize later.
    EXPECT_TRUE(waitUntil([avatar] { return avatar->sizeHint() == QSize(44, 44); }));
}

TEST_F(AccountProfilePageTest, EmbeddedPageHasNoShell)
{
    makePage(/*embedded=*/true);
    EXPECT_EQ(page->findChild<VantrelShell *>(), nullptr);
    // Replaces the embedded page, so the shell found next belongs to the new one.
    makePage(/*embedded=*/false);
    auto *shell = page->findChild<VantrelShell *>();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->backButton());
    page->grab().save(vantrel::test::outputDir(QStringLiteral("screenshots")) + QStringLiteral("/account-profile-page.png"));
}

} // namespace

#include "features/account_profile/presentation/account_profile_routes.h"

namespace {

// An id made of letters, digits, underscore and hyphen is carried as it is. The other two are
// dropped whole and not escaped: a&b=c would otherwise add a second query parameter, so the plain
// location comes back.
TEST(AccountProfileRoutesTest, TheOpenerCarriesOnlySafeIslandIds)
{
    EXPECT_EQ(accountProfileLocation(std::nullopt), QStringLiteral("/account/profile"));
    EXPECT_EQ(accountProfileLocation(QStringLiteral("isl_01-a")), QStringLiteral("/account/profile?islandId=isl_01-a"));
    EXPECT_EQ(accountProfileLocation(QStringLiteral("../x")), QStringLiteral("/account/profile"));
    EXPECT_EQ(accountProfileLocation(QStringLiteral("a&b=c")), QStringLiteral("/account/profile"));

    // The list can be built from empty dependencies, as the test just reads the definition and
    // opens no page.
    const QList<RouteDefinition> routes = accountProfileRoutes({});
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].pattern, QStringLiteral("/account/profile"));
    EXPECT_TRUE(routes[0].clearsPendingDestination);
}

} // namespace

namespace {

// What the unfinished-uploads panel offers for each kind of record.
TEST(MediaUploadRecoveryPanelTest, ActionsFollowThePhase)
{
    struct Case {
        const char *label;
        MediaUploadPhase phase;
        bool hasAsset;
        // Becomes a nativeReference in the record. With it a transfer can simply continue; without
        // it the button asks for the original file again.
        bool file;
        bool unconfirmed;
        const char *continueText; // "" for none
        const char *cancelText;
        const char *detailEnd;
    };
    // The phase alone does not decide the row. The two prepared records differ in the unconfirmed
    // flag, which changes the detail text, and the two transfers differ in having the file, which
    // changes the continue button. Once a binding is sent there is no cancel button, and bound or
    // expired records offer just the clean-up.
    const Case cases[] = {
        {"no asset yet", MediaUploadPhase::prepared, false, false, false, "", "取消上传", "文件已保留，请清理后重新选择"},
        {"creation unconfirmed", MediaUploadPhase::prepared, false, false, true, "", "取消上传", "创建结果待确认，不会重复创建"},
        {"transfer without the file", MediaUploadPhase::transferring, true, false, false, "重选原文件并继续", "取消上传", "可继续上传"},
        {"transfer with the file", MediaUploadPhase::transferring, true, true, false, "继续上传", "取消上传", "可继续上传"},
        {"verifying", MediaUploadPhase::verificationPending, true, false, false, "继续确认", "取消上传", "文件已收到，等待验证"},
        {"binding sent", MediaUploadPhase::bindingPending, true, false, false, "检查提交结果", "", "提交已发出，等待确认；不会重复提交"},
        {"bound", MediaUploadPhase::bound, true, false, false, "", "清理并开始新上传", "已提交，等待清理本地记录"},
        {"expired", MediaUploadPhase::expired, true, false, false, "", "清理并开始新上传", "已过期"},
    };
    for (const Case &c : cases) {
        MediaUploadRecovery record;
        record.intentKey = QStringLiteral("k");
        record.phase = c.phase;
        record.mimeType = QStringLiteral("image/png");
        record.sizeBytes = 12;
        record.preparationUnconfirmed = c.unconfirmed;
        if (c.hasAsset) {
            record.assetId = QStringLiteral("a1");
        }
        if (c.file) {
            record.nativeReference = QStringLiteral("/tmp/a.png");
        }
        MediaUploadRecoveryPanel::Dependencies deps;
        // The other callbacks stay empty, because no button is clicked here.
        deps.records = [record] { return MediaUploadRecoveryPanel::Records::ready(QList<MediaUploadRecovery>{record}); };
        MediaUploadRecoveryPanel panel(deps, [](MediaUploadRecovery) -> QCoro::Task<void> { co_return; });
        // Qt disables the children along with their parent, so the button texts are checked on a
        // disabled panel and the loop below expects both buttons to be disabled.
        panel.setEnabled(false);
        // The test does not call show(), so a panel that is not hidden has made that choice
        // itself.
        EXPECT_FALSE(panel.isHidden()) << c.label;
        const auto *resume = panel.findChild<QPushButton *>(QStringLiteral("media-upload-recovery-continue"));
        const auto *cancel = panel.findChild<QPushButton *>(QStringLiteral("media-upload-recovery-cancel"));
        // A button that does not exist reads as an empty string, which is what "" in the table
        // stands for.
        EXPECT_EQ(resume ? resume->text() : QString(), QString::fromUtf8(c.continueText)) << c.label;
        EXPECT_EQ(cancel ? cancel->text() : QString(), QString::fromUtf8(c.cancelText)) << c.label;
        for (const auto *button : {resume, cancel}) {
            if (button) {
                EXPECT_FALSE(button->isEnabled()) << c.label << ": disabled with the panel";
            }
        }
        bool detailFound = false;
        for (const QLabel *label : panel.findChildren<QLabel *>()) {
            // The whole line is compared: type, size and ending. For the first row that is
            // "image/png · 12 字节 · " followed by its detailEnd.
            detailFound = detailFound || label->text() == QStringLiteral("image/png · 12 字节 · ") + QString::fromUtf8(c.detailEnd);
        }
        EXPECT_TRUE(detailFound) << c.label;
        const auto titles = panel.findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const QLabel *l) {
            return l->text() == QStringLiteral("未完成的媒体上传");
        })) << c.label;
    }

    MediaUploadRecoveryPanel::Dependencies none;
    none.records = [] { return MediaUploadRecoveryPanel::Records::ready(QList<MediaUploadRecovery>{}); };
    MediaUploadRecoveryPanel empty(none, [](MediaUploadRecovery) -> QCoro::Task<void> { co_return; });
    EXPECT_TRUE(empty.isHidden()) << "no records: the panel takes no space";
}

} // namespace
