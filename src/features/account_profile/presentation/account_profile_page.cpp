/*
 * Shows and edits the user's display name and avatar. What is on screen comes from render, which
 * combines the controller's state with the page's own _preparing, _localFailure, _source and
 * _crop; the actions change those or call the controller and then render again. Picking, cropping,
 * saving and revoking are coroutines that can outlive the page, so they hold a QPointer to it and
 * test that after a wait before touching members. isBusy guards the actions against overlapping,
 * and _source and _crop keep the last processed picture so that it can be cropped again.
 */
#include "features/account_profile/presentation/account_profile_page.h"

#include "base/async/event_loop_wait.h"
#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_dialog.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/shell/vantrel_shell.h"
#include "features/account_profile/controllers/account_profile_controller.h"
#include "features/account_profile/data/avatar_image_processor.h"
#include "features/account_profile/domain/avatar_image_processing_exception.h"
#include "features/account_profile/presentation/avatar_crop_editor.h"
#include "features/media/presentation/vantrel_user_avatar.h"

#include <QAccessible>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>


#include <chrono>

namespace {

constexpr int kMaxContentWidth = 560;
// Compared with the page's own width in render: 600 px gets the 56 px avatar, 599 px the 44 px
// one.
constexpr int kWideWindow = 600;
constexpr double kWideAvatarRadius = 28;   // 56 px
constexpr double kNarrowAvatarRadius = 22; // 44 px
constexpr QRgb kWarning = 0xFFE27E69;
constexpr int kRevokeMinSize = 48;

const QString kNotice = QStringLiteral("个人资料已更新");
const QString kReadFailure = QStringLiteral("头像暂时无法读取，请选择其他图片。");
const QString kAdjustFailure = QStringLiteral("头像暂时无法调整，请稍后再试。");

// One turn of the event loop, so that the busy state is drawn before synchronous work.
QCoro::Task<void> yieldFrame()
{
    co_await async::waitOnEventLoop(std::chrono::milliseconds(0));
}

// Also true for a transfer that had already begun: in both phases resume has the user pick the
// picture again, while later phases go on without a file.
bool isBeforeTransfer(MediaUploadPhase phase)
{
    return phase == MediaUploadPhase::prepared || phase == MediaUploadPhase::transferring;
}

} // namespace

QCoro::Task<bool> confirmRevokeAllSessions(QWidget *context)
{
    // A named local lives in the coroutine frame, so the options stay valid until the answer
    // arrives.
    const VantrelConfirmOptions question{.title = QStringLiteral("退出所有设备？"),
                                         .message = QStringLiteral("所有 Vantrel 登录会话都会失效，需要重新登录。"),
                                         .confirmLabel = QStringLiteral("确认退出"),
                                         .destructive = true,
                                         .key = QStringLiteral("account-profile-revoke-dialog"),
                                         .cancelKey = QStringLiteral("account-profile-revoke-cancel"),
                                         .confirmKey = QStringLiteral("account-profile-revoke-confirm")};
    auto asking = vantrelConfirm(context, question);
    const bool yes = co_await std::move(asking);
    co_return yes;
}

QCoro::Task<std::optional<PickedAvatarFile>> pickAccountAvatarFile(QWidget *context)
{
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setMimeTypeFilters({QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/webp")});
    dialog->setNameFilter(QStringLiteral("头像图片 (*.jpg *.jpeg *.png *.webp)"));
    // The path is taken out of the dialog here because WA_DeleteOnClose destroys the dialog once
    // it closes; the code after the wait uses only the copied string.
    auto choosing = openForAnswer(dialog, [dialog](int result) -> std::optional<QString> {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) {
            return files.first();
        }
        return std::nullopt;
    }, std::optional<QString>());
    const std::optional<QString> path = co_await std::move(choosing);
    if (!path) {
        co_return std::nullopt;
    }
    const QFileInfo info(*path);
    PickedAvatarFile file;
    file.name = info.fileName();
    file.length = info.size();
    // Only the path is captured, and the file is opened when read is called. That lets
    // chooseAvatar check length first and refuse a large file without loading it. A failed open
    // throws, which runStep turns into the page's general reading failure.
    file.read = [full = info.absoluteFilePath()] {
        QFile source(full);
        if (!source.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the picked file cannot be read");
        }
        return source.readAll();
    };
    co_return file;
}

AccountProfilePage::AccountProfilePage(AccountProfilePageDependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("account-profile-page"));
    // The widgets must exist before the watch is set up and before the first render, since render
    // uses them without null checks.
    build();
    if (_deps.watchController) {
        // The watch callback may be called when the page is already gone; the QPointer then makes
        // it do nothing.
        const QPointer<AccountProfilePage> self(this);
        _watch = _deps.watchController([self] {
            if (self) {
                self->render();
            }
        });
    }
    render();
}

AccountProfilePage::~AccountProfilePage() = default;

// Asks the provider on each call and may return null. Callers keep the result in a local, which
// gives them one consistent object and, in a coroutine, keeps the controller alive across a wait.
std::shared_ptr<AccountProfileController> AccountProfilePage::controller() const
{
    return _deps.controller ? _deps.controller() : nullptr;
}

// Two separate sources: _preparing covers the page's own picking and image work, the controller's
// saving flag covers the save. While the crop editor is open _preparing is false, so only the
// controller counts then.
bool AccountProfilePage::isBusy() const
{
    const auto current = controller();
    return _preparing || (current && current->state().saving);
}

// Creates the widgets once and wires their signals; texts that change, visibility and enabled
// state are left to render. The scroll area fills the page directly when embedded, and otherwise
// sits in a shell with a title and a back action.
void AccountProfilePage::build()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("account-profile-content"));
    content->setMaximumWidth(kMaxContentWidth);
    _column = new QVBoxLayout(content);
    _column->setSpacing(12);

    _panelHolder = new QWidget(content);
    auto *panelLayout = new QVBoxLayout(_panelHolder);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_panelHolder);

    _abort = new QPushButton(QStringLiteral("取消上传"), content);
    _abort->setObjectName(QStringLiteral("account-profile-abort-upload"));
    _abort->setFlat(true);
    // The controller is looked up at the click, not captured, so the abort reaches the one that is
    // current then.
    connect(_abort, &QPushButton::clicked, this, [this] {
        if (const auto current = controller()) {
            current->abortActiveUpload();
        }
    });
    _column->addWidget(_abort, 0, Qt::AlignLeft);
    _committing = new QLabel(QStringLiteral("正在保存个人资料，请稍候"), content);
    _committing->setObjectName(QStringLiteral("account-profile-committing"));
    _column->addWidget(_committing);
    _waiting = new QLabel(QStringLiteral("文件已收到，等待验证"), content);
    _waiting->setObjectName(QStringLiteral("account-profile-verifying"));
    _column->addWidget(_waiting);

    // Starts with empty options; the first render supplies the picture, label and radius.
    _avatar = new VantrelUserAvatar({}, content);
    _avatar->setObjectName(QStringLiteral("account-profile-avatar"));
    _column->addWidget(_avatar, 0, Qt::AlignHCenter);

    auto *avatarButtons = new QHBoxLayout;
    _choose = new QPushButton(content);
    _choose->setObjectName(QStringLiteral("account-profile-choose-avatar"));
    _readjust = new QPushButton(QStringLiteral("重新调整"), content);
    _readjust->setObjectName(QStringLiteral("account-profile-readjust-avatar"));
    _remove = new QPushButton(QStringLiteral("使用默认头像"), content);
    _remove->setObjectName(QStringLiteral("account-profile-remove-avatar"));
    avatarButtons->addStretch(1);
    avatarButtons->addWidget(_choose);
    avatarButtons->addWidget(_readjust);
    avatarButtons->addWidget(_remove);
    avatarButtons->addStretch(1);
    _column->addLayout(avatarButtons);
    // The lambda drops the button's checked flag and passes no recovery record, unlike resume,
    // which calls the same method with one.
    connect(_choose, &QPushButton::clicked, this, [this] { chooseAvatar(); });
    connect(_readjust, &QPushButton::clicked, this, [this] { readjustAvatar(); });
    connect(_remove, &QPushButton::clicked, this, &AccountProfilePage::removeAvatar);

    auto *nameLabel = new QLabel(QStringLiteral("昵称"), content);
    _column->addWidget(nameLabel);
    _name = new QLineEdit(content);
    _name->setObjectName(QStringLiteral("account-profile-display-name"));
    // The same limit appears in the counter that render writes, so the field stops accepting text
    // when the counter is full.
    _name->setMaxLength(AccountProfileController::maxDisplayNameLength);
    _name->setAccessibleName(QStringLiteral("昵称"));
    _name->setProperty("autofillHint", QStringLiteral("nickname"));
    nameLabel->setBuddy(_name);
    if (const auto current = controller()) {
        _name->setText(current->state().user.displayName);
    }
    _column->addWidget(_name);
    auto *helperRow = new QHBoxLayout;
    auto *helper = new QLabel(QStringLiteral("昵称可以重复，岛内成员会看到这里的名字。"), content);
    helper->setWordWrap(true);
    _counter = new QLabel(content);
    _counter->setObjectName(QStringLiteral("account-profile-display-name-counter"));
    helperRow->addWidget(helper, 1);
    helperRow->addWidget(_counter);
    _column->addLayout(helperRow);
    // Connected after the initial setText, because render also touches widgets created further
    // down, such as _counter and _save. Each edit then renders again, which keeps the counter
    // current.
    connect(_name, &QLineEdit::textChanged, this, [this] { render(); });
    connect(_name, &QLineEdit::returnPressed, this, [this] { save(); });

    _failure = new QLabel(content);
    _failure->setObjectName(QStringLiteral("account-profile-failure"));
    _failure->setWordWrap(true);
    QPalette failurePalette = _failure->palette();
    failurePalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFFB3261E));
    _failure->setPalette(failurePalette);
    _column->addWidget(_failure);

    _preparingText = new QLabel(QStringLiteral("正在生成头像预览…"), content);
    _preparingText->setObjectName(QStringLiteral("account-profile-preparing"));
    _column->addWidget(_preparingText);
    _progress = new QProgressBar(content);
    _progress->setObjectName(QStringLiteral("account-profile-progress"));
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(6);
    _column->addWidget(_progress);

    _save = new QPushButton(content);
    _save->setObjectName(QStringLiteral("account-profile-save"));
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    _column->addWidget(_save);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    _column->addWidget(divider);
    auto *heading = new QLabel(QStringLiteral("账户与设备"), content);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    _column->addWidget(heading);
    _revoke = new QPushButton(QStringLiteral("退出所有设备"), content);
    _revoke->setObjectName(QStringLiteral("account-profile-revoke-sessions"));
    _revoke->setFlat(true);
    _revoke->setMinimumSize(kRevokeMinSize, kRevokeMinSize);
    QPalette revokePalette = _revoke->palette();
    revokePalette.setColor(QPalette::ButtonText, QColor::fromRgba(kWarning));
    _revoke->setPalette(revokePalette);
    connect(_revoke, &QPushButton::clicked, this, [this] { revokeAllSessions(); });
    _column->addWidget(_revoke, 0, Qt::AlignLeft);
    _column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("account-profile-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *centred = new QWidget;
    auto *centring = new QHBoxLayout(centred);
    centring->addStretch(1);
    // The stretch of 100 against 1 gives the content nearly all the width until it reaches its
    // maximum of 560 px. Beyond that the two side stretches share the rest, so in a 1000 px area
    // the column stays at 560 px and centred.
    centring->addWidget(content, 100);
    centring->addStretch(1);
    scroll->setWidget(centred);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // An embedded page gets no shell and so no back button; render tests _shell for that reason.
    if (_deps.embedded) {
        outer->addWidget(scroll);
        return;
    }
    _shell = new VantrelShell({.title = QStringLiteral("个人资料"),
                               .subtitle = QStringLiteral("管理你在 Vantrel 中显示的昵称和头像"),
                               .backAction = [this] { leavePage(); }});
    _shell->setBody(new VantrelHudSurface(scroll, VantrelHudSurfaceStyle::panel, QMargins(16, 16, 16, 16)));
    outer->addWidget(_shell);
}

// Makes the recovery panel match the current user. Its scope is built from the user id, so a panel
// for another id is deleted and replaced, while an unchanged id returns early and keeps the panel
// across the many calls from render. Without a controller or a panel provider no panel is left.
void AccountProfilePage::rebuildRecoveryPanel()
{
    const auto current = controller();
    const QString userId = current ? current->state().user.id : QString();
    if (_panel && userId == _panelUserId) {
        return;
    }
    delete _panel;
    _panel = nullptr;
    _panelUserId = userId;
    if (!current || !_deps.recoveryPanel) {
        return;
    }
    const QPointer<AccountProfilePage> self(this);
    _panel = new MediaUploadRecoveryPanel(
        _deps.recoveryPanel(mediaUploadScope(MediaAssetKind::avatar, std::nullopt, userId)),
        [self](MediaUploadRecovery record) -> QCoro::Task<void> {
            // This handler is a plain function that returns a task, so it needs an already
            // finished one when the page is gone. The inner lambda captures nothing, hence its
            // coroutine does not depend on the temporary lambda object.
            if (!self) {
                return []() -> QCoro::Task<void> { co_return; }();
            }
            return self->resume(std::move(record));
        },
        _panelHolder);
    _panelHolder->layout()->addWidget(_panel);
}

// Brings the widgets in line with the current state. It can be called at any time after build and
// runs on each edit, resize and watch callback, so it must not start work of its own. Without a
// controller it stops after the recovery panel and leaves the other widgets as they were.
void AccountProfilePage::render()
{
    rebuildRecoveryPanel();
    const auto current = controller();
    if (!current) {
        return;
    }
    const AccountProfileState &state = current->state();
    const bool busy = isBusy();
    // The committing phase is excluded, so the abort button disappears once the profile itself is
    // being saved and the committing text takes its place.
    const bool uploading = current->hasActiveUpload() && !current->committingProfile();

    if (_panel) {
        _panel->setEnabled(!busy);
    }
    _abort->setVisible(uploading);
    _committing->setVisible(current->committingProfile());
    // An empty progress does not equal 1.0, so the text appears only when the upload reports that
    // it is complete but is still active.
    _waiting->setVisible(uploading && state.uploadProgress == std::optional<double>(1.0));

    VantrelUserAvatar::Options avatar;
    avatar.seed = state.user.id;
    avatar.label = state.user.displayName;
    avatar.radius = width() >= kWideWindow ? kWideAvatarRadius : kNarrowAvatarRadius;
    avatar.islandId = _deps.islandId;
    avatar.controller = _deps.avatars ? _deps.avatars() : nullptr;
    avatar.frameStyle = AvatarFrameStyle::none;
    // The order decides what is shown: a newly staged picture wins over a pending removal, and
    // that wins over the stored avatar.
    if (state.stagedAvatar) {
        avatar.imageBytes = state.stagedAvatar->bytes;
    } else if (state.removeCurrentAvatar) {
        avatar.forceDefault = true;
    } else {
        avatar.avatarMediaId = state.user.avatarMediaId;
    }
    _avatar->apply(avatar);

    _choose->setText(_source ? QStringLiteral("更换图片") : QStringLiteral("选择头像"));
    _readjust->setVisible(_source.has_value());
    // Offered while there is something to undo or remove. A stored avatar already marked for
    // removal does not count, and with neither a staged nor a stored picture the button is hidden.
    _remove->setVisible(state.stagedAvatar.has_value() || (state.user.avatarMediaId && !state.removeCurrentAvatar));
    // Disabling the controls mirrors the isBusy checks in the actions. The abort button is left
    // out on purpose of use: it has to work while a save is running.
    for (QWidget *control : std::initializer_list<QWidget *>{_choose, _readjust, _remove, _name, _save, _revoke}) {
        control->setEnabled(!busy);
    }
    if (_shell && _shell->backButton()) {
        _shell->setBackEnabled(!busy);
    }
    _counter->setText(QStringLiteral("%1/%2").arg(_name->text().size()).arg(AccountProfileController::maxDisplayNameLength));

    QString failure;
    // The page's own failure hides the controller's until an action resets _localFailure.
    if (_localFailure) {
        failure = *_localFailure;
    } else if (state.failure) {
        failure = state.failure->message();
    }
    // Since render runs on every keystroke, the text is compared first; otherwise the same failure
    // would be announced again each time. The label is updated before the event, so that a screen
    // reader finds the new text.
    if (_failure->text() != failure) {
        _failure->setText(failure);
        if (!failure.isEmpty()) {
            // Announced like a live region: screen readers read a new failure at once.
            QAccessibleEvent alert(_failure, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
    }
    _failure->setVisible(!failure.isEmpty());

    _preparingText->setVisible(_preparing);
    _progress->setVisible(_preparing || state.saving);
    if (_preparing || !state.uploadProgress) {
        // A range of 0 to 0 turns a QProgressBar into a busy indicator, used when no fraction is
        // known. Otherwise the fraction is scaled to 1000 steps: 0.4567 shows as 456.
        _progress->setRange(0, 0);
    } else {
        _progress->setRange(0, 1000);
        _progress->setValue(static_cast<int>(*state.uploadProgress * 1000));
    }
    _save->setText(state.saving ? QStringLiteral("正在保存…") : QStringLiteral("✓ 保存资料"));
}

void AccountProfilePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The avatar radius depends on the width, so crossing 600 px has to render again.
    render();
}

// Hands back the task of the injected editor or of the standard one without waiting itself. The
// source goes in by reference, so the caller must keep it alive until the task is done; both
// callers hold a copy in their own frame.
QCoro::Task<std::optional<AvatarCropSpec>> AccountProfilePage::openCropEditor(AvatarCropSpec initial,
                                                                              const AvatarEditableSource &source)
{
    if (_deps.cropEditor) {
        return _deps.cropEditor(this, initial, source);
    }
    return showAvatarCropEditor(this, initial, source);
}

namespace {

// A step of the picking and cropping flows: its value, or the text the page shows for its
// failure (the processor's own message for its refusals, the flow's general text otherwise).
template <typename T>
struct StepResult {
    // Callers test this field to tell success from failure; the text is meaningful only when it is
    // empty.
    std::optional<T> value;
    QString failure;
};

// T has to be named at the call, while Step is deduced from the lambda. The refusal is caught
// first because it also derives from std::exception; in the other order its own message would be
// lost. Refusals are not logged, other errors are. AvatarImageDecodeError takes the second path
// and so gives the flow's general text.
template <typename T, typename Step>
StepResult<T> runStep(const char *tag, const QString &otherFailure, Step step)
{
    try {
        return {step(), {}};
    } catch (const AvatarImageProcessingException &refusal) {
        return {std::nullopt, refusal.message()};
    } catch (const std::exception &error) {
        safeDebugLog(tag, error);
        return {std::nullopt, otherFailure};
    }
}

} // namespace

// Runs the whole path from file to staged avatar: pick, check and decode, crop, process, stage. A
// recovery record, given by resume, is passed on to the controller with the new picture.
// Cancelling or failing on the way leaves _source, _crop and the staged picture unchanged.
QCoro::Task<void> AccountProfilePage::chooseAvatar(std::optional<MediaUploadRecovery> recovery)
{
    if (isBusy()) {
        co_return;
    }
    const QPointer<AccountProfilePage> self(this);
    // Set before the first wait, so a second click during the picking is refused by isBusy.
    _preparing = true;
    _localFailure.reset();
    render();
    // Ends the busy state together with showing the text; without that the controls would stay
    // disabled. It uses the page, so it may be called only after self has been tested.
    const auto fail = [this](const QString &text) {
        _preparing = false;
        _localFailure = text;
        render();
    };

    // The copy stays in the coroutine frame, so the callable survives even if the page and its
    // _deps are destroyed while the picker is open.
    auto picker = _deps.pickFile;
    auto picked = co_await async::attempt(async::invokeTask(picker, static_cast<QWidget *>(this)));
    if (!self) {
        co_return;
    }
    if (picked.failed()) {
        safeDebugLog("account-profile-pick-avatar", picked.error());
        co_return fail(kReadFailure);
    }
    // Cancelling the picker is not a failure: the busy state ends and no message appears.
    if (!picked.value()) {
        _preparing = false;
        render();
        co_return;
    }
    const PickedAvatarFile file = *picked.value();
    co_await yieldFrame();
    if (!self) {
        co_return;
    }
    // The length is tested before read is called: 5,242,880 bytes pass, one more is refused
    // without loading the file. An empty file is refused in the same way.
    auto prepared = runStep<AvatarEditableSource>("account-profile-choose-avatar", kReadFailure, [&file] {
        if (file.length < 1) {
            throw AvatarImageProcessingException::fileEmpty();
        }
        if (file.length > AvatarImageProcessor::maxSourceBytes) {
            throw AvatarImageProcessingException::fileTooLarge();
        }
        return AvatarImageProcessor().prepareEditable(file.read(), file.name);
    });
    if (!prepared.value) {
        co_return fail(prepared.failure);
    }
    const AvatarEditableSource source = *prepared.value;
    // Leaves the busy state while the user works in the editor, which may take any length of time;
    // it is entered again for the processing.
    _preparing = false;
    render();

    auto crop = co_await openCropEditor(source.initialCrop, source);
    if (!self || !crop) {
        co_return; // nothing staged: the previous picture stays
    }
    _preparing = true;
    render();
    // Lets the busy state appear before the synchronous processing blocks this thread. The page
    // can be destroyed during the wait, hence the new test of self.
    co_await yieldFrame();
    if (!self) {
        co_return;
    }
    auto processed = runStep<AvatarUploadCandidate>("account-profile-choose-avatar", kReadFailure,
                                                    [&] { return AvatarImageProcessor().processEditable(source, *crop); });
    if (!processed.value) {
        co_return fail(processed.failure);
    }
    // Stored only after processing has succeeded, so that the picture and crop offered for
    // readjustment belong to the picture being staged.
    _source = source;
    _crop = crop;
    _preparing = false;
    _localFailure.reset();
    if (const auto current = controller()) {
        // A pick without a recovery record counts as a new intent; one that continues an
        // interrupted upload does not.
        current->stageAvatar(*processed.value, recovery, /*newIntent=*/!recovery.has_value());
    }
    render();
}

// Crops the kept picture again without a new pick, starting from the last crop used. The cut is
// made from the kept source, not from the staged 512 px result, so earlier crops do not limit it.
QCoro::Task<void> AccountProfilePage::readjustAvatar()
{
    if (!_source || isBusy()) {
        co_return;
    }
    const QPointer<AccountProfilePage> self(this);
    // A copy, because removeAvatar and save reset _source and the editor and the processing need
    // it until the end.
    const AvatarEditableSource source = *_source;
    auto crop = co_await openCropEditor(_crop.value_or(source.initialCrop), source);
    if (!self || !crop) {
        co_return;
    }
    _preparing = true;
    _localFailure.reset();
    render();
    co_await yieldFrame();
    if (!self) {
        co_return;
    }
    auto processed = runStep<AvatarUploadCandidate>("account-profile-readjust-avatar", kAdjustFailure,
                                                    [&] { return AvatarImageProcessor().processEditable(source, *crop); });
    // Cleared before the result is examined, so both outcomes end the busy state. On failure _crop
    // keeps its old value and the staged picture stays.
    _preparing = false;
    if (!processed.value) {
        _localFailure = processed.failure;
        render();
        co_return;
    }
    _crop = crop;
    if (const auto current = controller()) {
        current->stageAvatar(*processed.value);
    }
    render();
}

void AccountProfilePage::removeAvatar()
{
    if (isBusy()) {
        return;
    }
    // Forgetting the source also hides the readjust button and returns the choose button to its
    // first label on the next render.
    _source.reset();
    _crop.reset();
    _localFailure.reset();
    if (const auto current = controller()) {
        current->removeAvatar();
    }
    render();
}

// Saves through the controller and then updates the page, provided the page and the account are
// still the same. The local controller pointer keeps the object alive while the save is running.
QCoro::Task<void> AccountProfilePage::save()
{
    const auto current = controller();
    if (!current || isBusy()) {
        co_return;
    }
    const QPointer<AccountProfilePage> self(this);
    // Noted before the wait for comparison afterwards. If the account changed meanwhile, the
    // result belongs to someone else, so neither the panel nor the notice is touched. Without a
    // provider both values are empty and compare equal.
    const std::optional<QString> account = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    _name->clearFocus();
    _localFailure.reset();
    render();
    auto saved = co_await current->save(_name->text());
    if (!self) {
        co_return;
    }
    const std::optional<QString> accountNow = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    if (accountNow != account) {
        co_return;
    }
    // Refreshed after a failed save too, not just after a successful one.
    if (_panel) {
        _panel->refresh();
    }
    // Only success drops the source and crop; after a failure the user can still readjust the
    // picture and save again.
    if (saved) {
        _source.reset();
        _crop.reset();
        VantrelMessageBar::show(this, kNotice);
    }
    render();
}

// Continues the upload chosen in the recovery panel. Early phases go through chooseAvatar with the
// record; later ones are left to the controller, along with the name now in the field. Nothing of
// the page is used after either wait, so no QPointer is needed here.
QCoro::Task<void> AccountProfilePage::resume(MediaUploadRecovery recovery)
{
    if (isBeforeTransfer(recovery.phase)) {
        co_await chooseAvatar(std::move(recovery));
        co_return;
    }
    const auto current = controller();
    if (!current) {
        co_return;
    }
    auto resumed = co_await current->resumeAvatar(std::move(recovery), _name->text());
    (void)resumed;
}

QCoro::Task<void> AccountProfilePage::revokeAllSessions()
{
    if (isBusy()) {
        co_return;
    }
    const QPointer<AccountProfilePage> self(this);
    bool yes = false;
    if (_deps.confirmRevoke) {
        yes = co_await _deps.confirmRevoke(this);
    } else {
        yes = co_await confirmRevokeAllSessions(this);
    }
    // The order matters: self has to be tested before _deps is read, since the page may have been
    // closed while the question was open.
    if (!yes || !self || !_deps.revokeAllSessions) {
        co_return;
    }
    // Copied into the frame so that the callable outlives the page if that is destroyed during the
    // call.
    auto revoke = _deps.revokeAllSessions;
    auto revoked = co_await revoke();
    if (!self) {
        co_return;
    }
    // Success leads to the login page and shows no message; the message below is for failure only.
    if (revoked) {
        if (_deps.go) {
            _deps.go(QStringLiteral("/login/account"));
        }
        co_return;
    }
    VantrelMessageBar::show(this, QStringLiteral("退出所有设备失败，请稍后重试。"));
}

// Tries the injected back action first. When it returns true the navigation is done; when it
// returns false or is not set, the page goes to the home route, which needs both go and home.
void AccountProfilePage::leavePage()
{
    if (isBusy()) {
        return;
    }
    if (_deps.back && _deps.back()) {
        return;
    }
    if (_deps.go && _deps.home) {
        _deps.go(_deps.home());
    }
}
