#pragma once

#include "base/async/scheduler.h"
#include "core/config/app_config.h"
#include "core/network/http_transport.h"
#include "shared/json/json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class ApiVoiceEntryPreparation;
class WebSessionCsrfStore;

using ApiQueryParameters = QList<std::pair<QString, QString>>;

// What one API request adds to the base options.
struct ApiRequestOptions {
    std::optional<QString> idempotencyKey; // sent whenever given, even empty
    std::optional<QString> ifNoneMatch;    // sent when not empty
    bool allowNotModified = false;         // 304 counts as success
    std::optional<async::Millis> receiveTimeout;
    std::optional<bool> followRedirects; // false: a 3xx is the answer
    std::optional<qint64> maxResponseBytes; // in place of the 32 MiB below, for a small answer
};

// The HTTP side of the API client: one HTTP client with the base options of every API request
// (the API origin, connect 8 s, receive 12 s, at most 90 s in all, bodies of at most 32 MiB,
// "Accept" and the client identity headers, 2xx as success, redirects only within the origin so
// that a bearer token never leaves it), and the per-request headers. Paths are relative to the
// API origin and already URI-encoded.
class ApiRequestTransport final : public std::enable_shared_from_this<ApiRequestTransport> {
public:
    static constexpr async::Millis connectTimeout{8000};
    static constexpr async::Millis receiveTimeout{12000};
    // The whole exchange: the connect (8 s), the longest wait a request allows for its answer to
    // begin (30 s, the media completion) and the largest body (a scene bundle of about 10 MB at
    // 2 Mbit/s, 40 s) fit in it; a peer that trickles bytes to keep the receive time-out from
    // firing does not hold a request any longer.
    static constexpr async::Millis requestDeadline{90000};
    // The largest body read: a scene bundle, the largest payload of the API, stays under 10 MB
    // (its cached weight is capped at 24 MiB, which over-counts the bytes); 32 MiB leaves room
    // and keeps a hostile body from being buffered and parsed on the UI thread.
    static constexpr qint64 maxResponseBytes = 32LL << 20;

    ApiRequestTransport(AppConfig config, std::shared_ptr<async::Scheduler> scheduler,
                        std::shared_ptr<WebSessionCsrfStore> csrfStore, std::optional<QUrl> voiceEntryOrigin = {});
    ~ApiRequestTransport();

    [[nodiscard]] QCoro::Task<HttpResponse> get(QString path, std::optional<QString> token, ApiQueryParameters query,
                                                bool sessionCredentials, ApiRequestOptions options = {});
    [[nodiscard]] QCoro::Task<HttpResponse> post(QString path, std::optional<QString> token, std::optional<Json> body,
                                                 bool sessionCredentials, ApiRequestOptions options = {});
    [[nodiscard]] QCoro::Task<HttpResponse> put(QString path, std::optional<QString> token, std::optional<Json> body,
                                                bool sessionCredentials);
    [[nodiscard]] QCoro::Task<HttpResponse> patch(QString path, std::optional<QString> token, std::optional<Json> body,
                                                  bool sessionCredentials, ApiRequestOptions options = {});
    [[nodiscard]] QCoro::Task<HttpResponse> deleteResource(QString path, std::optional<QString> token,
                                                           std::optional<Json> body, bool sessionCredentials);
    // The same request to another origin than the API's (the direct voice-entry route).
    [[nodiscard]] QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, std::optional<QString> token,
                                                 std::optional<Json> body, ApiRequestOptions options);

    // The API origin + path, with the query parameters appended to any query the path has.
    [[nodiscard]] QUrl urlFor(const QString &path, const ApiQueryParameters &query = {}) const;

    [[nodiscard]] const AppConfig &config() const { return _config; }
    [[nodiscard]] const std::shared_ptr<HttpTransport> &http() const { return _http; }
    [[nodiscard]] const std::shared_ptr<WebSessionCsrfStore> &csrfStore() const { return _csrfStore; }
    // Created on first use.
    [[nodiscard]] const std::shared_ptr<ApiVoiceEntryPreparation> &voiceEntryPreparation();
    [[nodiscard]] bool hasVoiceEntryPreparation() const { return static_cast<bool>(_voiceEntry); }

    // No browser session on this platform.
    [[nodiscard]] static bool shouldSendSessionCredentials() { return false; }

private:
    AppConfig _config;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<WebSessionCsrfStore> _csrfStore;
    std::optional<QUrl> _voiceEntryOrigin;
    std::shared_ptr<HttpTransport> _http;
    std::shared_ptr<ApiVoiceEntryPreparation> _voiceEntry;
};
