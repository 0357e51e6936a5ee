#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/screen_share_agent/windows_pipe_worker.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AgentMessagePort;
class QThread;
struct PipeMessage;

// The UI thread's side of one agent pipe: it starts the pipe worker (windowsPipeWorker) on a
// thread of its own, hands it the pipe name, forwards frames to it and gives the bytes it reads
// to the one `incoming` listener. Raw bytes only; failures are ScreenShareAgentExceptions. Nothing
// here blocks: every wait is on the scheduler.
class WindowsAgentPipeTransport final : public std::enable_shared_from_this<WindowsAgentPipeTransport> {
public:
    struct Options {
        std::shared_ptr<async::Scheduler> scheduler;
        // vantrel_screen_pipe beside the client's executable.
        QString libraryPath;
        PipeWorkerTimings timings;
    };
    // `incoming`: bytes in order, in pieces of 1 to 8,192; then at most one error; then done.
    struct Incoming {
        std::function<void(const QByteArray &)> onData;
        std::function<void(std::exception_ptr)> onError;
        std::function<void()> onDone;
    };

    [[nodiscard]] static std::shared_ptr<WindowsAgentPipeTransport> create(Options options);
    ~WindowsAgentPipeTransport();
    WindowsAgentPipeTransport(const WindowsAgentPipeTransport &) = delete;
    WindowsAgentPipeTransport &operator=(const WindowsAgentPipeTransport &) = delete;

    // The single subscriber of `incoming`; set before connect.
    void listen(Incoming incoming);
    // The worker's command port within 2 s, the pipe open within the worker's 8 s, "connected"
    // within 9 s. Fails with the worker's ScreenShareAgentException, async::TimeoutError when the
    // worker did not answer in time, or "agent_pipe_closed" once closed.
    QCoro::Task<void> connect(QString pipeName);
    // Queues one frame; ScreenShareAgentException "agent_pipe_closed" when closed or before the
    // worker's port arrived.
    void send(const QByteArray &frame);
    // Once: "close" to the worker, up to 2 s for its last message, then its thread is ended and
    // `incoming` done.
    QCoro::Task<void> close();

    [[nodiscard]] bool isClosed() const { return _closed; }

    static constexpr async::Millis workerPortTimeout{2000};
    static constexpr async::Millis connectedTimeout{9000};
    static constexpr async::Millis workerFinishedTimeout{2000};

private:
    explicit WindowsAgentPipeTransport(Options options);
    void receive(const PipeMessage &message);
    QCoro::Task<void> closeOnce();
    void endThread();

    Options _options;
    bool _closed = false;
    Incoming _incoming;
    bool _incomingDone = false;
    async::SharedPromise<void> _connected;
    async::SharedPromise<void> _workerFinished;
    async::SharedPromise<std::shared_ptr<AgentMessagePort>> _workerPortPromise;
    std::shared_ptr<AgentMessagePort> _workerPort;
    std::shared_ptr<AgentMessagePort> _uiPort;
    QPointer<QThread> _thread;
    std::optional<async::SharedFuture<void>> _close;
};
