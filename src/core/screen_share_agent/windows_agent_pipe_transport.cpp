/*
 * Bridges the UI thread and a pipe worker thread by message ports. connect() opens the UI port,
 * starts the worker and waits for two answers in order: the worker's command port, then
 * "connected". receive() turns the worker's messages into settled promises or listener calls, and
 * the worker's last text starts close(). close() shares one run of closeOnce() among its callers,
 * so an explicit close and one caused by the worker end the same way, with at most one onDone.
 */
#include "core/screen_share_agent/windows_agent_pipe_transport.h"

#include "base/async/timeout.h"
#include "core/screen_share_agent/agent_message_port.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"

#include <QThread>

std::shared_ptr<WindowsAgentPipeTransport> WindowsAgentPipeTransport::create(Options options)
{
    return std::shared_ptr<WindowsAgentPipeTransport>(new WindowsAgentPipeTransport(std::move(options)));
}

WindowsAgentPipeTransport::WindowsAgentPipeTransport(Options options) : _options(std::move(options)) {}

WindowsAgentPipeTransport::~WindowsAgentPipeTransport()
{
    // A destructor cannot wait, so the worker is told to close and its loop to quit without
    // hearing its last message.
    if (_workerPort) {
        _workerPort->post(PipeMessage::ofText(QStringLiteral("close")));
    }
    endThread();
    if (_uiPort) {
        _uiPort->close();
    }
}

void WindowsAgentPipeTransport::listen(Incoming incoming)
{
    _incoming = std::move(incoming);
}

QCoro::Task<void> WindowsAgentPipeTransport::connect(QString pipeName)
{
    // One transport serves one connection: an existing UI port means connect was already called,
    // and a second call fails.
    if (_closed || _uiPort) {
        throw ScreenShareAgentException("agent_pipe_closed");
    }
    // The port's callback holds the transport weakly, so an open port does not keep it alive.
    std::weak_ptr<WindowsAgentPipeTransport> weak = weak_from_this();
    _uiPort = AgentMessagePort::open([weak](PipeMessage message) {
        if (auto self = weak.lock()) {
            self->receive(message);
        }
    });
    // The worker is asked for no exit notice: its last message says why it ended.
    QThread *thread = QThread::create(windowsPipeWorker, _uiPort, _options.libraryPath, _options.timings);
    thread->setObjectName(QStringLiteral("screen-share-pipe"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _thread = thread;
    thread->start();

    auto scheduler = _options.scheduler;
    std::shared_ptr<AgentMessagePort> port =
        co_await async::withTimeout(*scheduler, _workerPortPromise.future(), workerPortTimeout);
    // close() may have run during the wait, so the pipe name is not sent to a worker that is being
    // ended.
    if (_closed) {
        throw ScreenShareAgentException("agent_pipe_closed");
    }
    port->post(PipeMessage::ofText(pipeName));
    co_await async::withTimeout(*scheduler, _connected.future(), connectedTimeout);
}

void WindowsAgentPipeTransport::receive(const PipeMessage &message)
{
    switch (message.kind) {
    case PipeMessage::Kind::port:
        if (!_workerPort) {
            _workerPort = message.port;
            _workerPortPromise.resolve(message.port);
        }
        return;
    case PipeMessage::Kind::bytes:
        if (!_closed && _incoming.onData) {
            _incoming.onData(message.bytes);
        }
        return;
    case PipeMessage::Kind::text:
        break;
    }
    if (message.text == QLatin1String("connected")) {
        _connected.resolve();
        return;
    }
    // The worker's last message: "closed" or the code it failed with.
    const std::string code = message.text.toStdString();
    _connected.reject(std::make_exception_ptr(ScreenShareAgentException(code)));
    if (!_closed && code != "closed" && _incoming.onError) {
        _incoming.onError(std::make_exception_ptr(ScreenShareAgentException(code)));
    }
    // Settled before close() starts, so closeOnce() finds the answer there and does not wait its 2
    // s.
    _workerFinished.resolve();
    async::spawn(close());
}

void WindowsAgentPipeTransport::send(const QByteArray &frame)
{
    if (_closed || !_workerPort) {
        throw ScreenShareAgentException("agent_pipe_closed");
    }
    _workerPort->post(PipeMessage::ofBytes(frame));
}

QCoro::Task<void> WindowsAgentPipeTransport::close()
{
    if (!_close) {
        _close = async::SharedFuture<void>::fromTask(closeOnce());
    }
    auto close = *_close;
    co_await close;
}

QCoro::Task<void> WindowsAgentPipeTransport::closeOnce()
{
    auto self = shared_from_this();
    _closed = true;
    if (_workerPort) {
        _workerPort->post(PipeMessage::ofText(QStringLiteral("close")));
        auto scheduler = _options.scheduler;
        // A worker that does not answer within 2 s is ended anyway.
        co_await async::attempt(async::withTimeout(*scheduler, _workerFinished.future(), workerFinishedTimeout));
    }
    endThread();
    if (_uiPort) {
        _uiPort->close();
    }
    const auto closed = std::make_exception_ptr(ScreenShareAgentException("agent_pipe_closed"));
    // Fails a connect() still waiting for either answer at once instead of leaving it to its
    // timeout.
    _connected.reject(closed);
    _workerPortPromise.reject(closed);
    if (!_incomingDone) {
        _incomingDone = true;
        if (_incoming.onDone) {
            // The callback runs from a local copy, so it stays whole even if it replaces the
            // listener.
            const auto onDone = _incoming.onDone;
            onDone();
        }
    }
}

void WindowsAgentPipeTransport::endThread()
{
    // A thread cannot be killed: its event loop is told to quit, and the worker then releases
    // what it still holds on its way out. The thread object deletes itself once finished.
    if (QThread *thread = _thread.data()) {
        thread->quit();
    }
    _thread.clear();
}
