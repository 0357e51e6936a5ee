/*
 * Keeps the composer's text in step with the stored unsent text of the bound room. Binding a room
 * starts an asynchronous read whose text lands in the field only if it is still empty and
 * untouched, and the id of a failed send is then put back among the retry drafts. Two counters
 * decide whether a late read still counts: one moves with each change of binding, the other with
 * each edit. Edits are saved only while a room is bound.
 */
#include "features/content_rooms/presentation/unsent_chat_text_draft.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "design/shell/vantrel_message_bar.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/presentation/chat_composer.h"

UnsentChatTextDraft::UnsentChatTextDraft(Dependencies dependencies, ChatComposer *composer, QWidget *panel)
    : _deps(std::move(dependencies)), _composer(composer), _panel(panel)
{
}

// Asked after a suspended read returns. The epoch and user are compared besides the binding,
// because a session can change while the room stays bound.
bool UnsentChatTextDraft::stillFor(const TextChatCacheScope &scope, quint64 generation, qint64 epoch) const
{
    return _panel && _composer && _bindGeneration == generation && _deps.sessionEpoch() == epoch &&
           _deps.signedInUser() == scope.accountId && _scope && *_scope == scope;
}

void UnsentChatTextDraft::setTextSilently(const QString &text)
{
    if (!_composer) {
        return;
    }
    // The flag makes fieldChanged return early, so this text is neither saved nor counted as an
    // edit. It covers only change notices that arrive before setText returns.
    _suppress = true;
    _composer->setText(text);
    _suppress = false;
}

void UnsentChatTextDraft::fieldChanged()
{
    if (_suppress || !_composer) {
        return;
    }
    ++_inputRevision;
    if (_scope) {
        _deps.textDrafts->saveTextDraft(*_scope, _composer->text());
    }
}

void UnsentChatTextDraft::bind(std::optional<TextChatCacheScope> scope)
{
    const std::optional<QString> key = scope ? std::optional<QString>(scope->storageKey()) : std::nullopt;
    const std::optional<QString> bound = _scope ? std::optional<QString>(_scope->storageKey()) : std::nullopt;
    if (key == bound) {
        return;
    }
    // Raised even when unbinding, so a read still running for the previous room finds a different
    // number and is dropped.
    const quint64 generation = ++_bindGeneration;
    _scope = scope;
    if (!scope) {
        return;
    }
    // Unbinding leaves _shownKey and the text alone: going from room A to none and back to A keeps
    // what was typed, while going on to room B clears it.
    if (_shownKey != key) {
        if (_shownKey && _composer && !_composer->text().isEmpty()) {
            setTextSilently(QString());
        }
        _shownKey = key;
        ++_inputRevision;
    }
    (void)restore(*scope, generation, _inputRevision, _deps.sessionEpoch());
}

QCoro::Task<void> UnsentChatTextDraft::restore(TextChatCacheScope scope, quint64 generation, quint64 revision, qint64 epoch)
{
    const auto drafts = _deps.textDrafts;
    const auto scheduler = _deps.scheduler;
    const QPointer<QWidget> panel = _panel; // this binding lives and goes with its panel
    auto read = co_await async::attempt(
        async::withTimeout(*scheduler, drafts->readTextDraftRecord(scope), async::Millis(restoreLimitMs)));
    // The panel's end means this object may be gone too, so no member may be touched before this
    // check.
    if (!panel) {
        co_return;
    }
    if (read.failed()) {
        if (_bindGeneration == generation && _deps.sessionEpoch() == epoch && _deps.signedInUser() == scope.accountId) {
            VantrelMessageBar::show(panel, QStringLiteral("未发送文字暂时无法恢复，当前输入仍保留。"));
        }
        co_return;
    }
    // The revision catches text that was typed and erased again during the read, which the
    // empty-field check below would miss.
    if (!stillFor(scope, generation, epoch) || _inputRevision != revision) {
        co_return;
    }
    const std::optional<UnsentTextRecord> record = read.value();
    if (!record || !_composer->text().isEmpty()) {
        co_return;
    }
    setTextSilently(record->text);
    (void)co_await async::attempt(restoreRetry(scope, record->text));
}

QCoro::Task<void> UnsentChatTextDraft::restoreRetry(TextChatCacheScope scope, QString text)
{
    const quint64 generation = _bindGeneration;
    const qint64 epoch = _deps.sessionEpoch();
    const auto drafts = _deps.textDrafts;
    const auto scheduler = _deps.scheduler;
    const auto retries = _deps.retryDrafts;
    const QPointer<QWidget> panel = _panel;
    const std::optional<UnsentTextRecord> record = co_await async::withTimeout(
        *scheduler, drafts->readTextDraftRecord(scope), async::Millis(restoreLimitMs));
    // The id belongs to one exact message, so it is reused only if the stored text still matches,
    // ignoring outer whitespace.
    if (!panel || !stillFor(scope, generation, epoch) || !record || !record->clientMessageId ||
        record->text.trimmed() != text.trimmed()) {
        co_return;
    }
    const auto retryStore = retries ? retries() : nullptr;
    const QString key = ContentRoomRetryDraftStore::textRetryKey(scope, text);
    // An entry already held for this text wins over the persisted id.
    if (retryStore && !retryStore->read(key)) {
        retryStore->write(key, {record->clientMessageId, std::nullopt});
    }
}
