#pragma once

#include "base/async/scheduler.h"
#include "features/media/data/datasources/media_upload_data_source.h"

#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>

class HttpTransport;

// One presigned PUT to the object store. Only https URLs on the one trusted storage origin are
// accepted, redirects are refused, and the transfer is bounded by an overall timer (1,800 s) and
// an idle timer (120 s without progress, 30 s after the last byte). Its own HTTP client, not the
// API client's: no API headers or tokens ever reach the store.
class HttpMediaUploadDataSource final : public MediaUploadDataSource,
                                        public std::enable_shared_from_this<HttpMediaUploadDataSource> {
public:
    static constexpr async::Millis overallLimit{1800000};
    static constexpr async::Millis idleLimit{120000};
    static constexpr async::Millis answerLimit{30000};
    static constexpr async::Millis connectTimeout{15000};
    static constexpr async::Millis receiveTimeout{30000};

    // `configuredOrigin` is VANTREL_MEDIA_STORAGE_ORIGIN; `tls` replaces the system trust (tests).
    HttpMediaUploadDataSource(std::shared_ptr<async::Scheduler> scheduler, const QString &configuredOrigin,
                              std::optional<QSslConfiguration> tls = std::nullopt);
    ~HttpMediaUploadDataSource() override;

    // The trusted origin: https, a host, no user info, query or fragment, and an empty or "/"
    // path; none otherwise.
    [[nodiscard]] static std::optional<QUrl> trustedOrigin(const QString &configured);
    [[nodiscard]] const std::optional<QUrl> &trustedOrigin() const { return _origin; }

    QCoro::Task<void> uploadObject(std::shared_ptr<MediaUploadCancellation> cancellation,
                                   MediaAssetUploadInstructions instructions, OnProgress onProgress,
                                   MediaUploadPayload payload) override;

    // A platform hook that may take the transfer over; this client never does.
    [[nodiscard]] static QCoro::Task<bool> uploadBrowserMedia();

    void close();

private:
    std::shared_ptr<async::Scheduler> _scheduler;
    std::optional<QUrl> _origin;
    std::shared_ptr<HttpTransport> _http;
};
