#pragma once

// AgentController: the incidents and operations tab. Six sections are read independently; a
// failed read clears its section instead of leaving old data on screen. Data belongs to one
// account: setAccount with another user or role empties everything at once, and every result of
// work started before is dropped (account epoch, selection epoch and a read token per section).
// Writes need a reason, run one at a time, are never re-sent, end in one of three outcome texts
// and are confirmed by a refresh started after them. Polls every 15 s while active.

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/ops/ops_agent/agent_records.h"
#include "shared/json/json_fwd.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AgentRepository;

template <typename T>
struct AgentSection {
    std::optional<T> data;
    std::optional<QString> failure;
    bool loading = false;
    quint64 readToken = 0; // 0: no read runs

    void clear() { *this = {}; }
};

struct AgentState {
    AgentSection<AgentStatus> status;
    AgentSection<AgentIncidents> incidents;
    AgentSection<QList<AgentMaintenance>> maintenance;
    AgentSection<AgentPolicy> policy;
    AgentSection<AgentIncident> incident;
    AgentSection<AgentReport> report;
    std::optional<QString> selectedIncidentId;
    std::optional<QString> writeMessage;
    std::optional<QString> accountId;
    std::optional<QString> role;
    bool writing = false;
    bool active = false;
    qint64 ownerEpoch = 0;
};

namespace AgentTexts {
inline const QString readFailure = QStringLiteral("数据暂不可用，旧数据已清除。请刷新核对。");
inline const QString writeDone = QStringLiteral("请求已完成，正在刷新核对。");
inline const QString writeRefused = QStringLiteral("请求被拒绝，请刷新核对权限和输入。");
inline const QString writeUnconfirmed = QStringLiteral("结果未确认。请以刷新后的状态核对；系统不会自动重发。");
} // namespace AgentTexts

class AgentController final : public QObject {
    Q_OBJECT

public:
    static constexpr async::Millis pollInterval{15000};
    static constexpr async::Millis requestLimit{20000};

    AgentController(std::shared_ptr<AgentRepository> repository, std::shared_ptr<async::Scheduler> scheduler);
    ~AgentController() override;

    [[nodiscard]] const AgentState &state() const { return _state; }

    void setActive(bool active);
    QCoro::Task<void> refresh();
    QCoro::Task<void> refreshDetail();
    QCoro::Task<void> select(QString incidentId);
    QCoro::Task<void> moreIncidents();

    QCoro::Task<void> acknowledge(QString reason);
    QCoro::Task<void> silence(int hours, QString reason);
    QCoro::Task<void> savePolicy(QString mode, QString reason, double monthlyLimitCny);
    [[nodiscard]] bool canRenew(const AgentMaintenance &window) const;
    QCoro::Task<void> endMaintenance(AgentMaintenance window, QString reason);
    QCoro::Task<void> renewMaintenance(AgentMaintenance window, QString reason);
    QCoro::Task<void> reconcileMaintenance(AgentMaintenance window);
    QCoro::Task<void> createMaintenance(Json body);

    [[nodiscard]] bool canOperate() const;
    [[nodiscard]] bool canEnableAutomatic() const;
    [[nodiscard]] bool canKeepOrEnableAutomatic() const;

    void setAccount(std::optional<QString> accountId, std::optional<QString> role);
    void dispose();

signals:
    void changed();

private:
    template <typename T>
    QCoro::Task<void> read(AgentSection<T> AgentState::*section, std::function<QCoro::Task<T>()> loader,
                           std::optional<qint64> ownerEpoch, std::optional<qint64> selection);
    QCoro::Task<void> runRefresh(qint64 epoch);
    QCoro::Task<void> write(QString path, Json body, bool put, bool requireReason);
    QCoro::Task<void> incidentWrite(QString action, Json body);
    QCoro::Task<void> maintenanceWrite(const AgentMaintenance &window, QString action, Json body, bool requireReason);
    void start();
    void schedulePoll();
    [[nodiscard]] bool isCurrent(qint64 epoch) const;
    [[nodiscard]] bool canStartWork() const { return !_disposed && _state.accountId.has_value(); }
    void notify();

    std::shared_ptr<AgentRepository> _repository;
    std::shared_ptr<async::Scheduler> _scheduler;
    AgentState _state;
    qint64 _selectionEpoch = 0;
    quint64 _nextToken = 0;
    bool _disposed = false;
    async::ScopedTimer _pollTimer;
    std::optional<async::SharedFuture<void>> _refreshInFlight;
};
