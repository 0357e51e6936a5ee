#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "shared/json/json.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

class QNetworkAccessManager;
class QProcess;

namespace vantrel::test {

// One scripted answer of the local service: the next `times` requests that match `method` ("*"
// for any) and `path` (exact, without the query) get this instead of the service's own route.
struct ScriptedAnswer
{
    QString method = QStringLiteral("GET");
    QString path;
    int status = 200;
    // A JSON body; `text` wins when set (an HTML error page, a truncated body, ...).
    std::optional<nlohmann::json> body;
    std::optional<std::string> text;
    // Header name to a string, or to an array of strings for a header sent several times.
    nlohmann::json headers = nlohmann::json::object();
    int delayMs = 0;
    // How many requests it answers; 0 or less: every one until reset().
    int times = 1;
    // Close the connection (after the delay) without an answer.
    bool abort = false;
    // Run the service's own route first, so that its writes commit; then the delay, the abort or
    // the scripted body follow (without either, the route's own answer).
    bool passThrough = false;
};

// A plain HTTP exchange with the service, for tests that talk to it directly.
struct ServiceExchange
{
    int status = 0; // 0 when no response arrived
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString error; // the transport error text when no response arrived

    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] QList<QByteArray> headerValues(const QByteArray &name) const;
    // The body parsed as JSON; throws std::runtime_error when it is not JSON.
    [[nodiscard]] nlohmann::json json() const;
};

// The local service (tests/service/server.js --test) as a child process on a free loopback port.
//
// The service directory comes from the environment variable VANTREL_SERVICE_DIR (set by the test
// CMake), else from the source tree the tests were built from. Control calls run a nested event
// loop until the service answers; a failed control call throws std::runtime_error, which GoogleTest
// reports as a failure of the running test. The process is stopped when this object is destroyed,
// and it also ends by itself when the test process goes away (it watches its stdin).
class LocalService final
{
public:
    struct Options
    {
        // A world file; empty: the service's sample world.
        QString worldPath;
        QStringList extraArguments;
        int startTimeoutMs = 20000;
        // Where it listens: loopback, or a host's address in a network bed (with that host's
        // launcher, which runs node inside the host's namespace).
        QString host = QStringLiteral("127.0.0.1");
        QStringList launcher;
    };

    LocalService();
    explicit LocalService(Options options);
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    [[nodiscard]] bool isRunning() const;
    // Why the service did not start; empty when it runs.
    [[nodiscard]] const QString &startupError() const { return _startupError; }

    [[nodiscard]] int port() const { return _port; }
    // "http://<host>:<port>", without a trailing slash.
    [[nodiscard]] QUrl baseUrl() const;
    // The base URL with `path` (which starts with "/", and may carry a query) appended.
    [[nodiscard]] QUrl url(const QString &path) const;

    // The sample world's signed-in user and its static bearer token.
    static constexpr const char *sampleToken = "vantrel-demo-token";
    static constexpr const char *sampleUserId = "usr_demo_0001";

    void script(const QString &method, const QString &path, int status,
                const nlohmann::json &body = nullptr,
                const nlohmann::json &headers = nlohmann::json::object(), int delayMs = 0,
                int times = 1);
    // Gives the script's id, for unscript().
    int script(const ScriptedAnswer &answer);
    // Drops a script before its answers are used up.
    void unscript(int id);

    // Every request received since the last reset, oldest first: objects with "kind" ("http",
    // "socket.connect", "socket.event"), and for HTTP "method", "path", "query", "headers" (lower
    // case names), "body" (parsed JSON, else the text, null when empty), "bodyText", "requestId".
    [[nodiscard]] nlohmann::json requests();
    // The HTTP requests of one method and path.
    [[nodiscard]] nlohmann::json requests(const QString &method, const QString &path);

    // Emits to every socket of a namespace ("realtime" or "/realtime"); gives how many it reached.
    int emitEvent(const QString &ns, const QString &event, const nlohmann::json &payload);
    // Makes the next `times` handshakes (0: all until accept or reset) fail with connect_error
    // carrying `message` and, when given, `data`.
    void refuseSockets(const QString &ns, const QString &message,
                       const nlohmann::json &data = nullptr, int times = 0);
    void acceptSockets(const QString &ns);
    // Drops every connection: as a network loss ("transport") or a server disconnect ("server").
    int dropSockets(const QString &ns, const QString &mode = QStringLiteral("transport"));
    void setAckDelay(const QString &ns, int delayMs);

    // The service's world as it is now.
    [[nodiscard]] nlohmann::json world();
    // Clears scripts, the request log and the socket hooks, and reloads the world file.
    void reset();

    // One HTTP exchange; waits at most `timeoutMs`.
    ServiceExchange send(const QByteArray &verb, const QString &path, const QByteArray &body = {},
                         const QList<std::pair<QByteArray, QByteArray>> &headers = {},
                         int timeoutMs = 15000);
    // A control call: the "data" of the answer; throws on anything but a 2xx answer.
    nlohmann::json control(const QByteArray &verb, const QString &path,
                           const std::optional<nlohmann::json> &body = std::nullopt);

    // The service directory this fixture uses.
    [[nodiscard]] static QString serviceDirectory();

private:
    void start(const Options &options);
    void stop();

    std::unique_ptr<QProcess> _process;
    std::unique_ptr<QNetworkAccessManager> _network;
    int _port = 0;
    QString _host;
    QString _startupError;
};

// Base of suites that use the local service: one service per suite, started before its first
// test, reset before every test and stopped after its last.
//
//   class SessionEndpointsTest : public vantrel::test::LocalServiceTest {};
//   TEST_F(SessionEndpointsTest, ReadsTheUser) { service().script(...); ... }
class LocalServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    [[nodiscard]] static LocalService &service();
    // For a suite's own SetUpTestSuite that needs the service started otherwise (with its media
    // store, say): the suite's service, unless one runs already.
    static void startSuiteService(LocalService::Options options);

private:
    static LocalService *s_service;
};

} // namespace vantrel::test
