/*
 * Keeps retry drafts in memory for a limited time, and unsent chat texts both in memory and as one
 * document in the preferences store. saveTextDraft() puts a row into _inputs (the current rows)
 * and _pending (those to write); one drain task at a time turns _pending into batches for
 * persist(). Stored reads, writes and removals take their turn in _queue. Revisions show whether a
 * text changed since it was captured, _departing names accounts whose stored rows must still go,
 * and checkpointTextDrafts() forces everything out and reports whether that worked.
 */
#include "features/content_rooms/data/content_room_retry_draft_store.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "platform/preferences_store.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

namespace {

using unsent_text_document::Rows;

const QString preferenceKey = QString::fromLatin1(unsent_text_document::preferenceKey);

qsizetype rowIndex(const Rows &rows, const QString &key)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).first == key) {
            return i;
        }
    }
    return -1;
}

} // namespace

std::shared_ptr<ContentRoomRetryDraftStore> ContentRoomRetryDraftStore::create(Dependencies dependencies)
{
    return std::shared_ptr<ContentRoomRetryDraftStore>(new ContentRoomRetryDraftStore(std::move(dependencies)));
}

ContentRoomRetryDraftStore::ContentRoomRetryDraftStore(Dependencies dependencies) : _deps(std::move(dependencies)) {}

qint64 ContentRoomRetryDraftStore::monotonicMs() const
{
    return _deps.scheduler->monotonicNow().count();
}

QDateTime ContentRoomRetryDraftStore::wallNow() const
{
    return _deps.scheduler->wallNow().toUTC();
}

// --- Retry drafts.

void ContentRoomRetryDraftStore::dropExpiredDrafts()
{
    // Uses the monotonic clock, so a change of the system time neither ends nor prolongs a draft.
    // A draft is gone at the very millisecond of its expiry: one due at 5000 is dropped when now
    // is 5000.
    const qint64 now = monotonicMs();
    _drafts.removeIf([now](const StoredRetryDraft &stored) { return stored.expiresAtMs <= now; });
}

std::optional<ContentRoomRetryDraft> ContentRoomRetryDraftStore::read(const QString &key)
{
    dropExpiredDrafts();
    for (qsizetype i = 0; i < _drafts.size(); ++i) {
        if (_drafts.at(i).key == key) {
            // A draft that was read moves to the end, away from the front where write() evicts.
            // Its expiry stays as it was, so reading does not prolong its life.
            _drafts.move(i, _drafts.size() - 1);
            return _drafts.constLast().draft;
        }
    }
    return std::nullopt;
}

// Keeps one draft per key, with a new lifetime on each write, and evicts the least recently used
// beyond the limit. If that limit were 2, writing A and B, reading A and writing C would drop B.
void ContentRoomRetryDraftStore::write(const QString &key, ContentRoomRetryDraft draft)
{
    dropExpiredDrafts();
    _drafts.removeIf([&key](const StoredRetryDraft &stored) { return stored.key == key; });
    _drafts.append({key, std::move(draft), monotonicMs() + retryDraftLifetimeMs});
    while (_drafts.size() > maxRetryDrafts) {
        _drafts.removeFirst();
    }
}

void ContentRoomRetryDraftStore::remove(const QString &key)
{
    _drafts.removeIf([&key](const StoredRetryDraft &stored) { return stored.key == key; });
}

// Trimmed text makes "hi" and " hi " share a draft: island i1 and building b2 give
// "chat:i1:b2:TEXT:hi" for both.
QString ContentRoomRetryDraftStore::textRetryKey(const TextChatCacheScope &scope, const QString &text)
{
    return QStringLiteral("chat:") + scope.islandId + u':' + scope.buildingId + QStringLiteral(":TEXT:") +
           text.trimmed();
}

// --- Unsent text: the inputs in memory.

qsizetype ContentRoomRetryDraftStore::inputIndex(const QString &key) const
{
    for (qsizetype i = 0; i < _inputs.size(); ++i) {
        if (_inputs.at(i).key == key) {
            return i;
        }
    }
    return -1;
}

UnsentTextRowPtr ContentRoomRetryDraftStore::currentInput(const TextChatCacheScope &scope) const
{
    const qsizetype index = inputIndex(scope.storageKey());
    return index < 0 ? nullptr : _inputs.at(index).row;
}

// Makes the row the newest input and queues it for writing, with at most one pending row per key.
// Both lists hold the same pointer, which persist() compares to see whether a row is still
// current; a row is therefore replaced by a new object and not edited once it is in here.
void ContentRoomRetryDraftStore::putInput(const QString &key, UnsentTextRowPtr row)
{
    removeInput(key);
    _inputs.append({key, row});
    for (Input &pending : _pending) {
        if (pending.key == key) {
            pending.row = std::move(row);
            return;
        }
    }
    _pending.append({key, std::move(row)});
}

void ContentRoomRetryDraftStore::removeInput(const QString &key)
{
    _inputs.removeIf([&key](const Input &input) { return input.key == key; });
}

// Drops the oldest inputs beyond the limit. The pending row and the revision go too, so a dropped
// text is no longer written and an earlier capture of it no longer matches.
void ContentRoomRetryDraftStore::trimInputs()
{
    while (_inputs.size() > unsent_text_document::maxRows) {
        const QString key = _inputs.takeFirst().key;
        _pending.removeIf([&key](const Input &input) { return input.key == key; });
        _revisions.remove(key);
    }
}

void ContentRoomRetryDraftStore::saveTextDraft(const TextChatCacheScope &scope, const QString &text)
{
    const QString key = scope.storageKey();
    // The limit counts code points, so an emoji outside the basic plane counts as 1 and not as its
    // 2 UTF-16 units. A text that is too long leaves the previous row as it was, and its key
    // blocks checkpoints until a shorter text is saved or the account's drafts are discarded.
    if (codePointCount(text) > unsent_text_document::maxTextCodePoints) {
        _rejected.insert(key, scope.accountId);
        _textFailure = true;
        return;
    }
    _rejected.remove(key);
    // Goes up on every accepted save, even of the same text, so a capture taken before it no
    // longer matches.
    _revisions.insert(key, ++_revisionCounter);
    auto row = std::make_shared<UnsentTextRow>();
    row->accountId = scope.accountId;
    row->islandId = scope.islandId;
    row->buildingId = scope.buildingId;
    row->text = text;
    row->savedAt = wallNow();
    // The message id survives edits that change only outer white space: "hi" to "hi " keeps it,
    // "hi" to "hi!" starts without one. An empty text carries no id; its row tells persist() to
    // delete the stored one.
    if (!text.isEmpty()) {
        const qsizetype index = inputIndex(key);
        if (index >= 0 && _inputs.at(index).row->text.trimmed() == text.trimmed()) {
            row->clientMessageId = _inputs.at(index).row->clientMessageId;
        }
    }
    putInput(key, std::move(row));
    trimInputs();
    startTextWrite();
}

// Gives the revision to hand to discardSentTextDraft() after sending. The match is exact, without
// trimming; none means the input no longer holds this text, and the later discard then does
// nothing.
std::optional<quint64> ContentRoomRetryDraftStore::captureTextDraft(const TextChatCacheScope &scope,
                                                                    const QString &text) const
{
    const QString key = scope.storageKey();
    const qsizetype index = inputIndex(key);
    if (index < 0 || _inputs.at(index).row->text != text || !_revisions.contains(key)) {
        return std::nullopt;
    }
    return _revisions.value(key);
}

void ContentRoomRetryDraftStore::discardSentTextDraft(const TextChatCacheScope &scope, const QString &text,
                                                      std::optional<quint64> captured)
{
    const QString key = scope.storageKey();
    // Anything saved since the capture is kept: captured at 7 and saved again as 8, the input
    // stays, even if the text is the same once more.
    if (!captured || !_revisions.contains(key) || _revisions.value(key) != *captured) {
        return;
    }
    const qsizetype index = inputIndex(key);
    if (index >= 0 && _inputs.at(index).row->text == text) {
        // Saving an empty text clears the input and, through the normal write, the stored row.
        saveTextDraft(scope, QString());
    }
}

void ContentRoomRetryDraftStore::discardActorTextDrafts(const QString &accountId)
{
    // Makes a readTextDraftRecord() that is waiting for storage return nothing instead of bringing
    // a discarded row back.
    ++_discardGeneration;
    const auto ofAccount = [&accountId](const Input &input) { return input.row->accountId == accountId; };
    // The revisions go first, because their keys are found through the inputs removed below.
    for (const Input &input : _inputs) {
        if (ofAccount(input)) {
            _revisions.remove(input.key);
        }
    }
    _inputs.removeIf(ofAccount);
    _pending.removeIf(ofAccount);
    _rejected.removeIf([&accountId](const auto &entry) { return entry.value() == accountId; });
    // Noted before the step is queued, as persist() takes its list of departing accounts from
    // here. The empty batch writes no new text and only removes their rows.
    _departing.insert(accountId);
    // A failed removal shows in the failure flag; the next persist step tries again.
    std::weak_ptr<ContentRoomRetryDraftStore> weak = weak_from_this();
    const async::SharedFuture<void> removal = enqueuePersist({});
    removal.onSettled([weak, removal] {
        if (auto self = weak.lock(); self && removal.hasFailed()) {
            safeDebugLog("unsent-text-discard", removal.failure());
            self->_textFailure = true;
        }
    });
}

// --- Unsent text: storage.

std::shared_ptr<PreferencesStore> ContentRoomRetryDraftStore::preferences()
{
    // Opened at first use. A null result is not kept, so the next call tries again.
    if (!_preferences && _deps.preferences) {
        _preferences = _deps.preferences();
    }
    return _preferences;
}

// Runs one drain at a time; a call during a drain needs to do nothing, since the drain loop or its
// completion callback picks up the new rows.
void ContentRoomRetryDraftStore::startTextWrite()
{
    if (_writeTask || _pending.isEmpty()) {
        return;
    }
    auto future = async::SharedFuture<void>::fromTask(drainTextWrites());
    _writeTask = future;
    std::weak_ptr<ContentRoomRetryDraftStore> weak = weak_from_this();
    future.onSettled([weak, future] {
        auto self = weak.lock();
        // settleWrites() may already have cleared this task and started another, which this
        // callback must not clear.
        if (!self || !self->_writeTask || !self->_writeTask->sameAs(future)) {
            return;
        }
        self->_writeTask.reset();
        self->startTextWrite();
    });
}

QCoro::Task<void> ContentRoomRetryDraftStore::drainTextWrites()
{
    auto self = shared_from_this();
    while (!self->_pending.isEmpty()) {
        // Takes all pending rows at once; those saved during the await collect in _pending for the
        // next round.
        QList<Input> batch = std::exchange(self->_pending, {});
        const auto persisted = co_await async::attempt(self->enqueuePersist(std::move(batch)));
        if (persisted.failed()) {
            // The batch is not queued again: the next save or checkpoint writes the rows anew.
            safeDebugLog("unsent-text-write", persisted.error());
            self->_textFailure = true;
            co_return;
        }
    }
}

async::SharedFuture<void> ContentRoomRetryDraftStore::enqueuePersist(QList<Input> batch)
{
    // A queued step does not keep the store alive; if the store has gone by its turn, the step
    // fails instead of writing.
    std::weak_ptr<ContentRoomRetryDraftStore> weak = weak_from_this();
    return _queue.enqueue<void>([weak, batch = std::move(batch)]() -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) {
            throw StateError("Text draft store gone.");
        }
        return self->persist(batch);
    });
}

QCoro::Task<Rows> ContentRoomRetryDraftStore::readStoredRows(std::shared_ptr<PreferencesStore> store)
{
    const std::optional<Json> stored = co_await store->get(preferenceKey);
    auto decoded = async::attemptNow<FormatError>([&] { return unsent_text_document::decode(stored, wallNow()); });
    if (decoded.succeeded()) {
        co_return std::move(decoded).value();
    }
    // A document that cannot be read is removed: kept, it would fail every later write and the
    // checkpoint before an update, for ever.
    safeDebugLog("unsent-text-unreadable", decoded.error());
    co_await store->remove(preferenceKey);
    // Still thrown after the removal, so the caller decides: persist() goes on with no rows, while
    // a read fails this once and the next finds an empty store.
    std::rethrow_exception(decoded.error());
}

QCoro::Task<void> ContentRoomRetryDraftStore::persist(QList<Input> batch)
{
    auto self = shared_from_this();
    // A snapshot: an account that departs during the awaits below is not counted as removed by
    // this step.
    const QSet<QString> departing = _departing;
    const auto store = preferences();
    if (!store) {
        throw StateError("Preferences store unavailable.");
    }
    auto read = co_await async::attempt<FormatError>(readStoredRows(store));
    // Only a FormatError counts as an empty document. Any other failed read ends the step, since
    // going on would overwrite rows that were not read.
    if (read.failed() && !read.failure()) {
        read.rethrowIfFailed();
    }
    Rows rows = read.succeeded() ? std::move(read).value() : Rows(); // an unreadable one is gone now
    rows.removeIf([&departing](const auto &entry) { return departing.contains(entry.second.accountId); });

    QList<Input> written;
    for (const Input &input : batch) {
        const qsizetype index = inputIndex(input.key);
        if (index < 0 || _inputs.at(index).row != input.row) {
            continue; // replaced, trimmed or discarded since the batch was taken
        }
        // Removing and appending puts the row last, so the list runs from oldest to newest: [A, B]
        // with a new A becomes [B, A]. A row with empty text is just removed.
        if (const qsizetype stored = rowIndex(rows, input.key); stored >= 0) {
            rows.removeAt(stored);
        }
        if (!input.row->text.isEmpty()) {
            rows.append({input.key, *input.row});
        }
        written.append(input);
    }
    // The oldest rows stand in front and are dropped first.
    while (rows.size() > unsent_text_document::maxRows) {
        rows.removeFirst();
    }
    const std::string text = unsent_text_document::encode(rows);
    const Json stored(text);
    co_await store->set(preferenceKey, stored);

    // Reads the document back instead of relying on set() having returned: a row with text must be
    // stored with equal JSON, one with empty text must be absent.
    const Rows confirmed = unsent_text_document::decode(co_await store->get(preferenceKey), wallNow());
    QSet<QString> writtenKeys;
    for (const Input &input : written) {
        writtenKeys.insert(input.key);
        const qsizetype index = rowIndex(confirmed, input.key);
        const bool expected = !input.row->text.isEmpty();
        if (expected != (index >= 0) || (expected && confirmed.at(index).second.toJson() != input.row->toJson())) {
            throw StateError("Text draft write not confirmed.");
        }
    }
    for (const auto &[key, row] : confirmed) {
        // A row of a departing account may remain only if this batch wrote it, that is, if text
        // was saved after the discard.
        if (departing.contains(row.accountId) && !writtenKeys.contains(key)) {
            throw StateError("Text draft departure not confirmed.");
        }
    }
    // Reached only after both checks; a failure before this leaves the accounts in _departing for
    // the next step. _rejected is left alone, so a text that was too long still blocks the
    // checkpoint.
    _departing -= departing;
    _textFailure = false;
}

QCoro::Task<std::optional<UnsentTextRecord>> ContentRoomRetryDraftStore::readTextDraftRecord(TextChatCacheScope scope)
{
    std::weak_ptr<ContentRoomRetryDraftStore> weak = weak_from_this();
    // Queued like the writes, so it sees the result of steps queued before it.
    const async::SharedFuture<std::optional<UnsentTextRecord>> read =
        _queue.enqueue<std::optional<UnsentTextRecord>>([weak, scope]() -> QCoro::Task<std::optional<UnsentTextRecord>> {
            auto self = weak.lock();
            if (!self) {
                co_return std::nullopt;
            }
            const quint64 generation = self->_discardGeneration;
            if (self->_departing.contains(scope.accountId)) {
                co_return std::nullopt;
            }
            const auto store = self->preferences();
            if (!store) {
                throw StateError("Preferences store unavailable.");
            }
            const Rows rows = co_await self->readStoredRows(store);
            // Tested again because the account's drafts may have been discarded during the read.
            if (generation != self->_discardGeneration || self->_departing.contains(scope.accountId)) {
                co_return std::nullopt;
            }
            const QString key = scope.storageKey();
            const qsizetype index = rowIndex(rows, key);
            if (index < 0) {
                co_return std::nullopt;
            }
            const UnsentTextRow &row = rows.at(index).second;
            // A text typed meanwhile stays the current input; the record returned is still the
            // stored one.
            if (self->inputIndex(key) < 0) {
                self->_inputs.append({key, std::make_shared<UnsentTextRow>(row)});
            }
            // Without a revision, captureTextDraft() would give none for the restored text and it
            // could not be cleared after sending.
            if (!self->_revisions.contains(key)) {
                self->_revisions.insert(key, ++self->_revisionCounter);
            }
            self->trimInputs();
            co_return UnsentTextRecord{row.clientMessageId, row.text};
        });
    co_return co_await read;
}

// Waits until no drain is running and the queue is idle, then gives a failed account removal one
// more try, whose failure reaches the caller. Rows saved meanwhile start a new drain and keep the
// loop going.
QCoro::Task<void> ContentRoomRetryDraftStore::settleWrites()
{
    auto self = shared_from_this();
    while (self->_writeTask) {
        const async::SharedFuture<void> running = *self->_writeTask;
        if (!running.isReady()) {
            (void)co_await async::attempt(running);
            continue;
        }
        // Waiters hear of the end before its completion callback runs: do what it would.
        self->_writeTask.reset();
        self->startTextWrite();
    }
    const async::SharedFuture<void> idle = self->_queue.idle();
    co_await idle;
    if (!self->_departing.isEmpty()) {
        const async::SharedFuture<void> removal = self->enqueuePersist({});
        co_await removal;
    }
}

// Writes every input again, also those of a batch that failed earlier, and is true only when all
// of it was confirmed within the time limit. A rejected text makes it false at once, because
// memory then holds an older text than the one typed.
QCoro::Task<bool> ContentRoomRetryDraftStore::checkpointTextDrafts(std::optional<QString> accountId,
                                                                   std::shared_ptr<ContentRoomRetryDraftStore> retryStore)
{
    auto self = shared_from_this();
    if (!_rejected.isEmpty()) {
        co_return false;
    }
    const QDateTime now = wallNow();
    for (Input &input : _inputs) {
        // A copy and not an edit: the new pointer makes a batch already under way skip its older
        // row in persist().
        auto copy = std::make_shared<UnsentTextRow>(*input.row);
        copy->savedAt = now;
        if (retryStore && accountId && copy->accountId == *accountId && !copy->text.trimmed().isEmpty()) {
            const auto draft = retryStore->read(textRetryKey(copy->scope(), copy->text));
            // Takes over the message id of a failed text send, so the stored text keeps it. Drafts
            // with a media asset are not text sends and are passed over.
            if (draft && draft->clientMessageId && !draft->mediaAssetId) {
                copy->clientMessageId = draft->clientMessageId;
            }
        }
        input.row = std::move(copy);
    }
    for (const Input &input : _inputs) {
        bool replaced = false;
        for (Input &pending : _pending) {
            if (pending.key == input.key) {
                pending.row = input.row;
                replaced = true;
            }
        }
        if (!replaced) {
            _pending.append(input);
        }
    }
    // Cleared so that the result speaks of this attempt and not of an earlier failure.
    _textFailure = false;
    startTextWrite();
    const auto settled = co_await async::attempt(
        async::withTimeout(*_deps.scheduler, settleWrites(), async::Millis(checkpointLimitMs)));
    if (settled.failed()) {
        safeDebugLog("unsent-text-checkpoint", settled.error());
        self->_textFailure = true;
        co_return false;
    }
    // Rows still pending here were saved too late to be confirmed, so the answer is false.
    co_return !self->_textFailure && self->_pending.isEmpty();
}
