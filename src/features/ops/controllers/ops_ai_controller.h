#pragma once

// OpsAiController: the AI usage tab. Every read is guarded by one generation counter, so a result
// of superseded work is dropped; every quota write goes through one pending-write slot that
// survives an uncertain outcome, so that the operator can re-send it unchanged (same operation
// id) or confirm it from the user's change history. Nothing is ever re-sent automatically. No
// operation throws an ApiFailure; after dispose() nobody is notified.

#include "features/ops/controllers/ops_ai_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class OpsAiRepository;

class OpsAiController final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>; // the wall clock, in UTC
    using OperationIds = std::function<QString()>;

    // `clock` defaults to the system clock, `operationIds` to newOpsAiOperationId.
    explicit OpsAiController(std::shared_ptr<OpsAiRepository> repository, Clock clock = {},
                             OperationIds operationIds = {});
    ~OpsAiController() override;

    [[nodiscard]] const OpsAiState &state() const { return _state; }

    // The overview and the first page of users together, then the selection.
    QCoro::Task<void> load();
    QCoro::Task<void> search(QString text);
    QCoro::Task<void> loadMoreUsers();
    // Resets the island and call filters; none clears the selection.
    QCoro::Task<void> selectUser(std::optional<QString> userId);
    // 7, 30 or none; the bounds are taken now and kept until another window is chosen.
    QCoro::Task<void> setWindow(std::optional<int> days);
    QCoro::Task<void> setIsland(std::optional<QString> islandId);
    QCoro::Task<void> setCallFilter(std::optional<QString> mode, std::optional<QString> outcome);
    QCoro::Task<void> loadMoreCalls();
    // Start a write from the detail as read; nothing happens without a detail, while a write is
    // being sent or while one is pending.
    QCoro::Task<void> grant(qint64 amount, std::optional<QString> islandId, QString kind, QString reason);
    QCoro::Task<void> setQuota(OpsAiQuotaLimits limits, QString reason);
    // Sends the pending write (again), under the same operation id and content.
    QCoro::Task<void> retryPendingWrite();
    // Reloads and checks the pending write against its user's change history.
    QCoro::Task<void> refreshPendingWrite();
    void dispose();

    // "yyyy-MM-ddTHH:mm:ss.zzzZ".
    [[nodiscard]] static QString isoUtc(const QDateTime &time);

signals:
    void changed();

private:
    QCoro::Task<void> loadOverview(quint64 generation);
    QCoro::Task<void> loadUsers(quint64 generation);
    QCoro::Task<void> loadSelection(quint64 generation);
    QCoro::Task<void> loadCalls(quint64 generation);
    QCoro::Task<void> startWrite(OpsAiOperation operation);
    // Confirms the pending write when the detail lists it as applied; does not notify.
    void confirmPendingFrom(const OpsAiUserDetail &detail);
    [[nodiscard]] bool isCurrent(quint64 generation) const { return !_disposed && generation == _generation; }
    void notify();

    std::shared_ptr<OpsAiRepository> _repository;
    Clock _clock;
    OperationIds _operationIds;
    OpsAiState _state;
    quint64 _generation = 0;
    // The generation of the load or search that set isLoading, and of the selection read that set
    // isLoadingSelection: only it clears the flag, so an overtaken read never leaves it stuck.
    quint64 _loadingGeneration = 0;
    quint64 _selectionGeneration = 0;
    bool _disposed = false;
};
