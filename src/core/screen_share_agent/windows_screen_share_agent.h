#pragma once

#include "base/async/listener_list.h"
#include "base/async/shared_future.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "core/screen_share_agent/screen_share_agent_port.h"
#include "core/screen_share_agent/windows_pipe_worker.h"
#include "shared/json/json.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class AgentFramedChannel;
class QProcess;
class WindowsAgentPipeTransport;

// One running screen-share agent ("data/screen_share_agent/vantrel-screen-share-agent" below the
// client's directory): started with a launch record on its standard input
//   {"protocolVersion": 1, "deviceId", "pipeName": "\\.\pipe\Vantrel.ScreenShare.<48 hex>",
//    "launchNonce": <32 random bytes, Base64>, "stateDir": <absolute>}
// reached over its named pipe through the framed channel, greeted with "hello" (3 s), shut down
// with "agent.shutdown" (1 s) and killed in any case. An agent that failed is never restarted:
// the host makes a new one. UI thread only; the pipe worker is the transport's.
class WindowsScreenShareAgent final : public ScreenShareAgentPort,
                                      public std::enable_shared_from_this<WindowsScreenShareAgent> {
public:
    struct Options {
        std::shared_ptr<async::Scheduler> scheduler;
        // Where the client's executable is: the agent and vantrel_screen_pipe are found below and
        // beside it. Empty for the running executable's own directory.
        QString clientDirectory;
        PipeWorkerTimings pipeTimings;
    };

    [[nodiscard]] static std::shared_ptr<WindowsScreenShareAgent> create(Options options);
    ~WindowsScreenShareAgent() override;
    WindowsScreenShareAgent(const WindowsScreenShareAgent &) = delete;
    WindowsScreenShareAgent &operator=(const WindowsScreenShareAgent &) = delete;

    // Fails with "native_agent_unavailable" (empty device id or state directory),
    // "native_agent_not_bundled", "native_agent_start_failed" (the process or the pipe could not be
    // brought up), "agent_closed", or the first failure of the agent, its pipe or its channel.
    QCoro::Task<void> start(QString deviceId, QString stateDir) override;
    // "agent_not_started" before start (and while the process is still being launched).
    QCoro::Task<Json> request(QString method, Json params, async::Millis timeout) override;
    using ScreenShareAgentPort::request;
    [[nodiscard]] async::Subscription listen(std::function<void(const Json &event)> listener) override;
    QCoro::Task<void> close() override;

    [[nodiscard]] const std::optional<ScreenShareAgentException> &failure() const { return _failure; }
    [[nodiscard]] bool isClosing() const { return _closing; }

    static constexpr async::Millis helloTimeout{3000};
    static constexpr async::Millis shutdownTimeout{1000};
    // How long the end of the pipe waits for the process's exit, so that a crash is told as the
    // exit it is rather than as the broken pipe it causes.
    static constexpr async::Millis pipeEndGrace{1000};

private:
    explicit WindowsScreenShareAgent(Options options);
    QCoro::Task<void> _start(QString deviceId, QString stateDir);
    QCoro::Task<void> _launch(QString deviceId, QString stateDir);
    QCoro::Task<void> _close();
    void _fail(const ScreenShareAgentException &failure);
    void _pipeEnded(const ScreenShareAgentException &failure);
    void _exited(int exitCode);
    void _kill();
    [[nodiscard]] std::exception_ptr _storedOr(const char *code) const;

    Options _options;
    QPointer<QProcess> _process;
    std::shared_ptr<WindowsAgentPipeTransport> _transport;
    std::shared_ptr<AgentFramedChannel> _channel;
    std::optional<async::SharedFuture<void>> _startResult;
    std::optional<async::SharedFuture<void>> _closeResult;
    bool _closing = false;
    std::optional<ScreenShareAgentException> _failure;
    async::ListenerList<const Json &> _events{"screen-share-agent-event"};
    bool _eventsOpen = true;
    async::Subscription _eventsSubscription;
    std::optional<async::SharedPromise<void>> _processExited;
    async::ScopedTimer _pipeEndTimer;
};

// A new agent, not started.
[[nodiscard]] std::shared_ptr<WindowsScreenShareAgent> createAgent(WindowsScreenShareAgent::Options options);
// The factory the native host holds: createAgent on the scheduler, beside the running executable.
[[nodiscard]] ScreenShareAgentFactory createScreenShareAgent(std::shared_ptr<async::Scheduler> scheduler);
