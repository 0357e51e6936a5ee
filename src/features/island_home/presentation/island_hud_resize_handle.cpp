/*
 * Turns a left-button drag on one edge or corner of a panel into size changes and hands them to
 * three optional callbacks. A press starts the drag, a move reports the step since the previous
 * position, and release, lost grab, hiding or window deactivation lead to the same finishing step.
 * The drag flag links these handlers, so moves and releases outside a drag fall through to
 * QWidget. The handle computes where it belongs over a panel but does not move itself there.
 */
#include "features/island_home/presentation/island_hud_resize_handle.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr QRgb kHandleIcon = 0xB85B7A99; // grey-blue at 72 %
constexpr int kHandleIconSize = 14;

} // namespace

IslandHudResizeHandle::IslandHudResizeHandle(Edge edge, Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _edge(edge), _callbacks(std::move(callbacks))
{
    setAttribute(Qt::WA_NoSystemBackground);
    switch (edge) {
    case Edge::left:
        setObjectName(QStringLiteral("island-hud-panel-resize-width"));
        setCursor(Qt::SizeHorCursor);
        break;
    case Edge::bottom:
        setObjectName(QStringLiteral("island-hud-panel-resize-height"));
        setCursor(Qt::SizeVerCursor);
        break;
    case Edge::bottomLeftCorner:
        setObjectName(QStringLiteral("island-hud-panel-resize-corner"));
        setCursor(Qt::SizeBDiagCursor);
        setToolTip(QStringLiteral("拖动调整面板大小"));
        break;
    }
}

IslandHudResizeHandle::~IslandHudResizeHandle()
{
    // Deliberately no end report here: the owner of the callbacks may be going away too.
}

QRect IslandHudResizeHandle::placementFor(const QRect &panel) const
{
    switch (_edge) {
    case Edge::left:
        // For a panel at (100, 50) sized 300 x 400 this gives (100, 108, 12, 328). The clamp to 0
        // matters for panels lower than 72 px, where the insets would make the height negative.
        return QRect(panel.left(), panel.top() + edgeTopInset, edgeThickness,
                     std::max(0, panel.height() - edgeTopInset - edgeEndInset));
    case Edge::bottom:
        // QRect::bottom() is top + height - 1, hence the + 1: the same panel has bottom() 449, so
        // the strip starts at y 438 and ends flush with the panel.
        return QRect(panel.left() + edgeEndInset, panel.bottom() + 1 - edgeThickness,
                     std::max(0, panel.width() - 2 * edgeEndInset), edgeThickness);
    case Edge::bottomLeftCorner:
        return QRect(panel.left(), panel.bottom() + 1 - cornerSize, cornerSize, cornerSize);
    }
    return {};
}

QSizeF IslandHudResizeHandle::deltaFor(QPoint movement) const
{
    switch (_edge) {
    case Edge::left:
        // Moving 5 px to the left gives x = -5 and so a width growth of +5.
        return QSizeF(-movement.x(), 0);
    case Edge::bottom:
        return QSizeF(0, movement.y());
    case Edge::bottomLeftCorner:
        return QSizeF(-movement.x(), movement.y());
    }
    return {};
}

void IslandHudResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _dragging = true;
    // Global coordinates, because the handle may move along with the edge it drags, and local
    // positions would then shift under a resting pointer.
    _last = event->globalPosition().toPoint();
    event->accept();
    if (_callbacks.start) {
        _callbacks.start();
    }
}

void IslandHudResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint now = event->globalPosition().toPoint();
    const QPoint movement = now - _last;
    // Stored before the callback runs, so a step is counted once and the deltas add up to the
    // whole travel.
    _last = now;
    event->accept();
    if (!movement.isNull() && _callbacks.resize) {
        _callbacks.resize(deltaFor(movement));
    }
}

void IslandHudResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (_dragging && event->button() == Qt::LeftButton) {
        event->accept();
        finish();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool IslandHudResizeHandle::event(QEvent *event)
{
    // A drag cancelled by the system (grab taken away, window hidden) still ends the resize.
    if (_dragging && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide ||
                      event->type() == QEvent::WindowDeactivate)) {
        finish();
    }
    return QWidget::event(event);
}

void IslandHudResizeHandle::finish()
{
    if (!_dragging) {
        return;
    }
    // Cleared before the callback: if ending the resize hides this handle, the Hide event finds no
    // drag and the end is not reported twice.
    _dragging = false;
    if (_callbacks.end) {
        _callbacks.end();
    }
}

void IslandHudResizeHandle::paintEvent(QPaintEvent *)
{
    if (_edge != Edge::bottomLeftCorner) {
        return;
    }
    // A small grip at the bottom left: three diagonal strokes.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kHandleIcon), 1.5, Qt::SolidLine, Qt::RoundCap));
    // In a 22 px high handle the box is (6, 2, 14, 14), and the first stroke runs from (6, 11.8)
    // to (10.2, 16).
    const QRectF box(6, height() - kHandleIconSize - 6, kHandleIconSize, kHandleIconSize);
    for (const double f : {0.3, 0.6, 0.9}) {
        painter.drawLine(QPointF(box.left(), box.bottom() - box.height() * f), QPointF(box.left() + box.width() * f, box.bottom()));
    }
}
