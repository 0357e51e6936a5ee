#pragma once

#include "base/async/serial_queue.h"
#include "features/island_scene/authoring/data/preferences_authoring_journal_store.h"
#include "features/island_scene/authoring/domain/authoring_journal.h"

#include <QString>

#include <functional>
#include <memory>

// The journal in one preferences text: {"version": 1, "entries": [at most 32 rows, oldest
// first]}, each row carrying the SHA-256 scope digest of its (actor, island) instead of the ids.
// Rows are kept for 30 days; a put beyond 32 rows pushes out the oldest row, whoever it belongs
// to. A document that cannot be read as a whole is removed and the journal goes on empty; a row
// that cannot be read (or repeats an earlier row's scope and operation) is dropped alone, and
// rows dated up to 5 minutes ahead of the clock are kept, so one damaged row or a clock set back
// a little loses no other operation.
class StoredAuthoringJournal final : public AuthoringJournal {
public:
    using Clock = std::function<IsoInstant()>;

    StoredAuthoringJournal(PreferencesAuthoringJournalStore store, Clock clock);
    ~StoredAuthoringJournal() override;

    QCoro::Task<AuthoringJournalRead> read(QString actorId, QString islandId) override;
    QCoro::Task<void> put(QString actorId, QString islandId, AuthoringJournalEntry entry) override;
    QCoro::Task<void> remove(QString actorId, QString islandId, QString operationId) override;

    // Lower-case hex SHA-256 of the compact JSON text [actorId, islandId]; each id must have 1 to
    // 256 code units (the format error otherwise).
    [[nodiscard]] static QString scopeDigest(const QString &actorId, const QString &islandId);

    struct State; // defined in the source file

private:
    // Shared with the operations in flight.
    std::shared_ptr<State> _state;
    async::SerialQueue _chain;
};
