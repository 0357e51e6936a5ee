/*
 * Streams an https body into a temporary file beside the chosen target and swaps it in once the
 * size and token checks pass. saveHttpsFile() drives a save: URL check, dialog, then a
 * ContentRoomDownload, whose open() waits for the head and whose next() feeds writeBody(). Reply
 * signals, timers and the token change the download's state and wake the waiting coroutine, which
 * then looks at that state. A stop calls fail() before release(), because release() alone gives a
 * reader nothing to end on. Running saves share the Downloads record with the saver, so close()
 * reaches them.
 */
#include "features/content_rooms/data/content_room_file_saver.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/content_rooms/domain/content_room_links.h"
#include "platform/atomic_file_replace.h"
#include "shared/errors/format_error.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>

#include <deque>

// The reason is set before the listeners run, so one registered meanwhile runs at once. The list
// is moved out first: a listener may drop a subscription, which erases from _listeners, and that
// must not disturb the loop.
void ContentRoomDownloadToken::cancel(const QString &reason)
{
    if (_reason) {
        return;
    }
    _reason = reason;
    auto listeners = std::move(_listeners);
    _listeners.clear();
    for (auto &[id, listener] : listeners) {
        listener();
    }
}

async::Subscription ContentRoomDownloadToken::onCancel(std::function<void()> listener)
{
    if (_reason) {
        listener();
        return {};
    }
    const quint64 id = ++_nextId;
    _listeners.emplace_back(id, std::move(listener));
    // Holds the token weakly, so a subscription neither keeps it alive nor touches it after its
    // end. The id, unlike a position, still names the right entry once others are erased.
    return async::Subscription([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            std::erase_if(self->_listeners, [id](const auto &entry) { return entry.first == id; });
        }
    });
}

namespace {

const char *const cancelledText = "Media download cancelled.";
const char *const sizeInvalidText = "Media download size is invalid.";

// One download: a GET without redirects on a client of its own. The head is awaited with
// open(); the body is pulled chunk by chunk with next(). Every wait ends on the token, a
// time-out or the reply's end; release() closes the client at once and may be called often.
class ContentRoomDownload final : public std::enable_shared_from_this<ContentRoomDownload> {
public:
    ContentRoomDownload(std::shared_ptr<async::Scheduler> scheduler, ContentRoomFileSaver::Limits limits)
        : _scheduler(std::move(scheduler)), _limits(limits)
    {
    }
    ~ContentRoomDownload() { release(); }

    [[nodiscard]] std::optional<qint64> contentLength() const { return _contentLength; }

    QCoro::Task<void> open(QUrl url, std::optional<QSslConfiguration> tls,
                           std::shared_ptr<ContentRoomDownloadToken> token)
    {
        // Keeps the download alive across the wait, whatever the caller drops. open() returns once
        // the head is accepted and otherwise throws the recorded failure.
        auto self = shared_from_this();
        _cancelOnToken = token->onCancel([weak = weak_from_this()] {
            if (auto alive = weak.lock()) {
                alive->fail(std::make_exception_ptr(MediaDownloadFileError(cancelledText, QString())));
                alive->release();
            }
        });
        // On a token cancelled earlier, for instance while the save dialog was open, onCancel()
        // has just run the listener; leaving here means no request is sent.
        if (token->isCancelled()) {
            throw MediaDownloadFileError(cancelledText, QString());
        }
        _manager = std::make_unique<QNetworkAccessManager>();
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (tls) {
            request.setSslConfiguration(*tls);
        }
        _reply = _manager->get(request);
        std::weak_ptr<ContentRoomDownload> weak = weak_from_this();
        // The handlers hold the download weakly, so a signal or timer that comes after its end
        // does nothing.
        const auto on = [weak](void (ContentRoomDownload::*handler)()) {
            return [weak, handler] {
                if (auto alive = weak.lock()) {
                    ((*alive).*handler)();
                }
            };
        };
        QObject::connect(_reply, &QNetworkReply::encrypted, _reply, on(&ContentRoomDownload::connected));
        QObject::connect(_reply, &QNetworkReply::metaDataChanged, _reply, on(&ContentRoomDownload::headArrived));
        QObject::connect(_reply, &QNetworkReply::readyRead, _reply, on(&ContentRoomDownload::readable));
        QObject::connect(_reply, &QNetworkReply::finished, _reply, on(&ContentRoomDownload::ended));
        _connectTimer = _scheduler->after(async::Millis(_limits.connectMs), on(&ContentRoomDownload::connectTimedOut));
        // Both limits start with the request and run side by side: with the defaults, a handshake
        // done after 10 s leaves 20 s for the head.
        _headTimer = _scheduler->after(async::Millis(_limits.headMs), on(&ContentRoomDownload::headTimedOut));
        co_await wait();
        if (_failure) {
            std::rethrow_exception(_failure);
        }
    }

    // The next chunk; none at the end of the body.
    QCoro::Task<std::optional<QByteArray>> next()
    {
        auto self = shared_from_this();
        // wake() also comes from events that bring no chunk, so the state is tested again after
        // each wait.
        while (_chunks.empty() && !_finished && !_failure) {
            co_await wait();
        }
        // Queued chunks go out before a failure is reported; a reader that must stop at once on a
        // cancel checks its token as well, as writeBody() does.
        if (!_chunks.empty()) {
            QByteArray chunk = std::move(_chunks.front());
            _chunks.pop_front();
            co_return chunk;
        }
        if (_failure) {
            std::rethrow_exception(_failure);
        }
        co_return std::nullopt;
    }

    // Fails the download as cancelled and closes its client.
    void cancel()
    {
        fail(std::make_exception_ptr(MediaDownloadFileError(cancelledText, QString())));
        release();
    }

    // Clearing _reply makes later handler calls return early, and a second release() finds neither
    // reply nor client. No failure is recorded here: a coroutine in next() would simply wait
    // again, so whoever stops a running read calls fail() first.
    void release()
    {
        _connectTimer.cancel();
        _headTimer.cancel();
        _idleTimer.cancel();
        if (QPointer<QNetworkReply> reply = std::exchange(_reply, nullptr)) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            // Not from inside the reply's own signal (a refused status is seen there): the abort
            // runs as the next event, before the client goes.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
        if (_manager) {
            _manager.release()->deleteLater(); // its reply goes with it
        }
        wake();
    }

private:
    // There is room for one waiter at a time. The future is held in a local because wake() empties
    // _waiter.
    QCoro::Task<void> wait()
    {
        _waiter = async::SharedPromise<void>();
        const async::SharedFuture<void> woken = _waiter->future();
        co_await woken;
    }

    void wake()
    {
        // Emptied before it is resolved, so that a resumed coroutine can set up its next wait
        // without this call clearing it.
        if (auto waiter = std::exchange(_waiter, std::nullopt)) {
            waiter->resolve();
        }
    }

    void fail(std::exception_ptr failure)
    {
        // The first cause wins: a 404 stays an HTTP error even when the token is cancelled right
        // after.
        if (!_failure) {
            _failure = std::move(failure);
        }
        wake();
    }

    void connected() { _connectTimer.cancel(); }

    void headArrived()
    {
        // Reached from metaDataChanged and, through readable(), from readyRead and finished;
        // _headSeen makes the head count once.
        if (!_reply || _headSeen) {
            return;
        }
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status no head has come, as after a failed connection; ended() then reports
        // HTTP status 0.
        if (!status.isValid()) {
            return;
        }
        _headSeen = true;
        _connectTimer.cancel();
        _headTimer.cancel();
        // Redirects are not followed, so a 302 lands here too and fails with status 302.
        if (status.toInt() != 200) {
            fail(std::make_exception_ptr(MediaDownloadHttpError(status.toInt())));
            release();
            return;
        }
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() >= 0) {
            _contentLength = length.toLongLong();
        }
        armIdle();
        wake();
    }

    void readable()
    {
        // The status is judged before bytes are taken: after a refusal _reply is null and the body
        // of the error page is not queued.
        headArrived();
        if (!_reply || _failure) {
            return;
        }
        QByteArray chunk = _reply->readAll();
        if (!chunk.isEmpty()) {
            _chunks.push_back(std::move(chunk));
            armIdle();
            wake();
        }
    }

    void ended()
    {
        if (!_reply) {
            return;
        }
        // Takes the bytes still in the reply before _finished is set, since next() reports the end
        // as soon as the queue is empty and that flag stands.
        readable();
        // A body cut short: with a declared length the size check refuses it; without one
        // nothing tells a whole body from a part, so the transfer fails.
        const bool broken = !_reply || _reply->error() != QNetworkReply::NoError;
        if (!_failure && (!_headSeen || (broken && !_contentLength))) {
            fail(std::make_exception_ptr(MediaDownloadHttpError(0)));
        }
        _finished = true;
        _idleTimer.cancel();
        wake();
    }

    // Started again at the head and at each chunk, so it bounds silence and not the whole
    // transfer: with the default 30 s, chunks at 0, 25 and 50 s pass.
    void armIdle()
    {
        _idleTimer = _scheduler->after(async::Millis(_limits.idleMs), [weak = weak_from_this()] {
            if (auto alive = weak.lock()) {
                alive->fail(std::make_exception_ptr(MediaDownloadTimeoutError("Media download stalled.")));
                alive->release();
            }
        });
    }

    void connectTimedOut()
    {
        fail(std::make_exception_ptr(MediaDownloadTimeoutError("Media download connection timed out.")));
        release();
    }

    void headTimedOut()
    {
        fail(std::make_exception_ptr(MediaDownloadTimeoutError("Media download response timed out.")));
        release();
    }

    std::shared_ptr<async::Scheduler> _scheduler;
    ContentRoomFileSaver::Limits _limits;
    std::unique_ptr<QNetworkAccessManager> _manager;
    // Owned by _manager; the QPointer turns null if the reply is destroyed with it.
    QPointer<QNetworkReply> _reply;
    async::Subscription _cancelOnToken;
    async::ScopedTimer _connectTimer;
    async::ScopedTimer _headTimer;
    async::ScopedTimer _idleTimer;
    std::optional<async::SharedPromise<void>> _waiter;
    std::deque<QByteArray> _chunks;
    std::optional<qint64> _contentLength;
    std::exception_ptr _failure;
    bool _headSeen = false;
    bool _finished = false;
};

// The body of a download written to `temporary`; throws what the save reports.
QCoro::Task<void> writeBody(std::shared_ptr<ContentRoomDownload> download, QFile &temporary,
                            std::shared_ptr<ContentRoomDownloadToken> token, qint64 maxBytes)
{
    qint64 total = 0;
    for (;;) {
        const std::optional<QByteArray> chunk = co_await download->next();
        if (token->isCancelled()) {
            throw MediaDownloadFileError(cancelledText, QString());
        }
        if (!chunk) {
            break;
        }
        total += chunk->size();
        // Checked before the write, so the file stays within the limit: with maxBytes 10 and
        // chunks of 6 and 5 bytes, the total of 11 is refused and 6 bytes are on disk.
        if (total > maxBytes) {
            throw FormatError(sizeInvalidText);
        }
        if (temporary.write(*chunk) != chunk->size()) {
            throw MediaDownloadFileError("Media file write failed.", temporary.fileName());
        }
    }
    const std::optional<qint64> declared = download->contentLength();
    // Refuses an empty body and one cut short, such as 700 bytes where 1000 were declared.
    if (total == 0 || (declared && total != *declared)) {
        throw FormatError(sizeInvalidText);
    }
}

} // namespace

// Shared by the saver and its running saves, which may outlast it. The weak entries keep no
// finished download alive; expired ones are swept when the next download starts.
struct ContentRoomFileSaver::Downloads {
    bool closed = false;
    std::vector<std::weak_ptr<ContentRoomDownload>> inFlight;
};

ContentRoomFileSaver::ContentRoomFileSaver(std::shared_ptr<async::Scheduler> scheduler,
                                           std::optional<QSslConfiguration> tls, Limits limits)
    : _scheduler(std::move(scheduler)), _tls(std::move(tls)), _limits(limits), _downloads(std::make_shared<Downloads>())
{
}

void ContentRoomFileSaver::close()
{
    _downloads->closed = true;
    // The list is taken out of the record first, so nothing that cancel() sets off can change it
    // during the loop. A save still in its dialog is not listed; it finds `closed` set when the
    // dialog returns.
    for (const std::weak_ptr<ContentRoomDownload> &held : std::exchange(_downloads->inFlight, {})) {
        if (const auto download = held.lock()) {
            download->cancel();
        }
    }
}

QString ContentRoomFileSaver::safeFileName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c)) {
            c = u'_';
        }
    }
    safe = safe.trimmed();
    if (safe.isEmpty()) {
        return QStringLiteral("Vantrel-image.png");
    }
    return safe.size() > 120 ? safe.left(120) : safe;
}

QCoro::Task<bool> ContentRoomFileSaver::saveHttpsFile(std::shared_ptr<ContentRoomDownloadToken> token, QString fileName,
                                                      QString url, ChooseSavePath choose) const
{
    const std::optional<QUrl> parsed = content_room_links::safeHttpsUrl(url);
    if (!parsed) {
        throw FormatError("Untrusted media URL.");
    }
    // Copied before the first co_await: the saver may be destroyed while the dialog is open, so
    // its members are not read after that.
    const auto scheduler = _scheduler;
    const auto tls = _tls;
    const Limits limits = _limits;
    const auto downloads = _downloads;
    const QString suggested = safeFileName(fileName);
    const std::optional<QString> target = co_await choose(suggested);
    if (!target) {
        co_return false;
    }
    if (downloads->closed) {
        throw MediaDownloadFileError(cancelledText, QString());
    }
    // Lies in the target's folder, so the replacement need not cross file systems; the random part
    // keeps two saves to one target apart. "a.png" gives a name like "a.png.vantrel-1f3a.part".
    const QString temporaryPath = *target + QStringLiteral(".vantrel-") +
                                  QString::number(QRandomGenerator::system()->generate(), 16) + QStringLiteral(".part");
    auto download = std::make_shared<ContentRoomDownload>(scheduler, limits);
    std::erase_if(downloads->inFlight, [](const std::weak_ptr<ContentRoomDownload> &held) { return held.expired(); });
    downloads->inFlight.push_back(download);
    QFile temporary(temporaryPath);
    // May capture by reference because the lambda and what it refers to live in this coroutine's
    // frame, which awaits it to the end.
    const auto save = [&]() -> QCoro::Task<void> {
        co_await download->open(*parsed, tls, token);
        // A declared length is tested before any file is created: 0 and, with the default limit,
        // 26214401 are refused.
        if (const std::optional<qint64> declared = download->contentLength();
            declared && (*declared < 1 || *declared > limits.maxBytes)) {
            throw FormatError(sizeInvalidText);
        }
        if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw MediaDownloadFileError("Media file could not be created.", temporaryPath);
        }
        co_await writeBody(download, temporary, token, limits.maxBytes);
        // The last look at the token: no co_await follows up to the replacement, so a cancel on
        // this thread falls either before this point or after the commit.
        if (token->isCancelled()) {
            throw MediaDownloadFileError(cancelledText, QString());
        }
        // Buffered bytes may fail to reach the disk only now, so this is checked while the target
        // is still untouched.
        if (!temporary.flush()) {
            throw MediaDownloadFileError("Media file write failed.", temporaryPath);
        }
        // Closed first, as Windows may refuse to rename an open file.
        temporary.close();
        try {
            replaceFileAtomically(temporaryPath, *target);
        } catch (const AtomicReplaceError &error) {
            throw MediaDownloadFileError("Media file replacement failed.", *target, error.systemCode());
        }
    };
    const auto saved = co_await async::attempt(async::invokeTask(save));
    if (saved.failed()) {
        if (temporary.isOpen()) {
            temporary.close();
        }
        // Other failures end the token too, which runs its listeners, so a token from a failed
        // save cannot serve another. `saved` already holds the original error, and that is what
        // gets rethrown.
        if (!token->isCancelled()) {
            token->cancel(QStringLiteral("media-download-finished-without-commit"));
        }
        QFile::remove(temporaryPath);
        download->release();
        saved.rethrowIfFailed();
    }
    download->release();
    co_return true;
}
