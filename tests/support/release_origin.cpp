/*
 * Starts a Node.js script as a child process and steers it through its standard streams: one JSON
 * command per line goes in, one JSON reply per line comes out. The constructor makes the
 * certificates, then starts node and waits for the line that reports the port. Afterwards route(),
 * requests() and reset() go through call(), which pairs a reply with its command by number.
 * Startup and call() share the `_pending` buffer, so bytes read beyond the port line are kept for
 * the first call. The destructor closes the child's input to end it.
 */
#include "support/release_origin.h"

#include "support/test_certificates.h"
#include "test_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>

#include <stdexcept>


namespace vantrel::test {

namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr int kCallTimeoutMs = 10000;

// The environment variable takes precedence over the source tree; set but empty counts as not set.
QString serviceDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_SERVICE_DIR");
    return fromEnvironment.isEmpty() ? vantrel::test::sourcePath(QStringLiteral("tests/service")) : fromEnvironment;
}

} // namespace

ReleaseOrigin::ReleaseOrigin()
{
    if (!_directory.isValid()) {
        _startupError = QStringLiteral("no temporary directory");
        return;
    }
    const QString certificates = _directory.filePath(QStringLiteral("tls"));
    QDir().mkpath(certificates);
    QDir().mkpath(scratchDirectory());
    _startupError = generateTestCertificates(certificates);
    if (!_startupError.isEmpty()) {
        return;
    }
    const auto authorities = QSslCertificate::fromPath(QDir(certificates).filePath(QStringLiteral("ca.pem")));
    if (authorities.isEmpty()) {
        _startupError = QStringLiteral("the generated CA cannot be read");
        return;
    }
    _ca = authorities.first();

    QString node = qEnvironmentVariable("VANTREL_NODE");
    if (node.isEmpty()) {
        node = QStandardPaths::findExecutable(QStringLiteral("node"));
    }
    if (node.isEmpty()) {
        _startupError = QStringLiteral("node is not on PATH");
        return;
    }
    const QString script = QDir(serviceDirectory()).filePath(QStringLiteral("release_origin.js"));
    // Created only once the certificates and node are found. The earlier returns leave the pointer
    // null, which isRunning() and the destructor both check for.
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->start(node, {script, QStringLiteral("--cert"), QDir(certificates).filePath(QStringLiteral("server.pem")),
                           QStringLiteral("--key"), QDir(certificates).filePath(QStringLiteral("server.key"))});
    if (!_process->waitForStarted(kStartTimeoutMs)) {
        _startupError = QStringLiteral("cannot start node: %1").arg(_process->errorString());
        _process.reset();
        return;
    }
    // Lines are cut at '\n' alone, so the optional '\r' lets "RELEASE_ORIGIN_PORT=8443\r" still
    // give 8443.
    static const QRegularExpression portLine(QStringLiteral("^RELEASE_ORIGIN_PORT=(\\d+)\\r?$"));
    QDeadlineTimer deadline(kStartTimeoutMs);
    // The buffer is searched before the process state is checked, so a complete line that has
    // already been read is used even if the process has ended since.
    while (_port == 0) {
        const int newline = _pending.indexOf('\n');
        if (newline >= 0) {
            const QString line = QString::fromUtf8(_pending.left(newline));
            _pending.remove(0, newline + 1);
            const auto match = portLine.match(line);
            if (!match.hasMatch()) {
                _startupError = QStringLiteral("unexpected first line from the release origin: %1").arg(line);
                break;
            }
            _port = match.captured(1).toInt();
            break;
        }
        if (_process->state() == QProcess::NotRunning || deadline.hasExpired()) {
            _startupError = QStringLiteral("the release origin did not report its port");
            break;
        }
        // Waits only for what is left of the one deadline, so output that trickles in does not
        // stretch the startup limit. The floor of 1 ms covers a deadline that ran out just after
        // the check above.
        _process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        _pending += _process->readAllStandardOutput();
    }
    // Without a port the child is of no use: it is ended and dropped here, so isRunning() is false
    // and later control calls throw.
    if (_port == 0) {
        _process->kill();
        _process->waitForFinished(3000);
        _process.reset();
    }
}

ReleaseOrigin::~ReleaseOrigin()
{
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->closeWriteChannel(); // the script exits when its stdin closes
        if (!_process->waitForFinished(3000)) {
            _process->kill();
            _process->waitForFinished(3000);
        }
    }
}

bool ReleaseOrigin::isRunning() const
{
    return _process && _process->state() == QProcess::Running && _port != 0;
}

QUrl ReleaseOrigin::origin() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(_port));
}

QUrl ReleaseOrigin::url(const QString &path) const
{
    return QUrl(origin().toString() + path);
}

QSslConfiguration ReleaseOrigin::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({_ca});
    return configuration;
}

QString ReleaseOrigin::scratchDirectory() const
{
    return _directory.filePath(QStringLiteral("scratch"));
}

// Sends one command and blocks until its reply comes. Lines that are not JSON objects or carry
// another id are dropped, so a late reply is not taken for the current one: if call 7 timed out,
// call 8 skips the answer with id 7. The command is taken by value because the id is added to it.
nlohmann::json ReleaseOrigin::call(nlohmann::json command)
{
    if (!isRunning()) {
        throw std::runtime_error("the release origin is not running");
    }
    const int id = _nextId++;
    command["id"] = id;
    _process->write(QByteArray::fromStdString(command.dump()) + '\n');
    QDeadlineTimer deadline(kCallTimeoutMs);
    while (true) {
        int newline;
        // Every complete line in the buffer is looked at before the deadline, so a reply that has
        // already been read counts even when time is up.
        while ((newline = _pending.indexOf('\n')) >= 0) {
            const QByteArray line = _pending.left(newline);
            _pending.remove(0, newline + 1);
            // The last argument turns parse exceptions off; bad input gives a discarded value,
            // which is_object() rejects below.
            const auto reply = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
            if (reply.is_object() && reply.value("id", 0) == id) {
                // A reply without "ok" counts as a refusal.
                if (!reply.value("ok", false)) {
                    throw std::runtime_error("the release origin refused " + command.dump());
                }
                return reply;
            }
        }
        if (deadline.hasExpired() || _process->state() == QProcess::NotRunning) {
            throw std::runtime_error("the release origin did not answer " + command.dump());
        }
        _process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        _pending += _process->readAllStandardOutput();
    }
}

void ReleaseOrigin::route(const ReleaseRoute &route)
{
    nlohmann::json command{{"op", "route"},
                           {"path", route.path.toStdString()},
                           {"status", route.status},
                           {"headers", route.headers},
                           {"noLength", route.noLength},
                           {"chunkSize", route.chunkSize},
                           {"chunkDelayMs", route.chunkDelayMs},
                           {"answerDelayMs", route.answerDelayMs}};
    // Only one body is sent: a file wins over JSON, and JSON over text. With none set, the command
    // carries no body key.
    if (route.file) {
        command["file"] = route.file->toStdString();
    } else if (route.json) {
        command["json"] = *route.json;
    } else if (route.text) {
        command["text"] = route.text->toStdString();
    }
    call(std::move(command));
}

nlohmann::json ReleaseOrigin::requests()
{
    return call({{"op", "requests"}}).value("requests", nlohmann::json::array());
}

void ReleaseOrigin::reset()
{
    call({{"op", "reset"}});
}

} // namespace vantrel::test
