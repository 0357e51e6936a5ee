#pragma once

#include "features/media/domain/media_upload_recovery.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// Where the pipeline keeps its upload records, per account.
class MediaUploadRecoveryStore {
public:
    virtual ~MediaUploadRecoveryStore() = default;

    // Stores a copy, unless the stored record of its intent key takes precedence (a cancel or a
    // publication is never undone by a late write of an older step).
    [[nodiscard]] virtual QCoro::Task<void> save(MediaUploadRecovery recovery) = 0;
    // One record per intent key, after every write started before the call.
    [[nodiscard]] virtual QCoro::Task<QList<MediaUploadRecovery>> read(QString accountId) = 0;
    [[nodiscard]] virtual QCoro::Task<void> remove(QString accountId, QString intentKey) = 0;
    // Proves that the account's records can be read back; fails otherwise.
    [[nodiscard]] virtual QCoro::Task<void> verifyCheckpoint(QString accountId) = 0;
};
