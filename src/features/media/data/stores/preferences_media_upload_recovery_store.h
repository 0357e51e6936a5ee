#pragma once

#include "base/async/serial_queue.h"
#include "features/media/domain/media_upload_recovery_store.h"
#include "shared/json/json_fwd.h"

#include <memory>
#include <vector>

class PreferencesStore;

// The upload records in the preferences store, two lists per account: the server list
// ("vantrel.media.upload.v1." + the account, URI-component encoded) of records with an asset id,
// and the local list ("vantrel.media.upload.local.v2." + the account) of those without. Every
// write is read back and compared; mutations run one at a time on one chain. A record that gets
// its asset id leaves the local list and enters the server list in one write. A list that cannot
// be read is moved aside under "vantrel.media.upload.quarantine.v1.<list>." + the account and
// the store goes on with an empty list, so one damaged value cannot block later uploads or the
// update checkpoint.
class PreferencesMediaUploadRecoveryStore final
    : public MediaUploadRecoveryStore,
      public std::enable_shared_from_this<PreferencesMediaUploadRecoveryStore> {
public:
    explicit PreferencesMediaUploadRecoveryStore(std::shared_ptr<PreferencesStore> preferences);

    QCoro::Task<void> save(MediaUploadRecovery recovery) override;
    QCoro::Task<QList<MediaUploadRecovery>> read(QString accountId) override;
    QCoro::Task<void> remove(QString accountId, QString intentKey) override;
    QCoro::Task<void> verifyCheckpoint(QString accountId) override;

    [[nodiscard]] static QString serverKey(const QString &accountId);
    [[nodiscard]] static QString localKey(const QString &accountId);
    [[nodiscard]] static QString quarantineKey(const QString &listKey);

private:
    enum class Damage { empty, quarantine };

    QCoro::Task<QList<MediaUploadRecovery>> readKey(QString accountId, QString key, Damage damage);
    struct ListWrite {
        QString key;
        QList<MediaUploadRecovery> records;
        bool keepPreparationFlag = false;
    };
    QCoro::Task<void> writeKey(QString key, QList<MediaUploadRecovery> records, bool keepPreparationFlag);
    // The lists written as one change of the preferences, each read back.
    QCoro::Task<void> writeKeys(std::vector<ListWrite> lists);
    QCoro::Task<QList<MediaUploadRecovery>> readAll(QString accountId, Damage damage);
    QCoro::Task<void> saveNow(MediaUploadRecovery record);
    QCoro::Task<void> removeNow(QString accountId, QString intentKey);
    QCoro::Task<void> verifyNow(QString accountId);

    std::shared_ptr<PreferencesStore> _preferences;
    async::SerialQueue _chain;
};

// True when the incoming record must not replace the stored one of the same intent key.
[[nodiscard]] bool mediaUploadRecoveryPreserves(MediaUploadPhase stored, MediaUploadPhase incoming);
