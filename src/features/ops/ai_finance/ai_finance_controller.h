#pragma once

// AiFinanceController: the finance document of the AI usage position for one console identity
// (user id and role) and one time window. It fetches by itself only while active (its position
// selected and shown, the client in the foreground, the console the current route) and only
// while it has no document; otherwise the operator refreshes. A new identity, window or an
// authentication transition (no identity) drops everything; results of superseded loads are
// dropped. Nothing is retried on its own.

#include "base/async/scheduler.h"
#include "features/ops/ai_finance/finance_models.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AiFinanceRepository;

struct AiFinanceState {
    std::optional<FinanceData> data;
    std::optional<QString> error;
    std::optional<QString> identityKey; // "<user id>:<role>"; none without console access
    bool loading = false;
};

class AiFinanceController final : public QObject {
    Q_OBJECT

public:
    static inline const QString accessMessage = QStringLiteral("需要重新确认管理员权限。");
    static inline const QString failureMessage = QStringLiteral("余额或费用暂时无法读取，请重试。");

    AiFinanceController(std::shared_ptr<AiFinanceRepository> repository, std::shared_ptr<async::Scheduler> scheduler);
    ~AiFinanceController() override;

    [[nodiscard]] const AiFinanceState &state() const { return _state; }
    [[nodiscard]] bool active() const { return _active; }
    [[nodiscard]] const std::optional<QString> &from() const { return _from; }
    [[nodiscard]] const std::optional<QString> &to() const { return _to; }

    void setIdentity(std::optional<QString> identityKey);
    void setWindow(std::optional<QString> from, std::optional<QString> to);
    void setActive(bool active);
    // The refresh button; nothing while loading, inactive or without an identity.
    QCoro::Task<void> load();
    void dispose();

signals:
    void changed();

private:
    void reset();
    void activity();
    void notify();

    std::shared_ptr<AiFinanceRepository> _repository;
    std::shared_ptr<async::Scheduler> _scheduler;
    AiFinanceState _state;
    std::optional<QString> _from;
    std::optional<QString> _to;
    bool _active = false;
    bool _disposed = false;
    quint64 _generation = 0;
    async::ScopedTimer _check;
};
