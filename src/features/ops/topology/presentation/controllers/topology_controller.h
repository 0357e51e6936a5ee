#pragma once

// TopologyController: polls the topology every 15 s while active, keeps the last snapshot, the
// selected node and the failure message. A 401/403 (or an unauthenticated or forbidden failure)
// drops the snapshot and stops polling until a manual refresh succeeds or the account changes;
// any other failure keeps the snapshot and marks it stale. Results of a superseded read (another
// account, a later refresh, disposal) are dropped.

#include "base/async/scheduler.h"
#include "features/ops/topology/domain/topology.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class TopologyRepository;

class TopologyController final : public QObject {
    Q_OBJECT

public:
    static constexpr async::Millis pollInterval{15000};
    static inline const QString accessMessage = QStringLiteral("当前登录状态或 Ops 权限已失效，请重新验证。");
    static inline const QString failureMessage = QStringLiteral("暂时无法更新服务拓扑，请重试。");

    TopologyController(std::shared_ptr<TopologyRepository> repository, std::shared_ptr<async::Scheduler> scheduler);
    ~TopologyController() override;

    void setActive(bool active);
    void setAccount(std::optional<QString> account);
    QCoro::Task<void> refresh();
    void select(const QString &nodeId);
    void dispose();

    [[nodiscard]] const std::optional<TopologySnapshot> &snapshot() const { return _snapshot; }
    [[nodiscard]] const std::optional<QString> &message() const { return _message; }
    [[nodiscard]] const std::optional<QString> &selectedNodeId() const { return _selectedNodeId; }
    [[nodiscard]] bool loading() const { return _loading; }
    [[nodiscard]] bool accessRevoked() const { return _accessRevoked; }
    [[nodiscard]] bool active() const { return _active; }
    [[nodiscard]] bool stale() const;
    [[nodiscard]] QDateTime now() const;

signals:
    void changed();

private:
    [[nodiscard]] bool pollingAllowed() const;
    void start();
    void schedulePolling();
    void notify();

    std::shared_ptr<TopologyRepository> _repository;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::optional<TopologySnapshot> _snapshot;
    std::optional<QString> _message;
    std::optional<QString> _selectedNodeId;
    std::optional<QString> _account;
    bool _loading = false;
    bool _accessRevoked = false;
    bool _lastRefreshFailed = false;
    bool _active = false;
    bool _disposed = false;
    quint64 _generation = 0;
    quint64 _inFlight = 0; // 0: none
    quint64 _nextToken = 0;
    async::ScopedTimer _pollTimer;
};
