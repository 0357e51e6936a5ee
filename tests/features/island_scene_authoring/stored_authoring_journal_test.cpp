// The authoring journal over the real preferences file (and, for store failures, the in-memory
// fake): the stored document, its limits, and what survives damage, the clock and a killed writer.

#include "features/island_scene/authoring/data/stored_authoring_journal.h"

#include "authoring_fixtures.h"
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"
#include "platform/json_file_preferences_store.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

using vantrel::test::awaitResult;
using namespace std::chrono_literals;

namespace {

const QString actor = QStringLiteral("usr_demo_0001");
const QString island = QStringLiteral("isl_tinglan_0001");
const QString otherIsland = QStringLiteral("isl_other_0002");
// The preferences entry the journal keeps its document under; the tests read, overwrite and fail
// this same entry directly, so it is taken from the store class and not spelled out again.
const QString key = QString::fromLatin1(PreferencesAuthoringJournalStore::key);

// The parse result is dereferenced unchecked, so the text must be a valid ISO instant; invalid
// dates are only ever put into hand-written rows.
IsoInstant instant(const char *text)
{
    return parseIsoDateTimeText(text)->instant;
}

// Pads n with zeros to twelve decimal digits, so 33 ends in 000000000033. A negative n leaves a
// minus sign among the digits, which is no longer a UUID; the out-of-bounds test uses -1 for that.
QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0'));
}

// Builds the smallest entry that is valid for its kind: create and cancelRequest carry no job id,
// and only cancelJob and discard carry an expected revision. Tests for invalid entries start here
// and break one rule.
AuthoringJournalEntry entry(AuthoringJournalKind kind, QString operationId, IsoInstant createdAt)
{
    AuthoringJournalEntry result;
    result.kind = kind;
    result.operationId = std::move(operationId);
    result.createdAt = createdAt;
    result.expectedSceneVersion = 3;
    result.expectedPlanRevision = 7;
    if (kind != AuthoringJournalKind::create && kind != AuthoringJournalKind::cancelRequest) {
        result.jobId = QStringLiteral("job_1");
    }
    if (kind == AuthoringJournalKind::cancelJob || kind == AuthoringJournalKind::discard) {
        result.expectedRevision = 2;
    }
    return result;
}

AuthoringJournalEntry create(int n, IsoInstant createdAt)
{
    return entry(AuthoringJournalKind::create, uuid(n), createdAt);
}

// Keeps the order of the read, so comparing the result with a list checks the order of the rows as
// well as which ones are there.
QStringList operationIds(const AuthoringJournalRead &read)
{
    QStringList ids;
    for (const AuthoringJournalEntry &item : read.entries) {
        ids.append(item.operationId);
    }
    return ids;
}

QString scopeOf(const QString &actorId, const QString &islandId)
{
    return StoredAuthoringJournal::scopeDigest(actorId, islandId);
}

// A journal over the preferences file of a temporary folder, with a clock the test sets.
struct FileJournal {
    // Members are built in this order and destroyed in reverse: the store needs the folder path,
    // and the journal takes both the store and the clock. Moving `journal` up would hand it
    // members that are not yet built.
    QTemporaryDir folder;
    std::shared_ptr<JsonFilePreferencesStore> preferences = std::make_shared<JsonFilePreferencesStore>(folder.path());
    // The clock has microseconds on purpose, so that tests can see where a date is cut to
    // milliseconds (.678901 becomes .678).
    std::shared_ptr<IsoInstant> now = std::make_shared<IsoInstant>(instant("2026-01-02T03:04:05.678901Z"));
    // The lambda holds a copy of the pointer, not of the instant, so a test that assigns to `*now`
    // moves the time for the journal's later operations.
    StoredAuthoringJournal journal{PreferencesAuthoringJournalStore(preferences), [now = now] { return *now; }};

    AuthoringJournalRead read(const QString &islandId = island) { return awaitResult(journal.read(actor, islandId)); }
    void put(AuthoringJournalEntry item, const QString &islandId = island)
    {
        awaitResult(journal.put(actor, islandId, std::move(item)));
    }
    // What is on disk, read by a store of its own.
    std::optional<Json> stored() const
    {
        // Goes to the folder with a second store, so the answer does not depend on anything
        // `preferences` or the journal holds in memory. No value means that the key is absent.
        JsonFilePreferencesStore fresh(folder.path());
        return awaitResult(fresh.get(key));
    }
    // Writes past the journal but through the store it uses. The document is a JSON string that
    // contains JSON text, not a nested object.
    void storeText(const std::string &text) { awaitResult(preferences->set(key, Json(text))); }
};

// A stored row, for documents written by hand.
Json row(const QString &scope, const char *kind, const QString &operationId, const char *createdAt)
{
    // The members stand in the order the journal writes them, because rewritten documents are
    // compared as text. Rows that also need `jobId` and `expectedRevision` get them appended in
    // that order.
    return Json{{"scope", scope.toStdString()},
                {"kind", kind},
                {"operationId", operationId.toStdString()},
                {"createdAt", createdAt},
                {"expectedSceneVersion", 3},
                {"expectedPlanRevision", 7}};
}

std::string document(const Json &rows)
{
    return dumpJson(Json{{"version", 1}, {"entries", rows}});
}

// Three puts under two islands land in one document. The inputs are deliberately untidy, so the
// expected text also pins the normalizing: spaces around a key are trimmed, a UUID is lowered, and
// .000999 is cut down to .000, not rounded.
TEST(StoredAuthoringJournal, WritesOneCompactDocumentOfScopedRows)
{
    FileJournal file;
    AuthoringJournalEntry apply = entry(AuthoringJournalKind::apply, QStringLiteral("  apply-key-0123456789  "),
                                        instant("2026-01-02T03:04:05.678901Z"));
    apply.jobId = QStringLiteral("job:7/a");
    file.put(create(1, instant("2026-01-02T03:04:00.000999Z")));
    file.put(apply);
    file.put(entry(AuthoringJournalKind::discard, QStringLiteral("00000000-0000-4000-8000-0000000000AB"),
                   instant("2026-01-02T03:04:05Z")),
             otherIsland);

    // The scope is the digest of [actor, island] computed by the fixture script on its own.
    const Json scopes = authoring_test::fixture("authoring", "journal_scope")["scopes"];
    // Checks the digest against values computed elsewhere. Without this, a changed digest would
    // still agree with itself, while rows already stored under the old scope would no longer be
    // found.
    for (const Json &pinned : scopes) {
        EXPECT_EQ(scopeOf(QString::fromStdString(pinned["actorId"].get<std::string>()),
                          QString::fromStdString(pinned["islandId"].get<std::string>()))
                      .toStdString(),
                  pinned["scope"].get<std::string>());
    }
    // The first scope of the fixture has to be the one for `actor` and `island`, since the
    // expected text below uses it for the rows put under them.
    const std::string scope = scopes[0]["scope"].get<std::string>();
    const std::string other = scopeOf(actor, otherIsland).toStdString();
    const std::string expected =
        R"({"version":1,"entries":[)"
        R"({"scope":")" + scope + R"(","kind":"create","operationId":"00000000-0000-4000-8000-000000000001",)"
        R"("createdAt":"2026-01-02T03:04:00.000Z","expectedSceneVersion":3,"expectedPlanRevision":7},)"
        R"({"scope":")" + scope + R"(","kind":"apply","operationId":"apply-key-0123456789",)"
        R"("createdAt":"2026-01-02T03:04:05.678Z","expectedSceneVersion":3,"expectedPlanRevision":7,"jobId":"job:7/a"},)"
        R"({"scope":")" + other + R"(","kind":"discard","operationId":"00000000-0000-4000-8000-0000000000ab",)"
        R"("createdAt":"2026-01-02T03:04:05.000Z","expectedSceneVersion":3,"expectedPlanRevision":7,"jobId":"job_1",)"
        R"("expectedRevision":2}]})";
    // Comparing the whole text pins the member order, the absence of whitespace, and that a
    // missing job id or revision is left out, not written as null.
    EXPECT_EQ(file.stored(), Json(expected));

    const AuthoringJournalRead read = file.read();
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(operationIds(read), (QStringList{uuid(1), QStringLiteral("apply-key-0123456789")}));
    // The instant comes back cut to the millisecond, although the entry was put with .678901.
    EXPECT_EQ(read.entries[1].createdAt, instant("2026-01-02T03:04:05.678Z"));
    EXPECT_EQ(read.entries[1].jobId, QStringLiteral("job:7/a"));
    EXPECT_EQ(operationIds(file.read(otherIsland)), QStringList{QStringLiteral("00000000-0000-4000-8000-0000000000ab")});

    // Emptied, the key goes.
    awaitResult(file.journal.remove(actor, island, uuid(1)));
    awaitResult(file.journal.remove(actor, island, QStringLiteral("apply-key-0123456789")));
    awaitResult(file.journal.remove(actor, otherIsland, QStringLiteral("00000000-0000-4000-8000-0000000000ab")));
    EXPECT_EQ(file.stored(), std::nullopt);
    EXPECT_TRUE(file.read().ok);
}

// The limit counts the rows of all scopes together. The first 32 share one date, and the single
// row of the other island was put first, so it is the one that goes when a put for `island` brings
// the 33rd.
TEST(StoredAuthoringJournal, ThirtyTwoRowsAtMostTheOldestGoingWhoeverItBelongsTo)
{
    FileJournal file;
    for (int n = 1; n <= 32; ++n) {
        file.put(create(n, *file.now - 1min), n == 1 ? otherIsland : island);
    }
    file.put(create(33, *file.now));
    EXPECT_TRUE(file.read(otherIsland).entries.isEmpty());
    const QStringList ids = operationIds(file.read());
    // Rows 2 to 32 and the new 33 make 32 again.
    ASSERT_EQ(ids.size(), 32);
    EXPECT_EQ(ids.front(), uuid(2));
    EXPECT_EQ(ids.back(), uuid(33));
}

TEST(StoredAuthoringJournal, PuttingAnOperationAgainReplacesItsRowAndKeepsItsFirstDate)
{
    FileJournal file;
    const IsoInstant first = *file.now - 10min;
    file.put(create(1, first));
    file.put(create(2, *file.now));
    // Guards against matching on the operation id alone: this row must survive as a create while
    // the one in `island` turns into a cancellation.
    file.put(create(1, first), otherIsland); // the same operation id in another scope: a row of its own
    // The create becomes the cancellation of its request, under the same id, dated now.
    file.put(entry(AuthoringJournalKind::cancelRequest, uuid(1).toUpper(), *file.now));

    const AuthoringJournalRead read = file.read();
    // A replaced row does not keep its place: it moves to the end, so 1, 2 becomes 2, 1.
    EXPECT_EQ(operationIds(read), (QStringList{uuid(2), uuid(1)}));
    EXPECT_EQ(read.entries[1].kind, AuthoringJournalKind::cancelRequest);
    // The date put first wins over the later one, so replacing a row does not extend its life. Ten
    // minutes before the clock is 02:54:05.678901, stored as 02:54:05.678.
    EXPECT_EQ(read.entries[1].createdAt, std::chrono::floor<std::chrono::milliseconds>(first));
    const AuthoringJournalRead elsewhere = file.read(otherIsland);
    ASSERT_EQ(elsewhere.entries.size(), 1);
    EXPECT_EQ(elsewhere.entries[0].kind, AuthoringJournalKind::create);
}

TEST(StoredAuthoringJournal, RowsAreKeptThirtyDaysWhateverTheClockDoes)
{
    FileJournal file; // now: 2026-01-02T03:04:05.678901Z
    const QString scope = scopeOf(actor, island);
    // With this clock the limit falls on 2025-12-03T03:04:05.678901Z. Row 1 sits exactly on it and
    // goes; row 2 is 99 microseconds younger and stays. Dates ahead of the clock are no reason to
    // drop a row.
    const Json rows = Json::array({
        row(scope, "create", uuid(1), "2025-12-03T03:04:05.678901Z"), // 30 days old: gone
        row(scope, "create", uuid(2), "2025-12-03T03:04:05.679Z"),    // just under 30 days
        row(scope, "create", uuid(3), "2026-01-02T03:09:05.678901Z"), // 5 minutes ahead
        row(scope, "create", uuid(4), "2026-01-03T03:09:05.679Z"),    // a day ahead: the clock was set back
    });
    file.storeText(document(rows));
    // The read itself prunes and saves; no put is needed for an aged row to leave the file.
    EXPECT_EQ(operationIds(file.read()), (QStringList{uuid(2), uuid(3), uuid(4)}));
    // Saved again without the aged row; the others exactly as they were stored, six digits too.
    EXPECT_EQ(file.stored(), Json(document(Json::array({rows[1], rows[2], rows[3]}))));

    // The clock steps back an hour: nothing is lost, and a put keeps the instant its row has.
    *file.now -= std::chrono::hours(1);
    // The clock now reads 02:04:05.678901, over an hour before the date that row 3 holds. The put
    // must keep the stored date and only move the row to the end.
    file.put(create(3, *file.now));
    const AuthoringJournalRead read = file.read();
    EXPECT_EQ(operationIds(read), (QStringList{uuid(2), uuid(4), uuid(3)}));
    EXPECT_EQ(read.entries[2].createdAt, instant("2026-01-02T03:09:05.678901Z"));
    // Row 3 was replaced by this put, yet its date keeps all six digits: a date that is carried
    // over is not cut the way the date of a new row is.
    EXPECT_EQ(file.stored(), Json(document(Json::array({rows[1], rows[3], rows[2]}))));

    // A put dated 30 days back or more is not stored; one ahead of the clock is.
    file.put(create(5, *file.now - std::chrono::days(31)));
    // The put before this one, dated 31 days back, returns without an exception although it stores
    // nothing, so a caller cannot tell from the put alone.
    file.put(create(6, *file.now + 6min));
    EXPECT_EQ(operationIds(file.read()), (QStringList{uuid(2), uuid(4), uuid(3), uuid(6)}));

    // Time passes: the rows age out and the key goes with them.
    *file.now += std::chrono::days(32);
    // Row 4 decides the 32 days. The clock stands at 2026-02-03T02:04:05 and the limit at
    // 2026-01-04T02:04:05, past that row's 2026-01-03T03:09:05. After 31 days the limit would be
    // 2026-01-03T02:04:05 and the row would still be there.
    EXPECT_TRUE(file.read().entries.isEmpty());
    EXPECT_EQ(file.stored(), std::nullopt);
}

TEST(StoredAuthoringJournal, AnUnreadableDocumentIsRemovedAsAWhole)
{
    const QString scope = scopeOf(actor, island);
    // A sound row goes into the broken documents, so only the fault in the envelope can explain
    // why nothing is read.
    const Json valid = row(scope, "create", uuid(1), "2026-01-02T03:00:00.000Z");
    Json thirtyThree = Json::array();
    // Each of these rows is valid and has its own id; their number alone makes the document
    // unreadable, and it is not trimmed to 32.
    for (int n = 1; n <= 33; ++n) {
        thirtyThree.push_back(row(scope, "create", uuid(n), "2026-01-02T03:00:00.000Z"));
    }
    // Each case has a single fault. The trailing spaces leave the JSON valid and only exceed the
    // length, 1.0 is a real number where an integer is required, and the last case stores an
    // object where a string belongs.
    const struct {
        const char *name;
        Json stored;
    } cases[] = {
        {"33 entries", Json(document(thirtyThree))},
        {"version 2", Json(dumpJson(Json{{"version", 2}, {"entries", Json::array({valid})}}))},
        {"version 1.0", Json(R"({"version":1.0,"entries":[)" + dumpJson(valid) + "]}")},
        {"an extra key", Json(dumpJson(Json{{"version", 1}, {"entries", Json::array({valid})}, {"more", 1}}))},
        {"entries not a list", Json(dumpJson(Json{{"version", 1}, {"entries", valid}}))},
        {"not JSON", Json(document(Json::array({valid})).substr(1))},
        {"longer than 32768 units", Json(document(Json::array({valid})) + std::string(32768, ' '))},
        {"not a text", Json{{"version", 1}, {"entries", Json::array({valid})}}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        FileJournal file;
        awaitResult(file.preferences->set(key, item.stored));
        const AuthoringJournalRead read = file.read();
        // Damage is not reported as a failure: the read is ok and empty, and the key is removed.
        // `ok` is false only for refused ids or a failing store in these tests.
        EXPECT_TRUE(read.ok);
        EXPECT_TRUE(read.entries.isEmpty());
        EXPECT_EQ(file.stored(), std::nullopt);
        // The journal has to be usable right after the removal, with no trace of the old rows.
        file.put(create(2, *file.now));
        EXPECT_EQ(operationIds(file.read()), QStringList{uuid(2)});
    }
}

TEST(StoredAuthoringJournal, AnUnreadableRowIsDroppedAlone)
{
    const QString scope = scopeOf(actor, island);
    const Json kept = row(scope, "create", uuid(1), "2026-01-02T03:00:00.000Z");
    // Starts from a valid cancelJob row and applies one edit, so that the named fault is what gets
    // the row dropped. The base row has its own id, different from its neighbours, so it cannot be
    // dropped as a repeat.
    const auto edited = [&](const std::function<void(Json &)> &edit) {
        Json value = row(scope, "cancelJob", uuid(2), "2026-01-02T03:01:00.000Z");
        value["jobId"] = "job_1";
        value["expectedRevision"] = 2;
        edit(value);
        return value;
    };
    const struct {
        const char *name;
        Json bad;
    } cases[] = {
        {"discard without its revision", edited([](Json &r) { r["kind"] = "discard"; r.erase("expectedRevision"); })},
        {"create with a revision", edited([](Json &r) { r["kind"] = "create"; })},
        {"apply without a job", [&] { Json r = row(scope, "apply", QStringLiteral("apply-key-0123456789"), "2026-01-02T03:01:00.000Z"); return r; }()},
        {"an unknown kind", edited([](Json &r) { r["kind"] = "CANCEL_JOB"; })},
        {"an extra key", edited([](Json &r) { r["note"] = "x"; })},
        {"an upper-case scope", edited([&](Json &r) { r["scope"] = scope.toUpper().toStdString(); })},
        {"a short scope", edited([&](Json &r) { r["scope"] = scope.left(63).toStdString(); })},
        {"an operation id that is no UUID", edited([](Json &r) { r["operationId"] = "operation-0001"; })},
        {"four fraction digits", edited([](Json &r) { r["createdAt"] = "2026-01-02T03:04:05.6789Z"; })},
        {"six digits of an impossible time", edited([](Json &r) { r["createdAt"] = "2026-02-30T03:04:05.678901Z"; })},
        {"a zone offset", edited([](Json &r) { r["createdAt"] = "2026-01-02T03:04:05.678+00:00"; })},
        {"a scene version of 2^53", edited([](Json &r) { r["expectedSceneVersion"] = 9007199254740992LL; })},
        {"a real revision", edited([](Json &r) { r["expectedRevision"] = 2.0; })},
        {"a repeat of the row before", kept},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        FileJournal file;
        // A good row after the bad one shows that reading goes on past the fault and does not stop
        // there.
        const Json after = row(scope, "create", uuid(3), "2026-01-02T03:02:00.000Z");
        file.storeText(document(Json::array({kept, item.bad, after})));
        EXPECT_EQ(operationIds(file.read()), (QStringList{uuid(1), uuid(3)}));
        // Dropping a row also saves the document again, with the remaining rows unchanged.
        EXPECT_EQ(file.stored(), Json(document(Json::array({kept, after}))));
    }
}

TEST(StoredAuthoringJournal, ReadsThreeAndSixFractionDigits)
{
    FileJournal file;
    const QString scope = scopeOf(actor, island);
    const Json rows = Json::array({
        row(scope, "create", uuid(1), "2026-01-02T03:04:05.678901Z"),
        row(scope, "create", uuid(2), "2026-01-02T03:04:05.678000Z"),
        row(scope, "create", uuid(3), "2026-01-02T03:04:05.678Z"),
    });
    file.storeText(document(rows));
    const AuthoringJournalRead read = file.read();
    ASSERT_EQ(read.entries.size(), 3);
    EXPECT_EQ(read.entries[0].createdAt, instant("2026-01-02T03:04:05.678901Z"));
    // .678000 and .678 are the same instant, so the number of digits does not matter to callers.
    EXPECT_EQ(read.entries[1].createdAt, instant("2026-01-02T03:04:05.678Z"));
    EXPECT_EQ(read.entries[2].createdAt, instant("2026-01-02T03:04:05.678Z"));
    EXPECT_EQ(file.stored(), Json(document(rows))); // read as they are, not rewritten
}

TEST(StoredAuthoringJournal, IdsAndEntriesOutOfBoundsChangeNothing)
{
    FileJournal file;
    file.put(create(1, *file.now));
    const std::optional<Json> before = file.stored();
    const QString longest(256, u'a');
    const QString tooLong(257, u'a');

    // 256 characters is the longest id accepted; the 257 in the loop below is the first length
    // refused.
    EXPECT_TRUE(awaitResult(file.journal.read(longest, island)).ok);
    // Each pair spoils one side only, so the actor and the island are both shown to be checked.
    // The operations answer differently: a read returns not ok, a put throws, and a remove returns
    // quietly.
    for (const auto &[actorId, islandId] : {std::pair{tooLong, island}, std::pair{actor, QString()}}) {
        const AuthoringJournalRead read = awaitResult(file.journal.read(actorId, islandId));
        EXPECT_FALSE(read.ok);
        EXPECT_TRUE(read.entries.isEmpty());
        EXPECT_THROW(awaitResult(file.journal.put(actorId, islandId, create(2, *file.now))), FormatError);
        awaitResult(file.journal.remove(actorId, islandId, uuid(1)));
    }
    AuthoringJournalEntry applyWithoutJob = entry(AuthoringJournalKind::apply, QStringLiteral("apply-key-0123456789"), *file.now);
    applyWithoutJob.jobId.reset();
    AuthoringJournalEntry createWithRevision = create(3, *file.now);
    createWithRevision.expectedRevision = 1;
    AuthoringJournalEntry shortKey = entry(AuthoringJournalKind::apply, QStringLiteral("short-key"), *file.now);
    // The last entry has a minus sign in its operation id and so is no UUID.
    for (const AuthoringJournalEntry &invalid : {applyWithoutJob, createWithRevision, shortKey, create(-1, *file.now)}) {
        try {
            file.put(invalid);
            ADD_FAILURE() << "stored an invalid entry";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), invalidDurableAuthoringDataMessage);
        }
    }
    // Compares the stored text from before the refused calls, so a rewrite that merely kept the
    // same ids would also show.
    EXPECT_EQ(file.stored(), before);
    EXPECT_EQ(operationIds(file.read()), QStringList{uuid(1)});
}

// All five operations are started before any is awaited, and the awaits then run in another order,
// so the outcome can only come from the order of the calls. If the removal overtook the put of row
// 2, two entries would be left.
TEST(StoredAuthoringJournal, BackToBackOperationsRunInCallOrder)
{
    FileJournal file;
    QCoro::Task<void> first = file.journal.put(actor, island, create(1, *file.now));
    QCoro::Task<void> second = file.journal.put(actor, island, entry(AuthoringJournalKind::cancelRequest, uuid(1), *file.now));
    QCoro::Task<void> third = file.journal.put(actor, island, create(2, *file.now));
    QCoro::Task<void> removal = file.journal.remove(actor, island, uuid(2));
    QCoro::Task<AuthoringJournalRead> read = file.journal.read(actor, island);
    awaitResult(std::move(removal));
    awaitResult(std::move(third));
    awaitResult(std::move(second));
    awaitResult(std::move(first));
    const AuthoringJournalRead seen = awaitResult(std::move(read));
    ASSERT_EQ(seen.entries.size(), 1);
    EXPECT_EQ(seen.entries[0].kind, AuthoringJournalKind::cancelRequest);
}

TEST(StoredAuthoringJournal, StoreFailuresFailTheOperationAloneAndForgetTheCache)
{
    auto preferences = std::make_shared<FakePreferencesStore>();
    const IsoInstant now = instant("2026-01-02T03:04:05.678Z");
    StoredAuthoringJournal journal(PreferencesAuthoringJournalStore(preferences), [now] { return now; });
    awaitResult(journal.put(actor, island, create(1, now)));

    // The put above has just succeeded, yet the next read must still fail: the journal asks the
    // store each time and does not answer from what it remembers.
    preferences->failNextRead(key);
    EXPECT_FALSE(awaitResult(journal.read(actor, island)).ok);
    preferences->failNextRead(key);
    EXPECT_THROW(awaitResult(journal.put(actor, island, create(2, now))), fakes::FakeStoreError);
    preferences->failNextRead(key);
    // With the store unreadable, the remove neither throws nor removes; row 1 is still there in
    // the check after the failed write.
    awaitResult(journal.remove(actor, island, uuid(1)));

    // A failed write: the put fails, and the next operation reads what the store really holds.
    preferences->failNextWrite(key);
    // The read is queued before the put has been awaited, so it runs right behind the failure.
    // Rows kept in memory from the failed put would show up here as row 3.
    QCoro::Task<void> failing = journal.put(actor, island, create(3, now));
    QCoro::Task<AuthoringJournalRead> queued = journal.read(actor, island);
    EXPECT_THROW(awaitResult(std::move(failing)), fakes::FakeStoreError);
    EXPECT_EQ(operationIds(awaitResult(std::move(queued))), QStringList{uuid(1)});
    // Changed behind the journal's back: the stored text is seen, not the cached rows.
    preferences->seed(key, Json(document(Json::array({row(scopeOf(actor, island), "create", uuid(4), "2026-01-02T03:00:00.000Z")}))));
    EXPECT_EQ(operationIds(awaitResult(journal.read(actor, island))), QStringList{uuid(4)});
}

// The child side of the kill test: fills the journal to 32 rows, then keeps re-putting the last
// one with a growing scene version, printing each version once it is stored.
constexpr const char *killChildFolder = "VANTREL_AUTHORING_JOURNAL_CHILD";

TEST(StoredAuthoringJournalKillChild, KeepsWriting)
{
    // The variable carries the folder from the parent and also switches this test on; in an
    // ordinary run it is unset and the test skips.
    const QString folder = qEnvironmentVariable(killChildFolder);
    if (folder.isEmpty()) {
        GTEST_SKIP() << "started by StoredAuthoringJournal.AKilledWriterLeavesTheOldOrTheNewDocument";
    }
    auto preferences = std::make_shared<JsonFilePreferencesStore>(folder);
    const IsoInstant now = instant("2026-01-02T03:04:05.678Z");
    StoredAuthoringJournal journal(PreferencesAuthoringJournalStore(preferences), [now] { return now; });
    // Stores 31 rows; the loop below adds the 32nd and then replaces it by its id, so the count
    // stays at the limit and nothing is pushed out.
    for (int n = 1; n < 32; ++n) {
        awaitResult(journal.put(actor, island, create(n, now)));
    }
    QElapsedTimer running;
    running.start();
    for (std::int64_t version = 1; running.elapsed() < 120000; ++version) { // ends if never killed
        AuthoringJournalEntry last = create(32, now);
        last.expectedSceneVersion = version;
        awaitResult(journal.put(actor, island, last));
        // Printed only after the put has finished and flushed at once, since output to a pipe is
        // otherwise buffered. The parent relies on this: a version it has read is already stored.
        std::printf("stored %lld\n", static_cast<long long>(version));
        std::fflush(stdout);
    }
}

TEST(StoredAuthoringJournal, AKilledWriterLeavesTheOldOrTheNewDocument)
{
    // Different counts let the kill land at different points of the child's writing; each round
    // has its own folder and process.
    for (const int killAfter : {3, 17, 40}) {
        SCOPED_TRACE(killAfter);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(killChildFolder), folder.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same test program again, limited to the writer test. Renaming that test
        // without changing the filter would leave the child with nothing to run.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StoredAuthoringJournalKillChild.KeepsWriting")});
        ASSERT_TRUE(child.waitForStarted(20000));
        long long printed = 0;
        // Takes complete lines only and leaves a partial one for later. The test framework prints
        // to the same output, hence the prefix check; "stored 17" yields 17 from position 7 on.
        const auto readPrinted = [&] {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("stored ")) {
                    printed = line.mid(7).toLongLong();
                }
            }
        };
        QElapsedTimer waited;
        waited.start();
        // Also ends when the child exits early or after 60 seconds, so a broken child fails the
        // checks below instead of hanging the test.
        while (printed < killAfter && child.state() == QProcess::Running && waited.elapsed() < 60000) {
            child.waitForReadyRead(100);
            readPrinted();
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(20000));
        // Confirms that the signal ended the child; a normal exit would mean that no write could
        // have been interrupted.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
        // Picks up lines printed between the last read and the kill. Without it `printed` could
        // lag by several versions and the final comparison would fail.
        readPrinted();
        ASSERT_GE(printed, killAfter);

        // The file is whole (a damaged one would be moved aside and read as empty) and its
        // journal holds the last stored version or the one being written.
        EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("preferences.json.damaged"))));
        auto preferences = std::make_shared<JsonFilePreferencesStore>(folder.path());
        StoredAuthoringJournal journal(PreferencesAuthoringJournalStore(preferences),
                                       [] { return instant("2026-01-02T03:04:05.678Z"); });
        const AuthoringJournalRead read = awaitResult(journal.read(actor, island));
        ASSERT_TRUE(read.ok);
        ASSERT_EQ(read.entries.size(), 32);
        EXPECT_EQ(read.entries.back().operationId, uuid(32));
        const std::int64_t version = read.entries.back().expectedSceneVersion;
        // The kill can fall after a put has finished but before its line is out. With "stored 17"
        // as the last line, the file holds 17 or 18; 19 is impossible, because 18 is printed
        // before the next put starts.
        EXPECT_TRUE(version == printed || version == printed + 1) << version << " after " << printed;
    }
}

} // namespace
