/*
 * Paints the veil over a running travel and turns the travel controller's phases into timers, a
 * status panel and a fade. Controller changes arrive in handleTravelChanged, which starts the copy
 * timers once per travel sequence and the reveal once per travel id, and resets on idle. The
 * timers raise _statusVisible and _actionsVisible; updateHud weighs those flags against the phase
 * and the picture, and placeHud then positions the panel. When the fade reaches its end, the veil
 * reports back through completeReveal with the id it was revealing.
 */
#include "features/islands/presentation/island_travel_veil.h"

#include "design/controls/vantrel_button.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_map/painting/island_map_painters.h"
#include "shared/scene/scene_ambient_clock.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QTime>

namespace {

// Fade lengths in milliseconds. handleTravelChanged picks one by whether the travel has a visual,
// and uses 0 for reduced motion.
constexpr int revealWithoutPicture = 120;
constexpr int revealWithPicture = 420;

} // namespace

IslandTravelVeil::IslandTravelVeil(std::shared_ptr<IslandTravelController> travel, std::function<void()> retry,
                                   std::function<void()> returnToMap, QWidget *parent)
    : QWidget(parent), _travel(std::move(travel)), _retry(std::move(retry)), _returnToMap(std::move(returnToMap))
{
    setObjectName(QStringLiteral("island-travel-veil"));
    setAccessibleName(QStringLiteral("岛屿行程"));
    setFocusPolicy(Qt::StrongFocus);
    _statusTimer.setSingleShot(true);
    _actionsTimer.setSingleShot(true);
    // The animated value is how far the island is uncovered; paintEvent uses 1 minus it as
    // opacity. The curve is fast at first: halfway through the time the value is 1 - 0.5^3 =
    // 0.875, so the veil is down to 0.125.
    _reveal.setStartValue(0.0);
    _reveal.setEndValue(1.0);
    _reveal.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_reveal, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Emitted only when the animation reaches its end. Stopping it midway, as the idle branch and
    // the destructor do, does not complete the travel.
    connect(&_reveal, &QVariantAnimation::finished, this, [this] {
        if (_revealingTravelId && _travel) {
            _travel->completeReveal(*_revealingTravelId);
        }
    });

    const auto theme = VantrelTheme::of(this);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    _status = new VantrelText(QString(), theme->textTheme.bodySmall, content);
    _status->setAlignment(Qt::AlignHCenter);
    _status->setAccessibleName(QStringLiteral("行程状态"));
    column->addWidget(_status);
    _actions = new QWidget(content);
    auto *row = new QHBoxLayout(_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _retryButton = new VantrelButton({.text = QStringLiteral("重试"), .kind = VantrelButton::Kind::primary,
                                      .key = QStringLiteral("island-travel-retry")},
                                     _actions);
    _returnButton = new VantrelButton({.text = QStringLiteral("返回群岛图"), .kind = VantrelButton::Kind::secondary,
                                       .key = QStringLiteral("island-travel-return-to-map")},
                                      _actions);
    row->addWidget(_retryButton);
    row->addWidget(_returnButton);
    column->addWidget(_actions);
    connect(_retryButton, &QAbstractButton::clicked, this, [this] {
        if (_retry) {
            _retry();
        }
    });
    connect(_returnButton, &QAbstractButton::clicked, this, [this] {
        if (_returnToMap) {
            _returnToMap();
        }
    });
    _hud = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, QMargins(), this);
    _hud->setObjectName(QStringLiteral("island-travel-status-hud"));
    _hud->setMaximumWidth(320);
    _hud->hide();

    // The phase and sequence are checked again on firing, so a timeout left from an earlier travel
    // cannot show text over the current one.
    connect(&_statusTimer, &QTimer::timeout, this, [this] {
        if (!_travel || _travel->state().phase == IslandTravelPhase::idle
            || _copySequence != _travel->state().travelSequence) {
            return;
        }
        _statusVisible = true;
        // In recovery no separate actions timer runs, so this timeout brings the buttons as well.
        if (_travel->state().phase == IslandTravelPhase::recovery) {
            _actionsVisible = true;
        }
        updateHud();
    });
    connect(&_actionsTimer, &QTimer::timeout, this, [this] {
        if (!_travel || _travel->state().phase == IslandTravelPhase::idle
            || _copySequence != _travel->state().travelSequence) {
            return;
        }
        _actionsVisible = true;
        updateHud();
    });
    if (_travel) {
        connect(_travel.get(), &IslandTravelController::changed, this, [this] { handleTravelChanged(); });
        // Told to the controller unconditionally, because syncReducedMotion forwards only a
        // difference from the stored value. It also has to be known before the first
        // handleTravelChanged, which may already choose a fade length.
        _reducedMotion = VantrelMotion::isReduced(this);
        _travel->setReducedMotion(_reducedMotion);
    }
    // Picks up a travel that was under way before the signal was connected.
    handleTravelChanged();
}

IslandTravelVeil::~IslandTravelVeil()
{
    _reveal.stop();
}

// Outside the revealing phase the answer is 0 even though the animation keeps its last value.
// Without that check, a new travel after a finished fade would be painted with opacity 0.
double IslandTravelVeil::revealProgress() const
{
    if (!_travel || _travel->state().phase != IslandTravelPhase::revealing) {
        return 0;
    }
    return _reveal.currentValue().toDouble();
}

// Begins the waiting times of a new travel and clears the flags, so text or buttons of the
// previous travel do not show at once.
void IslandTravelVeil::startCopyTimers(quint64 sequence)
{
    _statusTimer.stop();
    _actionsTimer.stop();
    _copySequence = sequence;
    _statusVisible = false;
    _actionsVisible = false;
    _statusTimer.start(statusDelayMs);
    _actionsTimer.start(actionsDelayMs);
}

void IslandTravelVeil::syncReducedMotion()
{
    const bool reduced = VantrelMotion::isReduced(this);
    if (!_travel || reduced == _reducedMotion) {
        return;
    }
    _reducedMotion = reduced;
    _travel->setReducedMotion(reduced);
    // Only a switch to reduced motion cuts a running fade. Jumping to the end emits finished, so
    // completeReveal is called from inside this function.
    if (_reveal.state() == QAbstractAnimation::Running && reduced) {
        _reveal.setCurrentTime(_reveal.duration()); // ends the reveal now
    }
}

// The setting is asked for this widget, so a new parent, style or theme can change the answer.
void IslandTravelVeil::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ThemeChange) {
        syncReducedMotion();
    }
}

void IslandTravelVeil::handleTravelChanged()
{
    if (!_travel) {
        return;
    }
    // The platform setting may have changed since the veil was made: each travel reads it.
    syncReducedMotion();
    const IslandTravelState &state = _travel->state();
    // The copy flags are left as they are: updateHud hides the panel in idle whatever they say,
    // and the next sequence clears them.
    if (state.phase == IslandTravelPhase::idle) {
        _statusTimer.stop();
        _actionsTimer.stop();
        _reveal.stop();
        _revealingTravelId.reset();
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        updateHud();
        update();
        return;
    }
    // Phase changes within one travel keep its sequence, so both delays count from the start of
    // the travel and not from the latest phase.
    if (_copySequence != state.travelSequence) {
        startCopyTimers(state.travelSequence);
    }
    // Comparing ids keeps further changes during the same reveal from restarting the fade.
    if (state.phase == IslandTravelPhase::revealing && _revealingTravelId != state.travelId) {
        _revealingTravelId = state.travelId;
        const int duration = _reducedMotion ? 0 : (_travel->visual() ? revealWithPicture : revealWithoutPicture);
        // While revealing the island below takes the pointer.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        _reveal.stop();
        // With no fade to run, the reveal is reported complete directly and the animation is never
        // started.
        if (duration == 0) {
            _travel->completeReveal(state.travelId);
            return;
        }
        _reveal.setDuration(duration);
        _reveal.start();
    }
    if (state.phase != IslandTravelPhase::revealing) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    // updateHud shows the recovery text at once; only the buttons may wait. If recovery comes 100
    // ms into a travel, the status timer is restarted and they appear at about 520 ms. If the
    // status was already visible, they appear immediately.
    if (state.phase == IslandTravelPhase::recovery) {
        _actionsTimer.stop();
        if (!_statusVisible) {
            _statusTimer.start(recoveryDelayMs);
        } else {
            _actionsVisible = true;
        }
    }
    updateHud();
    update();
}

// Recovery takes precedence over a slow destination, so a stopped travel does not promise to enter
// by itself.
QString IslandTravelVeil::statusText() const
{
    if (!_travel) {
        return {};
    }
    const IslandTravelState &state = _travel->state();
    if (state.phase == IslandTravelPhase::recovery) {
        return QStringLiteral("行程暂时停下了");
    }
    if (state.destinationSlow) {
        return QStringLiteral("仍在准备岛屿，完成后会自动进入。");
    }
    return QStringLiteral("正在接近这座岛…");
}

void IslandTravelVeil::updateHud()
{
    if (!_travel) {
        return;
    }
    const IslandTravelState &state = _travel->state();
    const bool hasVisual = _travel->visual() && !_travel->visual()->disposed();
    // A live picture holds back the plain status: with one, the panel first appears at 5000 ms
    // together with the buttons, without one the text appears at 900 ms. Recovery shows it in both
    // cases, idle and revealing in neither.
    const bool show = state.phase != IslandTravelPhase::idle && state.phase != IslandTravelPhase::revealing
                      && ((_statusVisible && !hasVisual) || state.phase == IslandTravelPhase::recovery
                          || _actionsVisible);
    const QString text = statusText();
    if (_status->text() != text) {
        _status->setText(text);
    }
    // Text and buttons are settled before placeHud, which measures the panel's height and returns
    // early while it is hidden.
    _actions->setVisible(_actionsVisible);
    _hud->setVisible(show);
    placeHud();
    // The status line is a live region: each new text it shows is read out (a new accessible
    // name is announced as a name change).
    _hud->setAccessibleName(show ? text : QString());
}

void IslandTravelVeil::placeHud()
{
    if (!_hud->isVisible()) {
        return;
    }
    const bool compact = width() < 600;
    if (auto *row = qobject_cast<QBoxLayout *>(_actions->layout())) {
        row->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    }
    _actions->setObjectName(compact ? QStringLiteral("island-travel-actions-mobile")
                                    : QStringLiteral("island-travel-actions-desktop"));
    // Leaves 16 pixels on each side up to a width of 320: a veil 300 wide gives 268, one 400 wide
    // gives 320.
    const int w = std::min(320, std::max(0, width() - 32));
    // heightForWidth is not positive when the panel's height does not depend on its width; the
    // size hint is used then.
    const int h = _hud->heightForWidth(w) > 0 ? _hud->heightForWidth(w) : _hud->sizeHint().height();
    const bool hasVisual = _travel && _travel->visual() && !_travel->visual()->disposed();
    // Over a picture the panel sits 32 pixels above the bottom edge, otherwise in the middle. With
    // a height of 800 and a panel of 100 that is 668 or 350. A negative result is raised to 0
    // below, so the top stays in view.
    const int y = hasVisual ? height() - h - 32 : (height() - h) / 2;
    _hud->setGeometry((width() - w) / 2, std::max(0, y), w, h);
    _hud->raise();
}

void IslandTravelVeil::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHud();
}

void IslandTravelVeil::paintEvent(QPaintEvent *)
{
    if (!_travel || _travel->state().phase == IslandTravelPhase::idle) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double fade = 1.0 - revealProgress();
    const std::shared_ptr<IslandTravelVisual> &visual = _travel->visual();
    const bool held = visual && !visual->disposed();
    const SceneColor backdrop =
        held ? visual->backdropColor() : SceneAmbientClock::paletteAt(QTime::currentTime()).deepWater;
    // A picture with a sea painter gets no flat fill beneath it. In the other cases the fill fades
    // at the same rate as the picture.
    const double backdropOpacity = held && visual->seaPainter() ? 0.0 : fade;
    if (backdropOpacity > 0) {
        painter.fillRect(rect(), islandMapColor(backdrop, backdropOpacity));
    }
    if (held) {
        paintIslandTravelVisual(painter, *visual, QSizeF(size()), fade);
    }
}
