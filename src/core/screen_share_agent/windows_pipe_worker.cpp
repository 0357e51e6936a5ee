/*
 * Moves raw bytes between a named pipe and the UI thread's message port, on a worker thread with
 * its own event loop. Commands arrive through a port into command(), which starts the polling for
 * the pipe, queues chunks to write or closes. Once the pipe is open, a timer drives tick(), which
 * starts or checks one overlapped read and one overlapped write. Every ending goes through
 * close(), which releases the native state before it posts the last message and ends the loop.
 * Buffers and records must outlive the operations that use them, which fixes the order inside
 * close().
 */
#include "core/screen_share_agent/windows_pipe_worker.h"

#include "core/screen_share_agent/agent_message_port.h"
#include "platform/screen_pipe/screen_pipe_kernel.h"
#include "screen_pipe/vantrel_screen_pipe.h"

#include <QEventLoop>
#include <QLibrary>
#include <QTimer>

#include <cstring>
#include <deque>
#include <optional>
#include <string>

namespace kernel = screen_pipe_kernel;

namespace {

constexpr std::uint32_t kReadBufferBytes = 8192;
constexpr std::uint32_t kWriteBufferBytes = 65540; // one whole frame: prefix and 65,536 bytes
// Counts waiting chunks only, since the one being written has left the queue: at most 64 x 65,540
// = 4,194,560 bytes wait here.
constexpr std::size_t kMaxQueuedChunks = 64;

// The four bound entries of the screen pipe library, after its ABI version was checked.
class ScreenPipeWin32 {
public:
    // False when the library, an export or the ABI version 1 is missing.
    bool bind(const QString &path)
    {
        _library.setFileName(path);
        if (!_library.load()) {
            return false;
        }
        // The version is checked before the other entries are resolved, so their pointer types are
        // not applied to a library of another ABI.
        auto abi = reinterpret_cast<VantrelScreenPipeAbiFunction>(_library.resolve("VantrelScreenPipeAbi"));
        if (abi == nullptr || abi() != VANTREL_SCREEN_PIPE_ABI_VERSION) {
            return false; // "screen_pipe_abi_mismatch", which never leaves the worker
        }
        open = reinterpret_cast<VantrelScreenPipeOpenFunction>(_library.resolve("VantrelScreenPipeOpen"));
        read = reinterpret_cast<VantrelScreenPipeReadFunction>(_library.resolve("VantrelScreenPipeRead"));
        write = reinterpret_cast<VantrelScreenPipeWriteFunction>(_library.resolve("VantrelScreenPipeWrite"));
        result = reinterpret_cast<VantrelScreenPipeResultFunction>(_library.resolve("VantrelScreenPipeResult"));
        return open != nullptr && read != nullptr && write != nullptr && result != nullptr;
    }

    VantrelScreenPipeOpenFunction open = nullptr;
    VantrelScreenPipeReadFunction read = nullptr;
    VantrelScreenPipeWriteFunction write = nullptr;
    VantrelScreenPipeResultFunction result = nullptr;

private:
    // Loaded for the worker's life; QLibrary leaves it loaded when it goes.
    QLibrary _library;
};

// One direction's overlapped operation, with its native buffer, record and count cell.
struct Operation {
    // Buffer and count live on the heap, so their addresses hold for as long as the system writes
    // to them. The overlapped record can come back null, which attemptOpen() checks before the
    // first use.
    explicit Operation(std::uint32_t bufferBytes)
        : buffer(new std::uint8_t[bufferBytes]()), bufferSize(bufferBytes), overlapped(kernel::createOverlapped()),
          count(new std::uint32_t(0))
    {
    }
    // Must not run while the operation is pending; PipeIo::close() waits for it first.
    ~Operation()
    {
        if (overlapped != nullptr) {
            kernel::destroyOverlapped(overlapped);
        }
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    void reset()
    {
        // Clears what the last run left behind, so its event and count are not taken for the next
        // operation's result.
        kernel::resetEvent(overlapped);
        *count = 0;
        pending = false;
        writeDeadline.reset();
    }

    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t bufferSize;
    kernel::Overlapped *overlapped;
    std::unique_ptr<std::uint32_t> count;
    bool pending = false;
    // Set only when a write goes pending. Reads have none, so a quiet agent does not time out.
    std::optional<std::chrono::steady_clock::time_point> writeDeadline;
    std::uint32_t expectedLength = 0;
};

class PipeIo {
public:
    PipeIo(std::shared_ptr<AgentMessagePort> uiPort, std::shared_ptr<AgentMessagePort> commandPort,
           std::unique_ptr<ScreenPipeWin32> pipe, PipeWorkerTimings timings, std::function<void()> onEnd)
        : _ui(std::move(uiPort)), _commands(std::move(commandPort)), _pipe(std::move(pipe)),
          _errorSlot(new std::uint32_t(0)), _timings(timings), _onEnd(std::move(onEnd))
    {
        // A 4 ms tick needs Qt's millisecond accuracy, which the default coarse timer does not
        // promise.
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(_timings.tick);
        QObject::connect(&_tick, &QTimer::timeout, &_tick, [this] { tick(); });
        _retry.setSingleShot(true);
        QObject::connect(&_retry, &QTimer::timeout, &_retry, [this] { attemptOpen(); });
    }
    // The thread was told to end before the worker closed: release without a last message.
    ~PipeIo() { close({}, false); }
    PipeIo(const PipeIo &) = delete;
    PipeIo &operator=(const PipeIo &) = delete;

    void command(const PipeMessage &message)
    {
        if (_closed) {
            return;
        }
        // The first text other than "close" is the pipe name and later ones are ignored. Chunks
        // may come before the pipe is open and wait in the queue, because tick() runs only
        // afterwards.
        if (message.kind == PipeMessage::Kind::text) {
            if (message.text == QLatin1String("close")) {
                close();
            } else if (!_connectStarted) {
                _connectStarted = true;
                connect(message.text);
            }
        } else if (message.kind == PipeMessage::Kind::bytes) {
            // Both limits end the connection rather than drop a chunk, which would leave a gap in
            // the byte stream. With 64 chunks waiting, the next one closes with
            // "agent_write_limit".
            if (static_cast<std::size_t>(message.bytes.size()) <= kWriteBufferBytes
                && _writeQueue.size() < kMaxQueuedChunks) {
                _writeQueue.push_back(message.bytes);
            } else {
                close(QStringLiteral("agent_write_limit"));
            }
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    void connect(const QString &pipeName)
    {
        _name = pipeName.toStdU16String();
        // One deadline covers all the attempts; a retry does not extend it.
        _openDeadline = Clock::now() + _timings.openDeadline;
        attemptOpen();
    }

    // The pipe is polled by name every 20 ms until it opens, with no wait-for-pipe call.
    void attemptOpen()
    {
        if (_closed) {
            return;
        }
        if (Clock::now() >= _openDeadline) {
            _name.clear();
            close(QStringLiteral("agent_pipe_timeout"));
            return;
        }
        const intptr_t handle = _pipe->open(reinterpret_cast<const std::uint16_t *>(_name.c_str()), _errorSlot.get());
        if (handle == kernel::invalidHandle) {
            const std::uint32_t error = *_errorSlot;
            // No such pipe yet, or all its instances taken: both can pass, so the open is tried
            // again. Any other error is final; error 5 becomes "agent_pipe_access_5".
            if (error == VANTREL_PIPE_ERROR_FILE_NOT_FOUND || error == VANTREL_PIPE_ERROR_PIPE_BUSY) {
                _retry.start(_timings.openRetry);
                return;
            }
            _name.clear();
            close(QStringLiteral("agent_pipe_access_") + QString::number(error));
            return;
        }
        _name.clear();
        _handle = handle;
        _read.emplace(kReadBufferBytes);
        _write.emplace(kWriteBufferBytes);
        if (_read->overlapped == nullptr || _write->overlapped == nullptr) {
            close(QStringLiteral("agent_pipe_event_unavailable"));
            return;
        }
        // Posted before the first tick, so the UI thread gets "connected" ahead of any bytes.
        _ui->post(PipeMessage::ofText(QStringLiteral("connected")));
        _tick.start();
    }

    // At most one read and one write outstanding; each direction finishes at most one operation
    // per tick.
    void tick()
    {
        if (_closed) {
            return;
        }
        Operation &read = *_read;
        // A pending read is only checked here; a finished one is delivered and the next starts a
        // tick later. With 4 ms ticks and 8,192 bytes per read, input tops out near 2 MB per
        // second.
        if (read.pending) {
            if (complete(read, "read")) {
                deliver();
            }
        } else {
            read.reset();
            const std::int32_t started = _pipe->read(_handle, read.buffer.get(), kReadBufferBytes, read.count.get(),
                                                    kernel::nativeOverlapped(read.overlapped), _errorSlot.get());
            if (started != 0) {
                deliver();
            } else if (*_errorSlot == VANTREL_PIPE_ERROR_IO_PENDING) {
                read.pending = true;
            } else {
                close(QStringLiteral("agent_pipe_read_") + QString::number(*_errorSlot));
            }
        }
        // The read half may have closed the worker, and close() destroys both operations, so
        // _write must not be touched then.
        if (_closed) {
            return;
        }
        Operation &write = *_write;
        if (write.pending) {
            if (complete(write, "write")) {
                if (*write.count != write.expectedLength) {
                    close(QStringLiteral("agent_partial_write"));
                    return;
                }
                write.reset();
            } else if (!_closed && write.writeDeadline && *write.writeDeadline < Clock::now()) {
                close(QStringLiteral("agent_pipe_write_timeout"));
            }
        } else if (!_writeQueue.empty()) {
            write.reset();
            const QByteArray chunk = std::move(_writeQueue.front());
            _writeQueue.pop_front();
            write.expectedLength = static_cast<std::uint32_t>(chunk.size());
            // The chunk is copied because a pending write goes on reading the buffer after this
            // function returns. It fits: command() refuses chunks over 65,540 bytes, the buffer's
            // size.
            std::memcpy(write.buffer.get(), chunk.constData(), chunk.size());
            const std::int32_t started =
                _pipe->write(_handle, write.buffer.get(), write.expectedLength, write.count.get(),
                            kernel::nativeOverlapped(write.overlapped), _errorSlot.get());
            if (started == 0) {
                if (*_errorSlot == VANTREL_PIPE_ERROR_IO_PENDING) {
                    write.pending = true;
                    write.writeDeadline = Clock::now() + _timings.writeDeadline;
                } else {
                    close(QStringLiteral("agent_pipe_write_") + QString::number(*_errorSlot));
                }
            } else if (*write.count != write.expectedLength) {
                close(QStringLiteral("agent_partial_write"));
            }
        }
    }

    // Whether the pending operation finished.
    bool complete(Operation &operation, const char *kind)
    {
        // Returns false in three cases: still running (IO_INCOMPLETE), an aborted empty read that
        // was reset, or a failure that closed the worker. Callers must therefore test _closed
        // before touching the operation again.
        const std::int32_t finished = _pipe->result(_handle, kernel::nativeOverlapped(operation.overlapped),
                                                   operation.count.get(), 0, _errorSlot.get());
        if (finished != 0) {
            operation.pending = false;
            return true;
        }
        const std::uint32_t error = *_errorSlot;
        const bool isRead = std::strcmp(kind, "read") == 0;
        if (isRead && error == VANTREL_PIPE_ERROR_OPERATION_ABORTED && *operation.count == 0) {
            operation.reset(); // a new read starts on the next tick
        } else if (error != VANTREL_PIPE_ERROR_IO_INCOMPLETE) {
            close(QStringLiteral("agent_pipe_") + QLatin1String(kind) + QStringLiteral("_result_")
                  + QString::number(error));
        }
        return false;
    }

    void deliver()
    {
        if (_closed) {
            return;
        }
        Operation &read = *_read;
        const std::uint32_t count = *read.count;
        // Zero bytes end the connection with a code of their own, so the listener gets no empty
        // piece.
        if (count == 0) {
            close(QStringLiteral("agent_pipe_read_zero"));
            return;
        }
        // QByteArray copies the bytes, so the buffer is free for the next read as soon as this is
        // posted.
        _ui->post(PipeMessage::ofBytes(QByteArray(reinterpret_cast<const char *>(read.buffer.get()),
                                                  static_cast<qsizetype>(std::min(count, kReadBufferBytes)))));
        read.reset();
    }

    void close(const QString &reason = {}, bool notify = true)
    {
        if (_closed) {
            return;
        }
        _closed = true;
        _tick.stop();
        _retry.stop();
        if (_handle != kernel::invalidHandle) {
            kernel::cancelIo(_handle);
            // The system may use the buffers until each cancelled operation has completed.
            for (std::optional<Operation> *operation : {&_read, &_write}) {
                if (*operation && (*operation)->pending && (*operation)->overlapped != nullptr) {
                    kernel::waitForOperation(_handle, (*operation)->overlapped);
                }
            }
            kernel::closeHandle(_handle);
            _handle = kernel::invalidHandle;
        }
        // Freed only after the wait above, because a pending operation can still write to them.
        _read.reset();
        _write.reset();
        _errorSlot.reset();
        _writeQueue.clear();
        // The destructor passes false, and the UI thread then gets no last message. Otherwise the
        // message goes out after the release, so the pipe handle and buffers are gone by the time
        // it is read.
        if (notify) {
            _ui->post(PipeMessage::ofText(reason.isEmpty() ? QStringLiteral("closed") : reason));
            _commands->close();
            if (_onEnd) {
                _onEnd();
            }
        }
    }

    std::shared_ptr<AgentMessagePort> _ui;
    std::shared_ptr<AgentMessagePort> _commands;
    std::unique_ptr<ScreenPipeWin32> _pipe;
    std::unique_ptr<std::uint32_t> _errorSlot;
    std::deque<QByteArray> _writeQueue;
    std::optional<Operation> _read;
    std::optional<Operation> _write;
    QTimer _tick;
    QTimer _retry;
    intptr_t _handle = kernel::invalidHandle;
    bool _closed = false;
    bool _connectStarted = false;

    PipeWorkerTimings _timings;
    std::function<void()> _onEnd;
    std::u16string _name;
    Clock::time_point _openDeadline;
};

} // namespace

void windowsPipeWorker(std::shared_ptr<AgentMessagePort> uiPort, QString libraryPath, PipeWorkerTimings timings)
{
    QEventLoop loop;
    std::unique_ptr<PipeIo> io;
    // The callback refers to the local `io`, which is why both ways out close this port before
    // returning.
    const std::shared_ptr<AgentMessagePort> commands = AgentMessagePort::open([&io](PipeMessage message) {
        if (io) {
            io->command(message);
        }
    });
    // Sent before the library is loaded, so a slow load does not use up the UI thread's 2 s wait
    // for the port.
    uiPort->post(PipeMessage::ofPort(commands));
    auto pipe = std::make_unique<ScreenPipeWin32>();
    if (!pipe->bind(libraryPath)) {
        uiPort->post(PipeMessage::ofText(QStringLiteral("agent_pipe_library_unavailable")));
        commands->close();
        return;
    }
    // Commands posted meanwhile wait in the port until the loop runs.
    io = std::make_unique<PipeIo>(uiPort, commands, std::move(pipe), timings, [&loop] { loop.quit(); });
    // Returns after close() or when the thread is told to quit. `io` is destroyed only after that,
    // never from inside one of its own calls; if it is still open, its destructor releases it.
    loop.exec();
    io.reset();
    commands->close();
}
