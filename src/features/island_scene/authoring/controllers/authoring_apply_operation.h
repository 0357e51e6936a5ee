#pragma once

#include "base/async/single_flight.h"
#include "features/island_scene/authoring/controllers/authoring_operation_context.h"
#include "features/island_scene/authoring/controllers/authoring_runtime_binding.h"
#include "features/island_scene/authoring/domain/authoring_operation_states.h"
#include "features/island_scene/authoring/domain/authoring_requests.h"

#include <functional>
#include <memory>
#include <optional>

// The apply of one previewed candidate onto the island, once. The apply is journaled before it is
// sent, under an idempotency key equal to its operation id; an uncertain outcome is settled by the
// apply receipt of that key, never by sending again on its own. Owned by the continuity
// controller; UI thread only.
class AuthoringApplyOperation final : public std::enable_shared_from_this<AuthoringApplyOperation> {
public:
    AuthoringApplyOperation(AuthoringOperationContext context, AuthoringJournalEntry entry,
                            std::optional<AuthoringApplyRequest> request = std::nullopt);

    [[nodiscard]] AuthoringApplyState state() const;
    [[nodiscard]] const QString &operationId() const { return _entry.operationId; }
    [[nodiscard]] const QString &jobId() const { return *_entry.jobId; }
    [[nodiscard]] AuthoringApplyStatus status() const { return _status; }
    [[nodiscard]] const std::optional<AuthoringApplyResult> &result() const { return _result; }
    [[nodiscard]] AuthoringRefreshStatus refreshStatus() const { return _refreshStatus; }
    void setRefreshStatus(AuthoringRefreshStatus status) { _refreshStatus = status; }

    // Journals the entry and sends the held request, when unknown with a request held.
    [[nodiscard]] QCoro::Task<void> sendExplicit();
    // Looks the apply's receipt up after a recovery read, when unknown or applied elsewhere.
    [[nodiscard]] QCoro::Task<void> reconcile(AuthoringRecovery recovery, std::function<bool()> current);

    // A failed apply takes the request of a new explicit save of the same candidate; it is sent
    // under the same key. False unless failed.
    bool renewRequest(AuthoringApplyRequest request);

    void orphan();

private:
    [[nodiscard]] bool _retryable() const;
    QCoro::Task<void> _settleFailed(quint64 generation);
    QCoro::Task<void> _send();
    QCoro::Task<void> _confirm(AuthoringApplyResult result, std::function<bool()> current);

    AuthoringOperationContext _context;
    AuthoringJournalEntry _entry;
    std::optional<AuthoringApplyRequest> _request;
    std::optional<AuthoringApplyResult> _result;
    AuthoringApplyStatus _status = AuthoringApplyStatus::unknown;
    AuthoringRefreshStatus _refreshStatus = AuthoringRefreshStatus::needed;
    async::SingleFlight<void> _sendFlight;
    quint64 _generation = 0;
};

// The refresh of the island scene after a confirmed apply, one at a time; an invalidation
// abandons the running one (its operation goes back to `needed`).
class AuthoringRefreshFlight final : public std::enable_shared_from_this<AuthoringRefreshFlight> {
public:
    [[nodiscard]] QCoro::Task<void> run(std::shared_ptr<AuthoringRuntimeBinding> binding, std::function<void()> changed,
                                        std::function<bool()> current, std::optional<QString> islandId,
                                        std::shared_ptr<AuthoringApplyOperation> operation,
                                        AuthoringSceneRefresher refresher);
    // Raises the generation, forgets the running refresh and runs its abandon action; true when
    // one ran.
    bool invalidate();

private:
    QCoro::Task<void> _run(std::shared_ptr<AuthoringRuntimeBinding> binding, std::function<void()> changed,
                           std::function<bool()> current, QString islandId,
                           std::shared_ptr<AuthoringApplyOperation> operation, AuthoringSceneRefresher refresher);

    async::SingleFlight<void> _flight;
    quint64 _generation = 0;
    std::function<void()> _abandon;
};
