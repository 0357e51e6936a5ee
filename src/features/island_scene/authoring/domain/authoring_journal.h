#pragma once

#include "shared/time/iso_date_time.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string_view>

// The write-ahead journal of authoring: every side effect on the service is written here and read
// back before its request is sent, so that after a restart it is looked up instead of sent again.

enum class AuthoringJournalKind { create, cancelRequest, apply, cancelJob, discard };

// The kind's name: "create", "cancelRequest", "apply", "cancelJob" or "discard".
[[nodiscard]] std::string_view authoringJournalKindWire(AuthoringJournalKind kind);

struct AuthoringJournalEntry {
    AuthoringJournalKind kind = AuthoringJournalKind::create;
    // The operation's identity within its scope: a UUID, or for an apply its idempotency key.
    QString operationId;
    std::optional<QString> jobId; // required for apply, cancelJob and discard
    // The job revision the decision was taken on: exactly for cancelJob and discard.
    std::optional<std::int64_t> expectedRevision;
    std::int64_t expectedSceneVersion = 0;
    std::int64_t expectedPlanRevision = 0;
    IsoInstant createdAt; // when it was first journaled (UTC)

    friend bool operator==(const AuthoringJournalEntry &, const AuthoringJournalEntry &) = default;
};

struct AuthoringJournalRead {
    QList<AuthoringJournalEntry> entries; // in stored order
    bool ok = false;                      // false, with no entries, when the journal could not be read
};

// One journal for every user and island; entries are grouped by the (actor, island) scope.
// Operations run one at a time in call order, whoever calls them.
class AuthoringJournal {
public:
    virtual ~AuthoringJournal() = default;

    // Never fails.
    virtual QCoro::Task<AuthoringJournalRead> read(QString actorId, QString islandId) = 0;
    // Completes once stored. An entry dated too far in the future or too long ago is silently not
    // stored, which the caller's read-back shows.
    virtual QCoro::Task<void> put(QString actorId, QString islandId, AuthoringJournalEntry entry) = 0;
    // Never fails.
    virtual QCoro::Task<void> remove(QString actorId, QString islandId, QString operationId) = 0;
};
