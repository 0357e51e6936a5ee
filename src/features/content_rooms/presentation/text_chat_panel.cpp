/*
 * Shows the text chat of one building: a timeline or a loading, empty or error page, with upload
 * controls and a composer below. User actions go to the controller, its changed signal leads to
 * sync(), and sync() repaints everything from the controller's state and the panel's own pending
 * file. Work that waits keeps a guarded pointer to the panel and checks it before using members
 * again. The reading place is restored by a deferred jump once the timeline has a size, and is
 * saved when scrolling rests and when the panel is destroyed.
 */
#include "features/content_rooms/presentation/text_chat_panel.h"

#include "base/async/outcome.h"
#include "design/shell/manual_refresh_button.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "features/content_rooms/controllers/content_media_upload.h"
#include "features/content_rooms/controllers/content_room_refresh_controller.h"
#include "features/content_rooms/data/content_room_link_launcher.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/presentation/chat_composer.h"
#include "features/content_rooms/presentation/chat_icons.h"
#include "features/content_rooms/presentation/chat_image_viewer.h"
#include "features/content_rooms/presentation/chat_message_parts.h"
#include "features/content_rooms/presentation/content_room_file_dialogs.h"
#include "features/content_rooms/presentation/link_composer_dialog.h"
#include "features/content_rooms/presentation/text_chat_timeline_view.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_source.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The same ink as the default colour of smallText(), so icons and labels match; change both
// together.
constexpr QRgb kMuted = 0xFF5A7086;

QLabel *smallText(const QString &text, const char *objectName, QWidget *parent, const char *color = "#5A7086")
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // Plain text keeps markup characters in a failure message from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(color)));
    return label;
}

// After the layout of the current frame: the next turn of the event loop.
void afterFrame(QObject *context, std::function<void()> work)
{
    // The context ties the call to an object: Qt drops it when that object is destroyed first.
    QTimer::singleShot(0, context, std::move(work));
}

MediaAssetKind assetKindOf(TextChatMessageKind kind)
{
    // Each kind other than video maps to the image asset, so pass only the two media kinds.
    return kind == TextChatMessageKind::video ? MediaAssetKind::chatVideo : MediaAssetKind::chatImage;
}

} // namespace

// The order matters: the widgets come first, then the draft that works on the composer, then the
// signal connections, and last the first sync(), which touches nearly all of them.
TextChatPanel::TextChatPanel(TextChatPanelDependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("text-chat-panel-") + _deps.buildingId);
    // The callbacks below are handed to other objects and may be called late, so each one checks
    // this guarded pointer before it uses the panel.
    QPointer<TextChatPanel> self(this);
    // A copy, so the panel can add its own actions while _deps.tiles stays as it was given.
    auto tiles = std::make_shared<ChatTileServices>(_deps.tiles);
    tiles->openLink = [self](const QString &url) {
        if (self) {
            self->openLink(url);
        }
    };
    tiles->openImage = [self](const QString &fileName, const QString &url) {
        if (self) {
            self->openImage(fileName, url);
        }
    };
    tiles->archive = [self](const QString &messageId) {
        if (self) {
            (void)self->_deps.controller->archive(messageId);
        }
    };
    tiles->report = [self](const QString &messageId) {
        if (self && self->_deps.reportMessage) {
            self->_deps.reportMessage(self, messageId);
        }
    };
    _tiles = std::move(tiles);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 12);
    column->setSpacing(8);

    // 1. Header: who sees this chat, and the refresh.
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *lock = new QLabel(this);
    lock->setPixmap(chatIcon(ChatIcon::lock, QColor::fromRgba(kMuted), 16).pixmap(16, 16));
    header->addWidget(lock);
    header->addWidget(smallText(QStringLiteral("仅本岛可见"), "text-chat-visibility", this));
    header->addStretch(1);
    column->addLayout(header);
    _syncFailure = smallText(QString(), "text-chat-sync-failure", this, "#B3261E");
    _syncFailure->hide();
    column->addWidget(_syncFailure);

    // 2. The timeline or the chat's state.
    _bodyStack = new QStackedLayout;
    _stateHolder = new QWidget(this);
    _stateColumn = new QVBoxLayout(_stateHolder);
    _stateColumn->setContentsMargins(0, 24, 0, 24);
    _timeline = new TextChatTimelineView(_tiles, this);
    // The timeline gives way to the composer as it grows; it never pushes the panel taller.
    _timeline->setMinimumHeight(96);
    _timeline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // The same policy as the timeline, so switching between the two pages does not change the
    // height the panel asks for.
    _stateHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    _bodyStack->addWidget(_stateHolder);
    _bodyStack->addWidget(_timeline);
    column->addLayout(_bodyStack, 1);

    // 3. Action failures, unfinished uploads, the composer.
    _actionFailure = smallText(QString(), "text-chat-action-failure", this, "#B3261E");
    _actionFailure->hide();
    column->addWidget(_actionFailure);
    _uploads = new QWidget(this);
    auto *uploads = new QVBoxLayout(_uploads);
    uploads->setContentsMargins(0, 0, 0, 0);
    auto *cancel = new QPushButton(QStringLiteral("取消上传"), _uploads);
    cancel->setObjectName(QStringLiteral("text-chat-cancel-upload"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, [this] { _deps.controller->abortActiveUpload(); });
    _cancelUpload = cancel;
    uploads->addWidget(cancel, 0, Qt::AlignLeft);
    _uploadNote = smallText(QString(), "text-chat-upload-note", _uploads);
    uploads->addWidget(_uploadNote);
    column->addWidget(_uploads);

    _composer = new ChatComposer(
        {.send = [self] { if (self) (void)self->sendComposer(); },
         .removePending = [self] { if (self) self->clearPendingMedia(); },
         .pickImage = [self] { if (self) (void)self->pickMedia(TextChatMessageKind::image); },
         .pickVideo = [self] { if (self) (void)self->pickMedia(TextChatMessageKind::video); },
         .composeLink = [self] { if (self) (void)self->composeLink(); }},
        _deps.platform, this);
    column->addWidget(_composer);
    _readOnly = new QWidget(this);
    auto *readOnly = new QHBoxLayout(_readOnly);
    readOnly->setContentsMargins(4, 4, 4, 4);
    auto *eye = new QLabel(_readOnly);
    eye->setPixmap(chatIcon(ChatIcon::eye, QColor::fromRgba(kMuted), 18).pixmap(18, 18));
    readOnly->addWidget(eye);
    readOnly->addWidget(smallText(QStringLiteral("访客可以阅读，但不能发送消息。"), "text-chat-read-only", _readOnly), 1);
    column->addWidget(_readOnly);

    // The refresh button lives in the header; made by sync().
    _refreshButton = nullptr;
    header->setObjectName(QStringLiteral("text-chat-header"));

    // Made after the composer it works on and before the text connection below, whose handler
    // calls it on each edit.
    _draft = std::make_unique<UnsentChatTextDraft>(_deps.drafts, _composer, this);
    connect(_composer->field(), &QPlainTextEdit::textChanged, this, [this] { _draft->fieldChanged(); });
    connect(_timeline, &TextChatTimelineView::offsetChanged, this, [this] { handleViewportChanged(); });
    // handleViewportChanged() restarts this single-shot timer at each scroll step, so a long
    // scroll is saved once, after it has rested for the delay.
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(viewportSaveDelayMs);
    connect(&_saveTimer, &QTimer::timeout, this, [this] { saveViewport(); });
    if (_deps.refresh) {
        // The current revision is noted as already seen, so only a refresh asked for after this
        // moment reloads the chat.
        _refreshSeen = std::pair{_deps.refresh->chatBuildingId(), _deps.refresh->chatRevision()};
        connect(_deps.refresh.get(), &ContentRoomRefreshController::changed, this, [this] { onRefreshSignal(); });
    }

    // Bound once: the panel is made for one building's controller.
    _awaitingFirstSync = _deps.controller->state().isShown();
    _controllerConnection = connect(_deps.controller.get(), &TextChatController::changed, this, [this] { sync(); });
    _draft->bind(_deps.controller->cacheScope());
    (void)_deps.controller->refreshIfStale(); // a controller kept from before asks again when stale
    // The state as it stands has to be painted once here, because the changed signal only tells of
    // later changes.
    sync();
}

// The delayed save would be lost with the timer, so the place is saved directly. The draft ends
// while the composer still exists, since child widgets are deleted only after this body.
// Disconnecting keeps a later change of the shared controller from reaching sync() while the
// members are being destroyed.
TextChatPanel::~TextChatPanel()
{
    _saveTimer.stop();
    saveViewport();
    _draft->end();
    disconnect(_controllerConnection);
}

// --- Showing the state.

void TextChatPanel::sync()
{
    // One pass paints the whole panel, so it can be called after any change, including that of the
    // panel's own _pending, which the controller does not signal.
    const TextChatState &state = _deps.controller->state();
    // The refresh button: without an action (disabled) while loading; replaced only then, so
    // that a manual refresh keeps its feedback.
    const bool hasAction = state.status != ContentRoomLoadStatus::loading;
    if (!_refreshButton || hasAction != _refreshHasAction) {
        // Held weakly, so the button's callbacks do not keep the controller alive after the panel
        // lets go of it.
        const std::weak_ptr<TextChatController> weak = _deps.controller;
        RefreshAction action;
        if (hasAction) {
            action = [weak]() -> QCoro::Task<void> {
                if (auto alive = weak.lock()) {
                    // The locked pointer lives in the coroutine frame and keeps the controller
                    // through the wait. The weak capture belongs to the lambda object and is not
                    // touched after the await.
                    const auto refreshed = alive->refresh();
                    co_await refreshed;
                }
            };
        }
        RefreshFailureReader failure = [weak]() -> std::optional<ApiFailure> {
            auto alive = weak.lock();
            // Without a shown chat the button reports no failure; the error page made by
            // syncBody() carries the message then.
            return alive && alive->state().isShown() ? alive->state().failure : std::nullopt;
        };
        auto *button = new ManualRefreshButton({.tooltip = QStringLiteral("刷新"), .refresh = std::move(action),
                                                .failure = std::move(failure), .busy = state.isRefreshing},
                                               this);
        button->setObjectName(QStringLiteral("text-chat-refresh"));
        auto *header = findChild<QHBoxLayout *>(QStringLiteral("text-chat-header"));
        if (_refreshButton) {
            delete header->replaceWidget(_refreshButton, button); // the caller owns the replaced item
            // Hidden at once, since deleteLater() leaves the old button in place until the event
            // loop runs again.
            _refreshButton->hide();
            _refreshButton->deleteLater();
        } else {
            header->addWidget(button);
        }
        _refreshButton = button;
        _refreshHasAction = hasAction;
    }
    // Set on each pass, because the button is usually kept and only its busy state changes.
    _refreshButton->setBusy(state.isRefreshing);

    // The line above the timeline is for a failure that leaves the chat on screen. Transient read
    // failures are left out of it.
    const bool inlineSyncFailure = state.failure && !state.failure->isTransientReadFailure() && state.isShown();
    _syncFailure->setVisible(inlineSyncFailure);
    if (inlineSyncFailure) {
        _syncFailure->setText(QStringLiteral("同步失败：") + state.failure->message());
    }
    // Whether the reader is near the end is judged on the timeline as it was before this change.
    _nearEndBeforeChange = !_timeline->hasPosition() || _timeline->distanceToEnd() <= followDistance;
    // Must follow the near-end check above: added messages lengthen the timeline, and a reader who
    // was at the end would then seem far from it.
    syncBody(state);
    _actionFailure->setVisible(state.actionFailure.has_value());
    if (state.actionFailure) {
        _actionFailure->setText(state.actionFailure->message());
    }
    syncUploadControls(state);

    const bool compact = height() > 0 && height() < compactBelowHeight;
    _composer->setVisible(state.canSend);
    // The notice needs a shown chat, so while the chat is not shown a visitor sees neither the
    // composer nor the notice.
    _readOnly->setVisible(!state.canSend && state.isShown());
    if (state.canSend) {
        _composer->apply({.compact = compact,
                          .isSending = state.isSending,
                          .uploadProgress = state.uploadProgress,
                          .pending = _pending,
                          .pendingKind = _pendingKind,
                          .windowWidth = window() ? window()->width() : 1280,
                          .textScale = VantrelTextScale::of(this)});
    }
    // Comes last because it uses the near-end result from above and expects the timeline to hold
    // the new messages already.
    scheduleLatestMessageReveal(state);
}

void TextChatPanel::syncBody(const TextChatState &state)
{
    if (state.status == ContentRoomLoadStatus::ready) {
        _timeline->setMessages(state.messages, state.archivingMessageId);
        QPointer<TextChatPanel> self(this);
        // More is offered only while there is a cursor that is not empty; a missing and an empty
        // cursor both mean the end of the list.
        _timeline->setLoadMore(state.nextCursor && !state.nextCursor->isEmpty(), state.isLoadingMore, [self] {
            if (self) {
                (void)self->_deps.controller->loadMore();
            }
        });
        _bodyStack->setCurrentWidget(_timeline);
        _shownStatus = state.status;
        return;
    }
    // Emptied, so that messages of an earlier ready state do not linger behind the state page.
    _timeline->setMessages({}, std::nullopt);
    _bodyStack->setCurrentWidget(_stateHolder);
    // The state's text changes only with the status (and an error's failure).
    if (_shownStatus == state.status && state.status != ContentRoomLoadStatus::error && _stateContent) {
        return;
    }
    _shownStatus = state.status;
    if (_stateContent) {
        _stateContent->hide();
        // A click on the retry button can lead here through refresh() and sync(), so the old page
        // is deleted only once control is back in the event loop.
        _stateContent->deleteLater();
    }
    auto *content = new QWidget(_stateHolder);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    switch (state.status) {
    case ContentRoomLoadStatus::initial:
    case ContentRoomLoadStatus::loading:
        column->addWidget(new ChatSpinner(32, content), 0, Qt::AlignHCenter);
        break;
    case ContentRoomLoadStatus::error: {
        column->addWidget(new IslandPanelStateText(QStringLiteral("聊天室暂时不可用"),
                                                   state.failure ? state.failure->message() : QStringLiteral("请稍后重试。"),
                                                   state.failure ? state.failure->requestId() : std::nullopt, content));
        auto *retry = new QPushButton(chatIcon(ChatIcon::history, QColor(0x2C, 0x72, 0xB1), 18),
                                      QStringLiteral("重新加载"), content);
        retry->setObjectName(QStringLiteral("text-chat-retry"));
        QPointer<TextChatPanel> self(this);
        connect(retry, &QPushButton::clicked, this, [self] {
            if (self) {
                (void)self->_deps.controller->refresh();
            }
        });
        column->addWidget(retry, 0, Qt::AlignLeft);
        break;
    }
    case ContentRoomLoadStatus::empty:
        column->addWidget(new IslandPanelStateText(QStringLiteral("这里还很安静"), QStringLiteral("第一条消息会从这里开始。"),
                                                   std::nullopt, content));
        break;
    // Already handled by the early return at the top.
    case ContentRoomLoadStatus::ready:
        break;
    }
    column->addStretch(1);
    _stateColumn->addWidget(content);
    _stateContent = content;
}

void TextChatPanel::syncUploadControls(const TextChatState &state)
{
    // The recovery panels are made the first time the user may send, and kept from then on. A
    // visitor gets none, and losing the right to send hides the whole block.
    _uploads->setVisible(state.canSend);
    if (!state.canSend) {
        return;
    }
    // The image and video panels are made together, so testing one stands for both.
    if (!_imageUploads && _deps.recoveryPanel) {
        QPointer<TextChatPanel> self(this);
        const auto resume = [self](MediaUploadRecovery record) -> QCoro::Task<void> {
            if (self) {
                co_await self->resumeMedia(std::move(record));
            }
        };
        // The cast holds because the constructor gave _uploads a QVBoxLayout. The two panels go in
        // at 0 and 1, above the cancel button and the note.
        auto *layout = static_cast<QVBoxLayout *>(_uploads->layout());
        _imageUploads = new MediaUploadRecoveryPanel(_deps.recoveryPanel(uploadScope(MediaAssetKind::chatImage)), resume, _uploads);
        _videoUploads = new MediaUploadRecoveryPanel(_deps.recoveryPanel(uploadScope(MediaAssetKind::chatVideo)), resume, _uploads);
        layout->insertWidget(0, _imageUploads);
        layout->insertWidget(1, _videoUploads);
    }
    for (MediaUploadRecoveryPanel *panel : {_imageUploads.data(), _videoUploads.data()}) {
        if (panel) {
            // Disabled while a message is being sent, so that no interrupted upload is resumed
            // alongside it.
            panel->setEnabled(!state.isSending);
        }
    }
    const TextChatController &controller = *_deps.controller;
    // Cancelling is offered only up to the commit; from then on the note below asks the user to
    // wait.
    _cancelUpload->setVisible(controller.hasActiveUpload() && !controller.committing());
    // Committing is tested first, so its note wins even when the progress also stands at 100. An
    // active upload at 60 shows no note, only the cancel button.
    if (controller.committing()) {
        _uploadNote->setText(QStringLiteral("正在提交消息，请稍候"));
        _uploadNote->show();
    } else if (controller.hasActiveUpload() && state.uploadProgress == 100) {
        _uploadNote->setText(QStringLiteral("文件已收到，等待验证"));
        _uploadNote->show();
    } else {
        _uploadNote->hide();
    }
}

// --- Keeping the reader's place.

void TextChatPanel::scheduleLatestMessageReveal(const TextChatState &state)
{
    // Decides how the timeline moves after a change. The first list shown goes to the saved place.
    // Later, a different newest id moves to the end only if the reader was near it or has just
    // sent something. With the same newest id, as when only earlier messages were added, nothing
    // moves.
    if (!state.isShown()) {
        return;
    }
    const TextChatController &controller = *_deps.controller;
    if (!state.messages.isEmpty()) {
        const QString newest = state.messages.constLast().id;
        if (!_initialViewportApplied) {
            // Set when the jump is scheduled, not when it has run, so a sync() in between does not
            // schedule the first jump again.
            _initialViewportApplied = true;
            _newestId = newest;
            scheduleViewportJump(controller.viewport());
            return;
        }
        if (newest != _newestId) {
            const bool nearBottom = _nearEndBeforeChange;
            // A message the user has just sent takes the animated way below, even when it arrives
            // with the first sync.
            const bool firstSync = _awaitingFirstSync && controller.synced() && !_revealRequested;
            const bool reveal = _revealRequested;
            _newestId = newest;
            // One request serves one change of the newest message; left set, it would also pull
            // the reader down for the next one.
            _revealRequested = false;
            if (firstSync) {
                _awaitingFirstSync = false;
                // A reader who has scrolled up in the kept messages stays there when the first
                // sync brings newer ones.
                if (nearBottom) {
                    scheduleViewportJump(std::nullopt);
                }
            } else if (reveal || nearBottom) {
                QPointer<TextChatPanel> self(this);
                // Put off so that the timeline can lay out the new message first; its end is not
                // known before that.
                afterFrame(this, [self] {
                    if (self && self->isVisible() && self->_timeline->hasPosition()) {
                        self->_timeline->animateToEnd(revealMs);
                    }
                });
            }
            return;
        }
    } else {
        // An empty chat has no place to restore. Marking the first show as done makes a later
        // first message count as new, and lets scroll positions be saved.
        _initialViewportApplied = true;
        _viewportReady = true;
    }
    // Reached when the list is empty or its newest message is unchanged. The sync has then brought
    // nothing newer, so the next message is treated as live.
    if (controller.synced()) {
        _awaitingFirstSync = false;
    }
}

// Asks for a jump in the next turn of the event loop; no snapshot means the end of the timeline.
void TextChatPanel::scheduleViewportJump(std::optional<TextChatViewportSnapshot> viewport)
{
    // A later request overwrites the pending one. With two requests in one turn, the first
    // callback finds pair 2 matching generation 2 and runs it, and the second callback finds
    // nothing pending.
    const quint64 generation = ++_jumpGeneration;
    _pendingJump = std::pair{generation, viewport};
    QPointer<TextChatPanel> self(this);
    afterFrame(this, [self] {
        if (self) {
            self->runPendingJump();
        }
    });
}

void TextChatPanel::runPendingJump()
{
    if (!_pendingJump || _pendingJump->first != _jumpGeneration) {
        return;
    }
    // The pending jump is left in place here, and resizeEvent() tries it again.
    if (!_timeline->hasPosition() || !isVisible()) {
        // Not laid out yet: the jump waits for the panel's size.
        return;
    }
    const std::optional<TextChatViewportSnapshot> viewport = _pendingJump->second;
    _pendingJump.reset();
    // A reader saved at the end returns to the end as it is now: a saved offset of 420 with
    // atBottom set goes to maxOffset(), say 900. Without atBottom it goes back to 420.
    const double target = !viewport || viewport->atBottom ? _timeline->maxOffset() : viewport->offset;
    // The flag makes handleViewportChanged() ignore the scroll caused by the jump itself.
    _jumping = true;
    _timeline->jumpTo(target);
    _jumping = false;
    // Only now may positions be saved. Earlier, the timeline's starting offset could overwrite the
    // place that was still to be restored. The save that follows is direct, as the jump's own
    // signal was ignored.
    _viewportReady = true;
    saveViewport();
}

void TextChatPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_pendingJump) {
        QPointer<TextChatPanel> self(this);
        // Tried after the resize has been handled, when the timeline has had a chance to take its
        // new size.
        afterFrame(this, [self] {
            if (self) {
                self->runPendingJump();
            }
        });
    }
}

void TextChatPanel::handleViewportChanged()
{
    // Movement before the first place is restored, or made by the jump, is not the reader's
    // scrolling.
    if (!_viewportReady || _jumping) {
        return;
    }
    _saveTimer.start();
}

void TextChatPanel::saveViewport()
{
    if (_viewportReady && _deps.controller && _timeline->hasPosition()) {
        // Anything within followDistance of the end is saved as being at the bottom, so the reader
        // is taken to the newest message next time even if the list has grown.
        _deps.controller->saveViewport(_timeline->distanceToEnd() <= followDistance, _timeline->offset());
    }
}

void TextChatPanel::onRefreshSignal()
{
    const std::pair<std::optional<QString>, qint64> now{_deps.refresh->chatBuildingId(), _deps.refresh->chatRevision()};
    // The new value is noted even when it is for another building, so that signal is not acted on
    // later.
    const auto previous = std::exchange(_refreshSeen, now);
    // A refresh without a building is for each chat. If the revision goes from 4 to 5, this panel
    // reloads when the building is unset or its own.
    if (previous && previous->second != now.second && (!now.first || *now.first == _deps.buildingId)) {
        (void)_deps.controller->refresh();
    }
}

// --- Sending.

QCoro::Task<void> TextChatPanel::sendText()
{
    // The panel may be destroyed during either wait. What is needed afterwards is copied into
    // locals first, and members are used only after a check of self.
    QPointer<TextChatPanel> self(this);
    const auto controller = _deps.controller;
    const auto textDrafts = _deps.drafts.textDrafts;
    const QString text = _composer->text();
    // The input revision, the bind generation and the session epoch are noted together, to tell
    // after a wait whether the text, the chat's scope or the session has changed.
    const quint64 revision = _draft->inputRevision();
    const quint64 generation = _draft->bindGeneration();
    const auto epochOf = _deps.drafts.sessionEpoch;
    const qint64 epoch = epochOf();
    const std::optional<TextChatCacheScope> scope = _draft->scope();
    if (scope) {
        auto restored = co_await async::attempt(_draft->restoreRetry(*scope, text));
        if (!self) {
            co_return;
        }
        // Nothing is sent when the retry state cannot be read. The message appears only if the
        // draft is still bound as before, since otherwise it would concern another scope.
        if (restored.failed()) {
            if (_draft->bindGeneration() == generation) {
                showFailure(QStringLiteral("未发送文字暂时无法确认，请稍后重试。"));
            }
            co_return;
        }
    }
    // A change during the wait drops this send without a message; the panel leaves the text in the
    // field for the user to send again.
    if (!self || _draft->inputRevision() != revision || _draft->bindGeneration() != generation || epochOf() != epoch) {
        co_return;
    }
    // The text belongs to the account in the scope, so it is not sent for another signed-in user.
    if (scope && _deps.drafts.signedInUser() != scope->accountId) {
        co_return;
    }
    // Captured before the send and handed to the discard after it, so both calls refer to the same
    // draft even if the user types on meanwhile.
    const std::optional<quint64> captured = scope ? textDrafts->captureTextDraft(*scope, text) : std::nullopt;
    // Set before the wait, because the sent message can reach sync() while sendText() is still
    // running.
    _revealRequested = true;
    const bool sent = co_await controller->sendText(text);
    // Comes before the check of self and uses only locals, so a sent draft is discarded even if
    // the panel was closed meanwhile.
    if (sent && scope) {
        textDrafts->discardSentTextDraft(*scope, text, captured);
    }
    if (!self) {
        co_return;
    }
    if (!sent) {
        // Withdrawn after a failure, or someone else's next message would pull the reader to the
        // end.
        _revealRequested = false;
        co_return;
    }
    // The field is cleared only if it still holds what was sent. If the user sends "hi" and goes
    // on to "hi there" during the wait, the text stays.
    if (_draft->inputRevision() == revision && _draft->bindGeneration() == generation && _composer->text() == text) {
        _draft->setTextSilently(QString());
    }
}

QCoro::Task<void> TextChatPanel::composeLink()
{
    QPointer<TextChatPanel> self(this);
    const auto controller = _deps.controller;
    const std::optional<ComposedLink> link = co_await showLinkComposerDialog(this);
    // A dialog closed without a link sends nothing.
    if (!self || !link) {
        co_return;
    }
    _revealRequested = true;
    const bool sent = co_await controller->sendLink(link->caption, link->url);
    if (self && !sent) {
        _revealRequested = false;
    }
}

QCoro::Task<void> TextChatPanel::sendComposer()
{
    QPointer<TextChatPanel> self(this);
    // The account is noted before the wait; if another one is active afterwards, the result no
    // longer concerns what the panel shows.
    const auto account = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    // Without a picked file the composer's text goes out as a plain message; with one it becomes
    // the caption.
    if (!_pending) {
        co_await sendText();
        co_return;
    }
    const auto controller = _deps.controller;
    // A copy, because _pending can be cleared or replaced while the upload runs.
    const ContentMediaDraft draft = *_pending;
    const TextChatMessageKind kind = _pendingKind;
    const QString caption = _composer->text();
    _revealRequested = true;
    // Named before the await: GCC 12 destroys a temporary built inside one twice.
    const std::optional<QString> shownCaption =
        caption.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(caption);
    const bool sent = co_await controller->sendMedia(shownCaption, draft, kind);
    if (!self || (_deps.uploadAccount && _deps.uploadAccount() != account)) {
        co_return;
    }
    // Read again after success and failure alike, since either can change which uploads are left
    // unfinished.
    reloadUploads(kind);
    // After a failure the file and the caption stay in the composer for another try.
    if (!sent) {
        _revealRequested = false;
        co_return;
    }
    _pending.reset();
    _composer->setText(QString());
    // The controller knows nothing of _pending, so the composer has to be repainted from here.
    sync();
}

ContentRoomMediaPicker TextChatPanel::picker()
{
    QPointer<TextChatPanel> self(this);
    ContentRoomMediaPicker::ChooseFile choose = _deps.chooseFile;
    // Without a chooser from outside, the panel's own file dialog is used. It needs the panel as
    // its parent, so it gives no file once the panel is gone.
    if (!choose) {
        choose = [self](ContentMediaKind kind) -> QCoro::Task<std::optional<QString>> {
            if (!self) {
                co_return std::nullopt;
            }
            co_return co_await chooseContentMediaFile(self, kind);
        };
    }
    return ContentRoomMediaPicker(std::move(choose), _deps.probe);
}

QCoro::Task<void> TextChatPanel::pickMedia(TextChatMessageKind kind)
{
    QPointer<TextChatPanel> self(this);
    const auto account = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    // Kept in the coroutine frame, so the picker lasts as long as the pick it started.
    const ContentRoomMediaPicker chooser = picker();
    QCoro::Task<std::optional<ContentMediaDraft>> picking =
        kind == TextChatMessageKind::video ? chooser.pickChatVideo() : chooser.pickChatImage();
    auto picked = co_await async::attempt<ApiFailure>(std::move(picking));
    if (!self || (_deps.uploadAccount && _deps.uploadAccount() != account)) {
        co_return;
    }
    // An ApiFailure has a message of its own to show; other failures get the general text below.
    if (const ApiFailure *failure = picked.failure()) {
        showFailure(failure->message());
        co_return;
    }
    if (picked.failed()) {
        showFailure(QStringLiteral("暂时无法读取所选文件。"));
        co_return;
    }
    // An empty value means that no file was chosen: no message is shown, and a file picked earlier
    // stays pending.
    if (const std::optional<ContentMediaDraft> &draft = picked.value()) {
        _pending = *draft;
        _pendingKind = kind;
        sync();
    }
}

void TextChatPanel::clearPendingMedia()
{
    if (!_pending) {
        return;
    }
    (void)cancelDraft(*_pending, _pendingKind);
    // Can be reset right away, since cancelDraft() takes the draft by value and its coroutine
    // keeps its own copy.
    _pending.reset();
    sync();
}

// Removes what an earlier attempt to send this file left behind: the unfinished uploads of the
// room and kind with the same file identity. It goes on without the panel, which is needed only
// for the reload at the end.
QCoro::Task<void> TextChatPanel::cancelDraft(ContentMediaDraft draft, TextChatMessageKind kind)
{
    QPointer<TextChatPanel> self(this);
    const auto account = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    const auto media = _deps.media;
    if (!media) {
        co_return;
    }
    const QString scope = uploadScope(assetKindOf(kind));
    auto records = co_await async::attempt(media->pendingUploads(scope));
    if (records.succeeded()) {
        for (const MediaUploadRecovery &record : records.value()) {
            if (record.fileIdentity != draft.fileIdentity) {
                continue;
            }
            // Cancelled before it is forgotten: if the cancel fails, the record stays and the
            // upload can still be offered.
            auto cancelled = co_await async::attempt(media->cancelUpload(record));
            if (cancelled.failed()) {
                break;
            }
            auto forgotten = co_await async::attempt(media->forgetUpload(record.assetId));
            if (forgotten.failed()) {
                break;
            }
        }
    }
    if (self && (!_deps.uploadAccount || _deps.uploadAccount() == account)) {
        reloadUploads(kind);
    }
}

QCoro::Task<void> TextChatPanel::resumeMedia(MediaUploadRecovery record)
{
    QPointer<TextChatPanel> self(this);
    const auto account = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    const auto controller = _deps.controller;
    // The original file is tried first; the user is asked to pick it again only when no draft can
    // be made from it.
    const std::shared_ptr<MediaUploadSource> reopened = co_await mediaRecoveredSource(record);
    if (!self || (_deps.uploadAccount && _deps.uploadAccount() != account)) {
        co_return;
    }
    // Each kind other than the chat image counts as video, which fits the two panels that offer
    // resuming.
    const TextChatMessageKind kind = record.kind == MediaAssetKind::chatImage ? TextChatMessageKind::image
                                                                               : TextChatMessageKind::video;
    ContentMediaDraft draft;
    if (std::optional<ContentMediaDraft> recovered = contentMediaDraftOfRecovery(record, reopened)) {
        draft = std::move(*recovered);
    } else {
        // The file is gone: the user picks it again and the upload goes on where it was.
        const ContentRoomMediaPicker chooser = picker();
        QCoro::Task<std::optional<ContentMediaDraft>> picking =
            kind == TextChatMessageKind::image ? chooser.pickChatImage() : chooser.pickChatVideo();
        // A failure of the picker is not caught here; it passes on to whoever awaits the resume.
        const std::optional<ContentMediaDraft> picked = co_await std::move(picking);
        if (!self || !picked || (_deps.uploadAccount && _deps.uploadAccount() != account)) {
            co_return;
        }
        // The intent key of the record ties the newly picked file to the interrupted upload.
        draft = picked->forRecovery(record.intentKey);
    }
    const QString caption = _composer->text();
    const std::optional<QString> shownCaption =
        caption.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(caption);
    // The record goes along with the draft, which tells this send apart from one that starts a new
    // upload.
    const bool sent = co_await controller->sendMedia(shownCaption, draft, kind, record);
    if (sent && self && (!_deps.uploadAccount || _deps.uploadAccount() == account)) {
        _composer->setText(QString());
    }
}

void TextChatPanel::reloadUploads(TextChatMessageKind kind)
{
    if (_deps.reloadUploads) {
        _deps.reloadUploads(uploadScope(assetKindOf(kind)));
    }
}

QString TextChatPanel::uploadScope(MediaAssetKind kind) const
{
    // The recovery panels, cancelDraft() and reloadUploads() all build their scope here, so they
    // refer to the same list. Images and videos have separate scopes.
    return mediaUploadScope(kind, _deps.islandId, _deps.buildingId);
}

// --- Opening.

void TextChatPanel::showFailure(const QString &message)
{
    VantrelMessageBar::show(this, message);
}

void TextChatPanel::openLink(const QString &url)
{
    if (!_deps.links) {
        return;
    }
    // Called from a tile's click, where an exception must not travel through Qt's event handling,
    // so an ApiFailure becomes a message.
    try {
        _deps.links->openHttps(url);
    } catch (const ApiFailure &failure) {
        showFailure(failure.message());
    }
}

void TextChatPanel::openImage(const QString &fileName, const QString &url)
{
    // The viewer gets the same image loader as the tiles; the empty chooseSavePath hands it no
    // save dialog of the panel's own.
    showChatImageViewer(this, {.fileName = fileName, .url = url, .loadImage = _deps.tiles.loadImage, .saver = _deps.saver,
                               .chooseSavePath = {}});
}
