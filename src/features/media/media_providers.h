#pragma once

#include "base/async/shared_future.h"
#include "base/providers/provider.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <memory>
#include <optional>

// The shared objects of the upload pipeline. The repository (with the one upload coordinator)
// works for the signed-in account: a change of session identity stops every running upload (its
// record keeps its progress), an exit or a required update checkpoints them, a session end stops
// them.

// The repository every feature uploads and reads media through.
extern const providers::Provider<std::shared_ptr<MediaAssetsRepository>> mediaAssetsRepositoryProvider;
// The account the pipeline works for: the user id of an active session identity, else none.
extern const providers::Provider<std::optional<QString>> mediaUploadAccountProvider;
// The signed-in account's unfinished uploads of one upload scope, read again after every identity
// change. Views that start, resume, cancel or forget an upload invalidate the entry of its scope.
extern const providers::ProviderFamily<async::SharedFuture<QList<MediaUploadRecovery>>, QString>
    mediaUploadRecoveriesProvider;
// The TLS settings of the object-storage client; none: the system trust store. The local
// service's run names its own authority (app/bootstrap/local_media_store.h).
extern const providers::Provider<std::optional<QSslConfiguration>> mediaStorageTlsProvider;
