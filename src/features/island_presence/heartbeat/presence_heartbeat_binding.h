#pragma once

#include "base/providers/provider_container.h"
#include "features/island_presence/heartbeat/presence_heartbeat_host.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// What the island page mounts around its body: the heartbeat host of the shown island, fed with
// the island's co-presence status and the application's lifecycle state, keeping the island's
// presence controller alive while heartbeats are enabled. `afterNextFrame` defaults to a
// microtask of the container's scheduler.
class PresenceHeartbeatBinding final : public QObject {
    Q_OBJECT
public:
    PresenceHeartbeatBinding(providers::ProviderContainer &container, QString islandId,
                             std::chrono::milliseconds interval = std::chrono::seconds(30),
                             std::function<void(std::function<void()>)> afterNextFrame = {}, QObject *parent = nullptr);
    ~PresenceHeartbeatBinding() override;

    void setIslandId(QString islandId);
    // For platforms without an application object that reports its state.
    void setApplicationResumed(bool resumed);

    [[nodiscard]] PresenceHeartbeatHost &host() { return *_host; }

private:
    void _watchIsland();

    providers::ProviderContainer &_container;
    QString _islandId;
    std::unique_ptr<PresenceHeartbeatHost> _host;
    std::optional<providers::ProviderSubscription> _coPresence;
    std::optional<providers::KeepAliveLink> _controllerAlive;
};
