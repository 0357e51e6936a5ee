/*
 * Builds the music room's panel and keeps it in step with the MusicRoomController. User actions go
 * to the controller, mostly as spawned coroutines, and its changed signal comes back to sync(),
 * which redraws the upload area, the now-playing card and the track list from the current state.
 * Uploads run through pickTrack() or resumeTrack(), which both end in confirmAndUpload(). Those
 * coroutines can outlive the panel or the signed-in account, so they test a stillForThisAccount()
 * predicate after their waits before touching members again.
 */
#include "features/content_rooms/presentation/music_room_panel.h"

#include "base/async/outcome.h"
#include "design/controls/dialog_answer.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/shell/manual_refresh_button.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/content_rooms/controllers/content_media_upload.h"
#include "features/content_rooms/controllers/content_room_refresh_controller.h"
#include "features/content_rooms/playback/music_playback_controller.h"
#include "features/content_rooms/presentation/content_room_file_dialogs.h"
#include "features/content_rooms/presentation/content_room_status_strip.h"
#include "features/content_rooms/presentation/music_track_details_dialog.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/media/domain/media_upload_source.h"
#include "shared/formatters/time_labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr QRgb kInk = 0xFF1F3A4D;
constexpr QRgb kMutedInk = 0xFF5A7086;
constexpr QRgb kAccent = 0xFF2E7D9A;

enum class MusicGlyph { play, pause, previous, next, equaliser, volumeOff, volumeLow, volumeHigh };

// The panel's small glyphs, drawn in one colour.
QIcon glyph(MusicGlyph kind, QColor color = QColor::fromRgba(kInk), int size = 20)
{
    // The pixmap has twice the pixels and a device ratio of 2, so the drawing below works in
    // logical units from 0 to size and stays sharp on dense screens: size 20 gives 40 × 40 pixels
    // painted as 20 × 20.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(2.0);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double s = size;
    // Draws a triangle between x0 and x1 with its tip at half height. When right is true the
    // upright side is at x0 and the tip at x1; otherwise the two are swapped. Play at size 20 runs
    // from x 6.4 to a tip at 15.6.
    const auto triangle = [&](double x0, double x1, bool right) {
        QPainterPath path;
        path.moveTo(right ? x0 : x1, s * 0.22);
        path.lineTo(right ? x1 : x0, s * 0.5);
        path.lineTo(right ? x0 : x1, s * 0.78);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (kind) {
    case MusicGlyph::play: triangle(s * 0.32, s * 0.78, true); break;
    case MusicGlyph::pause:
        p.drawRoundedRect(QRectF(s * 0.28, s * 0.22, s * 0.15, s * 0.56), 1.5, 1.5);
        p.drawRoundedRect(QRectF(s * 0.57, s * 0.22, s * 0.15, s * 0.56), 1.5, 1.5);
        break;
    case MusicGlyph::previous:
        p.drawRect(QRectF(s * 0.24, s * 0.24, s * 0.1, s * 0.52));
        triangle(s * 0.34, s * 0.76, false);
        break;
    case MusicGlyph::next:
        p.drawRect(QRectF(s * 0.66, s * 0.24, s * 0.1, s * 0.52));
        triangle(s * 0.24, s * 0.66, true);
        break;
    case MusicGlyph::equaliser:
        // Each pair is a bar's left edge and its height as fractions of the size. The top is 0.9
        // minus the height, so the bars share one baseline: at size 20 the first bar starts at y
        // 8, is 10 high and ends at 18, as do the others.
        for (const auto &[x, h] : {std::pair{0.22, 0.5}, {0.44, 0.8}, {0.66, 0.62}}) {
            p.drawRoundedRect(QRectF(s * x, s * (0.9 - h), s * 0.14, s * h), 1.5, 1.5);
        }
        break;
    case MusicGlyph::volumeOff:
    case MusicGlyph::volumeLow:
    case MusicGlyph::volumeHigh: {
        QPainterPath speaker;
        speaker.moveTo(s * 0.16, s * 0.4);
        speaker.lineTo(s * 0.3, s * 0.4);
        speaker.lineTo(s * 0.48, s * 0.24);
        speaker.lineTo(s * 0.48, s * 0.76);
        speaker.lineTo(s * 0.3, s * 0.6);
        speaker.lineTo(s * 0.16, s * 0.6);
        speaker.closeSubpath();
        p.drawPath(speaker);
        // The speaker body is filled, but the cross and the sound waves are strokes, so the
        // painter changes from brush to pen here. With the brush left on, the settings for the
        // body would carry over to the strokes.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, s * 0.07, Qt::SolidLine, Qt::RoundCap));
        if (kind == MusicGlyph::volumeOff) {
            p.drawLine(QPointF(s * 0.6, s * 0.38), QPointF(s * 0.82, s * 0.62));
            p.drawLine(QPointF(s * 0.82, s * 0.38), QPointF(s * 0.6, s * 0.62));
        } else {
            // Qt counts arc angles in sixteenths of a degree from three o'clock. Starting at -50
            // and sweeping 100 gives an arc that bulges to the right, evenly above and below the
            // middle. The high volume glyph adds a second, larger one.
            p.drawArc(QRectF(s * 0.4, s * 0.34, s * 0.24, s * 0.32), -50 * 16, 100 * 16);
            if (kind == MusicGlyph::volumeHigh) {
                p.drawArc(QRectF(s * 0.38, s * 0.2, s * 0.44, s * 0.6), -50 * 16, 100 * 16);
            }
        }
        break;
    }
    }
    return QIcon(pixmap);
}

// Makes the panel's text labels. The plain text format matters because titles, artists and failure
// messages pass through here, and QLabel would otherwise guess the format and could render markup
// found in them. Wrapping is on by default, so a caller that needs a single line has to turn it
// off.
QLabel *plainText(const QString &text, const char *objectName, QWidget *parent, QRgb color = kMutedInk, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;%2").arg(QColor::fromRgba(color).name(),
                                                             bold ? QStringLiteral(" font-weight: 600;") : QString()));
    return label;
}

// The button shows only an icon, so the tooltip text doubles as the accessible name; a screen
// reader would have nothing to read without it.
QToolButton *iconButton(MusicGlyph kind, const QString &tooltip, const char *objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(glyph(kind));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    return button;
}

QString durationText(qint64 ms)
{
    // A negative length or position is shown as zero.
    return mediaDurationLabel(std::chrono::milliseconds(std::max<qint64>(0, ms)));
}

// A slider that reports its value only when the user lets it go; while dragged it shows the
// dragged value and the state does not move it.
class DragSlider final : public QSlider {
public:
    DragSlider(const char *objectName, QWidget *parent) : QSlider(Qt::Horizontal, parent)
    {
        setObjectName(QString::fromLatin1(objectName));
        // With tracking on, valueChanged fires during the drag, which the time and volume labels
        // need in order to follow the thumb. The value is sent to the controller only from
        // sliderReleased.
        setTracking(true);
    }
    // Moves the thumb to the state's value unless the user is holding it. With the thumb held at
    // 40, a state value of 73 is ignored and 40 stays. Signals are blocked so that a programmatic
    // move does not reach the valueChanged handlers.
    void showValue(int value)
    {
        if (!isSliderDown()) {
            const QSignalBlocker quiet(this);
            setValue(value);
        }
    }
};

} // namespace

// --- The panel.

MusicRoomPanel::MusicRoomPanel(MusicRoomPanelDependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("music-room-panel-") + _deps.buildingId);
    auto *column = new QVBoxLayout(this);
    _column = column;
    column->setContentsMargins(12, 4, 12, 12);
    column->setSpacing(8);

    // 1. Header.
    const std::weak_ptr<MusicRoomController> weak = _deps.controller;
    // The button's callbacks hold the controller weakly, so the button does not keep it alive by
    // itself. During a refresh the locked pointer lives in the coroutine's frame, which keeps the
    // controller there until the wait ends. Nothing is started while the room is still loading.
    _refreshButton = new ManualRefreshButton(
        {.tooltip = QStringLiteral("刷新"),
         .refresh = [weak]() -> QCoro::Task<void> {
             if (auto alive = weak.lock(); alive && alive->state().status != ContentRoomLoadStatus::loading) {
                 const auto refreshed = alive->refresh();
                 co_await refreshed;
             }
         },
         .failure = [weak]() -> std::optional<ApiFailure> {
             auto alive = weak.lock();
             // A failure is handed to the button only while the room's content is shown. When the
             // load itself failed, the error branch of syncList() puts the message in the list
             // instead.
             return alive && alive->state().isShown() ? alive->state().failure : std::nullopt;
         }},
        this);
    _refreshButton->setObjectName(QStringLiteral("music-room-refresh"));
    _upload = new QPushButton(QStringLiteral("上传音乐"), this);
    _upload->setObjectName(QStringLiteral("music-room-upload"));
    // pickTrack() is a coroutine that waits for a file dialog, so the click only starts it and
    // returns to the event loop at once.
    connect(_upload, &QPushButton::clicked, this, [this] { async::spawn(pickTrack()); });
    _header = new ContentRoomStatusStrip(_refreshButton, _upload, this);
    _header->setObjectName(QStringLiteral("music-room-header"));
    column->addWidget(_header);

    // 2. Upload controls and progress.
    _cancelUpload = new QPushButton(QStringLiteral("取消上传"), this);
    _cancelUpload->setObjectName(QStringLiteral("music-room-cancel-upload"));
    _cancelUpload->setFlat(true);
    // Calls the controller directly, with no coroutine. sync() shows this button only while an
    // upload is active and not yet committing, so the click is offered only in that span.
    connect(_cancelUpload, &QPushButton::clicked, this, [this] { _deps.controller->abortActiveUpload(); });
    column->addWidget(_cancelUpload, 0, Qt::AlignLeft);
    _committing = plainText(QStringLiteral("正在提交音乐，请稍候"), "music-room-committing", this);
    column->addWidget(_committing);
    _progress = new VantrelProgressLine({QColor::fromRgba(kAccent), QColor(0xDD, 0xE7, 0xEE), true}, this);
    _progress->setObjectName(QStringLiteral("music-room-progress"));
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    _progressText = plainText(QString(), "music-room-progress-text", this);
    column->addWidget(_progressText);
    _failure = plainText(QString(), "music-room-failure", this);
    column->addWidget(_failure);
    _actionFailure = plainText(QString(), "music-room-action-failure", this, 0xFFB3261E);
    column->addWidget(_actionFailure);

    // 3. Now playing.
    _nowPlaying = new QWidget(this);
    _nowPlaying->setObjectName(QStringLiteral("music-room-now-playing"));
    _nowPlaying->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the background to the card itself. A bare rule would also be
    // inherited by the labels and buttons inside it.
    _nowPlaying->setStyleSheet(QStringLiteral("#music-room-now-playing { background: #EAF3F7; border-radius: 12px; }"));
    auto *now = new QVBoxLayout(_nowPlaying);
    now->setContentsMargins(12, 10, 12, 10);
    now->setSpacing(6);
    auto *nowRow = new QHBoxLayout;
    auto *nowTitles = new QVBoxLayout;
    nowTitles->setSpacing(0);
    _nowTitle = plainText(QString(), "music-room-now-title", _nowPlaying, kInk, true);
    _nowArtist = plainText(QString(), "music-room-now-artist", _nowPlaying);
    nowTitles->addWidget(_nowTitle);
    nowTitles->addWidget(_nowArtist);
    nowRow->addLayout(nowTitles, 1);
    _previous = iconButton(MusicGlyph::previous, QStringLiteral("上一曲"), "music-room-previous", _nowPlaying);
    _toggle = iconButton(MusicGlyph::play, QStringLiteral("继续播放"), "music-room-toggle", _nowPlaying);
    _next = iconButton(MusicGlyph::next, QStringLiteral("下一曲"), "music-room-next", _nowPlaying);
    nowRow->addWidget(_previous);
    nowRow->addWidget(_toggle);
    nowRow->addWidget(_next);
    now->addLayout(nowRow);
    // The lambda captures nothing and takes the controller as a parameter. Parameters are copied
    // into the coroutine's frame, whereas captures live in the lambda object, which is gone once
    // this statement ends; a captured controller would dangle after the first suspension. The
    // other one-line coroutines in this constructor and in the tiles follow the same pattern.
    connect(_previous, &QToolButton::clicked, this, [this] { async::spawn([](auto c) -> QCoro::Task<void> { auto step = c->previousFromUserGesture(); (void)co_await std::move(step); }(_deps.controller)); });
    connect(_next, &QToolButton::clicked, this, [this] { async::spawn([](auto c) -> QCoro::Task<void> { auto step = c->nextFromUserGesture(); (void)co_await std::move(step); }(_deps.controller)); });
    // Uses the same playFromUserGesture() call as a tile's play button, with the active track's
    // id, whether the icon shows play or pause. The id is read at the time of the click, so a
    // track change since the last sync is respected.
    connect(_toggle, &QToolButton::clicked, this, [this] {
        if (const auto active = _deps.controller->state().activeTrackId) {
            async::spawn([](auto c, QString id) -> QCoro::Task<void> { auto step = c->playFromUserGesture(id); (void)co_await std::move(step); }(
                _deps.controller, *active));
        }
    });
    auto *slider = new DragSlider("music-room-position", _nowPlaying);
    _position = slider;
    now->addWidget(_position);
    auto *times = new QHBoxLayout;
    _positionLabel = plainText(QString(), "music-room-position-label", _nowPlaying);
    _lengthLabel = plainText(QString(), "music-room-length-label", _nowPlaying);
    _lengthLabel->setAlignment(Qt::AlignRight);
    times->addWidget(_positionLabel);
    times->addStretch(1);
    times->addWidget(_lengthLabel);
    now->addLayout(times);
    connect(_position, &QSlider::valueChanged, this, [this](int value) {
        if (_position->isSliderDown()) {
            _positionLabel->setText(durationText(value)); // the label follows the thumb
        }
    });
    // The slider's unit is the millisecond, so its value goes to seek() unconverted. It is read
    // here, before the coroutine starts, because later syncs may move the thumb again.
    connect(_position, &QSlider::sliderReleased, this, [this] {
        const qint64 target = _position->value();
        async::spawn([](auto c, qint64 ms) -> QCoro::Task<void> { auto step = c->seek(ms); (void)co_await std::move(step); }(_deps.controller, target));
    });
    auto *volumeRow = new QHBoxLayout;
    auto *volumeMark = new QLabel(_nowPlaying);
    volumeMark->setObjectName(QStringLiteral("music-room-volume-mark"));
    volumeRow->addWidget(volumeMark);
    auto *volume = new DragSlider("music-room-volume", _nowPlaying);
    volume->setRange(0, 100);
    _volume = volume;
    volumeRow->addWidget(_volume, 1);
    _volumeLabel = plainText(QString(), "music-room-volume-label", _nowPlaying);
    _volumeLabel->setFixedWidth(40);
    _volumeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    volumeRow->addWidget(_volumeLabel);
    now->addLayout(volumeRow);
    connect(_volume, &QSlider::valueChanged, this, [this](int value) {
        if (_volume->isSliderDown()) {
            _volumeLabel->setText(QString::number(value) + u'%');
        }
    });
    connect(_volume, &QSlider::sliderReleased, this, [this] {
        // The slider counts whole percent and the controller takes a fraction: 73 becomes 0.73.
        // syncNowPlaying() converts the other way.
        const double target = _volume->value() / 100.0;
        async::spawn([](auto c, double v) -> QCoro::Task<void> { auto step = c->setVolume(v); (void)co_await std::move(step); }(_deps.controller, target));
    });
    column->addWidget(_nowPlaying);

    // 4. The list.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("music-room-list-scroll"));
    // Lets the holder widget grow to the viewport's width. Together with the hidden horizontal bar
    // this makes long titles wrap instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listHolder = new QWidget(scroll);
    _list = new QVBoxLayout(_listHolder);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(6);
    scroll->setWidget(_listHolder);
    column->addWidget(scroll, 1);

    _snack = plainText(QString(), "music-room-snack", this, 0xFFFFFFFF);
    _snack->setStyleSheet(QStringLiteral("background: #2B3A44; color: white; border-radius: 8px; padding: 8px 12px;"));
    _snack->hide();
    column->addWidget(_snack);

    // The refresh source is optional. Its current revision is noted before connecting, so that
    // opening the panel does not count as news; afterwards a changed signal reloads the tracks
    // only if the music revision differs from the one last seen. Other changes from the same
    // source are ignored.
    if (_deps.refresh) {
        _refreshSeen = _deps.refresh->musicRevision();
        connect(_deps.refresh.get(), &ContentRoomRefreshController::changed, this, [this] {
            if (_deps.refresh->musicRevision() != _refreshSeen) {
                _refreshSeen = _deps.refresh->musicRevision();
                (void)_deps.controller->refresh();
            }
        });
    }
    // Connected before the listener is attached and the stale check runs, so a change signalled by
    // either already reaches sync(). The connection is kept for the destructor to cut.
    _controllerConnection = connect(_deps.controller.get(), &MusicRoomController::changed, this, [this] { sync(); });
    _deps.controller->attachPlaybackListener();
    (void)_deps.controller->refreshIfStale();
    // Fills the widgets from the state as it is now, since nothing guarantees that the calls above
    // signal a change. Until this runs, the labels are empty and the visibility rules have not
    // been applied.
    sync();
}

MusicRoomPanel::~MusicRoomPanel()
{
    // QObject would drop the connection by itself, but only in its own destructor, after this
    // class's members are gone. A changed signal arriving in between would run sync() on a
    // half-destroyed panel.
    disconnect(_controllerConnection);
}

// Either condition is enough: a narrow panel or large text. The width bound itself still counts as
// wide, while the scale bound already counts as compact.
bool MusicRoomPanel::compactTilesFor(int width, double textScale)
{
    return width < compactBelowWidth || textScale >= compactFromTextScale;
}

void MusicRoomPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = compactTilesFor(width(), VantrelTextScale::of(this));
    // Acts only when the threshold is crossed, since a drag of the window edge sends many resize
    // events. The layout mode is not part of the list's signature, so the signature is cleared to
    // force a rebuild; a built signature holds separators and is not empty, so the comparison in
    // syncList() is sure to differ.
    if (compact != _compact) {
        _compact = compact;
        _listSignature.clear();
        sync();
    }
}

void MusicRoomPanel::showSnack(const QString &text)
{
    _snack->setText(text);
    _snack->show();
    // The timer has the label as its context object, so it is dropped if the panel and its label
    // are destroyed within the four seconds.
    QTimer::singleShot(4000, _snack, [snack = _snack] { snack->hide(); });
}

void MusicRoomPanel::setPreparing(bool preparing)
{
    // Repeated calls with the same value cost nothing. pickTrack() relies on this, as it sets the
    // flag itself and the picker's processing callback may set it again.
    if (_preparing != preparing) {
        _preparing = preparing;
        sync();
    }
}

// Redraws the panel from the controller's state and the local _preparing flag. It runs on each
// changed signal and may run often, so it can be called at any time and repeated without harm; the
// costly part, the track list, has its own check for changes in syncList().
void MusicRoomPanel::sync()
{
    const MusicRoomState &state = _deps.controller->state();
    _header->setSubtitle(state.canUpload ? QStringLiteral("播放只在本机 · 你可以上传音乐")
                                         : QStringLiteral("播放只在本机 · 访客可播放与下载"));
    _refreshButton->setBusy(state.isRefreshing);
    _upload->setVisible(state.canUpload);
    // Preparing comes before uploading in the label. Either one disables the button, as do missing
    // upload rights, in which case the button is hidden as well.
    _upload->setText(_preparing ? QStringLiteral("处理中") : state.isUploading ? QStringLiteral("上传中")
                                                                               : QStringLiteral("上传音乐"));
    _upload->setEnabled(state.canUpload && !state.isUploading && !_preparing);

    const bool committing = _deps.controller->committing();
    // Once the upload is committing, the cancel button gives way to the notice that the music is
    // being submitted.
    _cancelUpload->setVisible(_deps.controller->hasActiveUpload() && !committing);
    _committing->setVisible(committing);
    // One progress line serves three phases, checked in this order: reading the file has no
    // percentage, sending shows one (37 fills 0.37 of the line), and at 100 the line turns
    // indeterminate again because the check of the finished upload still follows. With none of
    // these the line and its text are hidden.
    if (_preparing) {
        _progress->setIndeterminate();
        _progress->show();
        _progressText->setText(QStringLiteral("正在读取并检查音乐，期间仍可继续播放或关闭面板。"));
        _progressText->show();
    } else if (state.uploadProgress) {
        if (*state.uploadProgress < 100) {
            _progress->setValue(*state.uploadProgress / 100.0);
            _progressText->setText(QStringLiteral("正在安全上传 ") + QString::number(*state.uploadProgress) + u'%');
        } else {
            _progress->setIndeterminate();
            _progressText->setText(QStringLiteral("上传完成，正在校验音乐，请稍候…"));
        }
        _progress->show();
        _progressText->show();
    } else {
        _progress->hide();
        _progressText->hide();
    }
    // Transient read failures are not written into the panel. They can still reach the refresh
    // button, whose failure callback does not filter them out.
    const bool inlineFailure = state.isShown() && state.failure && !state.failure->isTransientReadFailure();
    _failure->setVisible(inlineFailure);
    if (inlineFailure) {
        _failure->setText(state.failure->message());
    }
    _actionFailure->setVisible(state.actionFailure.has_value());
    if (state.actionFailure) {
        _actionFailure->setText(state.actionFailure->message());
    }
    syncInterruptedUploads(state);
    syncNowPlaying(state);
    syncList(state);
}

// Whether this panel still shows and the upload account is still the one signed in now.
std::function<bool()> MusicRoomPanel::stillForThisAccount()
{
    // Takes the account at the time of the call, so it has to be called before the first wait of
    // the coroutine that uses it. The returned predicate checks the panel's pointer first and
    // reads its members only if it still exists. Without an uploadAccount function, only the
    // panel's existence counts.
    QPointer<MusicRoomPanel> self(this);
    const auto account = _deps.uploadAccount ? _deps.uploadAccount() : std::nullopt;
    return [self, account] { return self && (!self->_deps.uploadAccount || self->_deps.uploadAccount() == account); };
}

QString MusicRoomPanel::uploadScope() const
{
    // Names the uploads of this one room by kind, island and building. The recovery list is
    // created with this scope and reloaded with it, so both must come from here to refer to the
    // same records.
    return mediaUploadScope(MediaAssetKind::musicTrack, _deps.islandId, _deps.buildingId);
}

// The room's interrupted uploads, under the upload controls, for a member who may upload. The
// list is read again once a submission ends (it may have left one behind or finished one).
void MusicRoomPanel::syncInterruptedUploads(const MusicRoomState &state)
{
    // The recovery list is created once, at the first sync in which the member may upload. Later
    // syncs reuse it, and a loss of upload rights hides it without destroying it.
    if (!_interrupted && state.canUpload && _deps.recoveryPanel) {
        QPointer<MusicRoomPanel> self(this);
        // The list may call this after the panel is gone, hence the guarded pointer. The record is
        // taken by value so that it lives in the coroutine's frame while the upload resumes.
        const auto resume = [self](MediaUploadRecovery record) -> QCoro::Task<void> {
            if (self) {
                auto resuming = self->resumeTrack(std::move(record));
                co_await std::move(resuming);
            }
        };
        // The list shows itself only while it has records; the holder hides it from visitors.
        _interruptedHolder = new QWidget(this);
        _interruptedHolder->setObjectName(QStringLiteral("music-room-interrupted-uploads"));
        auto *holder = new QVBoxLayout(_interruptedHolder);
        holder->setContentsMargins(0, 0, 0, 0);
        _interrupted = new MediaUploadRecoveryPanel(_deps.recoveryPanel(uploadScope()), resume, _interruptedHolder);
        holder->addWidget(_interrupted);
        // The position is looked up from the action failure label, so the list stays directly
        // below it even if widgets are added further up the column.
        _column->insertWidget(_column->indexOf(_actionFailure) + 1, _interruptedHolder);
    }
    if (!_interrupted) {
        return;
    }
    _interruptedHolder->setVisible(state.canUpload);
    _interrupted->setEnabled(!state.isUploading && !_preparing);
    // Catches the step from uploading to not uploading by comparing with the previous sync. With
    // true followed by false the scope is reloaded once; the next sync sees false twice and does
    // nothing. The flag must be updated after this test, or the step would not be seen.
    if (_wasUploading && !state.isUploading && _deps.reloadUploads) {
        _deps.reloadUploads(uploadScope());
    }
    _wasUploading = state.isUploading;
}

void MusicRoomPanel::syncNowPlaying(const MusicRoomState &state)
{
    _nowPlaying->setVisible(state.activeTrackId.has_value());
    // With no active track the card is hidden and the rest of the method, which reads the active
    // id, is skipped.
    if (!state.activeTrackId) {
        _shownActiveTrack.reset();
        return;
    }
    // The active track need not be among the loaded tracks, for instance when the list has not
    // arrived yet. The pointer is then null, and the title and artist fall back to fixed texts.
    const auto found = std::find_if(state.tracks.begin(), state.tracks.end(),
                                    [&](const MusicRoomTrack &t) { return t.id == *state.activeTrackId; });
    const MusicRoomTrack *track = found == state.tracks.end() ? nullptr : &*found;
    _nowTitle->setText(track ? track->title : QStringLiteral("正在准备播放"));
    _nowArtist->setText(track && track->artist ? *track->artist : QStringLiteral("Vantrel 岛屿音乐室"));
    _previous->setEnabled(state.canSkip);
    _next->setEnabled(state.canSkip);
    _toggle->setIcon(glyph(state.isPlaying ? MusicGlyph::pause : MusicGlyph::play));
    _toggle->setToolTip(state.isPlaying ? QStringLiteral("暂停") : QStringLiteral("继续播放"));
    _toggle->setAccessibleName(_toggle->toolTip());

    if (_shownActiveTrack != state.activeTrackId && _position->isSliderDown()) {
        _position->setSliderDown(false); // another track: the drag is dropped
    }
    _shownActiveTrack = state.activeTrackId;
    // The player's own duration comes first, then the one stored with the track, then 1, so that
    // the slider's range is never empty. With 0 from the player and 215000 from the track, the
    // slider runs from 0 to 215000.
    const qint64 length = state.durationMs > 0 ? state.durationMs : track && track->durationMs > 0 ? track->durationMs : 1;
    {
        // Changing the range can also change the value, so signals are blocked to keep a held
        // slider's label from being rewritten. The range must be set before the value, because
        // setValue() limits what it is given to the current range.
        const QSignalBlocker quiet(_position);
        _position->setRange(0, int(std::min<qint64>(length, std::numeric_limits<int>::max())));
    }
    static_cast<DragSlider *>(_position)->showValue(int(std::clamp<qint64>(state.positionMs, 0, length)));
    // While the thumb is held, the valueChanged handler owns this label. Writing the playing
    // position here would make it jump between the two.
    if (!_position->isSliderDown()) {
        _positionLabel->setText(durationText(std::clamp<qint64>(state.positionMs, 0, length)));
    }
    _lengthLabel->setText(durationText(length));
    static_cast<DragSlider *>(_volume)->showValue(int(std::lround(state.volume * 100.0)));
    // During a drag the mark is chosen from the thumb's value, not from the state, which still
    // holds the old volume until the slider is released.
    const int percent = _volume->isSliderDown() ? _volume->value() : int(std::lround(state.volume * 100.0));
    if (!_volume->isSliderDown()) {
        _volumeLabel->setText(QString::number(percent) + u'%');
    }
    // Chosen from the rounded percentage: 0 gives the crossed speaker, 1 to 49 one wave, 50 and up
    // two. A volume of 0.004 rounds to 0 and so shows as off.
    const MusicGlyph mark = percent == 0 ? MusicGlyph::volumeOff : percent < 50 ? MusicGlyph::volumeLow : MusicGlyph::volumeHigh;
    if (auto *label = _nowPlaying->findChild<QLabel *>(QStringLiteral("music-room-volume-mark"))) {
        label->setPixmap(glyph(mark, QColor::fromRgba(kMutedInk), 18).pixmap(18, 18));
    }
}

QToolButton *MusicRoomPanel::playButtonOf(const QString &trackId) const
{
    // Finds the button by the object name that syncList() gives it, so the two prefixes have to
    // match. The result is null when no button has that name, and the pointer should not be kept,
    // since a rebuild replaces the tiles.
    return _listHolder->findChild<QToolButton *>(QStringLiteral("music-track-play-") + trackId);
}

void MusicRoomPanel::syncList(const MusicRoomState &state)
{
    // Rebuilt only when what the tiles show changed (not on every progress tick).
    QString signature = QString::number(int(state.status)) + u'|' + state.activeTrackId.value_or(QString()) + u'|' +
                        QString::number(state.isPlaying) + u'|' + state.archivingTrackId.value_or(QString()) + u'|' +
                        QString::number(state.nextCursor.has_value()) + QString::number(state.isLoadingMore) +
                        QString::number(state.canUpload) + u'|' + (state.failure ? state.failure->message() : QString());
    // The ids are added in list order, so an added, removed or moved track changes the signature.
    // Playing position, volume and upload percentage are left out, as the list does not show them.
    for (const MusicRoomTrack &track : state.tracks) {
        signature += track.id + u',';
    }
    if (signature == _listSignature) {
        return;
    }
    _listSignature = signature;
    // Takes the items out one by one until the layout is empty. The trailing stretch has no
    // widget, hence the check. Widgets are deleted later, not at once, because a rebuild can start
    // from a click on a button in one of these tiles, and that button must survive its own signal;
    // hiding them first removes them from view immediately.
    while (QLayoutItem *item = _list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QPointer<MusicRoomPanel> self(this);
    // A copy of the shared pointer, which the button and menu callbacks below capture. They can
    // then reach the controller without going through the panel.
    const auto controller = _deps.controller;
    switch (state.status) {
    case ContentRoomLoadStatus::initial:
    case ContentRoomLoadStatus::loading: {
        auto *spinner = new VantrelProgressLine({QColor::fromRgba(kAccent), QColor(0xDD, 0xE7, 0xEE), true}, _listHolder);
        spinner->setObjectName(QStringLiteral("music-room-loading"));
        spinner->setFixedHeight(4);
        spinner->setIndeterminate();
        _list->addWidget(spinner);
        break;
    }
    case ContentRoomLoadStatus::error: {
        auto *box = new QWidget(_listHolder);
        auto *column = new QVBoxLayout(box);
        // The state may report an error without a failure attached; a general text then stands in
        // for the message and no request id is shown.
        column->addWidget(new IslandPanelStateText(QStringLiteral("音乐室暂时不可用"),
                                                   state.failure ? state.failure->message() : QStringLiteral("请稍后重试。"),
                                                   state.failure ? state.failure->requestId() : std::nullopt, box));
        auto *retry = new QPushButton(QStringLiteral("重新加载"), box);
        retry->setObjectName(QStringLiteral("music-room-retry"));
        connect(retry, &QPushButton::clicked, this, [controller] { (void)controller->refresh(); });
        column->addWidget(retry, 0, Qt::AlignCenter);
        _list->addWidget(box);
        break;
    }
    case ContentRoomLoadStatus::empty:
        _list->addWidget(new IslandPanelStateText(QStringLiteral("歌单还是空的"),
                                                  QStringLiteral("上传一首音乐，让这座岛先响起来。"), std::nullopt, _listHolder));
        break;
    case ContentRoomLoadStatus::ready:
        for (int i = 0; i < state.tracks.size(); ++i) {
            const MusicRoomTrack &track = state.tracks[i];
            // Comparing the optional with an id is false when it is empty, so no tile is marked
            // active without an active track. The same holds for the archiving test below.
            const bool active = state.activeTrackId == track.id;
            const bool playing = active && state.isPlaying;
            const bool archiving = state.archivingTrackId == track.id;
            auto *tile = new QWidget(_listHolder);
            tile->setObjectName(QStringLiteral("music-track-") + track.id);
            tile->setAttribute(Qt::WA_StyledBackground);
            tile->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 12px; }")
                                    .arg(tile->objectName(), active ? QStringLiteral("#DDEEF5") : QStringLiteral("#F4F8FA")));
            const QString artist = track.artist.value_or(QString());
            // Gives the tile one spoken name of title, artist and length. A missing artist is
            // named as unknown here, while the visible line below simply leaves it out.
            tile->setAccessibleName(track.title + u'，' + (artist.isEmpty() ? QStringLiteral("未知作者") : artist) + u'，' +
                                    durationText(track.durationMs));
            auto *row = new QHBoxLayout;
            auto *badge = new QLabel(tile);
            badge->setFixedSize(44, 44);
            badge->setAlignment(Qt::AlignCenter);
            badge->setStyleSheet(QStringLiteral("background: #FFFFFF; border-radius: 10px; color: #1F3A4D; font-weight: 600;"));
            // Only the track that is really playing gets the equaliser; a paused active track
            // keeps its number and is marked by the tile's background alone. Numbers start at 1
            // and are padded to two digits: index 0 shows 01, index 99 shows 100.
            if (playing) {
                badge->setPixmap(glyph(MusicGlyph::equaliser, QColor::fromRgba(kAccent), 22).pixmap(22, 22));
            } else {
                badge->setText(QStringLiteral("%1").arg(i + 1, 2, 10, QChar(u'0')));
            }
            row->addWidget(badge);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *title = plainText(track.title, "music-track-title", tile, kInk, true);
            // Limits the title to about two lines, or four in compact mode where it has the row to
            // itself, plus 4 px of slack. With a line spacing of 18 the limits are 40 and 76.
            title->setMaximumHeight(title->fontMetrics().lineSpacing() * (_compact ? 4 : 2) + 4);
            texts->addWidget(title);
            auto *meta = plainText((artist.isEmpty() ? QString() : artist + QStringLiteral(" · ")) + durationText(track.durationMs),
                                   "music-track-meta", tile);
            meta->setWordWrap(false);
            meta->setToolTip(QStringLiteral("由 ") + track.uploadedBy.displayName + QStringLiteral(" 上传"));
            texts->addWidget(meta);
            row->addLayout(texts, 1);
            auto *actions = new QHBoxLayout;
            actions->setSpacing(2);
            auto *play = iconButton(playing ? MusicGlyph::pause : MusicGlyph::play,
                                    playing ? QStringLiteral("暂停") : QStringLiteral("播放"), "music-track-play", tile);
            // Replaces the general name set by iconButton() with one that holds the track's id,
            // which playButtonOf() searches for.
            play->setObjectName(QStringLiteral("music-track-play-") + track.id);
            // The callbacks get their own copy of the id, because track refers to an element of
            // the controller's state, which may have been replaced by the time of the click.
            const QString id = track.id;
            connect(play, &QToolButton::clicked, this, [controller, id] {
                async::spawn([](auto c, QString trackId) -> QCoro::Task<void> { auto step = c->playFromUserGesture(trackId); (void)co_await std::move(step); }(
                    controller, id));
            });
            actions->addWidget(play);
            const bool canArchive = track.canArchive;
            auto *more = new VantrelSecondaryMenuButton(
                {.tooltip = QStringLiteral("更多操作"),
                 .icon = VantrelIcon::moreVert,
                 .items =
                     [canArchive, archiving] {
                         // The last string of each entry is the value that onSelected compares, so
                         // a new entry needs a matching branch there. Removal is offered only if
                         // the track allows it, and while it is under way the entry shows a
                         // different text and is switched off. The archiving id is part of the
                         // signature, so the tile is rebuilt when that changes.
                         QList<VantrelSecondaryMenuItem> items{
                             {VantrelIcon::download, QStringLiteral("下载"), false, QStringLiteral("download")},
                             {VantrelIcon::flag, QStringLiteral("举报"), false, QStringLiteral("report")}};
                         if (canArchive) {
                             items.append({VantrelIcon::deleteOutline,
                                           archiving ? QStringLiteral("移除中…") : QStringLiteral("移除"), true,
                                           QStringLiteral("archive"), !archiving});
                         }
                         return items;
                     },
                 .onSelected =
                     [self, controller, id](const QVariant &value) {
                         const QString choice = value.toString();
                         if (choice == u"download") {
                             async::spawn([](auto c, QString trackId) -> QCoro::Task<void> { auto step = c->download(trackId); (void)co_await std::move(step); }(controller, id));
                         } else if (choice == u"report") {
                             // Reporting needs the panel as its parent and the optional
                             // reportTrack function, so both are checked. The other two choices
                             // need only the captured controller.
                             if (self && self->_deps.reportTrack) {
                                 self->_deps.reportTrack(self, id);
                             }
                         } else if (choice == u"archive") {
                             async::spawn([](auto c, QString trackId) -> QCoro::Task<void> { auto step = c->archive(trackId); (void)co_await std::move(step); }(controller, id));
                         }
                     },
                 .key = QStringLiteral("music-track-more"),
                 .size = QSize(36, 36)},
                tile);
            actions->addWidget(more);
            auto *tileColumn = new QVBoxLayout(tile);
            tileColumn->setContentsMargins(10, 8, 8, 8);
            // In compact mode the buttons get a row of their own below the texts, pushed to the
            // right by the leading stretch, which leaves the title the full width beside the
            // badge. Otherwise they sit at the end of the same row.
            if (_compact) {
                tileColumn->addLayout(row);
                actions->insertStretch(0, 1);
                tileColumn->addLayout(actions);
            } else {
                row->addLayout(actions);
                tileColumn->addLayout(row);
            }
            _list->addWidget(tile);
        }
        break;
    }
    // Offered only while there is a further page and the content is shown. Both the cursor's
    // presence and the loading flag are in the signature, so the button is rebuilt with its new
    // text when loading starts or ends.
    if (state.nextCursor && state.isShown()) {
        auto *more = new QPushButton(state.isLoadingMore ? QStringLiteral("加载中…") : QStringLiteral("加载更多音乐"), _listHolder);
        more->setObjectName(QStringLiteral("music-room-load-more"));
        more->setEnabled(!state.isLoadingMore);
        connect(more, &QPushButton::clicked, this, [controller] { async::spawn(controller->loadMore()); });
        _list->addWidget(more);
    }
    if (!state.canUpload && state.isShown()) {
        _list->addWidget(plainText(QStringLiteral("访客可以播放和下载，但不能上传音乐。"), "music-room-visitor-notice", _listHolder));
    }
    // Keeps a short list at the top; without it the tiles would be spread over the height of the
    // scroll area.
    _list->addStretch(1);
}

QCoro::Task<void> MusicRoomPanel::pickTrack()
{
    // Repeats the check behind the disabled button, as the state may have moved on since the last
    // sync. Two uploads are thus not prepared side by side.
    if (_preparing || _deps.controller->state().isUploading) {
        co_return;
    }
    QPointer<MusicRoomPanel> self(this);
    const std::function<bool()> current = stillForThisAccount();
    setPreparing(true);
    const ContentRoomMediaPicker chooser = picker();
    const std::function<void()> onProcessing = [self] {
        if (self) {
            self->setPreparing(true);
        }
    };
    QCoro::Task<std::optional<ContentMediaDraft>> picking = chooser.pickMusicTrack(onProcessing);
    // The attempt turns a failure into a value that can be inspected below, so preparing can be
    // switched off on the failed path as well.
    auto picked = co_await async::attempt<ApiFailure>(std::move(picking));
    // Comes before any use of a member, since the panel may have been destroyed during the wait,
    // and then even setPreparing() would act on a dead object.
    if (!current()) {
        co_return;
    }
    setPreparing(false);
    if (picked.failed()) {
        // A failure without an ApiFailure gets a general text.
        if (const ApiFailure *failure = picked.failure()) {
            showSnack(failure->message());
        } else {
            showSnack(QStringLiteral("暂时无法读取所选音乐。"));
        }
        co_return;
    }
    // The user closed the file dialog without a choice, which is no error and shows no message.
    if (!picked.value()) {
        co_return;
    }
    auto confirming = confirmAndUpload(*picked.value(), std::nullopt);
    co_await std::move(confirming);
}

ContentRoomMediaPicker MusicRoomPanel::picker()
{
    // A chooser given with the dependencies takes precedence; otherwise the file dialog opens over
    // this panel. The guarded pointer covers a panel destroyed before the chooser is called, which
    // then counts as no choice.
    ContentRoomMediaPicker::ChooseFile choose = _deps.chooseFile;
    if (!choose) {
        QPointer<MusicRoomPanel> self(this);
        choose = [self](ContentMediaKind kind) -> QCoro::Task<std::optional<QString>> {
            if (!self) {
                co_return std::nullopt;
            }
            auto step23 = chooseContentMediaFile(self, kind);
            co_return co_await std::move(step23);
        };
    }
    return ContentRoomMediaPicker(std::move(choose), _deps.probe);
}

// Continues an interrupted upload. It first tries to reopen the recorded source and build the
// draft from it; if that gives no draft, the user picks the file again and it must prove to be the
// same one. Either way the record goes along to confirmAndUpload(), which passes it to the
// controller.
QCoro::Task<void> MusicRoomPanel::resumeTrack(MediaUploadRecovery record)
{
    if (_preparing || _deps.controller->state().isUploading) {
        co_return;
    }
    const std::function<bool()> current = stillForThisAccount();
    auto reopening = mediaRecoveredSource(record);
    const std::shared_ptr<MediaUploadSource> reopened = co_await std::move(reopening);
    if (!current()) {
        co_return;
    }
    ContentMediaDraft draft;
    if (std::optional<ContentMediaDraft> recovered = contentMediaDraftOfRecovery(record, reopened)) {
        draft = std::move(*recovered);
    } else {
        // The file is gone: the user picks it again and the upload goes on where it was.
        setPreparing(true);
        const ContentRoomMediaPicker chooser = picker();
        QCoro::Task<std::optional<ContentMediaDraft>> picking = chooser.pickMusicTrack({});
        auto picked = co_await async::attempt<ApiFailure>(std::move(picking));
        if (!current()) {
            co_return;
        }
        setPreparing(false);
        // Failing and cancelling both end here, but only a failure shows a message.
        if (picked.failed() || !picked.value()) {
            if (picked.failed()) {
                const ApiFailure *failure = picked.failure();
                showSnack(failure ? failure->message() : QStringLiteral("暂时无法读取所选音乐。"));
            }
            co_return;
        }
        // The upload goes on from where it stopped, so a different file would be joined to the
        // part already sent. The identities must match before the new draft takes over the
        // record's intent key.
        if (picked.value()->fileIdentity != record.fileIdentity) {
            showSnack(QStringLiteral("所选文件与未完成的上传不一致。"));
            co_return;
        }
        draft = picked.value()->forRecovery(record.intentKey);
    }
    // The record is moved only here, after its last use above.
    auto confirming = confirmAndUpload(std::move(draft), std::move(record));
    co_await std::move(confirming);
}

QCoro::Task<void> MusicRoomPanel::confirmAndUpload(ContentMediaDraft draft, std::optional<MediaUploadRecovery> recovery)
{
    const std::function<bool()> current = stillForThisAccount();
    // Held as a local copy so that the controller lasts as long as this coroutine, even if the
    // panel goes away while the upload runs.
    const auto controller = _deps.controller;
    auto *dialog = new MusicTrackDetailsDialog(draft, window());
    // Reads the details when the dialog closes. The empty optional is the answer when there is
    // none to read, and it ends the upload below.
    auto answering = openForAnswer(dialog, [dialog](int) { return dialog->details(); },
                                   std::optional<MusicTrackDetails>());
    const std::optional<MusicTrackDetails> details = co_await std::move(answering);
    // Another account signed in while the dialog was open: nothing is uploaded for it.
    if (!current() || !details) {
        co_return;
    }
    // Title and artist come from the dialog, not from the draft. The outcome is dropped here
    // because progress and failures reach the panel through the controller's state and sync().
    auto step24 = controller->upload(details->artist, draft, details->title, std::move(recovery));
    (void)co_await std::move(step24);
}

