#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include "shared/json/json.h"

#include <memory>
#include <optional>

class QProcess;

namespace vantrel::test {

// One route of the release origin.
struct ReleaseRoute {
    QString path;
    int status = 200;
    std::optional<QString> file;          // the body: a file's bytes,
    std::optional<nlohmann::json> json;   // or a JSON document,
    std::optional<QByteArray> text;       // or a text
    nlohmann::json headers = nlohmann::json::object();
    bool noLength = false;                // chunked, without Content-Length
    int chunkSize = 65536;
    int chunkDelayMs = 0;
    int answerDelayMs = 0;                // before the status line (a slow health check)
};

// A release download origin for tests: tests/service/release_origin.js on a free loopback port,
// over https with a certificate of a test CA. The CA and the server certificate are generated
// with the openssl command line into a temporary directory when the fixture starts; clients trust
// the CA through sslConfiguration(). Control calls throw std::runtime_error when the process does
// not answer.
class ReleaseOrigin final {
public:
    ReleaseOrigin();
    ~ReleaseOrigin();
    ReleaseOrigin(const ReleaseOrigin &) = delete;
    ReleaseOrigin &operator=(const ReleaseOrigin &) = delete;

    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] const QString &startupError() const { return _startupError; }

    // "https://127.0.0.1:<port>".
    [[nodiscard]] QUrl origin() const;
    [[nodiscard]] QUrl url(const QString &path) const;
    // The system's default TLS settings with the test CA as the only trusted authority.
    [[nodiscard]] QSslConfiguration sslConfiguration() const;
    // A scratch directory that lives as long as the fixture.
    [[nodiscard]] QString scratchDirectory() const;

    void route(const ReleaseRoute &route);
    // Every request since the last reset: {"method", "path", "url", "headers"}.
    [[nodiscard]] nlohmann::json requests();
    void reset();

private:
    nlohmann::json call(nlohmann::json command);

    QTemporaryDir _directory;
    std::unique_ptr<QProcess> _process;
    QSslCertificate _ca;
    int _port = 0;
    int _nextId = 1;
    QByteArray _pending;
    QString _startupError;
};

} // namespace vantrel::test
