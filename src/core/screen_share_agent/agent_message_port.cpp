#include "core/screen_share_agent/agent_message_port.h"

#include <QMetaObject>
#include <QObject>

PipeMessage PipeMessage::ofText(QString text)
{
    PipeMessage message;
    message.kind = Kind::text;
    message.text = std::move(text);
    return message;
}

PipeMessage PipeMessage::ofBytes(QByteArray bytes)
{
    PipeMessage message;
    message.kind = Kind::bytes;
    message.bytes = std::move(bytes);
    return message;
}

PipeMessage PipeMessage::ofPort(std::shared_ptr<AgentMessagePort> port)
{
    PipeMessage message;
    message.kind = Kind::port;
    message.port = std::move(port);
    return message;
}

std::shared_ptr<AgentMessagePort> AgentMessagePort::open(Handler handler)
{
    return std::shared_ptr<AgentMessagePort>(new AgentMessagePort(std::move(handler)));
}

AgentMessagePort::AgentMessagePort(Handler handler) : _target(new QObject()), _handler(std::move(handler)) {}

AgentMessagePort::~AgentMessagePort()
{
    // The last reference may go on another thread than the receiver's once the port is closed;
    // an open port is only ever released by its own thread's events.
    if (_target != nullptr) {
        _target->deleteLater();
    }
}

bool AgentMessagePort::post(PipeMessage message)
{
    std::lock_guard lock(_mutex);
    if (!_open) {
        return false;
    }
    // Posted under the lock: close() takes it before the target goes, and the target's
    // destruction drops every event still queued for it.
    std::weak_ptr<AgentMessagePort> weak = weak_from_this();
    QMetaObject::invokeMethod(
        _target,
        [weak, message = std::move(message)]() mutable {
            if (auto port = weak.lock()) {
                port->deliver(std::move(message));
            }
        },
        Qt::QueuedConnection);
    return true;
}

void AgentMessagePort::deliver(PipeMessage message)
{
    {
        std::lock_guard lock(_mutex);
        if (!_open) {
            return;
        }
    }
    const Handler handler = _handler; // the handler may close the port
    handler(std::move(message));
}

void AgentMessagePort::close()
{
    QObject *target = nullptr;
    {
        std::lock_guard lock(_mutex);
        if (!_open) {
            return;
        }
        _open = false;
        target = std::exchange(_target, nullptr);
    }
    delete target;
    _handler = {};
}

bool AgentMessagePort::isOpen() const
{
    std::lock_guard lock(_mutex);
    return _open;
}
