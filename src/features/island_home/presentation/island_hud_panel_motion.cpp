/*
 * Plays a side panel's arrival and exit and the change of its content. Each call of setInputs is
 * compared with the one before and leads to an entrance, an exit, a content swap or, with reduced
 * motion, a jump to the end state. Two tweens carry this: _shell runs between 0 (gone) and 1
 * (open), _content from 0 to 1 after a swap, and their steps call applyShell and applyContent. A
 * new child waits hidden in _latest until a scheduled callback makes it _shown. Scheduled
 * callbacks check the state again, since inputs may have changed meanwhile.
 */
#include "features/island_home/presentation/island_hud_panel_motion.h"

#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/scale_opacity_effect.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace {

constexpr double kSlideDesktop = 14;
constexpr double kSlideCompact = 12;
constexpr double kMinShellScale = 0.97;
constexpr double kContentMinOpacity = 0.7;
constexpr double kContentDrop = 8;
constexpr double kLightRadius = 24;
constexpr double kGlowHeight = 56;
constexpr double kLineHeight = 3;
// Must have as many entries as the colour arrays, which band() walks with the same index.
constexpr double kLightStops[] = {0, 0.35, 0.55, 1.0};
// #AARRGGBB, alpha first.
constexpr QRgb kGlow[] = {0x008FD9FF, 0x248FD9FF, 0x40FFFFFF, 0x00FFFFFF};
constexpr QRgb kLine[] = {0x002C72B1, 0xD98FD9FF, 0xFFFFFFFF, 0x002C72B1};

QEasingCurve easeOutQuint()
{
    return VantrelCurves::cubic(0.23, 1.0, 0.32, 1.0);
}

QEasingCurve easeInOutQuart()
{
    return VantrelCurves::cubic(0.77, 0.0, 0.175, 1.0);
}

// The sweep of light across the top of an arriving panel.
class HudArrivalLight final : public QWidget {
public:
    explicit HudArrivalLight(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("island-hud-arrival-light"));
    }

    void setProgress(double progress)
    {
        if (progress == _progress) {
            return;
        }
        _progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (_progress <= 0 || _progress >= 1) {
            return;
        }
        const double w = width();
        // The band is half the panel wide and starts and ends wholly outside it: left runs from
        // -0.5 w at progress 0 to w at 1. At progress 0.5 and width 360 it covers 90 to 270.
        const double left = (1.5 * _progress - 0.5) * w;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kLightRadius, kLightRadius);
        painter.setClipPath(clip);
        const auto band = [&](double height, const QRgb(&colours)[4]) {
            QLinearGradient gradient(left, 0, left + 0.5 * w, 0);
            for (int i = 0; i < 4; ++i) {
                gradient.setColorAt(kLightStops[i], QColor::fromRgba(colours[i]));
            }
            painter.fillRect(QRectF(left, 0, 0.5 * w, height), gradient);
        };
        band(kGlowHeight, kGlow);
        band(kLineHeight, kLine);
    }

private:
    // 1 means the sweep is over and paints nothing, so the light stays invisible until a tween
    // drives it.
    double _progress = 1;
};

} // namespace

// The shell starts at 0 and the content at 1, so the first opening moves the panel as a whole
// without fading its content separately.
IslandHudPanelMotion::IslandHudPanelMotion(std::shared_ptr<async::Scheduler> scheduler, QWidget *parent)
    : QWidget(parent), _scheduler(std::move(scheduler)), _shell(_scheduler, 0), _content(_scheduler, 1)
{
    setObjectName(QStringLiteral("island-hud-right-panel-presence"));
    _holder = new QWidget;
    _holder->setObjectName(QStringLiteral("island-hud-panel-content-holder"));
    // The content is positioned by hand and not by a layout, so it must follow each resize of the
    // holder.
    _holder->installEventFilter(this);
    _surface = new VantrelHudSurface(_holder, VantrelHudSurfaceStyle::panel, QMargins(0, 0, 0, 0), this);
    _surface->setObjectName(QStringLiteral("island-hud-panel-shell"));
    _light = new HudArrivalLight(this);
    _shellEffect = new ScaleOpacityEffect(this);
    _shellEffect->setEnabled(false);
    setGraphicsEffect(_shellEffect);
    _shell.setOnStep([this] { applyShell(); });
    _content.setOnStep([this] { applyContent(); });
}

IslandHudPanelMotion::~IslandHudPanelMotion()
{
    // The tweens call back into this widget; stop them before the children go.
    _shell.setOnStep({});
    _content.setOnStep({});
    _shell.stop();
    _content.stop();
}

void IslandHudPanelMotion::setCompact(bool compact)
{
    _compact = compact;
    applyShell();
}

// The shell drives the light while the panel arrives; otherwise the content tween does, so a swap
// inside an open panel gets its own sweep.
double IslandHudPanelMotion::lightProgress() const
{
    if (_reducedMotion || _inputs.dismissed) {
        return 1;
    }
    return _shell.isAnimating() ? _shell.value() : _content.value();
}

// Takes over the child. One that is replaced while still waiting in _latest is deleted without
// ever being shown. The first call shows its child at once and animates the shell only.
void IslandHudPanelMotion::setInputs(Inputs inputs)
{
    const Inputs old = std::exchange(_inputs, inputs);
    QWidget *child = inputs.child;
    if (!_initialised) {
        _initialised = true;
        _reducedMotion = VantrelMotion::isReduced(this);
        showChild(child, inputs.identity);
        if (!_reducedMotion && !inputs.dismissed) {
            _shell.animateTo(1, enterMs, easeOutQuint());
            return;
        }
        snap();
        return;
    }
    // The same child handed again changes nothing but the flags.
    _inputs.child = nullptr;

    // A new generation makes a dismissal callback scheduled for the earlier state do nothing, and
    // clearing the flag lets the next dismissal be reported again.
    if (!(inputs.identity == old.identity) || inputs.dismissed != old.dismissed) {
        ++_dismissalGeneration;
        _dismissalNotified = false;
    }
    if (!inputs.dismissed) {
        _dismissalNotified = false;
        _dismissal.cancel();
    }
    // A leaving panel lets clicks through to what lies beneath while it is still visible.
    setAttribute(Qt::WA_TransparentForMouseEvents, inputs.dismissed);
    _reducedMotion = VantrelMotion::isReduced(this);
    if (_reducedMotion) {
        if (child && child != _shown && child != _latest) {
            delete _latest.data();
            _latest = child;
            _latest->hide();
        }
        snap();
        return;
    }
    if (inputs.dismissed) {
        if (child && child != _shown && child != _latest) {
            delete _latest.data();
            _latest = child;
            _latest->hide();
        }
        _content.stop();
        // The panel is already fully out, so there is nothing to animate and the dismissal is
        // reported directly.
        if (!_shell.isAnimating() && _shell.value() <= 0) {
            notifyDismissed();
            return;
        }
        _shell.animateTo(0, exitMs, easeOutQuint(), [this] {
            // Checked again at the end of the exit, as the panel may have been reopened in the
            // meantime.
            if (_inputs.dismissed && _shell.value() <= 0) {
                notifyDismissed();
            }
        });
        return;
    }
    const bool reopening = old.dismissed;
    if (reopening) {
        _shell.animateTo(1, enterMs, easeOutQuint());
    }
    // Compares with the identity of the content on show, not with that of the last inputs. If A is
    // shown, B was asked for and A is asked for again before the swap, this branch drops the
    // pending swap, deletes the waiting B and lets A fade in. A new widget under the same identity
    // is exchanged at once, without a fade.
    if (inputs.identity == _identity) {
        if (child && child != _shown) {
            showChild(child, inputs.identity);
        }
        if (_replacementPending || reopening) {
            _replacementPending = false;
            delete _latest.data();
            _content.animateTo(1, swapMs, easeInOutQuart());
        }
        return;
    }
    if (child && child != _shown && child != _latest) {
        delete _latest.data();
        _latest = child;
        _latest->hide();
    }
    // Set before applyContent, which then stops the old content from taking clicks during its last
    // moment. If no child came along, the swap keeps the present content, gives it the new
    // identity and replays the fade.
    _replacementPending = true;
    applyContent();
    replaceWithLatest();
}

// Stops both tweens first, so that no later step overwrites the end values. While dismissed, a
// waiting child stays in _latest and _identity is kept, and the next opening sorts them out.
void IslandHudPanelMotion::snap()
{
    _shell.stop();
    _content.stop();
    if (!_inputs.dismissed) {
        if (_latest) {
            showChild(_latest, _inputs.identity);
        }
        _identity = _inputs.identity;
        _replacementPending = false;
    }
    _content.set(1);
    _shell.set(_inputs.dismissed ? 0 : 1);
    setAttribute(Qt::WA_TransparentForMouseEvents, _inputs.dismissed);
    if (_inputs.dismissed) {
        notifyDismissed();
    }
}

void IslandHudPanelMotion::showChild(QWidget *child, const Identity &identity)
{
    if (child != _shown) {
        if (_shown) {
            // Later, not now: the swap may come from a click inside the old content.
            _shown->hide();
            _shown->deleteLater();
        }
        _shown = child;
        // child is a plain pointer, so clearing _latest here does not lose it even when the caller
        // passed _latest itself. It also keeps a later delete of _latest from destroying the
        // content on show.
        if (_latest == child) {
            _latest = nullptr;
        }
        if (child) {
            child->setParent(_holder);
            child->show();
        }
    }
    _identity = identity;
    layoutContent();
    applyContent();
}

void IslandHudPanelMotion::replaceWithLatest()
{
    // One scheduled callback is enough, because it reads _latest and _inputs when it runs: going
    // from A to B to C before then shows C alone.
    if (_replacement.isActive()) {
        return;
    }
    // After the current frame: until then the old content stays visible.
    _replacement = _scheduler->after(async::Millis(0), [this] {
        if (_inputs.dismissed || !_replacementPending) {
            return;
        }
        if (_latest) {
            showChild(_latest, _inputs.identity);
        }
        _identity = _inputs.identity;
        _replacementPending = false;
        _content.set(0);
        _content.animateTo(1, swapMs, easeInOutQuart());
    });
}

// Reports each dismissal once. The callback is deferred so that onDismissed does not run inside
// setInputs or a tween step, and _dismissal keeps the handle so that reopening can cancel it.
void IslandHudPanelMotion::notifyDismissed()
{
    if (_dismissalNotified) {
        return;
    }
    _dismissalNotified = true;
    const quint64 generation = _dismissalGeneration;
    _dismissal = _scheduler->after(async::Millis(0), [this, generation] {
        if (!_inputs.dismissed || generation != _dismissalGeneration) {
            return;
        }
        // Copied first, as the callee may hand in new inputs and so replace the function that is
        // running.
        if (const auto onDismissed = _inputs.onDismissed) {
            onDismissed();
        }
    });
}

// Turns the shell value into opacity, scale and slide. At 0.5 the scale is 0.97 + 0.03 × 0.5 =
// 0.985, with a slide of 7 pixels to the right on desktop or 6 down in compact. The effect takes
// the offset as a fraction of the size, hence the division, and the minimum of 1 avoids dividing
// by zero. At 1 the effect is switched off.
void IslandHudPanelMotion::applyShell()
{
    const double s = _shell.value();
    const bool moving = s < 1;
    _shellEffect->setEnabled(moving);
    if (moving) {
        _shellEffect->setOpacity(s);
        _shellEffect->setScale(kMinShellScale + (1 - kMinShellScale) * s);
        _shellEffect->setAnchor(_compact ? (Qt::AlignBottom | Qt::AlignHCenter) : (Qt::AlignTop | Qt::AlignRight));
        const double w = std::max(1, width());
        const double h = std::max(1, height());
        _shellEffect->setFractionalOffset(_compact ? QPointF(0, (1 - s) * kSlideCompact / h)
                                                   : QPointF((1 - s) * kSlideDesktop / w, 0));
    }
    static_cast<HudArrivalLight *>(_light)->setProgress(lightProgress());
}

void IslandHudPanelMotion::applyContent()
{
    if (_shown) {
        _shown->setAttribute(Qt::WA_TransparentForMouseEvents, _replacementPending);
        const double v = _reducedMotion ? 1 : _content.value();
        if (v < 1) {
            // An effect belongs to one widget, so content just swapped in needs its own. Opacity
            // runs from 0.7 at value 0 through 0.85 at 0.5 to 1, where the effect is removed.
            if (!_contentEffect || _shown->graphicsEffect() != _contentEffect) {
                _contentEffect = new QGraphicsOpacityEffect(_shown);
                _shown->setGraphicsEffect(_contentEffect);
            }
            _contentEffect->setOpacity(kContentMinOpacity + (1 - kContentMinOpacity) * v);
        } else if (_contentEffect && _shown->graphicsEffect() == _contentEffect) {
            _shown->setGraphicsEffect(nullptr); // deletes it
            _contentEffect = nullptr;
        }
    }
    layoutContent();
    static_cast<HudArrivalLight *>(_light)->setProgress(lightProgress());
}

void IslandHudPanelMotion::layoutContent()
{
    if (!_shown) {
        return;
    }
    const double v = _reducedMotion ? 1 : _content.value();
    // The 0.5 rounds to the nearest pixel: value 0 gives a drop of 8, 0.5 gives 4 and 0.95 gives
    // 0. The content keeps the holder's size, so its lower edge is clipped until it has risen into
    // place.
    const int drop = static_cast<int>((1 - v) * kContentDrop + 0.5);
    _shown->setGeometry(_holder->rect().translated(0, drop));
}

void IslandHudPanelMotion::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _surface->setGeometry(rect());
    _light->setGeometry(rect());
    // The light must stay above the surface, or the glass would cover it.
    _light->raise();
    layoutContent();
}

// The surface sizes the holder itself, possibly after resizeEvent has run, so the content is laid
// out again here.
bool IslandHudPanelMotion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _holder && event->type() == QEvent::Resize) {
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}
