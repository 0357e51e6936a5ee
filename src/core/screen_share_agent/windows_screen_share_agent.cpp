/*
 * Starts the agent process, hands it a launch record on standard input, then connects to the pipe
 * named in that record and sends "hello" over it. Data flows from request() through the framed
 * channel into the pipe transport, and back from the transport through the channel as answers and
 * events. Process exit, pipe end and launch errors meet in _fail(), which keeps the first one for
 * later callers. start() and close() each share one run among their callers. Callbacks hold the
 * agent weakly, while running coroutines hold it through `self`.
 */
#include "core/screen_share_agent/windows_screen_share_agent.h"

#include "base/async/timeout.h"
#include "core/screen_share_agent/agent_framed_channel.h"
#include "core/screen_share_agent/windows_agent_pipe_transport.h"
#include "platform/screen_pipe/screen_pipe_kernel.h"
#include "shared/json/json_parse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <openssl/rand.h>

#include <stdexcept>

namespace {

constexpr async::Millis kProcessEndWait{2000};

QByteArray secureRandom(int count)
{
    QByteArray bytes(count, '\0');
    // RAND_bytes returns 1 on success only. The throw reaches start() as
    // "native_agent_start_failed" rather than letting a launch go on with a nonce of zeros.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
        throw std::runtime_error("Secure random source unavailable.");
    }
    return bytes;
}

std::optional<std::int64_t> keptExitCode(std::int64_t code)
{
    // Spans a 32-bit code read as signed or as unsigned. QProcess gives an int, so a crash with
    // 0xC0000005 arrives as -1073741819 and is kept in that form.
    if (code < -2147483648LL || code > 4294967295LL) {
        return std::nullopt;
    }
    return code;
}

} // namespace

std::shared_ptr<WindowsScreenShareAgent> WindowsScreenShareAgent::create(Options options)
{
    return std::shared_ptr<WindowsScreenShareAgent>(new WindowsScreenShareAgent(std::move(options)));
}

WindowsScreenShareAgent::WindowsScreenShareAgent(Options options) : _options(std::move(options))
{
    if (_options.clientDirectory.isEmpty()) {
        _options.clientDirectory = QCoreApplication::applicationDirPath();
    }
}

WindowsScreenShareAgent::~WindowsScreenShareAgent()
{
    _closing = true;
    _kill();
}

std::exception_ptr WindowsScreenShareAgent::_storedOr(const char *code) const
{
    // The agent's own failure comes first, then the channel's, and `code` only when neither has
    // failed: a request before start() gives "agent_not_started".
    if (_failure) {
        return std::make_exception_ptr(*_failure);
    }
    if (_channel && _channel->failure()) {
        return std::make_exception_ptr(*_channel->failure());
    }
    return std::make_exception_ptr(ScreenShareAgentException(code));
}

QCoro::Task<void> WindowsScreenShareAgent::start(QString deviceId, QString stateDir)
{
    auto self = shared_from_this();
    if (_closing) {
        std::rethrow_exception(_storedOr("agent_closed"));
    }
    if (!_startResult) {
        _startResult = async::SharedFuture<void>::fromTask(_start(std::move(deviceId), std::move(stateDir)));
    }
    auto result = *_startResult;
    co_await result;
}

QCoro::Task<void> WindowsScreenShareAgent::_start(QString deviceId, QString stateDir)
{
    auto self = shared_from_this();
    if (deviceId.isEmpty() || stateDir.isEmpty()) {
        throw ScreenShareAgentException("native_agent_unavailable");
    }
    const QString agentPath = _options.clientDirectory + screen_pipe_kernel::screenShareAgentRelativePath();
    if (!QFileInfo(agentPath).isFile()) {
        throw ScreenShareAgentException("native_agent_not_bundled");
    }
    // The outcome is held as a value because the cleanup below awaits, and C++ allows no co_await
    // inside a catch block.
    const auto launched = co_await async::attempt(_launch(deviceId, stateDir));
    if (launched.succeeded()) {
        co_return;
    }
    try {
        std::rethrow_exception(launched.error());
    } catch (const ScreenShareAgentException &failure) {
        _fail(failure);
    } catch (...) {
        _fail(ScreenShareAgentException("native_agent_start_failed"));
    }
    _kill();
    if (auto transport = _transport) {
        co_await transport->close();
    }
    // Throws the kept failure, not always the launch error. If the process exited while connect()
    // was waiting, "agent_process_exit" was kept first and is what start() reports.
    std::rethrow_exception(_storedOr("native_agent_start_failed"));
}

QCoro::Task<void> WindowsScreenShareAgent::_launch(QString deviceId, QString stateDir)
{
    auto self = shared_from_this();
    std::weak_ptr<WindowsScreenShareAgent> weak = self;
    const QString agentPath = _options.clientDirectory + screen_pipe_kernel::screenShareAgentRelativePath();
    // Both are new for each launch: 32 random bytes give a 44-character nonce, and 24 give 48 hex
    // digits for the pipe name.
    const QString launchNonce = QString::fromLatin1(secureRandom(32).toBase64());
    const QString pipeName =
        QStringLiteral("\\\\.\\pipe\\Vantrel.ScreenShare.") + QString::fromLatin1(secureRandom(24).toHex());

    // The process deletes itself once it has ended; nothing else destroys it while it runs.
    auto *process = new QProcess();
    process->setProgram(agentPath);
    // No arguments: the nonce and the pipe name go through standard input and do not show in the
    // command line.
    process->setArguments({});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    _process = process;
    async::SharedPromise<void> started;
    async::SharedPromise<void> exited;
    _processExited = exited;
    QObject::connect(process, &QProcess::started, process, [started]() mutable { started.resolve(); });
    QObject::connect(process, &QProcess::errorOccurred, process, [started](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart) {
            started.reject(std::make_exception_ptr(std::runtime_error("The agent process did not start.")));
        }
    });
    QObject::connect(process, &QProcess::finished, process, [weak, exited](int exitCode, QProcess::ExitStatus) mutable {
        exited.resolve();
        if (auto agent = weak.lock()) {
            agent->_exited(exitCode);
        }
    });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start(QIODevice::WriteOnly);
    auto processStarted = started.future();
    co_await processStarted;
    if (_closing) {
        _kill();
        throw ScreenShareAgentException("agent_closed");
    }

    Json record = Json::object();
    record["protocolVersion"] = 1;
    record["deviceId"] = deviceId.toStdString();
    record["pipeName"] = pipeName.toStdString();
    record["launchNonce"] = launchNonce.toStdString();
    record["stateDir"] = QDir::toNativeSeparators(QFileInfo(stateDir).absoluteFilePath()).toStdString();
    const std::string text = dumpJson(record);
    async::SharedPromise<void> written;
    // The process may have ended and deleted itself during the wait, leaving nothing to write to;
    // the launch then fails at the _failure check below.
    if (QProcess *running = _process.data()) {
        QObject::connect(running, &QProcess::bytesWritten, running, [running, written](qint64) mutable {
            // bytesWritten can report part of the record, so only an empty buffer counts as
            // written.
            if (running->bytesToWrite() == 0) {
                written.resolve();
            }
        });
        // Also settled by the exit, so a process that dies without reading its input does not
        // leave the launch waiting.
        QObject::connect(running, &QProcess::finished, running, [written]() mutable { written.resolve(); });
        running->write(text.data(), static_cast<qint64>(text.size()));
        running->closeWriteChannel();
        // No further signal comes if the record has already gone out in full.
        if (running->bytesToWrite() == 0) {
            written.resolve();
        }
    } else {
        written.resolve();
    }
    auto recordWritten = written.future();
    co_await recordWritten;

    _transport = WindowsAgentPipeTransport::create(
        {_options.scheduler,
         _options.clientDirectory + QLatin1Char('/') + screen_pipe_kernel::screenPipeLibraryFileName(),
         _options.pipeTimings});
    std::weak_ptr<WindowsAgentPipeTransport> weakTransport = _transport;
    // The channel and the transport reach each other through weak pointers, so the two do not keep
    // each other alive; the agent owns both.
    _channel = AgentFramedChannel::create(
        _options.scheduler,
        [weakTransport](const QByteArray &frame) {
            auto transport = weakTransport.lock();
            if (!transport) {
                throw ScreenShareAgentException("agent_pipe_closed");
            }
            transport->send(frame);
        },
        [weak, weakTransport] {
            if (auto transport = weakTransport.lock()) {
                async::spawn(transport->close());
            }
            if (auto agent = weak.lock()) {
                agent->_kill();
            }
        });
    // An exit during the waits above was kept before the channel existed, so nothing closed it.
    // Without this check the launch would poll for the pipe of a dead process until the deadline.
    if (_failure) {
        throw *_failure;
    }
    _eventsSubscription = _channel->listen([weak](const Json &event) {
        if (auto agent = weak.lock(); agent && agent->_eventsOpen) {
            agent->_events.notify(event);
        }
    });
    std::weak_ptr<AgentFramedChannel> weakChannel = _channel;
    _transport->listen({[weakChannel](const QByteArray &bytes) {
                            if (auto channel = weakChannel.lock()) {
                                channel->add(bytes);
                            }
                        },
                        [weak](std::exception_ptr error) {
                            if (auto agent = weak.lock()) {
                                try {
                                    std::rethrow_exception(error);
                                } catch (const ScreenShareAgentException &failure) {
                                    agent->_pipeEnded(failure);
                                } catch (...) {
                                    agent->_pipeEnded(ScreenShareAgentException("agent_transport_error"));
                                }
                            }
                        },
                        [weak] {
                            if (auto agent = weak.lock()) {
                                agent->_pipeEnded(ScreenShareAgentException("agent_pipe_closed"));
                            }
                        }});
    auto transport = _transport;
    co_await transport->connect(pipeName);

    Json hello = Json::object();
    hello["protocolVersion"] = 1;
    hello["deviceId"] = deviceId.toStdString();
    hello["launchNonce"] = launchNonce.toStdString();
    auto channel = _channel;
    // Start succeeds only when this answers. It repeats the record's device id and nonce, which
    // ties the connection to this launch.
    co_await channel->request(QStringLiteral("hello"), std::move(hello), helloTimeout);
    if (_closing) {
        throw ScreenShareAgentException("agent_closed");
    }
}

void WindowsScreenShareAgent::_fail(const ScreenShareAgentException &failure)
{
    if (!_failure) {
        // A channel that failed by itself did so earlier, so its failure is the first one.
        if (_channel && _channel->failure()) {
            _failure = *_channel->failure();
        } else {
            _failure = failure;
        }
    }
    _pipeEndTimer.cancel();
    if (_channel) {
        auto channel = _channel;
        // _failure is set by now. Closing can kill the process through the channel's callback, and
        // the exit that follows finds the first failure in place.
        channel->close(*_failure);
    }
}

void WindowsScreenShareAgent::_pipeEnded(const ScreenShareAgentException &failure)
{
    // One broken pipe reports twice, error then done. The error starts the timer, so the later
    // "agent_pipe_closed" stops here and the more precise code remains.
    if (_closing || _failure || _pipeEndTimer.isActive()) {
        return; // closing closes the pipe; a kept failure stays
    }
    if (!_process || _process->state() == QProcess::NotRunning) {
        _fail(failure);
        return;
    }
    // A crashing agent breaks its pipe as it dies: give its exit the chance to be what is kept.
    std::weak_ptr<WindowsScreenShareAgent> weak = weak_from_this();
    // If the exit arrives first, _exited() calls _fail(), which cancels this timer and keeps
    // "agent_process_exit" with its code.
    _pipeEndTimer = _options.scheduler->after(pipeEndGrace, [weak, failure] {
        if (auto agent = weak.lock()) {
            agent->_fail(failure);
        }
    });
}

void WindowsScreenShareAgent::_exited(int exitCode)
{
    if (_closing) {
        return; // an exit during close is the close itself
    }
    _fail(ScreenShareAgentException("agent_process_exit", keptExitCode(exitCode)));
}

void WindowsScreenShareAgent::_kill()
{
    if (QProcess *process = _process.data(); process != nullptr && process->state() != QProcess::NotRunning) {
        process->kill();
    }
}

QCoro::Task<Json> WindowsScreenShareAgent::request(QString method, Json params, async::Millis timeout)
{
    auto self = shared_from_this();
    if (_closing || !_channel || !_startResult) {
        std::rethrow_exception(_storedOr("agent_not_started"));
    }
    // Waits for the whole start, so no request overtakes "hello", and a failed start fails the
    // request with the same error.
    auto started = *_startResult;
    co_await started;
    auto channel = _channel;
    co_return co_await channel->request(std::move(method), std::move(params), timeout);
}

async::Subscription WindowsScreenShareAgent::listen(std::function<void(const Json &event)> listener)
{
    return _events.add(std::move(listener));
}

QCoro::Task<void> WindowsScreenShareAgent::close()
{
    auto self = shared_from_this();
    if (!_closeResult) {
        _closeResult = async::SharedFuture<void>::fromTask(_close());
    }
    auto result = *_closeResult;
    co_await result;
}

QCoro::Task<void> WindowsScreenShareAgent::_close()
{
    auto self = shared_from_this();
    // Set first, so the pipe end and the exit that the shutdown causes are not recorded as
    // failures.
    _closing = true;
    _pipeEndTimer.cancel();
    if (auto channel = _channel) {
        // Needs the channel and the pipe still open, so it comes first. Its result is ignored:
        // after a failure or timeout the steps below end the agent anyway.
        co_await async::attempt(channel->request(QStringLiteral("agent.shutdown"), Json::object(), shutdownTimeout));
        channel->close(_failure.value_or(ScreenShareAgentException("agent_closed")));
    }
    if (auto transport = _transport) {
        co_await transport->close();
    }
    _kill();
    if (_process && _process->state() != QProcess::NotRunning && _processExited) {
        // Killed: its end comes through the event loop at once; never wait on it for long.
        auto scheduler = _options.scheduler;
        co_await async::attempt(async::withTimeout(*scheduler, _processExited->future(), kProcessEndWait));
    }
    // Cancelled last, so events sent while the shutdown request was running still reached the
    // listeners.
    _eventsSubscription.cancel();
    _eventsOpen = false;
}

std::shared_ptr<WindowsScreenShareAgent> createAgent(WindowsScreenShareAgent::Options options)
{
    return WindowsScreenShareAgent::create(std::move(options));
}

ScreenShareAgentFactory createScreenShareAgent(std::shared_ptr<async::Scheduler> scheduler)
{
    // Each call makes a new agent on the shared scheduler. The empty directory is replaced by the
    // executable's own in the constructor.
    return [scheduler = std::move(scheduler)]() -> std::shared_ptr<ScreenShareAgentPort> {
        return createAgent({scheduler, {}, {}});
    };
}
