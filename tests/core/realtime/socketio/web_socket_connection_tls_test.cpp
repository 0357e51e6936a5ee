// The client's WebSocket over TLS against a real TLS peer (tests/service/tls_web_socket_peer.js)
// whose certificates are made at test time: the client trusts the test authority the way a
// user's system trust store does, through the process's default TLS configuration.

#include "base/async/qt_scheduler.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/socketio/web_socket_connection.h"
#include "support/async_wait.h"
#include "support/test_certificates.h"
#include "support/test_paths.h"
#include "support/web_socket_heard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using socketio::WebSocketConnection;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// 1 MiB, well above the largest message used here (204803 bytes), so the size bound plays no part
// in these cases.
constexpr qint64 kBound = 1 << 20;

// The peer process: its three listeners' ports and the closes it saw ("closed <path> <code> <reason>").
class TlsPeer {
public:
    // Makes two independent sets of certificates, starts the node process and returns once its
    // ports are known. A failure is kept in _error instead of being asserted, because the peer is
    // built once for the suite; SetUp reports it in each test.
    TlsPeer()
    {
        for (const char *name : {"trusted", "foreign"}) {
            const QString folder = QDir(_directory.path()).filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            // An empty text means success.
            _error = vantrel::test::generateTestCertificates(folder);
            if (!_error.isEmpty()) {
                return;
            }
        }
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) {
            _error = QStringLiteral("node is not on PATH");
            return;
        }
        const auto file = [this](const char *folder, const char *name) {
            return QDir(_directory.path()).filePath(QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(name));
        };
        // The peer's error output goes straight to the test's own, so the stream parsed in _read
        // holds standard output alone.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
        _process.start(node, {vantrel::test::sourcePath(QStringLiteral("tests/service/tls_web_socket_peer.js")),
                              QStringLiteral("--cert"), file("trusted", "server.pem"), QStringLiteral("--key"),
                              file("trusted", "server.key"), QStringLiteral("--foreign-cert"), file("foreign", "server.pem"),
                              QStringLiteral("--foreign-key"), file("foreign", "server.key")});
        // The wait also ends when the process stops, so a peer that fails at its start does not
        // cost the full 20 seconds. The count is checked afterwards because a wrong number of
        // ports is a failure too.
        if (!waitUntil([this] { return !ports.empty() || _process.state() == QProcess::NotRunning; }, 20000)
            || ports.size() != 3) {
            _error = QStringLiteral("the TLS peer did not report its ports");
        }
    }
    ~TlsPeer()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.closeWriteChannel(); // the peer ends when its stdin closes
            // Three seconds to end by itself, then it is killed. The second wait reaps the process
            // before the QProcess member is destroyed.
            if (!_process.waitForFinished(3000)) {
                _process.kill();
                _process.waitForFinished(3000);
            }
        }
    }
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;

    [[nodiscard]] const QString &error() const { return _error; }
    // Only the authority of the "trusted" folder is handed out. The "foreign" one stays unknown to
    // the client, which is what makes the third port's certificate unverifiable.
    [[nodiscard]] QList<QSslCertificate> authority() const
    {
        return QSslCertificate::fromPath(QDir(_directory.path()).filePath(QStringLiteral("trusted/ca.pem")));
    }

    // Trusted on 127.0.0.1, the same certificate on 127.0.0.2, a foreign authority's on 127.0.0.1.
    std::vector<int> ports;
    std::vector<std::string> closes;

private:
    // Takes complete lines from the output. A read can end in the middle of a line, so the rest
    // stays in _output until its newline arrives.
    void _read()
    {
        _output += _process.readAllStandardOutput();
        for (qsizetype newline = _output.indexOf('\n'); newline >= 0; newline = _output.indexOf('\n')) {
            const QByteArray line = _output.left(newline);
            _output.remove(0, newline + 1);
            if (line.startsWith("TLS_WEB_SOCKET_PEER_PORTS=")) {
                // "TLS_WEB_SOCKET_PEER_PORTS=5001,5002,5003" gives three numbers, kept in the
                // order in which the tests index them.
                for (const QByteArray &port : line.mid(line.indexOf('=') + 1).split(',')) {
                    ports.push_back(port.toInt());
                }
            } else if (line.startsWith("closed ")) {
                // Cuts off "closed " (7 characters). With an empty reason the trailing blank
                // remains, as in "/echo 1000 ", and the expected values below include it.
                closes.push_back(line.mid(7).toStdString());
            }
        }
    }

    // Declared before the process and so removed after it: the certificate files stay in place
    // while the peer can still use them.
    QTemporaryDir _directory;
    QProcess _process;
    QByteArray _output;
    QString _error;
};

using Heard = vantrel::test::WebSocketHeard;

// Repeatable content in which a lost or moved block shows up. The i / 251 term shifts the letters
// every 251 bytes: with seed 1, byte 0 is 'b' and byte 251 is 'r', where it would be 'q' without
// the shift. All bytes are lowercase letters, so the result is also valid as a text message.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + seed + i / 251) % 26);
    }
    return bytes;
}

// Shares one peer process among the suite's tests and adds its authority to the process-wide TLS
// defaults for as long as they run. The change affects every connection that starts from those
// defaults, so the earlier configuration is put back at the end.
class WssConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        peer = new TlsPeer();
        // Leaves systemTrust null, which tells TearDownTestSuite that there is no configuration to
        // restore.
        if (!peer->error().isEmpty()) {
            return;
        }
        systemTrust = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
        QSslConfiguration trust = *systemTrust;
        // Added to a copy of the existing authorities, not put in their place.
        trust.addCaCertificates(peer->authority());
        QSslConfiguration::setDefaultConfiguration(trust);
    }
    static void TearDownTestSuite()
    {
        if (systemTrust) {
            QSslConfiguration::setDefaultConfiguration(*systemTrust);
        }
        delete systemTrust;
        systemTrust = nullptr;
        delete peer;
        peer = nullptr;
    }
    // Runs before each test, so a peer that did not start fails them all with its reason, and no
    // test body touches the missing ports.
    void SetUp() override { ASSERT_TRUE(peer->error().isEmpty()) << peer->error().toStdString(); }

    static QUrl url(const QString &host, int port, const QString &path)
    {
        return QUrl(QStringLiteral("wss://%1:%2%3").arg(host).arg(port).arg(path));
    }

    static TlsPeer *peer;
    static QSslConfiguration *systemTrust;
};

TlsPeer *WssConnectionTest::peer = nullptr;
QSslConfiguration *WssConnectionTest::systemTrust = nullptr;

} // namespace

TEST_F(WssConnectionTest, ExchangesMessagesWithATlsPeer)
{
    // 204800 bytes need more than twelve TLS records of at most 16 KiB, and they exceed the 65535
    // bytes of a 16-bit frame length. The binary message is three bytes longer and has another
    // seed, so the two cannot be confused.
    const QByteArray largeText = pattern(200 * 1024, 1);
    const QByteArray largeBinary = pattern(200 * 1024 + 3, 2);
    constexpr int kBurst = 500;
    std::vector<std::string> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::to_string(i));
    }
    // The burst is the numbers 0 to 499, and this summary is expected last, which makes 501 texts.
    burst.push_back("answers:500:in order");

    struct Case {
        const char *name;
        QString path;
        std::function<void(WebSocketConnection &)> send;
        std::vector<std::string> texts;
        std::vector<QByteArray> binaries;
        // The close the peer saw: the client's normal closure, or its echo of the peer's own.
        std::string close;
        // True when the case must leave the closing to the peer.
        bool peerCloses = false;
    };
    const std::vector<Case> cases = {
        {"text and binary both ways, larger than a TLS record",
         QStringLiteral("/echo"),
         [&](WebSocketConnection &connection) {
             connection.sendText("42[\"hi\"]");
             connection.sendBinary(QByteArray("\x00\x01\xff", 3));
             connection.sendText(largeText.toStdString());
             connection.sendBinary(largeBinary);
         },
         {"42[\"hi\"]", largeText.toStdString()},
         {QByteArray("\x00\x01\xff", 3), largeBinary},
         "/echo 1000 "},
        {"a burst answered message by message", QStringLiteral("/burst?n=500"), {}, burst, {}, "/burst 1000 "},
        {"a ping", QStringLiteral("/ping"), {}, {"pong:are you there"}, {}, "/ping 1000 "},
        {"a close by the peer", QStringLiteral("/close"), {}, {"bye"}, {}, "/close 4000 ", true},
    };
    for (const Case &c : cases) {
        // The peer outlives the case, so closes seen in earlier rows have to be dropped.
        peer->closes.clear();
        WebSocketConnection connection(kBound);
        Heard heard;
        heard.follow(connection);
        // Answers a text made up of digits from within its own delivery, so sending and receiving
        // overlap. The other rows' texts contain other characters and get no answer. The check for
        // an empty text is needed because all_of is true for an empty range.
        QObject::connect(&connection, &WebSocketConnection::textMessageReceived, [&](const std::string &text) {
            if (!text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                connection.sendText("answer:" + text);
            }
        });
        connection.open(url(QStringLiteral("127.0.0.1"), peer->ports[0], c.path));
        // A refused connection ends the wait as well, and the next line then fails at once instead
        // of after a time-out.
        ASSERT_TRUE(waitUntil([&] { return heard.opened || heard.disconnected > 0; })) << c.name;
        ASSERT_TRUE(heard.opened) << c.name;
        // What a proxy factory (a system proxy's PAC script) is asked about.
        EXPECT_EQ(connection.findChild<QSslSocket *>()->protocolTag(), QStringLiteral("https")) << c.name;
        // Most rows have no send function, and calling an empty std::function would throw.
        if (c.send) {
            c.send(connection);
        }
        // Waits for at least the expected number, and the comparisons after it then catch wrong
        // content or order.
        EXPECT_TRUE(waitUntil([&] {
            return heard.texts.size() >= c.texts.size() && heard.binaries.size() >= c.binaries.size();
        })) << c.name << ": " << heard.texts.size() << " texts, " << heard.binaries.size() << " binaries";
        EXPECT_EQ(heard.texts, c.texts) << c.name;
        EXPECT_EQ(heard.binaries, c.binaries) << c.name;
        // In the "/close" row the client must not close first: the code 4000 the peer reports is
        // then the client's echo and not a closure of its own.
        if (!c.peerCloses) {
            connection.close();
        }
        // The two conditions come by different ways, the disconnection from the socket and the
        // close line from the process's output, so either can be first.
        EXPECT_TRUE(waitUntil([&] { return heard.disconnected > 0 && !peer->closes.empty(); })) << c.name;
        EXPECT_EQ(heard.disconnected, 1) << c.name;
        EXPECT_EQ(peer->closes, std::vector<std::string>{c.close}) << c.name;
    }
}

// A certificate the client cannot verify ends the connection before anything is delivered.
TEST_F(WssConnectionTest, OpensOnlyToAPeerWhoseCertificateItVerifies)
{
    struct Case {
        const char *name;
        QString host;
        int port;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"the leaf's host name", QStringLiteral("localhost"), peer->ports[0], true},
        {"an authority the client does not trust", QStringLiteral("127.0.0.1"), peer->ports[2], false},
        {"a leaf for another address", QStringLiteral("127.0.0.2"), peer->ports[1], false},
    };
    for (const Case &c : cases) {
        WebSocketConnection connection(kBound);
        Heard heard;
        heard.follow(connection);
        connection.open(url(c.host, c.port, QStringLiteral("/hello")));
        // The peer sends "hello" by itself on this path, so a received text proves that the
        // connection was usable.
        if (c.opens) {
            ASSERT_TRUE(waitUntil([&] { return !heard.texts.empty() || heard.disconnected > 0; })) << c.name;
            EXPECT_EQ(heard.texts, std::vector<std::string>{"hello"}) << c.name;
            connection.abort();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return heard.disconnected > 0; })) << c.name;
        // No opening may be reported, not even one followed by a disconnection, since a listener
        // could send data in between.
        EXPECT_FALSE(heard.opened) << c.name;
        EXPECT_TRUE(heard.texts.empty()) << c.name;
        EXPECT_FALSE(connection.sendText("x")) << c.name;
        EXPECT_EQ(heard.disconnected, 1) << c.name;
    }
}

TEST_F(WssConnectionTest, SocketIoConnectsOverTls)
{
    // Runs on Qt's event loop in real time, which a real TLS connection needs.
    async::QtScheduler scheduler;
    socketio::SocketIoClient client(scheduler);
    socketio::SocketIoOptions options;
    // The caller gives an https address, and the path "/tls" names the Socket.IO namespace by that
    // protocol's convention. The greeting checked below confirms that the transport became wss.
    socketio::SocketIoSocket *socket =
        client.socket(QUrl(QStringLiteral("https://127.0.0.1:%1/tls").arg(peer->ports[0])), options);
    std::vector<socketio::Json> hellos;
    QObject::connect(socket, &socketio::SocketIoSocket::eventReceived, socket,
                     [&](const QString &event, const socketio::Json &args) {
                         if (event == QLatin1String("hello")) {
                             hellos.push_back(args);
                         }
                     });
    socket->connectToNamespace();
    // The greeting is an event of its own and may come after the connection is reported, so both
    // are awaited.
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected() && !hellos.empty(); }));
    // The arguments come as an array without the event's name, here with a single object in it.
    EXPECT_EQ(hellos.front(), socketio::Json::array({{{"over", "wss"}}}));
    // Waits up to 5 seconds for the acknowledgement. The text outside ASCII has to survive UTF-8
    // encoding in both directions.
    const socketio::Json echoed =
        awaitResult(socket->emitWithAck(QStringLiteral("echo"), socketio::Json::array({"汀澜屿", 3}), 5000ms));
    EXPECT_EQ(echoed, socketio::Json::array({"汀澜屿", 3}));
    client.dispose(socket);
}

