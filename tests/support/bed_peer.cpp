/*
 * Runs this test program a second time as a child process and talks with it in lines, and sends
 * single requests to the service. Commands go to the child's standard input; its output collects
 * in a buffer, from which take() picks the lines that carry the marker. The two request functions
 * at the end share one blocking exchange and differ in verb, token and the answer they accept.
 */
#include "support/bed_peer.h"

#include "support/async_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTimer>

namespace vantrel::test {

namespace {

constexpr int kRequestWaitMs = 15000;

// The status and body of one request to the service, waited for on a local event loop.
std::pair<int, QByteArray> exchange(const QString &host, int port, const QByteArray &verb, const QString &path,
                                    const QByteArray &token, const QByteArray &body)
{
    QNetworkAccessManager network;
    // Reaches the service directly, whatever proxy the application has set.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(path)));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRequestWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // If the timer ended the loop first, the status is 0, which both callers treat as failure. A
    // connection that fails has no status attribute and gives 0 too.
    const bool finished = reply->isFinished();
    const int status = finished ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QByteArray answer = finished ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return {status, answer};
}

} // namespace

BedPeer::~BedPeer()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Blocks for up to 15 s in all: 10 s for the child to end by itself, then 5 s after the kill.
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void BedPeer::start(const QStringList &launcher, const QString &settingName, const QString &setting, const QString &filter)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(settingName, setting);
    environment.remove(QStringLiteral("PULSE_SERVER")); // each starts its own
    process.setProcessEnvironment(environment);
    // Chunks arrive without regard to line ends, so they are only joined here and take() looks for
    // whole lines.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { said += process.readAllStandardOutput(); });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The launcher must not be empty, and its program has to run the rest of its arguments as a
    // command. Launcher {a, b} with filter F runs a with b, this binary's path and
    // --gtest_filter=F.
    process.start(launcher.first(), launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter});
}

void BedPeer::command(const std::string &line)
{
    // The bytes are buffered and go out as the event loop runs, for instance during the next
    // take().
    process.write((line + "\n").c_str());
}

std::optional<QByteArray> BedPeer::take(const QByteArray &word, int ms)
{
    const QByteArray mark = _marker + ' ' + word;
    std::optional<QByteArray> line;
    waitUntil([&] {
        const qsizetype at = said.indexOf(mark);
        const qsizetype end = at < 0 ? -1 : said.indexOf('\n', at);
        // No marked line yet, or one whose end has not arrived: the buffer stays untouched for the
        // next check.
        if (end < 0)
            return false;
        line = said.mid(at + mark.size(), end - at - mark.size()).trimmed();
        // Drops everything up to the end of the line, earlier lines included, so words must be
        // taken in the order the child prints them. With marker M, taking "ready" from "x\nM ready
        // 42\nM done\n" gives "42" and leaves "M done\n".
        said.remove(0, end + 1);
        return true;
    }, ms);
    return line;
}

bool BedPeer::endedCleanly(int ms)
{
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(ms);
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool chooseDefaultIsland(const QString &host, int port, const QByteArray &token, const QString &islandId)
{
    const QByteArray body = QByteArray::fromStdString(nlohmann::json{{"islandId", islandId.toStdString()}}.dump());
    return exchange(host, port, "PATCH", QStringLiteral("/users/me/default-island"), token, body).first == 200;
}

std::optional<nlohmann::json> bedControl(const QString &host, int port, const QString &path, const nlohmann::json &body)
{
    const auto [status, answer] = exchange(host, port, "POST", path, {}, QByteArray::fromStdString(body.dump()));
    if (status < 200 || status >= 300)
        return std::nullopt;
    // With exceptions turned off, malformed JSON becomes a discarded value, which the object check
    // below turns away.
    const nlohmann::json parsed = nlohmann::json::parse(answer.toStdString(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("data"))
        return std::nullopt;
    // May itself be a JSON null, which differs from the empty optional of a failed request.
    return parsed["data"];
}

} // namespace vantrel::test
