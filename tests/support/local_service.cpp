/*
 * Runs the Node test service as a child process and drives it over HTTP. Construction launches it,
 * reads the port from its first stdout line and only then creates the network manager; a launch
 * that fails leaves an error text instead of throwing. Scripting, request-log, socket and reset
 * calls go through control(), which unwraps the answer's "data" and throws on failure, and
 * control() itself goes through send(), which waits in a nested event loop. The test fixture holds
 * one service in a static pointer for the whole suite and resets it before each test.
 */
#include "support/local_service.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>


namespace vantrel::test {

namespace {

// Applied twice in stop(), once after the polite request and once after the kill, so stopping can
// block for up to about 6000 ms.
constexpr int kStopWaitMs = 3000;

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// Turns the library's parse error into a std::runtime_error that names the source in `what` and
// quotes at most the first 400 bytes, so a large HTML page does not flood the test log.
nlohmann::json parseJson(const QByteArray &bytes, const QString &what)
{
    try {
        return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::parse_error &error) {
        throw std::runtime_error(toStd(what) + ": not JSON (" + error.what() + "): "
                                 + bytes.left(400).toStdString());
    }
}

QByteArray lower(const QByteArray &name)
{
    return name.toLower();
}

} // namespace

// Several values come back joined by ", "; a missing header and a header with an empty value both
// give an empty array. Use headerValues() to tell them apart.
QByteArray ServiceExchange::header(const QByteArray &name) const
{
    const auto values = headerValues(name);
    return values.isEmpty() ? QByteArray() : values.join(QByteArrayLiteral(", "));
}

QList<QByteArray> ServiceExchange::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        // HTTP header names ignore case, so both sides are lowered: asking for "content-type"
        // finds "Content-Type".
        if (lower(key) == lower(name))
            values.append(value);
    }
    return values;
}

nlohmann::json ServiceExchange::json() const
{
    return parseJson(body, QStringLiteral("service answer"));
}

LocalService::LocalService() : LocalService(Options{}) {}

LocalService::LocalService(Options options)
{
    start(options);
}

LocalService::~LocalService()
{
    stop();
}

// A variable that is set but empty counts as unset and falls back to the source tree.
QString LocalService::serviceDirectory()
{
    const QString fromEnv = qEnvironmentVariable("VANTREL_SERVICE_DIR");
    return fromEnv.isEmpty() ? vantrel::test::sourcePath(QStringLiteral("tests/service")) : fromEnv;
}

// Does not throw on a failed launch: each failing path sets _startupError and leaves _port at 0,
// which keeps isRunning() false. The files are checked before the launch so that the error names
// what is missing.
void LocalService::start(const Options &options)
{
    const QString dir = serviceDirectory();
    const QString serverScript = QDir(dir).filePath(QStringLiteral("server.js"));
    if (!QFileInfo::exists(serverScript)) {
        _startupError = QStringLiteral("no service at %1").arg(serverScript);
        return;
    }
    if (!QFileInfo::exists(QDir(dir).filePath(QStringLiteral("node_modules/socket.io")))) {
        _startupError = QStringLiteral("the service's npm packages are missing in %1; run scripts/setup")
                            .arg(dir);
        return;
    }
    // The variable wins over PATH and its value is not checked here; a wrong path shows up when
    // the process is started.
    QString node = qEnvironmentVariable("VANTREL_NODE");
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        _startupError = QStringLiteral("node is not on PATH");
        return;
    }

    // Port 0 lets the system pick a free port, so parallel test processes do not collide. The
    // number actually chosen is read back from stdout below.
    QStringList arguments{serverScript, QStringLiteral("--test"), QStringLiteral("--host"), options.host,
                          QStringLiteral("--port"), QStringLiteral("0")};
    if (!options.worldPath.isEmpty())
        arguments << QStringLiteral("--world") << options.worldPath;
    arguments << options.extraArguments;

    _process = std::make_unique<QProcess>();
    _process->setWorkingDirectory(dir);
    // The service's diagnostics go to the test's own stderr; stdout carries the port line.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _host = options.host;
    // The launcher's first word becomes the program and node moves into the arguments. With
    // launcher {"run", "h1"} the command is: run h1 node server.js --test and so on. The arguments
    // must be rebuilt before `node` is overwritten, since they contain its old value.
    if (!options.launcher.isEmpty()) {
        arguments = options.launcher.mid(1) + QStringList{node} + arguments;
        node = options.launcher.first();
    }
    _process->start(node, arguments); // stdin stays open: the service exits when it closes
    if (!_process->waitForStarted(options.startTimeoutMs)) {
        _startupError = QStringLiteral("cannot start node: %1").arg(_process->errorString());
        _process.reset();
        return;
    }

    // Accepts the whole line only, with an optional carriage return: "VANTREL_SERVICE_PORT=40123"
    // gives 40123, while the same text with anything before it is rejected.
    static const QRegularExpression portLine(QStringLiteral("^VANTREL_SERVICE_PORT=(\\d+)\\r?$"));
    QByteArray buffer;
    // This limit begins after the process has started, so with the default 20000 ms a failing
    // start may take up to about 40 seconds in total.
    QDeadlineTimer deadline(options.startTimeoutMs);
    while (_port == 0) {
        // Looked for before the exit and deadline checks, so a complete line that has already been
        // read counts even if the process has ended or time has run out since. A line that arrives
        // in pieces stays in the buffer until its newline comes.
        const int newline = buffer.indexOf('\n');
        if (newline >= 0) {
            const QString line = QString::fromUtf8(buffer.left(newline));
            const auto match = portLine.match(line);
            if (!match.hasMatch()) {
                _startupError = QStringLiteral("unexpected first line from the service: %1").arg(line);
                break;
            }
            _port = match.captured(1).toInt();
            break;
        }
        if (_process->state() == QProcess::NotRunning) {
            _startupError = QStringLiteral("the service exited (code %1) before it listened")
                                .arg(_process->exitCode());
            break;
        }
        if (deadline.hasExpired()) {
            _startupError = QStringLiteral("the service did not report its port within %1 ms")
                                .arg(options.startTimeoutMs);
            break;
        }
        // Kept at 1 ms or more because QProcess takes a negative wait as no limit at all.
        _process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        buffer += _process->readAllStandardOutput();
    }
    if (_port == 0) {
        // Ends a child that is running but unusable. stop() leaves _startupError alone, so the
        // reason survives.
        stop();
        return;
    }
    // Nothing more is expected on stdout; drain it so the pipe never fills.
    QProcess *process = _process.get();
    // The process is both sender and context, so the connection ends with it and the captured raw
    // pointer cannot dangle.
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process] { process->readAllStandardOutput(); });

    _network = std::make_unique<QNetworkAccessManager>();
    // Keeps a proxy configured for the application or the system from taking the requests meant
    // for the local service.
    _network->setProxy(QNetworkProxy::NoProxy);
}

// May be called again or after a failed start, since a missing process returns early. It asks the
// child to terminate first and kills it only when it has not finished in time.
void LocalService::stop()
{
    _network.reset();
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(kStopWaitMs)) {
            _process->kill();
            _process->waitForFinished(kStopWaitMs);
        }
    }
    _process.reset();
    _port = 0;
}

bool LocalService::isRunning() const
{
    return _process && _process->state() == QProcess::Running && _port != 0;
}

QUrl LocalService::baseUrl() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(_host).arg(_port));
}

QUrl LocalService::url(const QString &path) const
{
    return QUrl(baseUrl().toString() + path);
}

// Throws only when the service is not running. A timeout or transport failure is returned as
// status 0 with an error text, and HTTP statuses such as 404 are ordinary results with an empty
// error.
ServiceExchange LocalService::send(const QByteArray &verb, const QString &path,
                                   const QByteArray &body,
                                   const QList<std::pair<QByteArray, QByteArray>> &headers,
                                   int timeoutMs)
{
    if (!isRunning())
        throw std::runtime_error("local service is not running: " + toStd(_startupError));

    QNetworkRequest request(url(path));
    // A redirect is handed back as it is, so tests can check its status and Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Placed after the caller's headers so that their own Content-Type wins; a request without a
    // body gets none.
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    QNetworkReply *reply = _network->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A reply that has already finished will not signal again, and the loop would then sit until
    // the timer fired.
    if (!reply->isFinished())
        loop.exec();

    ServiceExchange exchange;
    if (!reply->isFinished()) {
        reply->abort();
        exchange.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt has no status attribute when no response arrived, and that becomes 0, the mark by
        // which the error text is filled in below.
        exchange.status = status.isValid() ? status.toInt() : 0;
        // Qt folds a header sent several times into one value joined by ", ".
        for (const auto &pair : reply->rawHeaderPairs())
            exchange.headers.append({pair.first, pair.second});
        exchange.body = reply->readAll();
        if (exchange.status == 0)
            exchange.error = reply->errorString();
    }
    reply->deleteLater();
    return exchange;
}

// Requires a 2xx status and a JSON object with a "data" member. An empty 2xx answer therefore
// throws as well, from the parser.
nlohmann::json LocalService::control(const QByteArray &verb, const QString &path,
                                     const std::optional<nlohmann::json> &body)
{
    // No body sends no payload, while an empty JSON object sends "{}" and so gets the JSON content
    // type from send().
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    const ServiceExchange exchange = send(verb, path, payload);
    const QString what = QString::fromLatin1(verb) + u' ' + path;
    if (exchange.status < 200 || exchange.status >= 300) {
        throw std::runtime_error("control call " + toStd(what) + " failed: status "
                                 + std::to_string(exchange.status) + " "
                                 + toStd(exchange.error) + " " + exchange.body.toStdString());
    }
    nlohmann::json answer = parseJson(exchange.body, what);
    if (!answer.is_object() || !answer.contains("data"))
        throw std::runtime_error("control call " + toStd(what) + ": no data in " + answer.dump());
    return answer["data"];
}

void LocalService::script(const QString &method, const QString &path, int status,
                          const nlohmann::json &body, const nlohmann::json &headers, int delayMs,
                          int times)
{
    ScriptedAnswer answer;
    answer.method = method;
    answer.path = path;
    answer.status = status;
    // A null body, the default, means that no body is scripted.
    if (!body.is_null())
        answer.body = body;
    answer.headers = headers;
    answer.delayMs = delayMs;
    answer.times = times;
    script(answer);
}

int LocalService::script(const ScriptedAnswer &answer)
{
    nlohmann::json spec{
        {"method", toStd(answer.method)},
        {"path", toStd(answer.path)},
        {"status", answer.status},
        {"headers", answer.headers.is_null() ? nlohmann::json::object() : answer.headers},
        {"delayMs", answer.delayMs},
        {"times", answer.times},
        {"abort", answer.abort},
        {"passThrough", answer.passThrough},
    };
    // At most one of the two keys is sent. With neither, a passThrough script leaves the route's
    // own answer in place.
    if (answer.text)
        spec["text"] = *answer.text;
    else if (answer.body)
        spec["body"] = *answer.body;
    return control("POST", QStringLiteral("/__control/script"), spec)["id"].get<int>();
}

void LocalService::unscript(int id)
{
    control("DELETE", QStringLiteral("/__control/scripts/%1").arg(id));
}

nlohmann::json LocalService::requests()
{
    return control("GET", QStringLiteral("/__control/requests"));
}

nlohmann::json LocalService::requests(const QString &method, const QString &path)
{
    // The kind filter leaves socket entries out of the result. Full encoding keeps a path
    // containing "&" or "#" as one query value.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("kind"), QStringLiteral("http"));
    query.addQueryItem(QStringLiteral("method"), method);
    query.addQueryItem(QStringLiteral("path"), path);
    return control("GET", QStringLiteral("/__control/requests?")
                              + query.toString(QUrl::FullyEncoded));
}

int LocalService::emitEvent(const QString &ns, const QString &event, const nlohmann::json &payload)
{
    const nlohmann::json answer = control(
        "POST", QStringLiteral("/__control/emit"),
        nlohmann::json{{"namespace", toStd(ns)}, {"event", toStd(event)}, {"payload", payload}});
    // An answer without the count reads as 0 sockets reached.
    return answer.value("delivered", 0);
}

void LocalService::refuseSockets(const QString &ns, const QString &message,
                                 const nlohmann::json &data, int times)
{
    nlohmann::json spec{{"namespace", toStd(ns)}, {"message", toStd(message)}, {"times", times}};
    // Left out rather than sent as null, so that a refusal without data stays distinct.
    if (!data.is_null())
        spec["data"] = data;
    control("POST", QStringLiteral("/__control/socket/refuse"), spec);
}

void LocalService::acceptSockets(const QString &ns)
{
    control("POST", QStringLiteral("/__control/socket/accept"),
            nlohmann::json{{"namespace", toStd(ns)}});
}

int LocalService::dropSockets(const QString &ns, const QString &mode)
{
    const nlohmann::json answer =
        control("POST", QStringLiteral("/__control/socket/drop"),
                nlohmann::json{{"namespace", toStd(ns)}, {"mode", toStd(mode)}});
    return answer.value("dropped", 0);
}

void LocalService::setAckDelay(const QString &ns, int delayMs)
{
    control("POST", QStringLiteral("/__control/socket/ack-delay"),
            nlohmann::json{{"namespace", toStd(ns)}, {"delayMs", delayMs}});
}

nlohmann::json LocalService::world()
{
    return control("GET", QStringLiteral("/__control/world"));
}

void LocalService::reset()
{
    control("POST", QStringLiteral("/__control/reset"), nlohmann::json::object());
}

// Shared by all suites derived from this fixture. Teardown sets it back to null, so the next suite
// in the same process starts its own service.
LocalService *LocalServiceTest::s_service = nullptr;

void LocalServiceTest::SetUpTestSuite()
{
    if (!s_service)
        s_service = new LocalService();
}

// Must run before the default SetUpTestSuite(): once a service exists, the options given here are
// ignored.
void LocalServiceTest::startSuiteService(LocalService::Options options)
{
    if (!s_service)
        s_service = new LocalService(std::move(options));
}

void LocalServiceTest::TearDownTestSuite()
{
    delete s_service;
    s_service = nullptr;
}

// A fatal assertion here makes GoogleTest skip the test body. Checking isRunning() before reset()
// reports the startup error directly instead of an exception from the control call.
void LocalServiceTest::SetUp()
{
    ASSERT_NE(s_service, nullptr);
    ASSERT_TRUE(s_service->isRunning()) << s_service->startupError().toStdString();
    s_service->reset();
}

// Valid only between suite setup and teardown, as the pointer is null outside them.
LocalService &LocalServiceTest::service()
{
    return *s_service;
}

} // namespace vantrel::test
