#include "core/realtime/realtime_transport.h"

#include <map>

struct RealtimeTransport::Listeners {
    quint64 nextId = 0;
    std::map<quint64, Listener> entries;
};

quint64 connectionIdOf(const RealtimeTransportMessage &message)
{
    return std::visit([](const auto &value) { return value.connectionId; }, message);
}

RealtimeTransport::RealtimeTransport() : _listeners(std::make_shared<Listeners>()) {}

RealtimeTransport::~RealtimeTransport() = default;

std::function<void()> RealtimeTransport::listen(Listener listener)
{
    const quint64 id = ++_listeners->nextId;
    _listeners->entries.emplace(id, std::move(listener));
    return [weak = std::weak_ptr<Listeners>(_listeners), id] {
        if (auto listeners = weak.lock()) {
            listeners->entries.erase(id);
        }
    };
}

void RealtimeTransport::publish(const RealtimeTransportMessage &message)
{
    // A listener may remove itself or others while it runs: walk by id and look each one up again.
    const auto listeners = _listeners;
    std::vector<quint64> ids;
    ids.reserve(listeners->entries.size());
    for (const auto &entry : listeners->entries) {
        ids.push_back(entry.first);
    }
    for (const quint64 id : ids) {
        const auto it = listeners->entries.find(id);
        if (it != listeners->entries.end()) {
            const Listener listener = it->second;
            listener(message);
        }
    }
}
