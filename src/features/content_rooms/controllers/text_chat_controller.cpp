/*
 * Keeps one building's chat timeline in step with the repository: it loads the newest page, adds
 * older ones, archives messages and drops running sends. Each operation copies the current state,
 * changes the copy and hands it to set(), which stores it and emits changed(). Work that awaits
 * the repository checks afterwards that the controller still exists, and the page loads also
 * compare the refresh generation they started with, so an overtaken page is not applied. Applied
 * pages and successful archives are then written to the cache through persistTimeline().
 */
#include "features/content_rooms/controllers/text_chat_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/domain/content_room_failure.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/media/domain/media_upload_cancellation.h"

#include <QPointer>

#include <cmath>

namespace {

using content_room_lists::chronological;
using content_room_lists::mergeById;

constexpr double maxViewportOffset = 10'000'000;

} // namespace

TextChatController::TextChatController(Dependencies dependencies, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies))
{
    if (!_deps.retryDrafts) {
        _deps.retryDrafts = ContentRoomRetryDraftStore::create({.scheduler = _deps.scheduler, .preferences = {}});
    }
    if (!_deps.newClientMessageId) {
        _deps.newClientMessageId = [] { return generateSceneMutationIdempotencyKey(); };
    }
    // A snapshot shows at once, but without a cursor, so loadMore() does nothing until a refresh
    // brings one. Its save time counts as the last refresh: saved 10 s ago, refreshIfStale() skips
    // the fetch; saved 45 s ago, it fetches.
    if (_deps.snapshot) {
        const TextChatTimelineSnapshot &snapshot = *_deps.snapshot;
        _state.status = snapshot.messages.isEmpty() ? ContentRoomLoadStatus::empty : ContentRoomLoadStatus::ready;
        _state.messages = snapshot.messages;
        _state.canSend = snapshot.canSend;
        _lastRefreshMs = snapshot.savedAt.toMSecsSinceEpoch();
        _viewport = snapshot.viewport;
        _deps.snapshot.reset(); // its messages now live in the state
    }
}

TextChatController::~TextChatController()
{
    dispose();
}

qint64 TextChatController::wallNowMs() const
{
    return _deps.scheduler->wallNowMs();
}

void TextChatController::set(TextChatState next)
{
    // After dispose() the state is frozen, so late coroutines may call this without harm.
    if (_disposed) {
        return;
    }
    _state = std::move(next);
    emit changed();
}

// Makes page loads already in flight outdated, since they may predate the change. A running
// refresh will discard its result, so another pass is queued to replace it and to clear its
// loading flags.
void TextChatController::beginMutation()
{
    ++_refreshGeneration;
    if (_refresh.isRunning()) {
        _refreshQueued = true;
    }
}

void TextChatController::persistTimeline()
{
    // Nothing is written while loading or after a failed first load, so an empty error state never
    // replaces a cached timeline.
    if (_deps.scope && _deps.cache && _state.isShown()) {
        _deps.cache->writeTimeline(*_deps.scope, _state.messages, _state.canSend, _viewport);
    }
}

void TextChatController::clearRetry()
{
    _retryIntent.reset();
    _retryClientMessageId.reset();
    _retryMediaAssetId.reset();
}

// Island "i1", building "b2" and intent "x" give "chat:i1:b2:x", which keeps the drafts of
// different rooms apart.
QString TextChatController::retryDraftKey(const QString &intent) const
{
    return QStringLiteral("chat:") + _deps.islandId + u':' + _deps.buildingId + u':' + intent;
}

// Always returns false, so a caller can return its result directly. The messages and status stay
// as they were.
bool TextChatController::reject(const QString &message)
{
    TextChatState next = _state;
    next.actionFailure = content_room_failure::validation(message);
    set(std::move(next));
    return false;
}

// --- Refresh.

async::SharedFuture<void> TextChatController::refresh()
{
    if (_disposed || _refresh.isRunning()) {
        _refreshQueued = !_disposed;
        return _refresh.running().value_or(async::SharedFuture<void>::ready());
    }
    return _refresh.run([this] { return drainRefresh(); });
}

async::SharedFuture<void> TextChatController::refreshIfStale()
{
    // Joins the running refresh without queuing another pass, unlike refresh().
    if (const auto running = _refresh.running()) {
        return *running;
    }
    // An age of 29,999 ms is still fresh, 30,000 ms is not. Wall time is needed because the stored
    // value can come from a snapshot's save time.
    if (_lastRefreshMs && wallNowMs() - *_lastRefreshMs < staleAfterMs) {
        return async::SharedFuture<void>::ready();
    }
    return refresh();
}

QCoro::Task<void> TextChatController::drainRefresh()
{
    QPointer<TextChatController> guard(this);
    do {
        // Cleared before the run, so a request arriving during it sets the flag again and gets its
        // own pass. Several such requests share that one pass.
        _refreshQueued = false;
        co_await runRefresh();
    } while (guard && !_disposed && _refreshQueued);
}

QCoro::Task<void> TextChatController::runRefresh()
{
    QPointer<TextChatController> guard(this);
    const quint64 generation = ++_refreshGeneration;
    TextChatState started = _state;
    if (started.isShown()) {
        started.isRefreshing = true;
    } else {
        started.status = ContentRoomLoadStatus::loading;
    }
    started.failure.reset();
    set(std::move(started));

    // The local copy keeps the repository alive while the coroutine is suspended, even if the
    // controller is destroyed meanwhile.
    const auto repository = _deps.repository;
    auto fetched = co_await async::attempt(repository->fetchMessages(_deps.islandId, _deps.buildingId, std::nullopt));
    if (!guard || _disposed || generation != _refreshGeneration) {
        co_return;
    }
    _synced = true;
    // Starts again from the current state, not from the copy made before the fetch, so changes
    // made while waiting survive.
    TextChatState next = _state;
    if (fetched.succeeded()) {
        const TextChatPage &page = fetched.value();
        // Older pages already loaded stay only when the newest page does not reach back to the start.
        next.messages = chronological(page.nextCursor ? mergeById(page.messages, _state.messages) : page.messages);
        next.status = next.messages.isEmpty() ? ContentRoomLoadStatus::empty : ContentRoomLoadStatus::ready;
        next.canSend = page.canSend;
        // The cursor returns to the end of the newest page even when older messages stay.
        // loadMore() may then fetch known pages again, and mergeById() drops the duplicates.
        next.nextCursor = page.nextCursor;
        next.isRefreshing = false;
        next.failure.reset();
        _lastRefreshMs = wallNowMs();
        set(std::move(next));
        persistTimeline();
        co_return;
    }
    const ApiFailure failure = content_room_failure::from(fetched.error(), QStringLiteral("聊天室暂时无法刷新。"));
    // A list already on screen stays and only gains the failure; otherwise the whole state is
    // reset to an error.
    if (next.isShown()) {
        next.failure = failure;
        next.isRefreshing = false;
    } else {
        next = TextChatState();
        next.status = ContentRoomLoadStatus::error;
        next.failure = failure;
    }
    set(std::move(next));
}

// --- Older messages.

QCoro::Task<void> TextChatController::loadMore()
{
    if (!_state.isShown() || _state.isLoadingMore || !_state.nextCursor || _state.nextCursor->isEmpty()) {
        co_return;
    }
    QPointer<TextChatController> guard(this);
    const quint64 generation = _refreshGeneration;
    const QString cursor = *_state.nextCursor;
    TextChatState started = _state;
    started.isLoadingMore = true;
    started.actionFailure.reset();
    set(std::move(started));

    const auto repository = _deps.repository;
    auto fetched = co_await async::attempt(repository->fetchMessages(_deps.islandId, _deps.buildingId, cursor));
    if (!guard) {
        co_return;
    }
    TextChatState next = _state;
    next.isLoadingMore = false;
    // The page is dropped if a refresh or archive began meanwhile: started at generation 4, now 5.
    // The loading flag must still be cleared, or the check at the top would refuse every later
    // call.
    if (_disposed || generation != _refreshGeneration) {
        set(std::move(next));
        co_return;
    }
    if (fetched.succeeded()) {
        const TextChatPage &page = fetched.value();
        // Messages already held come first and so win over fetched copies of the same id; in a
        // refresh the fetched copies win.
        next.messages = chronological(mergeById(_state.messages, page.messages));
        next.status = ContentRoomLoadStatus::ready;
        next.canSend = page.canSend;
        next.nextCursor = page.nextCursor;
        set(std::move(next));
        persistTimeline();
        co_return;
    }
    next.actionFailure = content_room_failure::from(fetched.error(), QStringLiteral("更早的消息暂时无法加载。"));
    set(std::move(next));
}

// --- Archive.

QCoro::Task<bool> TextChatController::archive(QString messageId)
{
    // One archive runs at a time; a second call returns false without a request.
    if (!_state.isShown() || _state.archivingMessageId) {
        co_return false;
    }
    QPointer<TextChatController> guard(this);
    beginMutation();
    TextChatState started = _state;
    started.archivingMessageId = messageId;
    started.actionFailure.reset();
    set(std::move(started));

    const auto repository = _deps.repository;
    auto archived = co_await async::attempt(repository->archiveMessage(_deps.islandId, _deps.buildingId, messageId));
    if (!guard) {
        co_return archived.succeeded();
    }
    TextChatState next = _state;
    next.archivingMessageId.reset();
    if (archived.succeeded()) {
        // Works on the current list, without a generation check: the archive did happen, and an id
        // no longer in the list simply removes nothing.
        next.messages.removeIf([&messageId](const TextChatMessage &message) { return message.id == messageId; });
        next.status = next.messages.isEmpty() ? ContentRoomLoadStatus::empty : ContentRoomLoadStatus::ready;
        set(std::move(next));
        persistTimeline();
        co_return true;
    }
    next.actionFailure = content_room_failure::from(archived.error(), QStringLiteral("消息删除失败，请重试。"));
    set(std::move(next));
    co_return false;
}

// --- Dropping a send, the viewport, the end.

void TextChatController::cancelActiveWriteWorkflow()
{
    if (_committing || _disposed || (!_state.isSending && !_activeUpload)) {
        return;
    }
    ++_sendGeneration;
    if (const auto upload = std::exchange(_activeUpload, nullptr)) {
        upload->cancel();
    }
    // Forgets the last refresh time, so the next refreshIfStale() fetches.
    _lastRefreshMs.reset();
    TextChatState next = _state;
    next.isSending = false;
    next.uploadProgress.reset();
    set(std::move(next));
}

void TextChatController::abortActiveUpload()
{
    if (_committing || !_activeUpload) {
        return;
    }
    // Must come first, because the call below empties _activeUpload.
    _activeUpload->abort();
    cancelActiveWriteWorkflow();
}

void TextChatController::saveViewport(bool atBottom, double offset)
{
    // NaN, infinite and negative offsets are ignored and the previous position stays. Larger ones
    // are capped: 12,000,000 is stored as 10,000,000.
    if (!std::isfinite(offset) || offset < 0) {
        return;
    }
    _viewport = TextChatViewportSnapshot{std::min(offset, maxViewportOffset), atBottom};
    if (_deps.scope && _deps.cache) {
        _deps.cache->writeViewport(*_deps.scope, *_viewport);
    }
}

void TextChatController::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so set() ignores whatever follows. It also makes a second call harmless, which
    // the destructor relies on after an explicit dispose().
    _disposed = true;
    ++_refreshGeneration;
    ++_sendGeneration;
    if (const auto upload = std::exchange(_activeUpload, nullptr)) {
        upload->cancel(); // stays resumable
    }
    _refreshQueued = false;
    disconnect(this, &TextChatController::changed, nullptr, nullptr);
}
