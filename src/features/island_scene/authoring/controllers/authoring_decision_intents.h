#pragma once

#include "base/async/outcome.h"
#include "base/async/single_flight.h"
#include "features/island_scene/authoring/controllers/authoring_operation_context.h"
#include "features/island_scene/authoring/domain/authoring_operation_states.h"

#include <functional>
#include <memory>
#include <optional>

// One decision on an existing job at a time: cancel it while it runs, or discard its pending
// candidate. The decision is journaled before it is sent and never sent again on its own; an
// uncertain outcome is settled by reading the job. It counts as confirmed once the job's summary
// shows its effect. The continuity controller holds one per identity; UI thread only.
class AuthoringDecisionIntents final : public std::enable_shared_from_this<AuthoringDecisionIntents> {
public:
    using Check = std::function<bool()>;
    using Latest = std::function<std::optional<AuthoringSummary>()>;
    using Clock = std::function<AuthoringInstant()>;

    [[nodiscard]] const AuthoringDecisionState &state() const { return _state; }
    // The operation id of the held decision when it is unknown and is the same decision (job and
    // intent): a new click on it sends it again under that id.
    [[nodiscard]] std::optional<QString> unknownOperationFor(const QString &jobId, AuthoringDecisionIntent intent) const;
    // Sending or checking: a send or a check is on its way.
    [[nodiscard]] bool busy() const
    {
        return _state.status == AuthoringDecisionStatus::sending || _state.status == AuthoringDecisionStatus::checking;
    }

    // A decision entry read back from the journal becomes an unknown decision, unless one is held
    // already (only the first is restored).
    void restore(const AuthoringJournalEntry &entry);
    // Journals and sends the decision when none is in flight.
    [[nodiscard]] QCoro::Task<void> send(AuthoringOperationContext context, AuthoringJournalEntry entry,
                                         AuthoringDecisionIntent intent, Check current, Latest latest, Clock serverNow,
                                         AuthoringSummary summary);
    // Reads the job of an unknown decision.
    [[nodiscard]] QCoro::Task<void> check(AuthoringOperationContext context, Check current, Latest latest);
    // On every recovery read, with the cached summary of the decision's job.
    [[nodiscard]] QCoro::Task<void> reconcile(AuthoringOperationContext context,
                                              std::optional<AuthoringSummary> summary);
    // Every in-flight status becomes unknown.
    void invalidate();

private:
    QCoro::Task<void> _send(AuthoringOperationContext context, AuthoringJournalEntry entry,
                            AuthoringDecisionIntent intent, Check current, Latest latest, Clock serverNow,
                            AuthoringSummary summary);
    QCoro::Task<void> _check(AuthoringOperationContext context, Check current, Latest latest);
    QCoro::Task<void> _accept(AuthoringOperationContext context, AuthoringSummary result, Latest latest);
    QCoro::Task<void> _settle(AuthoringOperationContext context, async::Outcome<AuthoringSummary> answer, Check current,
                              Latest latest);
    [[nodiscard]] bool _matches(const AuthoringSummary &summary) const;
    [[nodiscard]] bool _resolved(const AuthoringSummary &summary) const;
    [[nodiscard]] bool _dispatchAllowed(const std::optional<AuthoringSummary> &summary, AuthoringInstant now) const;

    AuthoringDecisionState _state;
    std::optional<AuthoringJournalEntry> _entry;
    async::SingleFlight<void> _flight;
};
