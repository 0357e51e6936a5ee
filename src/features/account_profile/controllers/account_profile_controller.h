#pragma once

#include "features/account_profile/controllers/account_profile_state.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MediaAssetsRepository;
class MediaUploadCancellation;

// One open profile page's edit of the display name and the avatar. A save uploads a staged
// avatar through the resumable upload pipeline, commits name and avatar, then updates the avatar
// caches and the session. Every save is numbered: an aborted, superseded or disposed save never
// changes the state afterwards, and the session check keeps a save that started for one account
// from completing for another (also at each checkpoint of the upload).
class AccountProfileController final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<MediaAssetsRepository> media;
        // Commits the name and the avatar (none: no avatar); answers the saved user.
        std::function<QCoro::Task<CurrentUser>(QString displayName, std::optional<QString> avatarMediaId)> updateProfile;
        std::function<void(CurrentUser)> applyUser;
        // Started after a save without waiting; its failure is ignored.
        std::function<QCoro::Task<void>()> refreshAfterSave;
        // Whether the signed-in user is still the profile's user.
        std::function<bool()> sessionIsCurrent;
        std::function<void(QString mediaId, QByteArray bytes)> cacheUploadedAvatar;
        std::function<void(QString mediaId)> evictAvatar;
        CurrentUser initialUser;
    };

    static constexpr int maxDisplayNameLength = 40;

    explicit AccountProfileController(Dependencies dependencies);
    ~AccountProfileController() override;

    [[nodiscard]] const AccountProfileState &state() const { return _state; }
    [[nodiscard]] bool hasActiveUpload() const { return static_cast<bool>(_activeUpload); }
    [[nodiscard]] bool committingProfile() const { return _committing; }

    // True when the profile was saved.
    [[nodiscard]] QCoro::Task<bool> save(QString displayName);
    // A new picture; with a recovery it continues that unfinished upload, with newIntent it
    // starts a new one (any held recovery is dropped).
    void stageAvatar(AvatarUploadCandidate candidate, std::optional<MediaUploadRecovery> recovery = std::nullopt,
                     bool newIntent = false);
    void removeAvatar();
    [[nodiscard]] QCoro::Task<bool> resumeAvatar(MediaUploadRecovery recovery, QString displayName);
    void abortActiveUpload();
    void dispose();

    [[nodiscard]] static ApiFailure sessionChangedFailure();
    [[nodiscard]] static ApiFailure displayNameInvalidFailure();
    [[nodiscard]] static ApiFailure uploadIncompleteFailure();
    [[nodiscard]] static ApiFailure updateFailedFailure();
    [[nodiscard]] static ApiFailure operationCancelledFailure();

signals:
    void changed();

private:
    struct Plan {
        quint64 operation = 0;
        QString name;
        std::optional<QString> previousAvatar;
        std::optional<AvatarUploadCandidate> staged;
        bool removing = false;
        std::optional<MediaUploadRecovery> recovery;
    };

    void setState(AccountProfileState state);
    void ensureSessionCurrent() const;
    void ensureOperationCurrent(quint64 operation) const;
    [[nodiscard]] QCoro::Task<void> runSave(Plan plan);
    [[nodiscard]] QCoro::Task<QString> uploadAvatar(const Plan &plan);
    void reportProgress(quint64 operation, double fraction);

    Dependencies _deps;
    AccountProfileState _state;
    std::optional<QString> _uploadedAvatarMediaId;
    std::optional<MediaUploadRecovery> _recovery;
    std::shared_ptr<MediaUploadCancellation> _activeUpload;
    quint64 _activeUploadOperation = 0;
    quint64 _operation = 0;
    bool _committing = false;
    bool _disposed = false;
};
