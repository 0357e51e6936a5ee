#pragma once

#include "base/async/subscription.h"

#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace async {
class Scheduler;
}

// Stops a save from anywhere in the interface: the request is aborted, its client closed, and
// the running step notices at its next chunk or wait. The first reason given is kept.
class ContentRoomDownloadToken final : public std::enable_shared_from_this<ContentRoomDownloadToken> {
public:
    [[nodiscard]] static std::shared_ptr<ContentRoomDownloadToken> create()
    {
        return std::make_shared<ContentRoomDownloadToken>();
    }

    void cancel(const QString &reason);
    [[nodiscard]] bool isCancelled() const { return _reason.has_value(); }
    [[nodiscard]] const std::optional<QString> &reason() const { return _reason; }
    // Runs at once when already cancelled.
    [[nodiscard]] async::Subscription onCancel(std::function<void()> listener);

private:
    std::optional<QString> _reason;
    quint64 _nextId = 0;
    std::vector<std::pair<quint64, std::function<void()>>> _listeners;
};

// The failures of a save. English texts, never shown: the viewer shows its own message.
class MediaDownloadFileError final : public std::runtime_error {
public:
    MediaDownloadFileError(const std::string &message, QString path, std::optional<long> systemCode = std::nullopt)
        : std::runtime_error(message), _path(std::move(path)), _systemCode(systemCode)
    {
    }
    [[nodiscard]] const QString &path() const { return _path; }
    // The operating system's code of a failed replacement ("Atomic replacement failed").
    [[nodiscard]] std::optional<long> systemCode() const { return _systemCode; }

private:
    QString _path;
    std::optional<long> _systemCode;
};

class MediaDownloadHttpError final : public std::runtime_error {
public:
    explicit MediaDownloadHttpError(int status) : std::runtime_error("Media download failed."), _status(status) {}
    [[nodiscard]] int status() const { return _status; }

private:
    int _status;
};

class MediaDownloadTimeoutError final : public std::runtime_error {
public:
    explicit MediaDownloadTimeoutError(const std::string &step) : std::runtime_error(step) {}
};

// Downloads an https image into a file the user chose and replaces that file only when the whole
// body has arrived: at most 25 MiB, no redirects, status 200 only, 15 s to connect, 30 s to the
// response head and 30 s between chunks. After any failure the temporary file is gone, the
// client closed and the target unchanged.
struct ContentRoomDownloadLimits {
    qint64 maxBytes = 26'214'400;
    qint64 connectMs = 15'000;
    qint64 headMs = 30'000;
    qint64 idleMs = 30'000;
};

class ContentRoomFileSaver final {
public:
    using Limits = ContentRoomDownloadLimits;
    // The platform's save dialog with a suggested name; the chosen path or none.
    using ChooseSavePath = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

    ContentRoomFileSaver(std::shared_ptr<async::Scheduler> scheduler, std::optional<QSslConfiguration> tls,
                         Limits limits = ContentRoomDownloadLimits());

    // True when saved, false when the dialog was cancelled. FormatError "Untrusted media URL." or
    // "Media download size is invalid.", MediaDownloadHttpError, MediaDownloadTimeoutError, or
    // MediaDownloadFileError ("Media download cancelled.", "Media file replacement failed.").
    [[nodiscard]] QCoro::Task<bool> saveHttpsFile(std::shared_ptr<ContentRoomDownloadToken> token, QString fileName,
                                                  QString url, ChooseSavePath choose) const;

    // Control characters and < > : " / \ | ? * become "_", then trimmed; empty gives
    // "Vantrel-image.png"; cut to 120 UTF-16 code units.
    [[nodiscard]] static QString safeFileName(const QString &name);

    // Stops every download in flight (its save fails as "Media download cancelled.") and refuses
    // new ones; the container does so when it goes.
    void close();

private:
    struct Downloads; // those in flight

    std::shared_ptr<async::Scheduler> _scheduler;
    std::optional<QSslConfiguration> _tls;
    Limits _limits;
    std::shared_ptr<Downloads> _downloads;
};
