#pragma once

#include "core/network/api_failure.h"
#include "features/island_presence/heartbeat/presence_heartbeat.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class PresenceHeartbeatStatus { idle, sending, sent, offline, forbidden, error };

struct PresenceState {
    PresenceHeartbeatStatus status = PresenceHeartbeatStatus::idle;
    std::optional<PresenceHeartbeat> heartbeat; // with sent
    std::optional<ApiFailure> failure;          // with offline, forbidden and error
};

// Sends one heartbeat for an island and keeps its outcome. An accepted heartbeat refreshes the
// island's member list; a refusal (forbidden, not found) has the session re-resolved.
class PresenceController final : public QObject {
    Q_OBJECT
public:
    using Hook = std::function<QCoro::Task<void>()>;

    PresenceController(QString islandId, std::shared_ptr<PresenceRepository> repository, Hook refreshHook,
                       Hook rejectionHook, QObject *parent = nullptr);

    [[nodiscard]] const PresenceState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    // True when the heartbeat was accepted. Errors other than ApiFailure reach the caller.
    QCoro::Task<bool> heartbeat();
    void dispose();

signals:
    void changed();

private:
    void _setState(PresenceState state);

    QString _islandId;
    std::shared_ptr<PresenceRepository> _repository;
    Hook _refreshHook;
    Hook _rejectionHook;
    PresenceState _state;
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
};
