#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QObject;
class AgentMessagePort;

// One message between the UI thread and a pipe worker: a port, a text or bytes. Always a copy.
struct PipeMessage {
    enum class Kind { port, text, bytes };
    Kind kind = Kind::text;
    QString text;
    QByteArray bytes;
    std::shared_ptr<AgentMessagePort> port;

    [[nodiscard]] static PipeMessage ofText(QString text);
    [[nodiscard]] static PipeMessage ofBytes(QByteArray bytes);
    [[nodiscard]] static PipeMessage ofPort(std::shared_ptr<AgentMessagePort> port);
};

// The receiving end of one thread's messages: any thread may post; the handler runs on the thread
// that opened the port, one message at a time, in posting order, until the port is closed there.
// Closing drops whatever was posted and not yet handled.
class AgentMessagePort final : public std::enable_shared_from_this<AgentMessagePort> {
public:
    using Handler = std::function<void(PipeMessage)>;

    // On the receiving thread.
    [[nodiscard]] static std::shared_ptr<AgentMessagePort> open(Handler handler);
    ~AgentMessagePort();
    AgentMessagePort(const AgentMessagePort &) = delete;
    AgentMessagePort &operator=(const AgentMessagePort &) = delete;

    // False once the port is closed.
    bool post(PipeMessage message);
    // On the receiving thread; idempotent.
    void close();
    [[nodiscard]] bool isOpen() const;

private:
    explicit AgentMessagePort(Handler handler);
    void deliver(PipeMessage message);

    mutable std::mutex _mutex;
    QObject *_target = nullptr;
    bool _open = true;
    Handler _handler;
};
