#pragma once

#include "base/async/scheduler.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpTransport;

class AvatarImageRemoteDataSource {
public:
    virtual ~AvatarImageRemoteDataSource() = default;
    [[nodiscard]] virtual QCoro::Task<QByteArray> download(QString url) = 0;
    virtual void dispose() = 0;
};

// Avatar downloads over their own HTTP client: https only, no authorization header, status 200
// only, no redirects, and a download stops as soon as its Content-Length or the bytes received
// pass 5,242,880.
class HttpAvatarImageRemoteDataSource final : public AvatarImageRemoteDataSource,
                                              public std::enable_shared_from_this<HttpAvatarImageRemoteDataSource> {
public:
    static constexpr qint64 maxBytes = 5242880;

    HttpAvatarImageRemoteDataSource(std::shared_ptr<async::Scheduler> scheduler,
                                    std::optional<QSslConfiguration> tls = std::nullopt);
    ~HttpAvatarImageRemoteDataSource() override;

    QCoro::Task<QByteArray> download(QString url) override;
    // Closes the client at once; downloads in flight fail.
    void dispose() override;

    [[nodiscard]] static bool isAllowedDownloadUri(const QString &url);

private:
    std::shared_ptr<HttpTransport> _http;
};
