#pragma once

#include "base/async/single_flight.h"
#include "features/island_scene/authoring/controllers/authoring_operation_context.h"
#include "features/island_scene/authoring/domain/authoring_operation_states.h"
#include "features/island_scene/authoring/domain/authoring_requests.h"

#include <memory>
#include <optional>

// One idea carried to an accepted job, exactly once. The create is journaled before it is sent;
// an uncertain outcome turns `unknown` and is looked up by its client request id, never sent again
// on its own. Only an explicit retry re-sends the same request, and only while the request is
// still held (it is never stored, so an operation restored after a restart can only be looked
// up or cancelled). Owned by the continuity controller; UI thread only.
class AuthoringCreateOperation final : public std::enable_shared_from_this<AuthoringCreateOperation> {
public:
    // A restored create entry starts unknown, a restored cancelRequest entry cancel-unknown.
    AuthoringCreateOperation(AuthoringOperationContext context, AuthoringJournalEntry entry,
                             std::optional<AuthoringCreateRequest> request = std::nullopt);

    [[nodiscard]] AuthoringCreateState state() const;
    [[nodiscard]] const QString &operationId() const { return _entry.operationId; }
    [[nodiscard]] const std::optional<AuthoringAcceptedReceipt> &receipt() const { return _receipt; }
    [[nodiscard]] AuthoringCreateStatus status() const { return _status; }

    // Journals the entry and sends the held request, when unknown with a request held.
    [[nodiscard]] QCoro::Task<void> sendExplicit();
    // Cancels the request by its id (the job too once accepted), unless canceled or retained.
    [[nodiscard]] QCoro::Task<void> cancelExplicit();
    // Looks an unknown or cancel-unknown request up on the service after a recovery read.
    [[nodiscard]] QCoro::Task<void> reconcile(AuthoringRecovery recovery, std::function<bool()> current);

    // Results still in flight are dropped and nothing can be sent any more.
    void orphan();

private:
    QCoro::Task<void> _send();
    QCoro::Task<void> _cancel();
    QCoro::Task<void> _resolveCancellation(AuthoringCreateReceipt receipt, std::optional<AuthoringSummary> summary,
                                           std::function<bool()> current);

    AuthoringOperationContext _context;
    AuthoringJournalEntry _entry;
    std::optional<AuthoringCreateRequest> _request;
    std::optional<AuthoringAcceptedReceipt> _receipt;
    AuthoringCreateStatus _status;
    async::SingleFlight<void> _sendFlight;
    async::SingleFlight<void> _cancelFlight;
    quint64 _generation = 0;
};
