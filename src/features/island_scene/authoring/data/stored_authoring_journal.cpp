/*
 * Records pending authoring operations in one stored JSON document, whose rows are tagged with a
 * digest of actor and island. The public methods queue their work on one serial chain; each
 * operation loads all rows, selects or edits those of its scope, and saves if something changed.
 * That order matters because a load, an edit and a save share the cached rows in State and suspend
 * in between. Loading also prunes expired rows and repairs the document, so even a read can write.
 */
#include "features/island_scene/authoring/data/stored_authoring_journal.h"

#include "base/async/outcome.h"
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/whole_text_pattern.h"


#include <array>

namespace {

using namespace std::chrono_literals;

// Checked when a document is read, before it is parsed. Shared among the full 32 rows it leaves
// 1024 characters for a row.
constexpr qsizetype maximumTextLength = 32768;
constexpr std::size_t maximumRows = 32;
constexpr auto retention = std::chrono::days(30);
constexpr qsizetype maximumIdLength = 256;

// The order must follow the enum, since authoringJournalKindWire uses the enum's value as the
// index. The texts are part of stored documents: after renaming one, rows already written with it
// would no longer decode and would be dropped.
constexpr std::array<std::string_view, 5> kindWires = {"create", "cancelRequest", "apply", "cancelJob", "discard"};

// The document mixes rows of all actors and islands; scope tells them apart.
struct Row {
    QString scope;
    AuthoringJournalEntry entry;
};

// Only age removes a row: one dated ahead of the clock (the clock was set back) is kept, since it
// may be the only record of an operation that reached the service.
bool isRetained(const Row &row, IsoInstant now)
{
    // The comparison is strict: a row 29 days and 23 hours old stays, one of exactly 30 days is
    // expired.
    return now - row.entry.createdAt < retention;
}

QString rowText(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// A canonical instant with six fraction digits (formatted back with microseconds it gives the
// text itself), else one with three.
IsoInstant journalTime(const Json &value)
{
    static const WholeTextPattern sixDigits(u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z");
    if (value.is_string() && sixDigits.matches(rowText(value))) {
        const std::optional<IsoDateTime> parsed = parseIsoDateTimeText(value.get_ref<const std::string &>());
        requireDurableAuthoringData(parsed && parsed->offsetMinutes == 0);
        const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(parsed->instant);
        // Rebuilds the six digits from two parts. For a time ending in "00.123456Z" the
        // milliseconds give "00.123Z", chopping the Z leaves "00.123", and the remaining 456
        // microseconds add "456Z".
        const QString written = formatAuthoringTime(milliseconds).chopped(1)
                                + QStringLiteral("%1Z").arg((parsed->instant - milliseconds).count(), 3, 10, QChar(u'0'));
        // The pattern checks digits only and would let month 13 through; comparing with the
        // rebuilt text refuses whatever does not come back unchanged.
        requireDurableAuthoringData(written == rowText(value));
        return parsed->instant;
    }
    return authoringTime(value);
}

// The instant as it was stored: with milliseconds, or with the six digits of a row read in that
// form, so that rewriting the document never changes a row.
QString journalTimeText(IsoInstant instant)
{
    // Rounding down keeps the remainder between 0 and 999 microseconds, which fits the three
    // padded digits: 7 becomes "007".
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(instant);
    const QString text = formatAuthoringTime(milliseconds);
    if (milliseconds == instant) {
        return text;
    }
    return text.chopped(1) + QStringLiteral("%1Z").arg((instant - milliseconds).count(), 3, 10, QChar(u'0'));
}

// Turns one stored value into a row or throws FormatError. put also uses it to validate new
// entries, so a rule added here applies to writing as well as to reading.
Row decodeRow(const Json &value)
{
    static const WholeTextPattern scopePattern(u"[0-9a-f]{64}");
    const Json &row = authoringRecord(
        value, {"scope", "kind", "operationId", "createdAt", "expectedSceneVersion", "expectedPlanRevision"},
        {"jobId", "expectedRevision"});
    requireDurableAuthoringData(row["scope"].is_string() && scopePattern.matches(rowText(row["scope"])));
    Row result;
    result.scope = rowText(row["scope"]);
    AuthoringJournalEntry &entry = result.entry;
    entry.kind = authoringWireValue<AuthoringJournalKind>(row["kind"], kindWires);
    // The kind has to be decoded first, because it decides the rule for the id: an apply carries
    // an idempotency key, the other kinds a UUID.
    entry.operationId = entry.kind == AuthoringJournalKind::apply ? authoringIdempotencyKey(row["operationId"])
                                                                  : authoringUuid(row["operationId"]);
    // Optional fields are looked up with find, as indexing a const Json needs the key to exist.
    if (const auto jobId = row.find("jobId"); jobId != row.end()) {
        entry.jobId = authoringIdentifier(*jobId);
    }
    if (const auto revision = row.find("expectedRevision"); revision != row.end()) {
        entry.expectedRevision = authoringInteger(*revision);
    }
    const bool decision = entry.kind == AuthoringJournalKind::cancelJob || entry.kind == AuthoringJournalKind::discard;
    const bool needsJob = decision || entry.kind == AuthoringJournalKind::apply;
    // cancelJob and discard need both a job and a revision, apply needs a job and must have no
    // revision, and create and cancelRequest must have no revision but may name a job. A discard
    // without expectedRevision is refused, and so is an apply with one.
    requireDurableAuthoringData((!needsJob || entry.jobId) && decision == entry.expectedRevision.has_value());
    entry.createdAt = journalTime(row["createdAt"]);
    entry.expectedSceneVersion = authoringInteger(row["expectedSceneVersion"]);
    entry.expectedPlanRevision = authoringInteger(row["expectedPlanRevision"]);
    return result;
}

// Must use the field names decodeRow accepts, since put feeds the result straight back to it.
// Missing optional values are left out, not written as null.
Json encodeRow(const Row &row)
{
    const AuthoringJournalEntry &entry = row.entry;
    Json json = Json::object();
    json["scope"] = row.scope.toStdString();
    json["kind"] = std::string(authoringJournalKindWire(entry.kind));
    json["operationId"] = entry.operationId.toStdString();
    json["createdAt"] = journalTimeText(entry.createdAt).toStdString();
    json["expectedSceneVersion"] = entry.expectedSceneVersion;
    json["expectedPlanRevision"] = entry.expectedPlanRevision;
    if (entry.jobId) {
        json["jobId"] = entry.jobId->toStdString();
    }
    if (entry.expectedRevision) {
        json["expectedRevision"] = *entry.expectedRevision;
    }
    return json;
}

// No rows give no text, which makes the store remove the key instead of keeping an empty document.
std::optional<QString> documentText(const QList<Row> &rows)
{
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    Json entries = Json::array();
    for (const Row &row : rows) {
        entries.push_back(encodeRow(row));
    }
    Json document = Json::object();
    // decodeDocument accepts only this number; with another one, load would treat the stored
    // journal as unreadable and clear it.
    document["version"] = 1;
    document["entries"] = std::move(entries);
    return QString::fromStdString(dumpJson(document));
}

// dropped tells load that the stored text differs from the rows kept, so it must be rewritten even
// when no row has expired.
struct Decoded {
    QList<Row> rows;
    bool dropped = false; // some row was unreadable or repeated
};

// The rows of a stored text; FormatError when the document as a whole is unreadable.
Decoded decodeDocument(const QString &stored)
{
    requireDurableAuthoringData(stored.size() <= maximumTextLength);
    const Json document = parseJson(stored.toStdString());
    const Json &fields = authoringRecord(document, {"version", "entries"});
    requireDurableAuthoringData(authoringInteger(fields["version"]) == 1);
    const Json &entries = fields["entries"];
    // Too many rows make the whole document unreadable, unlike a single bad row, so put has to
    // keep within the same limit.
    requireDurableAuthoringData(entries.is_array() && entries.size() <= maximumRows);
    Decoded decoded;
    for (const Json &value : entries) {
        // Each row stands alone: one that cannot be read, or that repeats the scope and operation
        // of a row before it, is left out and the others are kept.
        auto row = async::attemptNow<FormatError>([&value] { return decodeRow(value); });
        const bool repeated = row.succeeded() && std::any_of(decoded.rows.begin(), decoded.rows.end(), [&](const Row &kept) {
            return kept.scope == row.value().scope && kept.entry.operationId == row.value().entry.operationId;
        });
        if (row.failure() || repeated) {
            decoded.dropped = true;
            continue;
        }
        // A FormatError has been handled by now; a failure of another kind must not pass for a bad
        // row, so it goes on to the caller.
        row.rethrowIfFailed();
        decoded.rows.append(std::move(row).value());
    }
    return decoded;
}

} // namespace

std::string_view authoringJournalKindWire(AuthoringJournalKind kind)
{
    return kindWires[static_cast<std::size_t>(kind)];
}

// Held by shared pointer, so a queued operation keeps it alive by itself. Only operations on the
// chain may touch it, because its cache carries over from one to the next.
struct StoredAuthoringJournal::State {
    State(PreferencesAuthoringJournalStore s, Clock c) : store(std::move(s)), clock(std::move(c)) {}

    PreferencesAuthoringJournalStore store;
    Clock clock;
    // The last stored text seen or written and its rows; no rows: nothing cached.
    std::optional<QString> cachedText;
    QList<Row> cachedRows;

    void forgetCache()
    {
        cachedText.reset();
        cachedRows.clear();
    }

    QCoro::Task<void> save(QList<Row> rows)
    {
        const std::optional<QString> next = documentText(rows);
        // Skips the write when the text is unchanged, but not while the cache is empty. After an
        // unreadable document, both next and cachedText are none; comparing them alone would leave
        // the bad text in the store.
        if (cachedRows.isEmpty() || next != cachedText) {
            co_await store.write(next);
        }
        // Updated after the write, so a write that throws leaves the cache describing the earlier
        // text.
        cachedText = next;
        cachedRows = std::move(rows);
    }

    QList<Row> retainedOf(const QList<Row> &rows) const
    {
        // Read once, so the rows of one pass are judged against the same moment.
        const IsoInstant now = clock();
        QList<Row> kept;
        for (const Row &row : rows) {
            if (isRetained(row, now)) {
                kept.append(row);
            }
        }
        return kept;
    }

    // The rows of every scope, with the expired ones pruned from the store.
    QCoro::Task<QList<Row>> load()
    {
        auto read = co_await async::attempt<FormatError>(store.read());
        // The stored value was not a text, so the journal starts again empty. Other failures do
        // not take this branch, and a store that merely failed to answer is not cleared.
        if (read.failure()) {
            const QList<Row> none;
            co_await save(none);
            co_return QList<Row>();
        }
        const std::optional<QString> stored = std::move(read).value();
        // The text is fetched on every load and the cache saves only the decoding, so a value
        // changed in the preferences by other means is noticed.
        if (!cachedRows.isEmpty() && stored == cachedText) {
            QList<Row> kept = retainedOf(cachedRows);
            if (kept.size() != cachedRows.size()) {
                co_await save(kept);
            }
            co_return kept;
        }
        if (!stored) {
            forgetCache();
            co_return QList<Row>();
        }
        // Cleared before decoding, so that a save further down sees an empty cache and really
        // writes.
        forgetCache();
        auto decoded = async::attemptNow<FormatError>([&stored] { return decodeDocument(*stored); });
        if (decoded.failure()) {
            const QList<Row> none;
            co_await save(none);
            co_return QList<Row>();
        }
        Decoded document = std::move(decoded).value();
        QList<Row> kept = retainedOf(document.rows);
        // With nothing dropped and nothing expired the stored text already matches the rows, so it
        // is cached without a write.
        if (!document.dropped && kept.size() == document.rows.size()) {
            cachedText = stored;
            cachedRows = kept;
        } else {
            co_await save(kept);
        }
        co_return kept;
    }

    QCoro::Task<AuthoringJournalRead> read(QString actorId, QString islandId)
    {
        // Computed before the load: an empty or overlong id fails here and the store is not
        // touched.
        const QString scope = scopeDigest(actorId, islandId);
        const QList<Row> rows = co_await load();
        AuthoringJournalRead result;
        for (const Row &row : rows) {
            if (row.scope == scope) {
                result.entries.append(row.entry);
            }
        }
        // Lets the caller tell a scope without entries from a failed read, for which readOperation
        // returns a default result.
        result.ok = true;
        co_return result;
    }

    // Adds an entry or replaces the one with the same scope and operation id. The replacement
    // moves to the end but keeps its first creation time, so repeated puts do not extend its 30
    // days.
    QCoro::Task<void> put(QString actorId, QString islandId, AuthoringJournalEntry entry)
    {
        const QString scope = scopeDigest(actorId, islandId);
        QList<Row> rows = co_await load();
        // Written and read back first: the stored row is the normalised one (operation ids in
        // their canonical case, a new entry's time cut to milliseconds), and an invalid entry
        // stops here. A row already stored keeps its own time.
        entry.createdAt = std::chrono::floor<std::chrono::milliseconds>(entry.createdAt);
        Row row = decodeRow(encodeRow(Row{scope, std::move(entry)}));
        for (const Row &existing : rows) {
            if (existing.scope == scope && existing.entry.operationId == row.entry.operationId) {
                row.entry.createdAt = existing.entry.createdAt;
                break;
            }
        }
        rows.removeIf([&row](const Row &existing) {
            return existing.scope == row.scope && existing.entry.operationId == row.entry.operationId;
        });
        // Checked again because the time may be an old one, given by the caller or taken over from
        // the existing row.
        if (isRetained(row, clock())) {
            rows.append(std::move(row));
        }
        // The limit covers all scopes together: with 32 rows stored, a new one makes 33 and the
        // first in the list goes, even if it belongs to another actor or island. Without this, the
        // next decode would reject the whole document.
        while (rows.size() > static_cast<qsizetype>(maximumRows)) {
            rows.removeFirst();
        }
        co_await save(std::move(rows));
    }

    // Compares the id exactly as given, so it has to be in the canonical form that put stored.
    // Removing the last row removes the key as well.
    QCoro::Task<void> remove(QString actorId, QString islandId, QString operationId)
    {
        const QString scope = scopeDigest(actorId, islandId);
        QList<Row> rows = co_await load();
        rows.removeIf([&](const Row &row) { return row.scope == scope && row.entry.operationId == operationId; });
        co_await save(std::move(rows));
    }
};

namespace {

// The queued operations: each runs inside the chain, with the state kept alive by its frame.

QCoro::Task<AuthoringJournalRead> readOperation(std::shared_ptr<StoredAuthoringJournal::State> state, QString actorId,
                                                QString islandId)
{
    // A failed read becomes a default result instead of an exception; callers must look at ok
    // before trusting an empty list.
    auto outcome = co_await async::attempt(state->read(std::move(actorId), std::move(islandId)));
    co_return outcome.succeeded() ? std::move(outcome).value() : AuthoringJournalRead{};
}

QCoro::Task<void> putOperation(std::shared_ptr<StoredAuthoringJournal::State> state, QString actorId, QString islandId,
                               AuthoringJournalEntry entry)
{
    auto outcome = co_await async::attempt(state->put(std::move(actorId), std::move(islandId), std::move(entry)));
    if (outcome.failed()) {
        state->forgetCache(); // the next load reads the stored text again
        // Passed on, unlike in the other two operations, so the caller learns that the entry may
        // not have been recorded.
        outcome.rethrowIfFailed();
    }
}

// Swallows every failure, so completion does not prove that the row is gone. One left behind stays
// until a later remove, its expiry or its eviction by put.
QCoro::Task<void> removeOperation(std::shared_ptr<StoredAuthoringJournal::State> state, QString actorId,
                                  QString islandId, QString operationId)
{
    (void)co_await async::attempt(state->remove(std::move(actorId), std::move(islandId), std::move(operationId)));
}

} // namespace

StoredAuthoringJournal::StoredAuthoringJournal(PreferencesAuthoringJournalStore store, Clock clock)
    : _state(std::make_shared<State>(std::move(store), std::move(clock)))
{
}

StoredAuthoringJournal::~StoredAuthoringJournal() = default;

// Hashes the ids as a JSON array, because plain joining would mix up pairs: "ab" with "c" and "a"
// with "bc" both join to "abc", but the arrays differ. Stored rows are found by this digest, so
// any change to the input form would cut them off from their owners.
QString StoredAuthoringJournal::scopeDigest(const QString &actorId, const QString &islandId)
{
    for (const QString *id : {&actorId, &islandId}) {
        requireDurableAuthoringData(!id->isEmpty() && id->size() <= maximumIdLength);
    }
    const Json pair = Json::array({actorId.toStdString(), islandId.toStdString()});
    return QString::fromStdString(sha256::hex(dumpJson(pair)));
}

QCoro::Task<AuthoringJournalRead> StoredAuthoringJournal::read(QString actorId, QString islandId)
{
    // A plain lambda that copies its captures into the parameters of readOperation, so the
    // coroutine does not depend on the function object once it has started.
    std::function<QCoro::Task<AuthoringJournalRead>()> operation = [state = _state, actorId, islandId] {
        return readOperation(state, actorId, islandId);
    };
    const async::SharedFuture<AuthoringJournalRead> done = _chain.enqueue<AuthoringJournalRead>(std::move(operation));
    co_return co_await done;
}

QCoro::Task<void> StoredAuthoringJournal::put(QString actorId, QString islandId, AuthoringJournalEntry entry)
{
    std::function<QCoro::Task<void>()> operation = [state = _state, actorId, islandId, entry] {
        return putOperation(state, actorId, islandId, entry);
    };
    const async::SharedFuture<void> done = _chain.enqueue<void>(std::move(operation));
    // Rethrows what putOperation passed on; a caller that needs the record before acting must
    // await this task first.
    co_await done;
}

QCoro::Task<void> StoredAuthoringJournal::remove(QString actorId, QString islandId, QString operationId)
{
    std::function<QCoro::Task<void>()> operation = [state = _state, actorId, islandId, operationId] {
        return removeOperation(state, actorId, islandId, operationId);
    };
    const async::SharedFuture<void> done = _chain.enqueue<void>(std::move(operation));
    co_await done;
}
