/*
 * Finds out whether a newer Windows build is published and turns it into a verified installer on
 * disk. Both public coroutines work from the manifest that readManifest stores in _package; a
 * check always reads it again, while a download reuses it when it is recent enough. The download
 * streams into a part file, checks size, digest and signature, and renames the file only after
 * that. The member coroutines hold a shared_ptr to the updater so that it outlives their
 * suspensions.
 */
#include "features/client_update/updater/windows_app_updater.h"

#include "base/async/ensure.h"
#include "base/async/outcome.h"
#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"
#include "features/client_update/domain/client_update_action_launcher.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/state_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString WindowsAppUpdater::notReadyMessage = QStringLiteral("更新包尚未就绪，请稍后重试。");
const QString WindowsAppUpdater::verificationFailedMessage = QStringLiteral("安装包校验失败，请重新下载。");

namespace {

void report(const WindowsAppUpdater::ProgressListener &listener, ClientUpdateStage stage, qint64 received = 0,
            qint64 total = 0)
{
    if (listener) {
        listener(ClientUpdateProgress{.stage = stage, .receivedBytes = received, .totalBytes = total});
    }
}

// Gives a cancel noticed between requests the transport's cancelled category, so callers handle
// one kind of error for both.
[[noreturn]] void throwCancelled()
{
    throw HttpTransportError({HttpFailureCategory::cancelled, {}});
}

void removeIfExists(const QString &path)
{
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
}

} // namespace

WindowsAppUpdater::WindowsAppUpdater(ClientIdentity identity, QUrl releaseOrigin, std::shared_ptr<HttpTransport> http,
                                     QString temporaryDirectory, SignatureCheck signatureCheck)
    : _identity(std::move(identity))
    , _releaseOrigin(std::move(releaseOrigin))
    , _http(std::move(http))
    , _temporaryDirectory(std::move(temporaryDirectory))
    , _signatureCheck(std::move(signatureCheck))
{
}

QString WindowsAppUpdater::updateDirectory() const
{
    return QDir(_temporaryDirectory).filePath(QStringLiteral("Vantrel/updates"));
}

QString WindowsAppUpdater::installerPath(const WindowsPackage &package) const
{
    return QDir(updateDirectory())
        .filePath(QStringLiteral("Vantrel-%1-%2-Windows-x64.exe").arg(package.version).arg(package.buildNumber));
}

QCoro::Task<WindowsPackage> WindowsAppUpdater::readManifest(async::CancellationToken cancelToken)
{
    auto self = shared_from_this();
    HttpRequest request;
    request.url = _releaseOrigin.resolved(QUrl(QString::fromLatin1(windows_release_manifest::path)));
    request.headers = {{"Cache-Control", "no-cache"}};
    request.responseType = HttpResponseType::json;
    request.cancellation = std::move(cancelToken);
    const HttpResponse response = co_await _http->send(std::move(request));
    WindowsPackage package = windows_release_manifest::parse(response.body, _releaseOrigin);
    // Stored only after parsing succeeded, so a failed read leaves the earlier package in place.
    _package = package;
    co_return package;
}

QCoro::Task<std::optional<ClientReleaseVersion>> WindowsAppUpdater::newerVersion(ClientReleasePolicy policy)
{
    auto self = shared_from_this();
    const async::CancellationToken noCancel;
    const WindowsPackage package = co_await readManifest(noCancel);
    // An equal build is not newer: with client build 12, a published 12 gives nullopt and 13 gives
    // a version.
    if (_identity.buildNumber < package.buildNumber) {
        co_return ClientReleaseVersion{.version = package.version,
                                       .buildNumber = package.buildNumber,
                                       .sceneContractVersion = policy.target.sceneContractVersion};
    }
    co_return std::nullopt;
}

// The checks run from cheap to costly: the size, then a digest over the whole file, then the
// signature. A file that cannot be opened or read counts as a mismatch instead of raising an
// error, so download can fetch it again.
bool WindowsAppUpdater::matches(const QString &path, const WindowsPackage &package) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != package.sizeBytes) {
        return false;
    }
    try {
        if (QString::fromStdString(sha256::hexOfStream(file)) != package.sha256) {
            return false;
        }
    } catch (const StateError &) {
        return false;
    }
    // Closed first because the signature check opens the file itself, by its path.
    file.close();
    return !_signatureCheck || _signatureCheck(path);
}

QCoro::Task<void> WindowsAppUpdater::downloadTo(const QString &partPath, const WindowsPackage &package,
                                                async::CancellationToken cancelToken, const ProgressListener &onProgress)
{
    auto self = shared_from_this();
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StateError("Update file could not be written.");
    }

    // The exchange is aborted from inside its own callbacks (a write error, more bytes than the
    // manifest announced) through a source of our own that the caller's token also cancels.
    async::CancellationSource abort;
    cancelToken.onCancel([abort]() mutable { abort.cancel(); });
    // Shared by the callbacks and the coroutine, so that after an abort the code below can tell
    // which condition caused it.
    struct Progress {
        qint64 received = 0;
        bool writeFailed = false;
        bool oversized = false;
        qint64 announced = -1;
    };
    auto progress = std::make_shared<Progress>();

    HttpRequest request;
    request.url = package.url;
    request.responseType = HttpResponseType::stream;
    request.cancellation = abort.token();
    // The raw pointer stays valid because part lives in this coroutine's frame, which waits for
    // the send to finish.
    QFile *target = &part;
    request.onChunk = [progress, target, abort, onProgress, sizeBytes = package.sizeBytes](const QByteArray &chunk) mutable {
        // Chunks may still arrive after the abort; writing them would leave a gap in the file.
        if (progress->writeFailed || progress->oversized) {
            return;
        }
        progress->received += chunk.size();
        // Counted before writing: with 100 bytes expected and 90 received, a chunk of 20 makes 110
        // and none of it reaches the disk.
        if (progress->received > sizeBytes) {
            progress->oversized = true;
            abort.cancel();
            return;
        }
        if (target->write(chunk) != chunk.size()) {
            progress->writeFailed = true;
            abort.cancel();
            return;
        }
        report(onProgress, ClientUpdateStage::downloading, progress->received,
               progress->announced < 1 ? sizeBytes : progress->announced);
    };
    // The length the server announced, when it did; the manifest's size stands in otherwise.
    request.onReceiveProgress = [progress](qint64, qint64 total) { progress->announced = total; };

    const auto sent = co_await async::attempt<HttpTransportError>(_http->send(std::move(request)));
    // Our own aborts also end the request with a transport error, so the flags are looked at
    // first. Without them an oversized file or a full disk would be reported as a cancelled
    // download; other failures are rethrown unchanged.
    if (sent.failure()) {
        if (progress->oversized) {
            throw ClientUpdateActionException(verificationFailedMessage);
        }
        if (progress->writeFailed) {
            throw StateError("Update file could not be written.");
        }
    }
    sent.rethrowIfFailed();
    // Buffered bytes may reach the disk only here, so a write can still fail after the last chunk.
    if (!part.flush()) {
        throw StateError("Update file could not be written.");
    }
    part.close();
}

QCoro::Task<QString> WindowsAppUpdater::download(ClientReleasePolicy policy, async::CancellationToken cancelToken,
                                                 ProgressListener onProgress)
{
    auto self = shared_from_this();
    report(onProgress, ClientUpdateStage::checking);

    // A stored build 41 is read again for target 42, while a stored 43 is used without a request.
    if (!_package || _package->buildNumber < policy.target.buildNumber) {
        co_await readManifest(cancelToken);
    }
    // A copy, because another call may replace _package while this coroutine is suspended.
    const WindowsPackage package = *_package;
    // The manifest may be ahead of the policy but not behind it: for client 40 and target 42,
    // build 41 is refused and 43 accepted.
    if (package.buildNumber <= _identity.buildNumber || package.buildNumber < policy.target.buildNumber) {
        throw ClientUpdateActionException(notReadyMessage);
    }

    if (!QDir().mkpath(updateDirectory())) {
        throw StateError("Update directory could not be created.");
    }
    const QString installer = installerPath(package);
    // The name alone proves nothing about the content, so a kept installer passes the full check
    // again before reuse.
    if (QFileInfo::exists(installer) && matches(installer, package)) {
        co_return installer;
    }

    const QString part = installer + QStringLiteral(".part");
    const auto fetch = [&]() -> QCoro::Task<void> {
        co_await downloadTo(part, package, cancelToken, onProgress);
        report(onProgress, ClientUpdateStage::verifying);
        if (!matches(part, package)) {
            throw ClientUpdateActionException(verificationFailedMessage);
        }
        // Once the transfer has ended there is no request left for a cancel to stop, so this is
        // the last point to honour it.
        if (cancelToken.isCancelled()) {
            throwCancelled();
        }
        // QFile::rename does not overwrite, so a kept installer that failed its check has to go
        // first.
        removeIfExists(installer);
        if (!QFile::rename(part, installer)) {
            throw StateError("Installer could not be renamed.");
        }
    };
    // After a successful rename the part file no longer exists and this does nothing.
    const auto removePart = [part] { removeIfExists(part); };
    co_await async::ensure(async::invokeTask(fetch), removePart);
    co_return installer;
}
