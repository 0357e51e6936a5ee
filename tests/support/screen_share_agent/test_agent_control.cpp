/*
 * Lets a test answer on behalf of agent processes that connect back over a local socket. The
 * constructor listens in a temporary folder and publishes the socket's path in an environment
 * variable, which processes started later can inherit; each connection becomes a TestAgent.
 * Incoming lines go from read() to handle(), which records state and requests and picks the
 * answer. In the other direction, the TestAgent methods build JSON lines that leave through
 * order(). Receiving depends on Qt signals, so the test has to keep the event loop turning.
 */
#include "support/screen_share_agent/test_agent_control.h"

#include "shared/json/json_parse.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace test_agent {

namespace {

// A missing or non-string id becomes an empty string, so reply() and fail() still send a message
// for such a request.
std::string idOf(const Json &request)
{
    const auto id = request.find("requestId");
    return id != request.end() && id->is_string() ? id->get<std::string>() : std::string();
}

} // namespace

void TestAgent::order(const Json &order)
{
    // The guarded pointer turns null once the socket is deleted after its disconnection, so orders
    // to an agent that has ended are dropped silently.
    if (_socket) {
        const std::string line = dumpJson(order) + "\n";
        _socket->write(line.data(), static_cast<qint64>(line.size()));
        _socket->flush();
    }
}

void TestAgent::reply(const Json &request, Json result)
{
    Json message = Json::object();
    message["requestId"] = idOf(request);
    message["result"] = std::move(result);
    send(message);
}

void TestAgent::fail(const Json &request, const std::string &code)
{
    Json message = Json::object();
    message["requestId"] = idOf(request);
    message["error"] = Json::object();
    message["error"]["code"] = code;
    send(message);
}

void TestAgent::event(const std::string &name, Json data)
{
    Json message = Json::object();
    message["event"] = name;
    message["data"] = std::move(data);
    send(message);
}

// Wraps a message for the control socket: a reply {"requestId": "7", "result": {}} travels as
// {"type": "send", "message": {...}}, and the agent frames the inner object for its client.
void TestAgent::send(const Json &message)
{
    Json line = Json::object();
    line["type"] = "send";
    line["message"] = message;
    order(line);
}

// Base64 lets arbitrary bytes, newlines and invalid UTF-8 included, travel inside a one-line JSON
// order.
void TestAgent::raw(const QByteArray &bytes)
{
    Json line = Json::object();
    line["type"] = "raw";
    line["base64"] = bytes.toBase64().toStdString();
    order(line);
}

void TestAgent::exit(int code)
{
    Json line = Json::object();
    line["type"] = "exit";
    line["code"] = code;
    order(line);
}

void TestAgent::closePipe()
{
    order(Json{{"type", "close-pipe"}});
}

void TestAgent::stopReading()
{
    order(Json{{"type", "stop-reading"}});
}

void TestAgent::listen()
{
    order(Json{{"type", "listen"}});
}

bool TestAgent::gone() const
{
    // A process that has ended but has not been reaped keeps its /proc entry, so a closed socket
    // alone is not enough. An agent that never reported its launch has pid 0 and is not counted as
    // gone.
    return _ended && _pid > 0 && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(_pid));
}

std::vector<Json> TestAgent::requests(const std::string &method) const
{
    std::vector<Json> found;
    for (const Json &request : _requests) {
        if (request.value("method", std::string()) == method) {
            found.push_back(request);
        }
    }
    return found;
}

TestAgentControl::TestAgentControl()
{
    const QString path = _folder.filePath(QStringLiteral("control"));
    _server.listen(path);
    QObject::connect(&_server, &QLocalServer::newConnection, this, [this] { accept(); });
    // Recorded apart from the value, because qgetenv() gives an empty array both for an unset
    // variable and for an empty one, and the destructor must restore the right one.
    _hadVariable = qEnvironmentVariableIsSet("VANTREL_TEST_AGENT_CONTROL");
    _previousVariable = qgetenv("VANTREL_TEST_AGENT_CONTROL");
    qputenv("VANTREL_TEST_AGENT_CONTROL", path.toLocal8Bit());
}

TestAgentControl::~TestAgentControl()
{
    if (_hadVariable) {
        qputenv("VANTREL_TEST_AGENT_CONTROL", _previousVariable);
    } else {
        qunsetenv("VANTREL_TEST_AGENT_CONTROL");
    }
    for (const auto &agent : _agents) {
        if (agent->_socket) {
            // Handlers are detached first, since abort() can emit `disconnected` and would run
            // them in the middle of destruction.
            agent->_socket->disconnect(this);
            agent->_socket->abort();
        }
    }
}

void TestAgentControl::on(const std::string &method, Handler handler)
{
    _handlers[method] = std::move(handler);
}

void TestAgentControl::hold(const std::string &method)
{
    // An empty handler still counts as found in handle(), which suppresses the default reply; the
    // request is recorded all the same, so waitForRequest() sees it.
    _handlers[method] = [](TestAgent &, const Json &) {};
}

void TestAgentControl::accept()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        auto agent = std::make_shared<TestAgent>(socket);
        _agents.push_back(agent);
        // Held weakly, so the signal connections do not keep an agent alive once it has been taken
        // out of `_agents`.
        std::weak_ptr<TestAgent> weak = agent;
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, weak] {
            if (auto agent = weak.lock()) {
                read(agent);
            }
        });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [weak, socket] {
            if (auto agent = weak.lock()) {
                agent->_ended = true;
            }
            socket->deleteLater();
        });
    }
}

void TestAgentControl::read(const std::shared_ptr<TestAgent> &agent)
{
    // A read may end in the middle of a line; the rest stays in the agent's buffer until more
    // bytes arrive.
    agent->_buffer += agent->_socket->readAll();
    for (qsizetype end; (end = agent->_buffer.indexOf('\n')) >= 0;) {
        const QByteArray line = agent->_buffer.left(end);
        agent->_buffer.remove(0, end + 1);
        if (const auto parsed = tryParseJson(line.toStdString()); parsed && parsed->is_object()) {
            handle(agent, *parsed);
        }
    }
}

void TestAgentControl::handle(const std::shared_ptr<TestAgent> &agent, const Json &line)
{
    const std::string type = line.value("type", std::string());
    if (type == "launch") {
        agent->_pid = line.value("pid", 0);
        agent->_record = QByteArray::fromStdString(line.value("record", std::string()));
        if (_onLaunch) {
            _onLaunch(*agent);
        }
        if (_listenOnLaunch) {
            agent->listen();
        }
    } else if (type == "connected") {
        agent->_connected = true;
    } else if (type == "pipe-closed") {
        agent->_pipeClosed = true;
    } else if (type == "bad-frame") {
        ++agent->_badFrames;
    } else if (type == "message") {
        const Json request = line.at("message");
        // Recorded before the handler runs, so a handler that looks at requests() finds the
        // current one there too.
        agent->_requests.push_back(request);
        const std::string method = request.value("method", std::string());
        if (const auto found = _handlers.find(method); found != _handlers.end()) {
            // Copied because the handler may call on() or hold() for its own method, which would
            // replace the stored function while it is running.
            const Handler handler = found->second;
            handler(*agent, request);
        } else {
            agent->reply(request);
            // The exit order follows the reply on the same socket, and the agent writes out its
            // queued frames before it ends, so the client can still get the answer to its shutdown
            // request.
            if (method == "agent.shutdown") {
                agent->exit(0);
            }
        }
    }
}

// `count` starts at 1 and runs over all agents together: 2 gives the second recorded request of
// the method. Requests that came before the call count too.
Json TestAgentControl::waitForRequest(const std::string &method, int count, int timeoutMs)
{
    Json found;
    vantrel::test::waitUntil(
        [&] {
            const auto all = requests(method);
            if (static_cast<int>(all.size()) >= count) {
                found = all[static_cast<std::size_t>(count - 1)];
                return true;
            }
            return false;
        },
        timeoutMs);
    return found;
}

// Goes through the agents in the order they connected and, within each, through its requests in
// the order they arrived.
std::vector<Json> TestAgentControl::requests(const std::string &method) const
{
    std::vector<Json> found;
    for (const auto &agent : _agents) {
        for (const Json &request : agent->requests(method)) {
            found.push_back(request);
        }
    }
    return found;
}

} // namespace test_agent
