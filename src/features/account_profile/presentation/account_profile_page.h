#pragma once

#include "base/async/subscription.h"
#include "features/account_profile/domain/avatar_crop.h"
#include "features/media/domain/media_upload_recovery.h"
#include "features/media/presentation/media_upload_recovery_panel.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AccountProfileController;
class AvatarImageController;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class VantrelShell;
class VantrelUserAvatar;

// A file the user picked: its name and length, and the read of its bytes (done only after the
// length was checked).
struct PickedAvatarFile {
    QString name;
    qint64 length = 0;
    std::function<QByteArray()> read;
};

// The system file dialog for one JPEG, PNG or WebP picture ("头像图片"); nothing when cancelled.
[[nodiscard]] QCoro::Task<std::optional<PickedAvatarFile>> pickAccountAvatarFile(QWidget *context);

// "退出所有设备？" over the context's window: true only when "确认退出" was pressed.
[[nodiscard]] QCoro::Task<bool> confirmRevokeAllSessions(QWidget *context);

struct AccountProfilePageDependencies {
    std::optional<QString> islandId;
    bool embedded = false;
    // The page's controller now (rebuilt by its provider when the signed-in user changes).
    std::function<std::shared_ptr<AccountProfileController>()> controller;
    // Keeps the controller alive while held; calls back on each change or rebuild.
    std::function<async::Subscription(std::function<void()>)> watchController;
    std::function<std::shared_ptr<AvatarImageController>()> avatars; // optional
    // The unfinished-uploads panel's dependencies for an upload scope.
    std::function<MediaUploadRecoveryPanel::Dependencies(QString scope)> recoveryPanel;
    // The media upload pipeline's account now.
    std::function<std::optional<QString>()> uploadAccount;
    std::function<QCoro::Task<std::optional<PickedAvatarFile>>(QWidget *)> pickFile = pickAccountAvatarFile;
    // The crop editor; showAvatarCropEditor when empty.
    std::function<QCoro::Task<std::optional<AvatarCropSpec>>(QWidget *, AvatarCropSpec, AvatarEditableSource)> cropEditor;
    // Asks before every device is signed out; the confirmation dialog when empty.
    std::function<QCoro::Task<bool>(QWidget *)> confirmRevoke;
    // The auth flow's revoke of every session: true when it succeeded.
    std::function<QCoro::Task<bool>()> revokeAllSessions;
    std::function<void(QString)> go;
    // Goes back when the navigation stack allows it; false when it does not.
    std::function<bool()> back;
    // Where the back action goes otherwise: the default island or its onboarding.
    std::function<QString()> home;
};

// The screen on which the signed-in user edits the display name and the avatar and can sign out
// of every device. Shown as the page of the profile route (with a shell on a HUD panel) or
// embedded in the settings dialog (the column alone).
class AccountProfilePage final : public QWidget {
    Q_OBJECT

public:
    explicit AccountProfilePage(AccountProfilePageDependencies dependencies, QWidget *parent = nullptr);
    ~AccountProfilePage() override;

    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool isPreparing() const { return _preparing; }
    [[nodiscard]] const std::optional<QString> &localFailure() const { return _localFailure; }
    [[nodiscard]] bool keepsPickedPicture() const { return _source.has_value(); }

    // The flows behind the buttons, also for tests; each ignores a call while busy.
    QCoro::Task<void> chooseAvatar(std::optional<MediaUploadRecovery> recovery = std::nullopt);
    QCoro::Task<void> readjustAvatar();
    void removeAvatar();
    QCoro::Task<void> save();
    QCoro::Task<void> resume(MediaUploadRecovery recovery);
    QCoro::Task<void> revokeAllSessions();
    void leavePage();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void render();
    void rebuildRecoveryPanel();
    [[nodiscard]] std::shared_ptr<AccountProfileController> controller() const;
    [[nodiscard]] QCoro::Task<std::optional<AvatarCropSpec>> openCropEditor(AvatarCropSpec initial,
                                                                           const AvatarEditableSource &source);

    AccountProfilePageDependencies _deps;
    async::Subscription _watch;
    std::optional<AvatarEditableSource> _source;
    std::optional<AvatarCropSpec> _crop;
    bool _preparing = false;
    std::optional<QString> _localFailure;
    QString _panelUserId;

    VantrelShell *_shell = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_panelHolder = nullptr;
    MediaUploadRecoveryPanel *_panel = nullptr;
    QPushButton *_abort = nullptr;
    QLabel *_committing = nullptr;
    QLabel *_waiting = nullptr;
    VantrelUserAvatar *_avatar = nullptr;
    QPushButton *_choose = nullptr;
    QPushButton *_readjust = nullptr;
    QPushButton *_remove = nullptr;
    QLineEdit *_name = nullptr;
    QLabel *_counter = nullptr;
    QLabel *_failure = nullptr;
    QLabel *_preparingText = nullptr;
    QProgressBar *_progress = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_revoke = nullptr;
};
