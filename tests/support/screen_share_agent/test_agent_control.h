#pragma once

// The test's side of the test agent (test_screen_share_agent.cpp): while a TestAgentControl lives,
// every agent the client starts connects to it, and the test answers, stalls, fails, crashes or
// garbles each of its requests. By default every request gets an empty result the moment it
// arrives and "agent.shutdown" is answered and then the agent ends with 0; `on` replaces that for
// one method.

#include "shared/json/json.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <vector>


namespace test_agent {

class TestAgent {
public:
    explicit TestAgent(QLocalSocket *socket) : _socket(socket) {}

    // The request's "requestId".
    void reply(const Json &request, Json result = Json::object());
    void fail(const Json &request, const std::string &code);
    void event(const std::string &name, Json data);
    void send(const Json &message);
    void raw(const QByteArray &bytes);
    void exit(int code);
    void closePipe();
    void stopReading();
    void listen();

    [[nodiscard]] int pid() const { return _pid; }
    [[nodiscard]] const QByteArray &launchRecord() const { return _record; }
    [[nodiscard]] bool pipeConnected() const { return _connected; }
    [[nodiscard]] bool pipeClosed() const { return _pipeClosed; }
    // The agent's control connection is gone: the process ended.
    [[nodiscard]] bool ended() const { return _ended; }
    // Ended and reaped: nothing of the process is left.
    [[nodiscard]] bool gone() const;
    // Every request in arrival order.
    [[nodiscard]] const std::vector<Json> &requests() const { return _requests; }
    [[nodiscard]] std::vector<Json> requests(const std::string &method) const;
    [[nodiscard]] int badFrames() const { return _badFrames; }

private:
    friend class TestAgentControl;
    void order(const Json &order);

    QPointer<QLocalSocket> _socket;
    QByteArray _buffer;
    QByteArray _record;
    int _pid = 0;
    bool _connected = false;
    bool _pipeClosed = false;
    bool _ended = false;
    int _badFrames = 0;
    std::vector<Json> _requests;
};

class TestAgentControl : public QObject {
public:
    using Handler = std::function<void(TestAgent &agent, const Json &request)>;

    TestAgentControl();
    ~TestAgentControl() override;

    // Replaces the default answer of a method (a handler that does nothing leaves it unanswered).
    void on(const std::string &method, Handler handler);
    void hold(const std::string &method);
    // Whether a new agent creates its pipe as soon as it reports its launch (true by default).
    void setListenOnLaunch(bool listen) { _listenOnLaunch = listen; }
    // Called when an agent reports its launch, before it listens.
    void onLaunch(std::function<void(TestAgent &)> handler) { _onLaunch = std::move(handler); }

    [[nodiscard]] std::vector<std::shared_ptr<TestAgent>> &agents() { return _agents; }
    [[nodiscard]] TestAgent &agent() { return *_agents.back(); }
    [[nodiscard]] bool hasAgent() const { return !_agents.empty(); }

    // Spins the event loop until an agent got a request of the method (`count` of them); that
    // request, or null after `timeoutMs`.
    Json waitForRequest(const std::string &method, int count = 1, int timeoutMs = 15000);
    // Every request of the method, over every agent, in arrival order.
    [[nodiscard]] std::vector<Json> requests(const std::string &method) const;

private:
    void accept();
    void read(const std::shared_ptr<TestAgent> &agent);
    void handle(const std::shared_ptr<TestAgent> &agent, const Json &line);

    QTemporaryDir _folder;
    QLocalServer _server;
    QByteArray _previousVariable;
    bool _hadVariable = false;
    bool _listenOnLaunch = true;
    std::function<void(TestAgent &)> _onLaunch;
    std::map<std::string, Handler> _handlers;
    std::vector<std::shared_ptr<TestAgent>> _agents;
};

} // namespace test_agent
