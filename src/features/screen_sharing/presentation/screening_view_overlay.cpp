/*
 * Shows the current share over its parent, either as a slim bar while this device publishes or
 * prepares, or as a player with title, picture and controls while it watches. The controller's
 * changed signal runs sync, which turns its state and the local _playerOpened flag into a mode,
 * sets texts and visibility and ends in place, where geometry and window mask are set. Pointer
 * events go through eventFilter, either to showControls, which restarts the fullscreen hide timer,
 * or into the drag offset that place applies. Fullscreen and visibility changes reach the owner
 * later, from the event loop.
 */
#include "features/screen_sharing/presentation/screening_view_overlay.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/motion/scale_opacity_effect.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_tween.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/presentation/screen_share_player.h"
#include "features/screen_sharing/presentation/screening_glass_card.h"
#include "features/screen_sharing/presentation/screening_player_controls.h"
#include "features/voice_rooms/controllers/screening_room_panel_model.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace {

namespace T = VantrelControlTokens;

constexpr double kCardRadius = 22;
constexpr int kControlsMargin = 8;
constexpr int kChipInset = 10;
constexpr int kMaskBadgeMinHeight = 190;
constexpr int kFadeMs = 160;
constexpr QRgb kMaskFill = 0xFFF3F8FD;
constexpr QRgb kShadow = 0x33132A40;

// The pale mask over the picture while it waits or failed.
class Mask final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(kMaskFill));
    }
};

// A play triangle in two tones.
class Mark final : public QWidget {
public:
    explicit Mark(QWidget *parent) : QWidget(parent) { setFixedSize(27, 30); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const double w = width();
        const double h = height();
        QPainterPath whole;
        whole.moveTo(0, 0);
        whole.lineTo(w, h / 2);
        whole.lineTo(0, h);
        whole.closeSubpath();
        painter.setBrush(QColor(0x4C, 0x93, 0xD1));
        painter.drawPath(whole);
        // The lower half is painted over the full triangle instead of beside an upper half, so no
        // gap can open between the two tones.
        QPainterPath lower;
        lower.moveTo(0, h / 2);
        lower.lineTo(w, h / 2);
        lower.lineTo(0, h);
        lower.closeSubpath();
        painter.setBrush(QColor(0xB9, 0xDA, 0xF5));
        painter.drawPath(lower);
    }
};

} // namespace

// A thin turning arc; it turns only while it is shown and asked to.
class ScreeningSpinner final : public QWidget {
public:
    ScreeningSpinner(int size, double thickness, QWidget *parent) : QWidget(parent), _thickness(thickness)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _turn.setStartValue(0.0);
        _turn.setEndValue(360.0);
        _turn.setDuration(1000);
        // Loops until stop is called, one full turn a second.
        _turn.setLoopCount(-1);
        connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    void setSpinning(bool spinning)
    {
        setVisible(spinning);
        // sync calls this with every state change; a running turn is left alone so that the arc
        // does not jump back to its start.
        if (spinning && _turn.state() != QAbstractAnimation::Running) {
            _turn.start();
        } else if (!spinning) {
            _turn.stop();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x4C, 0x93, 0xD1), _thickness, Qt::SolidLine, Qt::RoundCap));
        // Half the pen plus half a pixel: with a thickness of 2 the path runs 1.5 inside the edge,
        // which keeps the whole stroke within the widget.
        const double inset = _thickness / 2 + 0.5;
        // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated value
        // turns clockwise. At 90 degrees the start is -1440, and the span of 4320 covers three
        // quarters of the circle.
        const int start = int(-_turn.currentValue().toDouble() * 16);
        painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), start, 270 * 16);
    }

private:
    double _thickness;
    QVariantAnimation _turn;
};

// The mask's 48 x 48 badge: the mark, and while the player connects a spinner round it.
class ScreeningMaskBadge final : public QWidget {
public:
    explicit ScreeningMaskBadge(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(48, 48);
        auto *mark = new Mark(this);
        // Centring alone gives (10, 9). The extra 2 moves the mark to x 12, because a triangle
        // pointing right has its weight on the left and would look off-centre.
        mark->move((48 - mark->width()) / 2 + 2, (48 - mark->height()) / 2);
        _spinner = new ScreeningSpinner(48, 2, this);
    }
    void setSpinning(bool spinning) { _spinner->setSpinning(spinning); }
    // Reads the effective visibility, so it is also false while the badge or a widget above it is
    // hidden.
    [[nodiscard]] bool spinning() const { return _spinner->isVisible(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFFFFFFF));
        painter.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }

private:
    ScreeningSpinner *_spinner;
};

// Fades a widget in or out over 160 ms (at once under reduced motion); a faded-out widget takes
// no pointer input and no focus. With `hideWhenOut` it is also hidden once faded out, so that a
// picture under it is not drawn again beneath an invisible widget with every frame.
class ScreeningOverlayFade final {
public:
    // The widget takes ownership of the effect, while this object holds plain pointers to both and
    // must not be used once the widget is gone. Without a scheduler there is no tween, and show
    // switches at once.
    ScreeningOverlayFade(QWidget *widget, std::shared_ptr<async::Scheduler> scheduler, bool hideWhenOut = false)
        : _widget(widget), _hideWhenOut(hideWhenOut)
    {
        _effect = new ScaleOpacityEffect(widget);
        _effect->setEnabled(false);
        widget->setGraphicsEffect(_effect);
        if (scheduler) {
            _tween.emplace(std::move(scheduler), 1.0);
            _tween->setOnStep([this] { setOpacity(_tween->value()); });
        }
    }
    void show(bool shown)
    {
        const double target = shown ? 1.0 : 0.0;
        // Mouse transparency is needed besides disabling: pointer moves over a faded control bar
        // then reach the picture beneath, and those moves bring the bar back.
        _widget->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        _widget->setEnabled(shown);
        // Shown before the tween starts, or the fade-in would run on a hidden widget.
        if (shown && _hideWhenOut) {
            _widget->setVisible(true);
        }
        // Handed to the tween as its final step, so the widget is still drawn throughout the
        // fade-out and hidden only at the end.
        const auto rest = [this, shown] {
            if (!shown && _hideWhenOut) {
                _widget->setVisible(false);
            }
        };
        if (!_tween) {
            setOpacity(target);
            rest();
            return;
        }
        // Repeated calls with the same target come from sync. Returning here lets a running fade
        // finish instead of starting it over; a call with the opposite target goes on to
        // animateTo.
        if (_tween->target() == target && (_tween->isAnimating() || _tween->value() == target)) {
            return;
        }
        _tween->animateTo(target, VantrelMotion::duration(_widget, kFadeMs), QEasingCurve(QEasingCurve::OutCubic), rest);
    }
    [[nodiscard]] double opacity() const { return _effect->opacity(); }

private:
    // Off while fully shown: drawn through it, the press feedback of the buttons inside (effects
    // of their own) would get a second painter on the window's backing store, which fails, and
    // the buttons would vanish whenever a frame of the picture beneath repaints them.
    void setOpacity(double opacity)
    {
        _effect->setOpacity(opacity);
        _effect->setEnabled(opacity < 1.0);
    }

    QWidget *_widget;
    const bool _hideWhenOut;
    ScaleOpacityEffect *_effect;
    std::optional<VantrelTween> _tween;
};

namespace {

// Places the floating player with drag as an offset from the top right corner of the bounds, so
// (0, 0) rests there and moving left takes a negative x. The result stays inside the bounds: with
// bounds from 0 to 1000 and a card 320 wide, it rests at x 680, a drag of -100 gives 580 and a
// drag of -900 stops at 0.
QRect clampedFloating(const QRect &bounds, const QPoint &drag)
{
    const int w = std::clamp(bounds.width(), 0, ScreeningViewOverlay::floatingMaxWidth);
    // A 16:9 picture plus the title: a width of 320 gives 180 plus titleHeight. In low bounds the
    // height is cut while the width stays.
    const int h = std::clamp(int(std::round(9.0 * w / 16 + ScreeningViewOverlay::titleHeight)), 0, std::max(0, bounds.height()));
    const int right = bounds.x() + bounds.width();
    const int bottom = bounds.y() + bounds.height();
    // The inner maximum keeps the upper limit from falling below the lower one, which std::clamp
    // does not allow.
    const int left = std::clamp(right - w + drag.x(), bounds.x(), std::max(bounds.x(), right - w));
    const int top = std::clamp(bounds.y() + drag.y(), bounds.y(), std::max(bounds.y(), bottom - h));
    return QRect(left, top, w, h);
}

} // namespace

// build has to come first, since sync writes to the widgets it creates. The direct sync call shows
// a share that was already running before the signal was connected.
ScreeningViewOverlay::ScreeningViewOverlay(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("screening-view-overlay"));
    build();
    connect(_inputs.controller.get(), &ScreenShareController::changed, this, &ScreeningViewOverlay::sync);
    sync();
}

ScreeningViewOverlay::~ScreeningViewOverlay() = default;

void ScreeningViewOverlay::build()
{
    const auto theme = VantrelTheme::of(this);
    // The bar.
    _bar = new ScreeningGlassCard(kCardRadius, this);
    _bar->setObjectName(QStringLiteral("screening-persistent-bar"));
    auto *barRow = new QHBoxLayout(_bar);
    barRow->setContentsMargins(16, 4, 8, 4);
    barRow->setSpacing(10);
    barRow->addWidget(new VantrelIconLabel(VantrelIcon::screenShare, T::accent, 20, _bar));
    _barText = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyMedium, T::ink), _bar, 1);
    barRow->addWidget(_barText, 1);
    _barStop = new VantrelButton({.text = QStringLiteral("停止分享"), .kind = VantrelButton::Kind::quiet,
                                  .key = QStringLiteral("screening-persistent-stop")},
                                 _bar);
    connect(_barStop, &QAbstractButton::clicked, this, [this] { (void)_inputs.controller->stop(); });
    barRow->addWidget(_barStop);

    // The player's title bar.
    _title = new QWidget(this);
    _title->setObjectName(QStringLiteral("screening-player-title"));
    auto *titleRow = new QHBoxLayout(_title);
    titleRow->setContentsMargins(12, 0, 12, 0);
    titleRow->setSpacing(8);
    titleRow->addWidget(new VantrelIconLabel(VantrelIcon::tv, T::accent, 18, _title));
    _roomName = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, QFont::DemiBold), _title, 1);
    titleRow->addWidget(_roomName, 1);
    _dragHandle = new VantrelIconLabel(VantrelIcon::dragIndicator, T::greyBlue, 18, _title);
    titleRow->addWidget(_dragHandle);
    // The title only passes its mouse events to eventFilter, where dragging is handled.
    _title->installEventFilter(this);

    // The picture and what lies over it.
    _picture = new QWidget(this);
    _surface = new ScreenSharePlayer(_inputs.controller, _picture);
    // Any pointer movement over the picture shows the controls again, buttons pressed or not.
    for (QWidget *watched : std::initializer_list<QWidget *>{_surface, _picture}) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }

    _mask = new Mask(_picture);
    _mask->setObjectName(QStringLiteral("screening-loading-mask"));
    // The mask covers the whole picture, so it is the one fade that also hides its widget when
    // out.
    _maskFade = std::make_unique<ScreeningOverlayFade>(_mask, _inputs.scheduler, true);
    auto *maskColumn = new QVBoxLayout(_mask);
    maskColumn->setAlignment(Qt::AlignCenter);
    maskColumn->setSpacing(0);
    _badge = new ScreeningMaskBadge(_mask);
    _badge->setObjectName(QStringLiteral("screening-mark"));
    maskColumn->addWidget(_badge, 0, Qt::AlignHCenter);
    maskColumn->addSpacing(12);
    _maskLabel = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.titleSmall, T::slate), _mask);
    _maskLabel->setObjectName(QStringLiteral("screening-mask-label"));
    _maskLabel->setAlignment(Qt::AlignHCenter);
    maskColumn->addWidget(_maskLabel, 0, Qt::AlignHCenter);
    maskColumn->addSpacing(6);
    auto *maskButtons = new QHBoxLayout();
    maskButtons->setSpacing(6);
    _maskResume = new VantrelButton({.text = QStringLiteral("播放"), .kind = VantrelButton::Kind::secondary,
                                     .icon = VantrelIcon::playArrow, .key = QStringLiteral("screening-resume-playback")},
                                    _mask);
    _maskRetry = new VantrelButton({.text = QStringLiteral("重试观看"), .kind = VantrelButton::Kind::secondary,
                                    .key = QStringLiteral("screening-retry-watch")},
                                   _mask);
    _maskClose = new VantrelButton({.text = QStringLiteral("取消"), .kind = VantrelButton::Kind::quiet,
                                    .key = QStringLiteral("screening-pending-close")},
                                   _mask);
    for (auto *button : {_maskResume, _maskRetry, _maskClose}) {
        maskButtons->addWidget(button);
    }
    maskColumn->addLayout(maskButtons);
    connect(_maskResume, &QAbstractButton::clicked, this, [this] { async::spawn(_inputs.controller->resumePlayback()); });
    connect(_maskRetry, &QAbstractButton::clicked, this, [this] {
        openPlayer();
        // The controller is a parameter, not a capture: a coroutine keeps its parameters in its
        // own frame, while captures would vanish with this temporary lambda at the end of the
        // statement.
        async::spawn([](std::shared_ptr<ScreenShareController> controller) -> QCoro::Task<void> {
            (void)co_await controller->watchCurrent();
        }(_inputs.controller));
    });
    connect(_maskClose, &QAbstractButton::clicked, this, &ScreeningViewOverlay::closePlayer);

    _recoveringChip = new ScreeningGlassCard(10, _picture);
    _recoveringChip->setObjectName(QStringLiteral("screening-recovering"));
    auto *chipRow = new QHBoxLayout(_recoveringChip);
    chipRow->setContentsMargins(10, 4, 10, 4);
    chipRow->setSpacing(6);
    _recoveringSpinner = new ScreeningSpinner(12, 1.5, _recoveringChip);
    chipRow->addWidget(_recoveringSpinner, 0, Qt::AlignVCenter);
    chipRow->addWidget(new VantrelText(QStringLiteral("正在恢复画面"), VantrelText::tinted(theme->textTheme.bodySmall, T::ink),
                                       _recoveringChip));
    _resumeVideo = new VantrelButton({.text = QStringLiteral("播放共享画面"), .kind = VantrelButton::Kind::secondary,
                                      .icon = VantrelIcon::playArrow, .key = QStringLiteral("screening-resume-video")},
                                     _picture);
    _enableAudio = new VantrelButton({.text = QStringLiteral("开启共享声音"), .kind = VantrelButton::Kind::secondary,
                                      .icon = VantrelIcon::volumeUp, .key = QStringLiteral("screening-enable-audio")},
                                     _picture);
    // Both buttons make the same call, since resumePlayback serves blocked video and blocked sound
    // alike.
    for (auto *button : {_resumeVideo, _enableAudio}) {
        connect(button, &QAbstractButton::clicked, this, [this] { async::spawn(_inputs.controller->resumePlayback()); });
    }

    // The control bar, fading with the controls' visibility.
    _controls = new ScreeningPlayerControls({.controller = _inputs.controller,
                                             .onEngagementChanged = [this](bool engaged) { setEngaged(engaged); },
                                             .onExit = [this] { closePlayer(); }},
                                            _picture);
    _controlsFade = std::make_unique<ScreeningOverlayFade>(_controls, _inputs.scheduler);
    _controls->setObjectName(QStringLiteral("screening-controls-visibility"));
}

// bounds limits the bar and the floating player, while viewport is the size taken in fullscreen.
// Both are in the parent's coordinates.
void ScreeningViewOverlay::setBounds(const QRect &bounds, const QSize &viewport)
{
    _bounds = bounds;
    _viewport = viewport;
    place();
}

void ScreeningViewOverlay::setDraggable(bool draggable)
{
    _draggable = draggable;
    place();
}

// Opens the player before the controller reports watching. The flag holds only if the controller
// has left idle or is publishing or watching, because sync clears it otherwise.
void ScreeningViewOverlay::openPlayer()
{
    _playerOpened = true;
    _controlsVisible = true;
    sync();
}

// _fullscreen is not touched here; sync derives it from the controller's presentation.
void ScreeningViewOverlay::collapse()
{
    _inputs.controller->setPresentation(ScreenSharePresentation::floating);
}

// The flag is cleared and shown first, so a pending player disappears without waiting for the
// controller. One that is already watching stays until the state says that watching has ended.
void ScreeningViewOverlay::closePlayer()
{
    _hideTimer.cancel();
    _playerOpened = false;
    sync();
    (void)_inputs.controller->stop();
}

// Records the value now and delivers it from the event loop, so the owner's callback never runs
// inside sync or the constructor. A value overtaken in the meantime is dropped: going to true and
// back to false before the loop runs delivers only false. The pointer must refer to a member of
// this object, as the timer is cancelled with it.
void ScreeningViewOverlay::reportLater(bool *reported, bool value, const std::function<void(bool)> &callback)
{
    if (*reported == value) {
        return;
    }
    *reported = value;
    QTimer::singleShot(0, this, [this, reported, value, callback] {
        if (*reported == value && callback) {
            callback(value);
        }
    });
}

void ScreeningViewOverlay::sync()
{
    const ScreenShareState &state = _inputs.controller->state();
    const bool publishing = state.isPublishing;
    const bool watching = state.isWatching;
    // Once the share is over the open request lapses, so the next share does not bring the player
    // up by itself.
    if (!publishing && !watching && state.phase == ScreenSharePhase::idle) {
        _playerOpened = false;
    }
    const bool fullscreen = (watching || _playerOpened) && state.presentation == ScreenSharePresentation::fullscreen;
    if (fullscreen != _fullscreen) {
        _fullscreen = fullscreen;
        _controlsVisible = true;
        // Entering fullscreen starts the hide timer and leaving it cancels a pending one.
        showControls();
    }
    reportLater(&_reportedFullscreen, fullscreen, _inputs.onFullscreenChanged);
    // The player was asked for but the controller does not report watching yet. This includes a
    // failed attempt, which keeps the player up so that its retry button can be reached.
    const bool pending = _playerOpened && !watching;
    reportLater(&_reportedViewing, pending || watching, _inputs.onVisibleChanged);

    // The order of the cases matters: publishing always gives the bar, even with the player
    // opened. A start without an opened player also gives the bar, and what is left is a pending
    // or running watch.
    if (!publishing && !watching && !pending && state.phase != ScreenSharePhase::starting) {
        _mode = Mode::hidden;
    } else if (publishing || (!_playerOpened && !watching)) {
        _mode = Mode::bar;
    } else {
        _mode = Mode::player;
    }

    // The bar's line.
    if (publishing && state.phase == ScreenSharePhase::recovering) {
        _barText->setText(QStringLiteral("正在恢复共享"));
    } else if (publishing) {
        _barText->setText(QStringLiteral("正在共享 · %1/4 位观看").arg(state.viewerCount));
    } else {
        _barText->setText(QStringLiteral("正在准备共享"));
    }
    _barStop->setText(publishing ? QStringLiteral("停止分享") : QStringLiteral("取消"));
    _barStop->setEnabled(true);

    // The player.
    _roomName->setText(state.context.voiceRoom ? state.context.voiceRoom->name : QStringLiteral("放映厅"));
    const bool failed = state.phase == ScreenSharePhase::failed;
    const bool recovering = state.phase == ScreenSharePhase::recovering;
    // Recovery does not count as waiting: the last picture stays uncovered and only the chip
    // reports it.
    const bool waiting = !state.playerReady && !failed && !recovering;
    const bool blocked = state.videoPlaybackBlocked;
    _maskFade->show(waiting || failed);
    // A blocked player waits for a tap, not for the connection, so it gets no spinner.
    _badge->setSpinning(waiting && !blocked && !VantrelMotion::isReduced(this));
    _maskLabel->setText(failed ? screeningFailureLabel(state.errorCode)
                        : blocked ? QStringLiteral("点按播放")
                                  : QStringLiteral("正在连接共享"));
    // There are two play buttons for blocked video: this one on the mask before the player is
    // ready, and _resumeVideo over the picture afterwards.
    _maskResume->setVisible(blocked && !failed);
    _maskRetry->setVisible(failed);
    _maskClose->setText(failed ? QStringLiteral("关闭") : QStringLiteral("取消"));
    _recoveringChip->setVisible(recovering);
    _recoveringSpinner->setSpinning(recovering && !VantrelMotion::isReduced(this));
    _resumeVideo->setVisible(state.playerReady && blocked && !failed);
    // At volume 0 there is nothing to hear, so blocked sound is not offered for unblocking.
    _enableAudio->setVisible(state.playerReady && state.audioPlaybackBlocked && state.volume > 0 && !failed);
    _controls->setVisible(!waiting && !failed);
    if (waiting || failed) {
        _controls->closeMenu();
    }
    // Outside fullscreen the controls stay up; _controlsVisible counts only in fullscreen.
    _controlsFade->show(!_fullscreen || _controlsVisible);
    _controls->setFullscreen(_fullscreen);
    _controls->sync();
    // Comes last, because the layout measures the new texts and asks which parts are visible.
    place();
}

// Applies mode, bounds and drag offset to the widgets. It can be called at any time after build,
// as it reads stored values only and does not ask the controller.
void ScreeningViewOverlay::place()
{
    const bool bar = _mode == Mode::bar;
    const bool player = _mode == Mode::player;
    _bar->setVisible(bar);
    // Shown before layoutPicture runs, whose isVisible check on the chip is true only if the
    // picture and this overlay are visible too.
    for (QWidget *part : {_title, _picture}) {
        part->setVisible(player);
    }
    setVisible(_mode != Mode::hidden && parentWidget());
    if (bar) {
        const int w = std::clamp(_bounds.width(), 0, barMaxWidth);
        setGeometry(_bounds.x(), _bounds.y(), w, 56);
        _bar->setGeometry(rect());
    } else if (player) {
        // Fullscreen ignores the drag offset without clearing it, so the floating player returns
        // to where it was left.
        const QRect where = _fullscreen ? QRect(QPoint(0, 0), _viewport) : clampedFloating(_bounds, _dragOffset);
        setGeometry(where);
        const int title = _fullscreen ? 0 : titleHeight;
        _title->setVisible(!_fullscreen);
        _title->setGeometry(0, 0, width(), title);
        _dragHandle->setVisible(!_fullscreen && _draggable);
        _picture->setGeometry(0, title, width(), height() - title);
        // The window's width (the view's in fullscreen) decides whether the controls carry labels.
        _controls->setLabelled(ScreeningPlayerControls::labelledAt(width(), VantrelTextScale::of(this)));
        layoutPicture();
    }
    if (_mode != Mode::hidden) {
        raise();
    }
    makeOpaque(player);
    update();
}

// The player is opaque wherever it shows: a new frame under the translucent control bar is then
// composed from the player down, not from the window down through the island's scene beneath it.
// Its top corners are rounded by a mask; the picture fills the bottom ones.
void ScreeningViewOverlay::makeOpaque(bool opaque)
{
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    // An empty size stands for no mask, which is the case for the bar, the hidden overlay and
    // fullscreen.
    const QSize masked = opaque && !_fullscreen ? size() : QSize();
    // place runs with every state change, so the region is built again only when the masked size
    // differs.
    if (masked == _maskedSize) {
        return;
    }
    _maskedSize = masked;
    if (masked.isEmpty()) {
        clearMask();
        return;
    }
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    const int radius = static_cast<int>(kCardRadius);
    // The rectangle from y 22 down fills in the lower corners of the rounded shape, leaving only
    // the top two cut.
    setMask(QRegion(card.toFillPolygon().toPolygon(), Qt::WindingFill) + QRegion(0, radius, width(), height() - radius));
}

void ScreeningViewOverlay::layoutPicture()
{
    const QRect area = _picture->rect();
    _surface->setGeometry(area);
    _mask->setGeometry(area);
    if (QWidget *mark = _mask->findChild<QWidget *>(QStringLiteral("screening-mark"))) {
        // In a low picture the badge gives way, leaving the height to the label and the buttons.
        mark->setVisible(area.height() > kMaskBadgeMinHeight);
    }
    _recoveringChip->adjustSize();
    _recoveringChip->move(kChipInset, kChipInset);
    _resumeVideo->adjustSize();
    // Subtracting the button's own centre from the area's centre gives the top left corner that
    // centres it.
    _resumeVideo->move(area.center() - _resumeVideo->rect().center());
    _enableAudio->adjustSize();
    // Moves down from 10 to 48 while the recovery chip occupies the same corner.
    _enableAudio->move(kChipInset, _recoveringChip->isVisible() ? 48 : kChipInset);
    _controls->adjustSize();
    // Anchored to the bottom right: in an area of 320 x 180, controls of 200 x 40 land at (112,
    // 132).
    _controls->move(area.width() - _controls->width() - kControlsMargin, area.height() - _controls->height() - kControlsMargin);
    // Raised in this order, the mask covers the picture and both playback buttons, while the chip
    // and the controls lie above it. The menu is placed last because the position of the controls
    // is settled only now.
    _mask->raise();
    _recoveringChip->raise();
    _controls->raise();
    _controls->placeMenu();
}

// Brings the controls back if they were hidden and starts the hide delay over, so steady pointer
// movement keeps them up. Without a scheduler they are not hidden by time.
void ScreeningViewOverlay::showControls()
{
    if (!_controlsVisible) {
        _controlsVisible = true;
        _controlsFade->show(true);
    }
    _hideTimer.cancel();
    if (_fullscreen && !_engaged && _inputs.scheduler) {
        _hideTimer = _inputs.scheduler->after(hideControlsAfter, [guard = QPointer<ScreeningViewOverlay>(this)] {
            // Checked again when the delay ends, as the overlay may have been destroyed, left
            // fullscreen or become engaged since.
            if (guard && guard->_fullscreen && !guard->_engaged) {
                guard->hideControls();
            }
        });
    }
}

void ScreeningViewOverlay::hideControls()
{
    _controlsVisible = false;
    _controlsFade->show(false);
    _controls->closeMenu();
}

// Engaging cancels the hide timer and letting go starts a full delay, both through showControls.
void ScreeningViewOverlay::setEngaged(bool engaged)
{
    _engaged = engaged;
    showControls();
}

// Observes without consuming: the press, move and key events it reacts to still go on to the
// watched widget.
bool ScreeningViewOverlay::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if ((watched == _surface || watched == _picture)
        && (type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::HoverMove || type == QEvent::KeyPress)) {
        showControls();
    }
    const bool mouseEvent = type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    if (watched == _title && _draggable && !_fullscreen && mouseEvent) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (type == QEvent::MouseButtonPress) {
            // Global positions are used because the title moves with the overlay, so local ones
            // would shift under a resting pointer.
            _dragFrom = mouse->globalPosition().toPoint();
        } else if (type == QEvent::MouseMove && _dragFrom) {
            const QPoint now = mouse->globalPosition().toPoint();
            _dragOffset += now - *_dragFrom;
            _dragFrom = now;
            // Kept inside the bounds: the offset never runs past an edge.
            const QRect placed = clampedFloating(_bounds, _dragOffset);
            // Turns the clamped position back into an offset. With bounds from 0 to 1000 and a
            // card 320 wide, an offset of -900 becomes -680; otherwise the first 220 pixels of
            // dragging back would have no effect.
            _dragOffset = QPoint(placed.x() - (_bounds.x() + _bounds.width() - placed.width()), placed.y() - _bounds.y());
            place();
        } else if (type == QEvent::MouseButtonRelease) {
            _dragFrom.reset();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Receives presses that the child widgets did not accept, so these count as activity too.
void ScreeningViewOverlay::mousePressEvent(QMouseEvent *event)
{
    showControls();
    QWidget::mousePressEvent(event);
}

void ScreeningViewOverlay::mouseMoveEvent(QMouseEvent *event)
{
    showControls();
    QWidget::mouseMoveEvent(event);
}

void ScreeningViewOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void ScreeningViewOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void ScreeningViewOverlay::paintEvent(QPaintEvent *)
{
    // The bar is a child that draws itself, so the overlay paints nothing of its own in that mode.
    if (_mode != Mode::player) {
        return;
    }
    // Every pixel inside the mask is painted afresh: nothing under the player shows through it.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_fullscreen) {
        const double radius = kCardRadius;
        // Slightly translucent white over the black just painted, so the title strip still ends up
        // opaque.
        painter.fillRect(QRect(0, 0, width(), titleHeight), QColor::fromRgba(0xF7FFFFFF));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(kShadow), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-wide outline on pixel centres, just inside the edge of
        // the window mask.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}
