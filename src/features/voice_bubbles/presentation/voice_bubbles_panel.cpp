// The panel's view: built once, then synced from the controller's state and the panel's own
// fields on every change.

#include "features/voice_bubbles/presentation/voice_bubbles_panel.h"

#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_text_field.h"
#include "design/shell/controller_refresh_button.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_progress_line.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"
#include "features/voice_bubbles/presentation/voice_bubble_line.h"
#include "features/voice_bubbles/recorder/voice_bubble_recorder_runtime.h"
#include "shared/copy/client_messages.h"
#include "shared/formatters/time_labels.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kRowGap = 8;
constexpr int kSecondsWidth = 96;
constexpr int kCaptionWidth = 180;
constexpr int kProgressWidth = 260;
constexpr int kSectionGap = 10;

// A title and an explanation as UTF-8 literals; syncList converts them with fromUtf8 when it shows
// them.
struct StatusText {
    const char *title;
    const char *text;
};

// syncList handles loading, ready and empty itself and asks here for the other statuses, so the
// default text stands for a failure without wording of its own.
StatusText statusText(VoiceBubblesStatus status)
{
    switch (status) {
    case VoiceBubblesStatus::offline: return {"暂时连不上语音气泡服务", "暂时无法连接，请检查网络后重试。"};
    case VoiceBubblesStatus::unauthenticated: return {"需要重新登录", "请先登录后再试。"};
    case VoiceBubblesStatus::forbidden: return {"暂无语音气泡权限", "当前账号还不能管理这座岛的语音气泡。"};
    case VoiceBubblesStatus::notFound: return {"没有找到语音气泡", "当前岛或气泡可能不可用。"};
    case VoiceBubblesStatus::validation: return {"语音气泡需要调整", "请检查音频时长或说明后再试。"};
    case VoiceBubblesStatus::rateLimited: return {"语音气泡操作太频繁", "请稍后重试。"};
    default: return {"语音气泡暂时不可用", "暂时无法读取内容，请刷新后重试。"};
    }
}

enum class LineAction { play, light, archive };

// Runs a line's action on the controller while it lives; the outcome lands in its state.
QCoro::Task<void> runLineAction(std::shared_ptr<VoiceBubblesController> controller, LineAction action, QString id)
{
    // The controller and the id are by-value parameters, so the coroutine owns both across the
    // co_await even if the line that was clicked is deleted meanwhile. The results are dropped on
    // purpose.
    switch (action) {
    case LineAction::play: (void)co_await controller->togglePlayback(id); break;
    case LineAction::light: (void)co_await controller->light(id); break;
    case LineAction::archive: (void)co_await controller->archive(id); break;
    }
}

// The line callbacks hold the controller weakly, so a list on screen does not keep it alive; once
// it is gone a click does nothing.
void act(const std::weak_ptr<VoiceBubblesController> &weak, LineAction action, const QString &id)
{
    if (auto controller = weak.lock())
        async::spawn(runLineAction(std::move(controller), action, id));
}

// Makes an empty text in the small body style, owned by the parent. The caller sets its words and
// puts it into a layout; the name becomes the object name.
VantrelText *smallText(QWidget *parent, QRgb colour, const char *name)
{
    auto *text = new VantrelText(QString(), VantrelText::tinted(VantrelTheme::of(parent)->textTheme.bodySmall, colour),
                                 parent);
    text->setObjectName(QString::fromLatin1(name));
    return text;
}

} // namespace

VoiceBubblesPanel::VoiceBubblesPanel(VoiceBubblesPanelDependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("voice-bubbles-panel-") + _deps.islandId);
    _account = _deps.account ? _deps.account() : std::nullopt;
    // Must come before the signals are connected and before the first sync, because sync uses the
    // widgets made here without testing them for null.
    buildView();
    connect(_deps.controller.get(), &VoiceBubblesController::changed, this, &VoiceBubblesPanel::sync);
    // The watch is a child of the panel and is deleted with it.
    connect(new AppLifecycleWatch(this), &AppLifecycleWatch::changed, this, &VoiceBubblesPanel::applicationStateChanged);
    if (_deps.watchAccount) {
        // The callback is held outside the panel, so it checks a QPointer first and does nothing
        // once the panel is gone.
        QPointer<VoiceBubblesPanel> self(this);
        _accountLink = _deps.watchAccount([self] {
            if (self)
                self->accountChanged();
        });
    }
    // A strict shutdown keeps the note; the one at sign-out keeps nothing.
    if (_deps.shutdown) {
        QPointer<VoiceBubblesPanel> self(this);
        // Held weakly because the callback is handed to this same coordinator; a strong pointer
        // kept there would keep the coordinator alive through itself.
        std::weak_ptr<ClientRuntimeShutdownCoordinator> weak = _deps.shutdown;
        _shutdownRegistration = _deps.shutdown->registerCallback([self, weak]() -> async::SharedFuture<void> {
            const auto running = weak.lock();
            // Answers with a finished future when the panel or the coordinator is gone, or when
            // the shutdown in progress is not one without a timeout. Only the remaining case makes
            // the shutdown wait for the recording.
            if (!self || !running || !running->isRunningWithoutTimeout())
                return async::SharedFuture<void>::ready();
            return self->captureRequiredRecording();
        });
    }
    // buildView leaves every widget at its default visibility, so this first pass hides the rows
    // that have nothing to show yet.
    sync();
}

VoiceBubblesPanel::~VoiceBubblesPanel()
{
    *_shown = false;
    // Cancelled before the rest is taken down: the QPointers in these callbacks are still set
    // while this destructor runs, so their own checks would not hold them back.
    _shutdownRegistration.cancel();
    _accountLink.cancel();
    retireDevice(false);
    _pickToken.reset();
    // The recorder goes once a required capture that uses it has ended.
    if (_recorder) {
        // Ownership moves out of the panel into a shared pointer, because disposal may end long
        // after the panel has gone.
        std::shared_ptr<VoiceBubbleRecorderRuntime> recorder(std::move(_recorder));
        const std::optional<async::SharedFuture<void>> capture = _requiredCapture;
        // Captures the recorder alone and not the panel. The inner callback holds the recorder
        // too, so it lives until its disposal has settled; a failure is only logged, as nobody is
        // left to show it to.
        const auto dispose = [recorder] {
            const auto disposed = recorder->dispose();
            disposed.onSettled([recorder, disposed] {
                if (disposed.hasFailed())
                    safeDebugLog("voice-bubble-recorder-dispose", disposed.failure());
            });
        };
        if (capture)
            capture->onSettled(dispose);
        else
            dispose();
    }
}

void VoiceBubblesPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes each time the panel is shown again after being hidden, but the saved
    // recording is restored for the first one only.
    if (_restoredOnce)
        return;
    // Set before the timer fires, so that a second show in between does not queue another restore.
    // The timer has the panel as its context and is dropped with it.
    _restoredOnce = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { async::spawn(restoreSavedRecording()); });
}

// Creates the widgets, fixed texts and click handlers once. What depends on state, such as
// visibility, enabled flags and changing labels, is left to sync, so later changes never rebuild
// this part.
void VoiceBubblesPanel::buildView()
{
    const auto theme = VantrelTheme::of(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSectionGap);
    outer->addWidget(new VantPanel(content, QMargins(16, 16, 16, 16), this));

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    _title = new VantrelText(QStringLiteral("语音气泡"), VantrelText::tinted(theme->textTheme.titleMedium, T::slate, 700),
                             content);
    header->addWidget(_title, 1, Qt::AlignVCenter);
    header->addStretch(0);
    _refresh = controllerRefreshButton(_deps.controller, QStringLiteral("刷新语音气泡"), true, false, content);
    _refresh->setObjectName(QStringLiteral("refreshVoiceBubbles"));
    header->addWidget(_refresh, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *hint = new VantrelText(QStringLiteral("录音会自动停止，时长以实际音频为准。"),
                                 VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), content);
    column->addWidget(hint);

    // Without a source of records there is no recovery list and _recoveryList stays null, which
    // sync has to test.
    if (_deps.recoveries.records) {
        QPointer<VoiceBubblesPanel> self(this);
        _recoveryList = new MediaUploadRecoveryPanel(
            _deps.recoveries,
            [self](MediaUploadRecovery recovery) -> QCoro::Task<void> {
                // A recovery chosen after the panel has gone is ignored.
                if (self)
                    co_await self->resumeAudio(std::move(recovery));
            },
            content);
        column->addWidget(_recoveryList);
    }

    _cancelUpload = new VantrelButton({.text = QStringLiteral("取消上传"), .kind = VantrelButton::Kind::quiet,
                                       .key = QStringLiteral("voice-bubble-cancel-upload")},
                                      content);
    connect(_cancelUpload, &QAbstractButton::clicked, this, [this] { _deps.controller->abortActiveUpload(); });
    column->addWidget(_cancelUpload, 0, Qt::AlignLeft);
    // This text and the next one are set once; sync only shows and hides them.
    _publishingText = smallText(content, T::ink, "voice-bubble-publishing");
    _publishingText->setText(QStringLiteral("正在确认提交结果，请稍候"));
    column->addWidget(_publishingText);
    _receivedText = smallText(content, T::ink, "voice-bubble-received");
    _receivedText->setText(QStringLiteral("文件已收到，等待验证"));
    column->addWidget(_receivedText);

    // The file row.
    _fileRow = new QWidget(content);
    _fileRow->setObjectName(QStringLiteral("voice-bubble-file-row"));
    auto *fileColumn = new QVBoxLayout(_fileRow);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    fileColumn->setSpacing(6);
    auto *controls = new QWidget(_fileRow);
    auto *wrap = new WrappingRowLayout(kRowGap);
    controls->setLayout(wrap);
    _seconds = new VantrelTextField({.label = QStringLiteral("秒数"), .key = QStringLiteral("voice-bubble-seconds"),
                                     .helper = QStringLiteral("3-15")},
                                    controls);
    // The starting value lies within the 3-15 range that the helper text names.
    _seconds->setText(QStringLiteral("8"));
    // A hint to on-screen keyboards; by itself it does not stop other characters typed on a
    // hardware keyboard.
    _seconds->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    _seconds->setFixedWidth(kSecondsWidth);
    wrap->addWidget(_seconds);
    _caption = new VantrelTextField({.label = QStringLiteral("说明"), .key = QStringLiteral("voice-bubble-caption")},
                                    controls);
    _caption->setFixedWidth(kCaptionWidth);
    wrap->addWidget(_caption);
    _pick = new VantrelButton({.text = QStringLiteral("选择音频"), .kind = VantrelButton::Kind::secondary,
                               .icon = VantrelIcon::audioFile, .key = QStringLiteral("voice-bubble-pick")},
                              controls);
    connect(_pick, &QAbstractButton::clicked, this, [this] { async::spawn(pickAudio()); });
    wrap->addWidget(_pick);
    _record = new VantrelButton({.text = QStringLiteral("设备录音"), .kind = VantrelButton::Kind::secondary,
                                 .icon = VantrelIcon::mic, .key = QStringLiteral("voice-bubble-record")},
                                controls);
    connect(_record, &QAbstractButton::clicked, this, [this] {
        // One button starts and stops the recording. The state is read at the click and not taken
        // from the label, so the choice follows what the controller reports at that moment.
        if (_deps.controller->state().recordingStatus == VoiceBubbleRecordingStatus::recording)
            async::spawn(stopDeviceRecording());
        else
            async::spawn(startDeviceRecording());
    });
    wrap->addWidget(_record);
    _upload = new VantrelButton({.text = QStringLiteral("上传创建"), .kind = VantrelButton::Kind::primary,
                                 .icon = VantrelIcon::upload, .key = QStringLiteral("voice-bubble-upload")},
                                controls);
    connect(_upload, &QAbstractButton::clicked, this, [this] { async::spawn(createFromSelectedAudio()); });
    wrap->addWidget(_upload);
    _clear = new VantrelIconButton({.icon = VantrelIcon::close, .label = QStringLiteral("清除所选音频"),
                                    .key = QStringLiteral("voice-bubble-clear"), .size = QSize(40, 40)},
                                   controls);
    connect(_clear, &QAbstractButton::clicked, this, &VoiceBubblesPanel::clearSelection);
    wrap->addWidget(_clear);
    fileColumn->addWidget(controls);

    _fileDetail = smallText(_fileRow, T::ink, "voice-bubble-file-detail");
    fileColumn->addWidget(_fileDetail);
    _progressRow = new QWidget(_fileRow);
    auto *progressLayout = new QHBoxLayout(_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(kRowGap);
    _progress = new VantrelProgressLine({.bar = QColor::fromRgba(T::accent), .track = QColor::fromRgba(T::mistBlue),
                                         .roundedEnds = true},
                                        _progressRow);
    _progress->setFixedSize(kProgressWidth, 4);
    progressLayout->addWidget(_progress, 0, Qt::AlignVCenter);
    _progressText = smallText(_progressRow, T::ink, "voice-bubble-progress-text");
    progressLayout->addWidget(_progressText, 1, Qt::AlignVCenter);
    fileColumn->addWidget(_progressRow);
    _messageText = smallText(_fileRow, T::error, "voice-bubble-panel-message");
    fileColumn->addWidget(_messageText);
    column->addWidget(_fileRow);
    // Sits in the column below the file row and not inside it, so it stays apart from the row that
    // is blocked while a file is read.
    _readingText = smallText(content, T::mutedInk, "voice-bubble-reading");
    _readingText->setText(QStringLiteral("正在读取音频时长…"));
    column->addWidget(_readingText);

    // Starts empty and later holds one widget, the body that syncList builds and swaps.
    _listLayout = new QVBoxLayout();
    _listLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_listLayout);
    // Takes the spare height at the bottom, so the content stays at the top of a tall panel.
    column->addStretch(1);
}

bool VoiceBubblesPanel::busy() const
{
    const VoiceBubblesState &state = _deps.controller->state();
    // Either source is enough: the state's write flag, or the controller reporting a write of its
    // own. The file row and the recovery list are locked while this is true.
    return state.showsWriteInProgress() || _deps.controller->isWriting();
}

bool VoiceBubblesPanel::open() const
{
    return _deps.controller->state().isActive();
}

// Gathers the file row's current texts, one per line: file detail, progress, message. With a file
// chosen and an upload at 40 percent, the second line is 上传 40%.
QString VoiceBubblesPanel::fileDetailText() const
{
    QStringList lines;
    // isHidden asks about the widget's own flag. isVisible would also be false whenever a parent
    // is not on screen, and the texts would then be missing for a panel not yet shown.
    if (!_fileDetail->isHidden() && !_fileDetail->text().isEmpty())
        lines << _fileDetail->text();
    // Needs no test for empty text, since syncFileRow fills the text whenever it shows the row.
    if (!_progressRow->isHidden())
        lines << _progressText->text();
    if (!_messageText->isHidden() && !_messageText->text().isEmpty())
        lines << _messageText->text();
    return lines.join(u'\n');
}

// Runs after each controller change and rewrites the view from the current state, so calling it
// again with nothing changed gives the same view. It reads only and never starts an operation.
void VoiceBubblesPanel::sync()
{
    const VoiceBubblesState &state = _deps.controller->state();
    // An embedded panel goes without its own title.
    _title->setVisible(!VantPanelScope::isEmbedded(this));
    // Refresh is blocked only during the first load, while the busy mark also shows for a refresh
    // over an existing list.
    _refresh->setEnabled(state.status != VoiceBubblesStatus::loading);
    _refresh->setBusy(state.isRefreshing || state.status == VoiceBubblesStatus::loading);
    if (_recoveryList)
        _recoveryList->setEnabled(!busy());
    const bool publishing = _deps.controller->isPublishing();
    const bool uploading = _deps.controller->hasActiveUpload();
    // Publishing takes precedence over uploading: once it begins, cancelling is no longer offered,
    // even if the upload still counts as active, and the confirming text takes its place.
    _cancelUpload->setVisible(uploading && !publishing);
    _publishingText->setVisible(publishing);
    // Shown between the last byte sent and the start of publishing. A progress without a value
    // never equals 100, so the text stays hidden then.
    _receivedText->setVisible(uploading && !publishing && state.uploadProgressPercent == 100);
    syncFileRow();
    syncList();
}

void VoiceBubblesPanel::syncFileRow()
{
    const VoiceBubblesState &state = _deps.controller->state();
    const bool isBusy = busy();
    const bool isOpen = open();
    // The two fields need only an idle panel, so they can be filled in before the controller is
    // active; picking, recording and uploading also need it active.
    _seconds->setEnabled(!isBusy);
    _caption->setEnabled(!isBusy);
    _pick->setEnabled(isOpen && !isBusy);
    _record->setEnabled(isOpen && !isBusy);
    const bool recording = state.recordingStatus == VoiceBubbleRecordingStatus::recording;
    _record->setText(recording ? QStringLiteral("完成录音") : QStringLiteral("设备录音"));
    _record->setIcon(recording ? VantrelIcon::stop : VantrelIcon::mic);
    _upload->setEnabled(_selected && isOpen && !isBusy);
    // The retry wording needs both a file still selected and an error status; after an error
    // without a selection the button keeps its usual label.
    _upload->setText(_selected && state.recordingStatus == VoiceBubbleRecordingStatus::error ? QStringLiteral("重试上传")
                                                                                            : QStringLiteral("上传创建"));
    // The icon is taken away for as long as the button shows its busy state.
    _upload->setIcon(isBusy ? std::nullopt : std::optional<VantrelIcon>(VantrelIcon::upload));
    _upload->setBusy(isBusy);
    _clear->setEnabled(_selected && !isBusy);
    // While a file is read the row takes no pointer input at all.
    _fileRow->setAttribute(Qt::WA_TransparentForMouseEvents, static_cast<bool>(_pickToken));
    // A set _pickToken means that a file is being read, so this text appears exactly while the row
    // above is blocked.
    _readingText->setVisible(static_cast<bool>(_pickToken));

    if (_selected) {
        // Rounds up to whole KB, so a small file does not read as 0: 1 byte gives 1, 1024 bytes
        // give 1 and 1025 give 2.
        const qint64 kib = (_selected->sizeBytes + 1023) / 1024;
        _fileDetail->setText(_selected->fileName + QStringLiteral(" · ") + QString::number(kib) + QStringLiteral(" KB · ")
                             + audioSecondsLabel(_selected->durationMs));
    }
    // Without a selection the label keeps its old text and is only hidden, which is why
    // fileDetailText checks for hidden first.
    _fileDetail->setVisible(static_cast<bool>(_selected));
    // A percentage left in the state after the write has ended is not shown, because the panel
    // must be busy as well.
    const bool progress = isBusy && state.uploadProgressPercent.has_value();
    _progressRow->setVisible(progress);
    if (progress) {
        // The line takes a fraction, so 40 becomes 0.4; dividing by 100.0 avoids integer division,
        // which would give 0 for everything below 100.
        _progress->setValue(*state.uploadProgressPercent / 100.0);
        _progressText->setText(QStringLiteral("上传 ") + QString::number(*state.uploadProgressPercent) + u'%');
    }
    _messageText->setText(_message.value_or(QString()));
    _messageText->setVisible(_message.has_value());
}

// Builds a signature of what the list shows, returns if it matches the last one, and otherwise
// builds a new body for the current status and swaps it in for the old one.
void VoiceBubblesPanel::syncList()
{
    const VoiceBubblesState &state = _deps.controller->state();
    // Rebuilt only when what it shows changed, so that an open menu or a press survives a
    // progress tick.
    QStringList signature{QString::number(int(state.status)), state.playingBubbleId.value_or(QString()),
                          state.mutatingBubbleId.value_or(QString()), QString::number(state.action ? int(*state.action) : -1),
                          state.actionFailure ? state.actionFailure->message() : QString(),
                          state.refreshFailure ? state.refreshFailure->message() : QString(),
                          state.failure ? state.failure->message() : QString()};
    // Light count, length and archived state enter through detailOf. Anything new that a line
    // shows must also enter here, or a change to it alone would leave the old line standing.
    for (const VoiceBubble &bubble : state.bubbles) {
        signature << bubble.id << VoiceBubbleLine::titleOf(bubble) << VoiceBubbleLine::detailOf(bubble)
                  << QString::number(bubble.litByCurrentMember);
    }
    // The control character between the parts keeps their borders apart: "a", "bc" and "ab", "c"
    // would otherwise join to the same string.
    const QString joined = signature.join(u'\x1f');
    // The test for _list makes the first call build a body whatever the signature is.
    if (_list && joined == _listSignature)
        return;
    _listSignature = joined;

    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("voice-bubbles-body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Shared by the ready and empty cases, which both put these failures above their content. Both
    // can appear at once, the action's first.
    const auto actionAware = [&] {
        if (state.actionFailure) {
            auto *failure = smallText(body, T::error, "voice-bubble-action-failure");
            failure->setText(state.actionFailure->message());
            layout->addWidget(failure);
        }
        // A read failure that counts as transient is passed over silently, and the list already
        // loaded stays as it is.
        if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure()) {
            auto *failure = smallText(body, T::error, "voice-bubble-sync-failure");
            failure->setText(ClientMessages::syncFailure(state.refreshFailure->message()));
            layout->addWidget(failure);
        }
    };
    switch (state.status) {
    case VoiceBubblesStatus::loading:
        layout->setContentsMargins(0, 16, 0, 16);
        layout->addWidget(busyBar(body, 48), 0, Qt::AlignCenter);
        break;
    case VoiceBubblesStatus::ready: {
        actionAware();
        // Weak, so that the callbacks stored in the lines do not extend the controller's life.
        const std::weak_ptr<VoiceBubblesController> weak = _deps.controller;
        for (qsizetype index = 0; index < state.bubbles.size() && index < kListedBubbles; ++index) {
            const VoiceBubble &bubble = state.bubbles.at(index);
            // Copied into each callback, because the state's bubble list may have changed by the
            // time of the click.
            const QString id = bubble.id;
            VoiceBubbleLine::Actions actions{.play = [weak, id] { act(weak, LineAction::play, id); },
                                             .light = [weak, id] { act(weak, LineAction::light, id); },
                                             .archive = [weak, id] { act(weak, LineAction::archive, id); }};
            // The playing and mutating ids are optional, and an absent one equals no bubble id, so
            // at most the line with the matching id is marked.
            layout->addWidget(new VoiceBubbleLine(bubble, state.playingBubbleId == bubble.id,
                                                  state.mutatingBubbleId == bubble.id, state.action, std::move(actions), body));
        }
        // The rest is only counted: three bubbles more than kListedBubbles give 还有 3 个语音气泡.
        if (state.bubbles.size() > kListedBubbles) {
            auto *more = smallText(body, T::mutedInk, "voice-bubbles-more");
            more->setText(QStringLiteral("还有 ") + QString::number(state.bubbles.size() - kListedBubbles)
                          + QStringLiteral(" 个语音气泡"));
            layout->addWidget(more);
        }
        break;
    }
    case VoiceBubblesStatus::empty:
        actionAware();
        layout->addWidget(new IslandPanelStateText(QStringLiteral("还没有语音气泡"),
                                                   QStringLiteral("可以选择音频文件，或用设备录音发布第一颗语音气泡。"),
                                                   std::nullopt, body));
        break;
    // The remaining statuses are failures. The panel's title and explanation go along with the
    // state's own failure, which may be absent.
    default: {
        const StatusText text = statusText(state.status);
        layout->addWidget(islandPanelFailureText(QString::fromUtf8(text.title), state.failure,
                                                 QString::fromUtf8(text.text), body));
        break;
    }
    }
    (void)theme;
    if (_list) {
        // replaceWidget hands back the layout item of the old widget, which now belongs to the
        // caller; deleting it leaves the widget itself alone.
        if (QLayoutItem *old = _listLayout->replaceWidget(_list, body))
            delete old;
        // Hidden at once because deleteLater acts only when control is back in the event loop.
        // Deleting directly could destroy a line whose own click or menu choice led to this
        // rebuild.
        _list->hide();
        _list->deleteLater();
    } else {
        _listLayout->addWidget(body);
    }
    _list = body;
    // A child added to a parent already on screen starts hidden, so it has to be shown explicitly.
    body->show();
}

// Looks the line up by the object name it gives itself. Null before the first build, and for a
// bubble that has no line, such as one beyond the listed number. The next rebuild replaces the
// button, so the pointer is not one to keep.
QWidget *VoiceBubblesPanel::playButtonOf(const QString &bubbleId) const
{
    if (!_list)
        return nullptr;
    auto *line = _list->findChild<VoiceBubbleLine *>(QStringLiteral("voice-bubble-line-") + bubbleId);
    return line ? static_cast<QWidget *>(line->playButton()) : nullptr;
}
