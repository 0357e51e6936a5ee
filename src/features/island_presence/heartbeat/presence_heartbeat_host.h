#pragma once

#include "base/async/scheduler.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class PresenceController;

// Keeps the heartbeat of the island page running: one at once and then one every interval, but
// only while the application is in the foreground, the island's live co-presence is not online,
// the heartbeat is enabled and no refusal stopped it. Restarts run after the next frame; a result
// of an island the host has left is ignored (island epoch).
class PresenceHeartbeatHost final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        async::Scheduler &scheduler;
        // The island's controller (kept alive by the caller's provider).
        std::function<std::shared_ptr<PresenceController>(const QString &islandId)> readController;
        // Runs the callback after the next frame is drawn.
        std::function<void(std::function<void()>)> afterNextFrame;
        bool enabled = true;
        bool resumed = true; // the application's lifecycle state at start
    };

    PresenceHeartbeatHost(QString islandId, std::chrono::milliseconds interval, Dependencies dependencies,
                          QObject *parent = nullptr);
    ~PresenceHeartbeatHost() override;

    void setCoPresenceOnline(bool online);
    void setApplicationResumed(bool resumed);
    void setIslandId(QString islandId);
    void setEnabled(bool enabled);
    void dispose();

    [[nodiscard]] bool isTimerRunning() const { return _timer.isActive(); }

private:
    void _restartAfterNextFrame();
    void _restart();
    void _tick();
    void _sendHeartbeat();
    QCoro::Task<void> _runHeartbeat(std::shared_ptr<PresenceController> controller, quint64 epoch);

    QString _islandId;
    std::chrono::milliseconds _interval;
    Dependencies _d;
    async::ScopedTimer _timer;
    bool _inFlight = false;
    quint64 _islandEpoch = 0;
    bool _coPresenceOnline = false;
    bool _resumed = true;
    bool _mounted = true;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
