/*
 * Draws a music chip that unfolds into player controls, and works out where it stands. The setters
 * store their input and emit placementChanged; the host answers by calling placement(), which
 * looks up the building and records in _shown whether the chip is on the canvas. Hover, keyboard
 * focus and pin change only through setFlags, which animates the height of _gate when their
 * combined state flips. Each height step causes a layout request, and that asks for a new
 * placement. Player commands leave through forward, which relies on _shown, so nothing is sent
 * before the first successful placement.
 */
#include "features/island_scene/presentation/interaction/scene_music_playback_overlay.h"

#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_shadow_layer.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/vantrel_icons.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/interaction/scene_contextual_action.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// QSlider works in integers, so a volume of 0 to 1 is spread over this many steps: 0.5 is slider
// position 500.
constexpr int volumeSteps = 1000;
const auto kToggleKey = QStringLiteral("music-building-toggle-action");

// The chip's header: a tap pins or unpins the controls; the keyboard reaches it by Tab only, so
// that a click does not also count as focus.
class ChipHeader final : public QAbstractButton {
public:
    explicit ChipHeader(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("music-building-status-header"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Only the keyboard focus ring is painted here; the visible content is child widgets. The
        // inset of 1 keeps the 1.5 wide stroke, which reaches 0.75 beyond its path, inside the
        // header.
        if (hasFocus()) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
        }
    }
};

// A thin line between the header and the controls.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor ink = palette().color(QPalette::WindowText);
        ink.setAlphaF(0.12);
        painter.fillRect(rect().adjusted(8, 0, -8, 0), ink);
    }
};

// A glyph of the icon font, in the text colour.
class Glyph final : public QWidget {
public:
    Glyph(VantrelIcon icon, int side, QWidget *parent) : QWidget(parent), _icon(icon) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        VantrelIcons::paint(painter, _icon, QRectF(rect()), palette().color(QPalette::WindowText));
    }

private:
    VantrelIcon _icon;
};

} // namespace

// Buffering: a turning arc; else the equaliser while playing, the pause bars while paused.
class SceneMusicPlaybackOverlay::StatusMark final : public QWidget {
public:
    explicit StatusMark(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("music-building-status-mark"));
        setFixedSize(16, 16);
        _spin.setStartValue(0.0);
        _spin.setEndValue(360.0);
        _spin.setDuration(1000);
        // A loop count of -1 repeats until stop() is called, so setMode has to end the spin when
        // buffering is over.
        _spin.setLoopCount(-1);
        connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    void setMode(bool buffering, bool playing)
    {
        _buffering = buffering;
        _playing = playing;
        if (buffering && _spin.state() != QAbstractAnimation::Running) {
            _spin.start();
        } else if (!buffering) {
            _spin.stop();
        }
        update();
    }
    [[nodiscard]] bool spinning() const { return _spin.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        if (_buffering) {
            painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
            // Qt measures arcs in sixteenths of a degree, counterclockwise, so the minus sign
            // turns the arc clockwise: at 90 degrees the start is -1440. The span of 270 * 16
            // leaves a quarter of the circle open, which makes the turning visible.
            const int start = int(-_spin.currentValue().toDouble() * 16);
            painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), start, 270 * 16);
            return;
        }
        VantrelIcons::paint(painter, _playing ? VantrelIcon::equalizer : VantrelIcon::pause, QRectF(rect()), ink);
    }

private:
    bool _buffering = false;
    bool _playing = false;
    QVariantAnimation _spin;
};

// The expand chevron, turned by half a turn while the controls show.
class SceneMusicPlaybackOverlay::Chevron final : public QWidget {
public:
    explicit Chevron(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(20, 20);
        _turn.setEasingCurve(VantrelCurves::cubic(0.2, 1.12, 0.32, 1.0));
        connect(&_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            _angle = value.toDouble();
            update();
        });
    }

    void setExpanded(bool expanded, bool animate)
    {
        const double target = expanded ? 180.0 : 0.0;
        // Stopping leaves _angle where it was, and the new turn starts from there. A chip
        // collapsed when the chevron has reached 70 degrees turns back from 70 to 0 without a
        // jump.
        _turn.stop();
        const int ms = animate ? VantrelMotion::duration(this, SceneMusicPlaybackOverlay::chevronMs) : 0;
        // Without animation, or when VantrelMotion gives a duration of 0, the angle is set
        // directly and no valueChanged is needed to repaint.
        if (ms == 0) {
            _angle = target;
            update();
            return;
        }
        _turn.setDuration(ms);
        _turn.setStartValue(_angle);
        _turn.setEndValue(target);
        _turn.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // QPainter rotates about the origin, so the centre is moved there first and moved back
        // afterwards.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(_angle);
        painter.translate(-width() / 2.0, -height() / 2.0);
        VantrelIcons::paint(painter, VantrelIcon::expandMore, QRectF(rect()), palette().color(QPalette::WindowText));
    }

private:
    double _angle = 0;
    QVariantAnimation _turn;
};

SceneMusicPlaybackOverlay::SceneMusicPlaybackOverlay(Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("scene-music-playback-overlay"));
    setAttribute(Qt::WA_Hover);
    // Has to come first: the animation handler, the event filters and applyExpansion below all use
    // the widgets made here.
    build();
    _reveal.setEasingCurve(VantrelCurves::cubic(0.18, 1.0, 0.3, 1.0));
    connect(&_reveal, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _gate->setFixedHeight(value.toInt()); });
    // This connection only ever clears the focus flag. Setting it is left to eventFilter, because
    // focusChanged does not tell the reason for the move.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusChanged(now); });
    // Only the keyboard's own moves open the chip: focus handed on by a window that became active
    // or by a closed panel is not the user reaching for the controls.
    for (QWidget *focusable : std::initializer_list<QWidget *>{_header, _previous.button, _toggle.button, _next.button,
                                                              _stopAction.button, _open.button, _slider}) {
        focusable->installEventFilter(this);
    }
    // Puts the gate at height 0 and takes the controls out of the Tab order before the chip is
    // first shown.
    applyExpansion(false);
}

// Stacks the header over the gate. The controls are a child of the gate but belong to no layout in
// it, so the gate can be lower than they are and cut off their lower part; eventFilter gives them
// their geometry instead.
void SceneMusicPlaybackOverlay::build()
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new ChipHeader(content);
    _header = header;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 4, 8, 4);
    row->setSpacing(8);
    _mark = new StatusMark(header);
    row->addWidget(_mark, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(1);
    _title = new ElidedLabel(QString(), header);
    _title->setObjectName(QStringLiteral("music-building-title"));
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    _status = new ElidedLabel(QString(), header);
    _status->setObjectName(QStringLiteral("music-building-status"));
    QFont small = _status->font();
    small.setPixelSize(12);
    _status->setFont(small);
    texts->addWidget(_title);
    texts->addWidget(_status);
    row->addLayout(texts, 1);
    _chevron = new Chevron(header);
    row->addWidget(_chevron, 0, Qt::AlignVCenter);
    // A tap also drops hover and focus, so unpinning collapses the chip even with the pointer
    // still on it. With the pointer resting there, the first tap pins the hovered chip and the
    // second closes it; it opens again on the next enter, Tab move or tap.
    connect(header, &QAbstractButton::clicked, this, [this] { setFlags(false, false, !_pinned); });
    column->addWidget(header);

    _gate = new QWidget(content);
    _gate->setObjectName(QStringLiteral("music-controls-focus-gate"));
    _gate->installEventFilter(this);
    _controls = new QWidget(_gate);
    auto *controls = new QVBoxLayout(_controls);
    controls->setContentsMargins(0, 0, 0, 4);
    controls->setSpacing(4);
    controls->addWidget(new Divider(_controls));
    auto *actions = new QHBoxLayout();
    actions->setContentsMargins(4, 0, 4, 0);
    actions->setSpacing(0);
    _previous = addAction(VantrelIcon::skipPrevious, QStringLiteral("上一曲"), QStringLiteral("music-building-previous-action"),
                          [this] { forward(_callbacks.previous); });
    _toggle = addAction(VantrelIcon::playArrow, QStringLiteral("播放"), kToggleKey, [this] { forward(_callbacks.toggle); });
    _next = addAction(VantrelIcon::skipNext, QStringLiteral("下一曲"), QStringLiteral("music-building-next-action"),
                      [this] { forward(_callbacks.next); });
    _stopAction = addAction(VantrelIcon::stop, QStringLiteral("停止"), QStringLiteral("music-building-stop-action"),
                            [this] { forward(_callbacks.stop); });
    _open = addAction(VantrelIcon::libraryMusic, QStringLiteral("音乐室"), QStringLiteral("music-building-open-action"), [this] {
        // The callback is tested here because the lambda given to forward is never empty and would
        // pass the test there. The volume handler does the same.
        if (_playback && _callbacks.openRoom) {
            // The id is copied so that the argument stays valid even if the callback replaces
            // _playback.
            const QString buildingId = _playback->buildingId;
            forward([this, buildingId] { _callbacks.openRoom(buildingId); });
        }
    });
    // One stretch before each button and one after the last share the spare width equally, so the
    // row stays evenly spread at any chip width.
    for (const QuickAction *action : {&_previous, &_toggle, &_next, &_stopAction, &_open}) {
        actions->addStretch(1);
        actions->addWidget(action->feedback);
    }
    actions->addStretch(1);
    controls->addLayout(actions);

    auto *volume = new QHBoxLayout();
    volume->setContentsMargins(12, 0, 12, 0);
    volume->setSpacing(8);
    volume->addWidget(new Glyph(VantrelIcon::volumeUp, 20, _controls));
    _slider = new QSlider(Qt::Horizontal, _controls);
    _slider->setObjectName(QStringLiteral("music-building-volume-slider"));
    _slider->setRange(0, volumeSteps);
    // With tracking on, valueChanged fires during a drag, so the volume follows the handle instead
    // of waiting for its release.
    _slider->setTracking(true);
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        if (_callbacks.volume) {
            // Position 270 becomes 0.27. Values set by applyPlayback do not arrive here, since it
            // blocks the slider's signals.
            const double level = double(value) / volumeSteps;
            forward([this, level] { _callbacks.volume(level); });
        }
    });
    volume->addWidget(_slider, 1);
    _percent = new VantrelText(QString(), VantrelTextStyle{.size = 12, .weight = 500, .height = 1.3}, _controls, 1);
    _percent->setObjectName(QStringLiteral("music-building-volume-label"));
    _percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _percent->setFixedWidth(36);
    volume->addWidget(_percent);
    controls->addLayout(volume);
    column->addWidget(_gate);

    _surface = new VantrelHudSurface(content, VantrelHudSurfaceStyle::menu, QMargins(4, 4, 4, 4), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The shadow is painted whole by a layer under the chip, which lets the scene's input through.
    _surface->setCastsShadow(false);
    layout->addWidget(_surface);
}

// Makes the button and wraps it in its press feedback. The row lays out the wrapper, not the
// button, and _controls must already exist because it is the wrapper's parent.
SceneMusicPlaybackOverlay::QuickAction SceneMusicPlaybackOverlay::addAction(VantrelIcon icon, const QString &label,
                                                                            const QString &key,
                                                                            std::function<void()> onPressed)
{
    QuickAction action;
    action.button = new VantrelIconButton(
        {.icon = icon, .label = label, .key = key, .size = QSize(48, 60), .iconSize = 20, .caption = label}, nullptr);
    connect(action.button, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
    action.feedback = new VantrelPressFeedback(action.button, {.pressedScale = 0.955, .hoverScale = 1.0}, _controls);
    return action;
}

// Gate for commands to the player. An empty callback is skipped, so a member of Callbacks may be
// left unset.
void SceneMusicPlaybackOverlay::forward(const std::function<void()> &callback) const
{
    // Only while the chip is on the canvas: a late click of a chip that went does nothing.
    if (callback && _shown && isVisible()) {
        callback();
    }
}

void SceneMusicPlaybackOverlay::setPlayback(std::optional<SceneMusicPlaybackPresentation> playback)
{
    if (playback == _playback) {
        return; // the same chip: nothing is rebuilt, nothing moves
    }
    // Also true when music starts or ends, since one side is then empty. A new track or a pause in
    // the same building leaves the chip open as it was.
    const bool otherBuilding = !playback || !_playback || playback->buildingId != _playback->buildingId;
    _playback = std::move(playback);
    if (otherBuilding) {
        setFlags(false, false, false);
        // setFlags may just have started the shrinking animation. This call stops it and sets the
        // height to 0 at once, so the next building's chip does not appear half open.
        applyExpansion(false);
    }
    applyPlayback();
    emit placementChanged();
}

void SceneMusicPlaybackOverlay::applyPlayback()
{
    // With nothing playing only the spin has to be ended. The old texts can stay, because
    // placement() returns an empty rectangle until there is playback again.
    if (!_playback) {
        _mark->setMode(false, false);
        return;
    }
    const SceneMusicPlaybackPresentation &playback = *_playback;
    _surface->setObjectName(QStringLiteral("music-building-hover-") + playback.buildingId);
    _controls->setObjectName(QStringLiteral("music-building-controls-") + playback.buildingId);
    _header->setAccessibleName(QStringLiteral("music-controls-") + playback.buildingId);
    _title->setText(playback.title);
    _status->setText(SceneMusicChip::statusText(playback));
    _mark->setMode(playback.isBuffering, playback.isPlaying);

    // The button names what a press will do, not the current state: while playing it offers the
    // pause label and glyph.
    const QString toggleLabel = playback.isPlaying ? QStringLiteral("暂停") : QStringLiteral("播放");
    _toggle.button->setLabel(toggleLabel);
    _toggle.button->setCaption(toggleLabel);
    _toggle.button->setIconGlyph(playback.isPlaying ? VantrelIcon::pause : VantrelIcon::playArrow);
    // Button and wrapper are switched together, so a disabled button does not react to hover or
    // press through its feedback.
    const auto enable = [](QuickAction &action, bool enabled) {
        action.button->setEnabled(enabled);
        action.feedback->setFeedbackEnabled(enabled);
    };
    enable(_previous, playback.hasMultipleTracks);
    enable(_toggle, !playback.isBuffering);
    enable(_next, playback.hasMultipleTracks);

    const int percent = SceneMusicChip::volumePercent(playback.volume);
    // While the user holds the handle the reported volume must not pull it away; the percentage
    // below still follows the report.
    if (!_slider->isSliderDown()) {
        // Without the blocker, setValue would emit valueChanged and send the player's own volume
        // back to it as a command. A volume of 0.4567 gives position 457, and 1.2 is clamped to
        // 1000.
        const QSignalBlocker quiet(_slider);
        _slider->setValue(int(std::lround(std::clamp(playback.volume, 0.0, 1.0) * volumeSteps)));
    }
    _slider->setAccessibleName(QStringLiteral("音量 %1%").arg(percent));
    _percent->setText(QStringLiteral("%1%").arg(percent));
}

void SceneMusicPlaybackOverlay::setScene(IslandSceneViewModelPtr viewModel)
{
    // An unchanged value emits nothing, so repeating a call causes no new placement. The two
    // setters below follow the same rule.
    if (viewModel != _scene) {
        _scene = std::move(viewModel);
        emit placementChanged();
    }
}

void SceneMusicPlaybackOverlay::setPresentation(const ScenePresentationTransform &presentation)
{
    if (!(presentation == _presentation)) {
        _presentation = presentation;
        emit placementChanged();
    }
}

void SceneMusicPlaybackOverlay::setSuppressed(bool suppressed)
{
    if (suppressed != _suppressed) {
        _suppressed = suppressed;
        emit placementChanged();
    }
}

// More than a query: it updates _shown, on which forward depends, and clears the flags when there
// is no place for the chip. A chip that comes back therefore starts collapsed, and the host has to
// call this again after each placementChanged.
QRect SceneMusicPlaybackOverlay::placement(QSize canvas, const VantrelHudViewportLayout &hud)
{
    const IslandSceneBuilding *building =
        _playback && !_suppressed && !hud.sidePanelOpen && !canvas.isEmpty() ? _buildings.find(_scene, _playback->buildingId)
                                                                               : nullptr;
    _shown = building != nullptr;
    if (!_shown) {
        setFlags(false, false, false);
        return {};
    }
    const QSizeF area(canvas);
    const QRectF target = sceneMusicTargetBounds(*building, area, _presentation);
    SceneContextualActionLayout layout;
    layout.topInset = hud.topInset;
    layout.bottomInset = hud.bottomInset;
    layout.maxWidth = SceneMusicChip::width;
    layout.obstacles = hud.occupiedRects;
    const double width = layout.cardWidth(area.width());
    // The size hint includes the gate's present height, so the chip is placed anew at each step of
    // the animation. With a hint of 220 and a limit of 180 it gets 180.
    const QSizeF chip(width, std::min<double>(sizeHint().height(), layout.maxCardHeight(area.height())));
    return QRectF(layout.position(area, chip, target), chip).toRect();
}

QWidget *SceneMusicPlaybackOverlay::header() const
{
    return _header;
}

VantrelIconButton *SceneMusicPlaybackOverlay::action(const QString &key) const
{
    for (const QuickAction *action : {&_previous, &_toggle, &_next, &_stopAction, &_open}) {
        if (action->button->objectName() == key) {
            return action->button;
        }
    }
    return nullptr;
}

QString SceneMusicPlaybackOverlay::titleText() const
{
    return _title->text();
}

QString SceneMusicPlaybackOverlay::statusText() const
{
    return _status->text();
}

QString SceneMusicPlaybackOverlay::percentText() const
{
    return _percent->text();
}

// Takes the complete state, so callers pass the present value of the flags they do not mean to
// change. Since isExpanded is the OR of the three, going from hovered to pinned keeps the chip
// open and starts no animation.
void SceneMusicPlaybackOverlay::setFlags(bool hovered, bool focused, bool pinned)
{
    const bool was = isExpanded();
    _hovered = hovered;
    _focused = focused;
    _pinned = pinned;
    // A press anywhere else collapses the chip; listened to only while something holds it open.
    if (isExpanded()) {
        // Qt keeps a single entry per filter object, so installing it again when a second flag is
        // set does not double the events.
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
    if (isExpanded() != was) {
        // A chip that is not visible jumps to its new height instead of animating unseen.
        applyExpansion(isVisible());
    }
}

// Brings the chevron, tooltip, focus policies and gate height in line with isExpanded(). It reads
// the flags and does not change them, so setFlags must have stored them first.
void SceneMusicPlaybackOverlay::applyExpansion(bool animate)
{
    const bool expanded = isExpanded();
    _chevron->setExpanded(expanded, animate);
    _header->setToolTip(expanded ? QStringLiteral("收起播放控制") : QStringLiteral("展开播放控制"));
    // Collapsed, the controls stay built but the keyboard passes them by.
    for (const QuickAction *action : {&_previous, &_toggle, &_next, &_stopAction, &_open}) {
        action->button->setFocusPolicy(expanded ? Qt::TabFocus : Qt::NoFocus);
    }
    _slider->setFocusPolicy(expanded ? Qt::StrongFocus : Qt::NoFocus);
    _controls->adjustSize();
    // The open height is the controls' natural height, measured now rather than stored, so it
    // follows changes in their content.
    const int target = expanded ? _controls->sizeHint().height() : 0;
    // The gate keeps the height it had reached. Collapsing at 80 of 120 shrinks from 80 to 0, and
    // reopening midway grows from there.
    _reveal.stop();
    const bool reduced = VantrelMotion::isReduced(this);
    // With the gate already at the target there is nothing to animate; fixing the height still
    // makes sure it stays there.
    if (!animate || reduced || _gate->height() == target) {
        _gate->setFixedHeight(target);
        return;
    }
    _reveal.setDuration(VantrelMotion::duration(this, expanded ? growMs : shrinkMs));
    _reveal.setStartValue(_gate->height());
    _reveal.setEndValue(target);
    _reveal.start();
}

void SceneMusicPlaybackOverlay::focusChanged(QWidget *now)
{
    // Focus on the chip or on a descendant counts as inside. A null widget, as when the
    // application loses focus, counts as outside and clears the flag.
    const bool inside = now && (now == this || isAncestorOf(now));
    if (!inside && _focused) {
        setFlags(_hovered, false, _pinned);
    }
}

SceneMusicPlaybackOverlay::~SceneMusicPlaybackOverlay()
{
    qApp->removeEventFilter(this);
    // The shadow is a child of the host, not of the chip, so it would outlive the chip. If the
    // host deleted it first, the QPointer is null and the delete does nothing.
    delete _shadow.data();
}

// Keeps the shadow at the chip's place, directly below it in the host. It creates the layer on
// first need and must run after each move, resize, show, hide, reparenting or restacking, because
// a sibling follows none of these by itself.
void SceneMusicPlaybackOverlay::syncShadow()
{
    QWidget *host = parentWidget();
    if (!host) {
        return;
    }
    if (!_shadow) {
        _shadow = new VantrelHudShadowLayer(host);
        _shadow->setObjectName(QStringLiteral("music-building-shadow"));
        _shadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (_shadow->parentWidget() != host) {
        _shadow->setParent(host);
    }
    // Tests for the chip's own hidden state. If only an ancestor is hidden, the shadow disappears
    // with that ancestor and needs no call.
    if (isHidden()) {
        _shadow->hide();
        return;
    }
    const QRect area = geometry().marginsAdded(VantrelHudShadowLayer::reach());
    _shadow->setGeometry(area);
    // The piece is given in the shadow's coordinates. For a chip at (100, 50) and a reach of 20 on
    // each side, the area starts at (80, 30) and the surface is shifted by (20, 20) within it.
    _shadow->setPieces({QRectF(_surface->geometry().translated(geometry().topLeft() - area.topLeft()))});
    // setParent hides a widget, so the layer has to be shown again after moving to another host.
    _shadow->show();
    // stackUnder works between siblings only, which is why the parent was matched above.
    _shadow->stackUnder(this);
}

void SceneMusicPlaybackOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    syncShadow();
}

void SceneMusicPlaybackOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncShadow();
}

void SceneMusicPlaybackOverlay::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncShadow();
}

void SceneMusicPlaybackOverlay::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    syncShadow();
    // The chip moved with the scene under a pointer that stayed: it is no longer hovered.
    if (_hovered && !rect().contains(mapFromGlobal(QCursor::pos()))) {
        setFlags(false, _focused, _pinned);
    }
}

void SceneMusicPlaybackOverlay::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setFlags(true, _focused, _pinned);
}

void SceneMusicPlaybackOverlay::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setFlags(false, _focused, _pinned);
}

bool SceneMusicPlaybackOverlay::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A new parent needs the shadow moved to it, and a changed stacking order could leave another
    // widget between chip and shadow.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::ZOrderChange) {
        syncShadow();
    }
    // The chip's height follows its content (the controls growing or shrinking).
    if (event->type() == QEvent::LayoutRequest) {
        emit placementChanged();
    }
    return handled;
}

// Serves three kinds of watched object: the gate for its size, the focusable widgets for keyboard
// focus and, while the chip is open, the whole application for presses outside. It returns false
// throughout, so no event is held back.
bool SceneMusicPlaybackOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _gate) {
        if (event->type() == QEvent::Resize) {
            // The controls take the gate's width but keep their full height, fixed to the top. A
            // growing gate thus uncovers them from above instead of squeezing them.
            _controls->setGeometry(0, 0, _gate->width(), _controls->sizeHint().height());
        }
        return false;
    }
    // While the application is watched, focus events of other widgets arrive too; the ancestor
    // test leaves those out.
    if (event->type() == QEvent::FocusIn && watched->isWidgetType() && isAncestorOf(static_cast<QWidget *>(watched))) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // A click on the slider gives it focus with a mouse reason, which does not count and so
        // does not hold the chip open after the pointer leaves.
        if (!_focused && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)) {
            setFlags(_hovered, true, _pinned);
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        // The position is compared in global coordinates, not by the watched widget, so a press on
        // any child within the chip's rectangle counts as inside.
        if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global)) {
            // Ends the pin as well. The press goes on to its target, so the click that closes the
            // chip also acts where it landed.
            setFlags(false, false, false);
        }
    }
    return false;
}
