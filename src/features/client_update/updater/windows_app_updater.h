#pragma once

#include "base/async/cancellation.h"
#include "core/config/client_identity.h"
#include "features/client_update/domain/client_release_policy.h"
#include "features/client_update/domain/client_update_state.h"
#include "features/client_update/updater/windows_package.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class HttpTransport;

// Reads the release manifest of the download origin and downloads, verifies and keeps the
// installer it names. The installer goes to "<temp>/Vantrel/updates/Vantrel-<version>-<build>-
// Windows-x64.exe" through a ".part" file that never survives a failed or cancelled download;
// a verified installer stays and is reused by a later update of the same version and build.
// Must be held by a shared_ptr. UI thread only.
class WindowsAppUpdater final : public std::enable_shared_from_this<WindowsAppUpdater> {
public:
    using ProgressListener = std::function<void(const ClientUpdateProgress &)>;
    // Whether a file of the right size and digest is also trusted as an installer.
    using SignatureCheck = std::function<bool(const QString &path)>;

    static const QString notReadyMessage;
    static const QString verificationFailedMessage;

    // `http` is the updater's own client (no identity headers, no redirects); `temporaryDirectory`
    // is the platform's temporary directory.
    WindowsAppUpdater(ClientIdentity identity, QUrl releaseOrigin, std::shared_ptr<HttpTransport> http,
                      QString temporaryDirectory, SignatureCheck signatureCheck);

    // The published release when its build number is above the client's own.
    [[nodiscard]] QCoro::Task<std::optional<ClientReleaseVersion>> newerVersion(ClientReleasePolicy policy);
    // The path of the verified installer.
    [[nodiscard]] QCoro::Task<QString> download(ClientReleasePolicy policy, async::CancellationToken cancelToken,
                                                ProgressListener onProgress);

    [[nodiscard]] const std::optional<WindowsPackage> &package() const { return _package; }
    [[nodiscard]] QString updateDirectory() const;
    [[nodiscard]] QString installerPath(const WindowsPackage &package) const;

private:
    QCoro::Task<WindowsPackage> readManifest(async::CancellationToken cancelToken);
    QCoro::Task<void> downloadTo(const QString &partPath, const WindowsPackage &package,
                                 async::CancellationToken cancelToken, const ProgressListener &onProgress);
    [[nodiscard]] bool matches(const QString &path, const WindowsPackage &package) const;

    ClientIdentity _identity;
    QUrl _releaseOrigin;
    std::shared_ptr<HttpTransport> _http;
    QString _temporaryDirectory;
    SignatureCheck _signatureCheck;
    std::optional<WindowsPackage> _package;
};
