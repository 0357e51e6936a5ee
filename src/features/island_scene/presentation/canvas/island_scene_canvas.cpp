/*
 * Keeps a stack of child widgets in place over a filled background, with all geometry worked out
 * in relayout(). The setters for widgets, HUD layout and environment store their value and then
 * call relayout(), as does a resize, while a background change only repaints. The top controls and
 * the bottom panel are also watched through eventFilter(), which requests a relayout when they
 * show, hide or change their layout. Swapped-out widgets are deleted later, not at once, and
 * QPointer members read as null if a child is destroyed elsewhere.
 */
#include "features/island_scene/presentation/canvas/island_scene_canvas.h"

#include "design/controls/vantrel_scroll_area.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

IslandSceneCanvas::IslandSceneCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-scene-canvas"));
    // Qt skips clearing the widget before painting, so paintEvent() must go on filling the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _topScroll = new VantrelScrollArea(this);
    _topScroll->setObjectName(QStringLiteral("island-scene-bounded-controls"));
    _topScroll->hide();
}

IslandSceneCanvas::~IslandSceneCanvas() = default;

void IslandSceneCanvas::setRenderer(QWidget *renderer)
{
    // Without this return, setting the same renderer again would hide it and schedule the deletion
    // of the widget still in use.
    if (_renderer == renderer) {
        return;
    }
    if (_renderer) {
        _renderer->hide(); // gone from this frame on, deleted once its events are done
        _renderer->deleteLater();
    }
    _renderer = renderer;
    if (renderer) {
        renderer->setParent(this);
        renderer->setGeometry(rect());
        // A newly parented child lands on top of its siblings, so it is lowered beneath the scroll
        // area and the overlays.
        renderer->lower();
        renderer->show();
    }
    relayout();
}

void IslandSceneCanvas::setBackground(QColor deepWater)
{
    _background = deepWater;
    update();
}

void IslandSceneCanvas::setHudViewportLayout(const VantrelHudViewportLayout &layout)
{
    if (layout == _hud) {
        return;
    }
    _hud = layout;
    relayout();
}

void IslandSceneCanvas::setEnvironment(QMarginsF safeInsets, double keyboardHeight, double screenHeight)
{
    _safeInsets = safeInsets;
    _keyboardHeight = keyboardHeight;
    _screenHeight = screenHeight;
    relayout();
}

SceneCanvasEnvironment IslandSceneCanvas::environment() const
{
    return {.canvas = QSizeF(size()), .safeInsets = _safeInsets, .viewInsetsBottom = _keyboardHeight,
            .screenHeight = _screenHeight};
}

void IslandSceneCanvas::setTopControls(QWidget *controls, int maxWidth, Qt::Alignment alignment)
{
    // Passing the current controls again skips the deletion and just updates width and alignment.
    if (_topControls && _topControls != controls) {
        _topControls->removeEventFilter(this);
        _topScroll->takeWidget();
        _topControls->deleteLater();
    }
    _topControls = controls;
    _topMaxWidth = maxWidth;
    _topAlignment = alignment;
    if (controls) {
        controls->installEventFilter(this);
        _topScroll->setContent(controls);
    }
    relayout();
}

QRect IslandSceneCanvas::topControlsRect() const
{
    // A visible widget is not hidden either, so this comes down to !isHidden(): the rectangle is
    // also reported while the canvas itself is not on screen yet.
    return _topScroll->isVisible() || !_topScroll->isHidden() ? _topScroll->geometry() : QRect();
}

void IslandSceneCanvas::setBottomOverlay(QWidget *overlay)
{
    if (_bottom && _bottom != overlay) {
        // The filter goes first, so that hiding the outgoing panel does not request another
        // relayout.
        _bottom->removeEventFilter(this);
        _bottom->hide();
        _bottom->deleteLater();
    }
    _bottom = overlay;
    if (overlay) {
        overlay->setParent(this);
        overlay->installEventFilter(this);
        overlay->show();
    }
    relayout();
}

void IslandSceneCanvas::setAnchoredOverlay(QWidget *overlay, Placement placement)
{
    if (_anchored && _anchored != overlay) {
        _anchored->hide();
        _anchored->deleteLater();
    }
    _anchored = overlay;
    _placement = std::move(placement);
    if (overlay) {
        overlay->setParent(this);
        overlay->show();
    }
    relayout();
}

void IslandSceneCanvas::relayout()
{
    if (_renderer) {
        _renderer->setGeometry(rect());
    }
    const SceneCanvasEnvironment env = environment();
    // isHidden() tells whether the controls themselves were hidden. isVisible() would also be
    // false while the scroll area around them is hidden, and they could then never bring it back.
    const bool topShown = _topControls && !_topControls->isHidden();
    if (topShown) {
        const QRectF area = SceneCanvasLayout::boundedArea(_hud, env);
        // The narrower limit wins and fractions are cut: a maximum of 500 in an area 420.6 wide
        // gives 420.
        const int width = int(std::min<double>(_topMaxWidth, area.width()));
        const int height = _topControls->hasHeightForWidth() ? _topControls->heightForWidth(width)
                                                             : _topControls->sizeHint().height();
        _topScroll->setGeometry(SceneCanvasLayout::place(area, QSizeF(width, height), _topAlignment).toRect());
        _topScroll->raise();
    }
    _topScroll->setVisible(topShown);
    if (_bottom && !_bottom->isHidden()) {
        const QRectF area = SceneCanvasLayout::bottomArea(_hud, QSizeF(size()));
        const QSize hint = _bottom->sizeHint().boundedTo(area.size().toSize());
        // The width may just have been cut to the area, so wrapping content is measured again at
        // that width.
        const int height = _bottom->hasHeightForWidth() ? _bottom->heightForWidth(hint.width()) : hint.height();
        _bottom->setGeometry(
            SceneCanvasLayout::place(area, QSizeF(hint.width(), height), Qt::AlignBottom | Qt::AlignHCenter).toRect());
        _bottom->raise();
    }
    if (_anchored && _placement) {
        // The anchored overlay has no event filter. A change in its size hint takes effect at the
        // next relayout(), which its owner can call.
        const QRect at = _placement(size(), _hud, _anchored->sizeHint());
        _anchored->setVisible(!at.isEmpty());
        if (!at.isEmpty()) {
            _anchored->setGeometry(at);
            // Raised last, so it covers the top controls and the bottom panel where they overlap.
            _anchored->raise();
        }
    }
}

bool IslandSceneCanvas::eventFilter(QObject *watched, QEvent *event)
{
    const bool ours = watched == _topControls.data() || watched == _bottom.data();
    if (ours &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // Requested instead of run here, since these events can arrive while a setter is still at
        // work, such as the show() in setBottomOverlay().
        _relayout.request();
    }
    return QWidget::eventFilter(watched, event);
}

void IslandSceneCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _background);
}

void IslandSceneCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}
