/*
 * Turns the tooltip requests seen by an application-wide event filter into a small widget painted
 * over the window. The filter checks that the widget belongs to this host's window, climbs to the
 * nearest tooltip text and calls showFor, which replaces the old pill and remembers its anchor.
 * Leaving or hiding that anchor, or a press, wheel, key or deactivation, ends in hide. The host
 * holds window, pill and anchor weakly, so one deleted elsewhere reads as null.
 */
#include "design/controls/vantrel_tooltip.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace {

namespace T = VantrelControlTokens;

constexpr int kPaddingX = 10;
constexpr int kPaddingY = 6;
constexpr int kMaxTextWidth = 280;
constexpr int kGap = 6;
constexpr double kRadius = 10;
constexpr QRgb kFill = 0xF0243447;

// The pill: a child of the window laid over everything in it (a child composes with what lies
// below it, so its corners are truly round without a translucent window), sized to its text.
class Pill final : public QWidget {
public:
    Pill(const QString &text, const QFont &font, QWidget *window) : QWidget(window), _text(text), _font(font)
    {
        setObjectName(QStringLiteral("vantrel-tooltip"));
        // Without this the pill could take the pointer from its anchor, whose Leave event would
        // then hide the pill.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The host keeps only a weak pointer, so the close() in hide() is what deletes the pill.
        setAttribute(Qt::WA_DeleteOnClose);
        const QFontMetrics metrics(_font);
        // Wraps at 280; the height of 10000 is just ample room, as the result is the space really
        // used. A text of 100 by 16 makes a pill of 120 by 28.
        _textRect = metrics.boundingRect(QRect(0, 0, kMaxTextWidth, 10000), Qt::TextWordWrap, _text);
        resize(_textRect.width() + 2 * kPaddingX, _textRect.height() + 2 * kPaddingY);
    }

    [[nodiscard]] const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(shape, argb(kFill));
        painter.setFont(_font);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY), Qt::TextWordWrap, _text);
    }

private:
    QString _text;
    QFont _font;
    QRect _textRect;
};

} // namespace

// The window's own widgets and those of the dialogs opened over it.
bool VantrelTooltipHost::belongsToWindow(const QWidget *widget) const
{
    // Goes from window to window: a dialog's parent leads to the window it was opened over, and
    // nested dialogs take several steps. A null widget belongs to none.
    for (const QWidget *w = widget ? widget->window() : nullptr; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (w == _window) {
            return true;
        }
    }
    return false;
}

VantrelTooltipHost::VantrelTooltipHost(QWidget *window) : QObject(window), _window(window)
{
    qApp->installEventFilter(this);
}

VantrelTooltipHost::~VantrelTooltipHost()
{
    qApp->removeEventFilter(this);
    // The pill is a child of the anchor's window, perhaps a dialog, and not of the host, so it has
    // to be closed here.
    hide();
}

QWidget *VantrelTooltipHost::shown() const
{
    return _pill;
}

QString VantrelTooltipHost::shownText() const
{
    const auto *pill = static_cast<const Pill *>(_pill.data());
    return pill ? pill->text() : QString();
}

void VantrelTooltipHost::hide()
{
    if (_pill) {
        _pill->close();
    }
    _pill = nullptr;
    _anchor = nullptr;
}

void VantrelTooltipHost::showFor(QWidget *anchor, const QString &text)
{
    if (text.isEmpty() || !anchor) {
        hide();
        return;
    }
    // A repeated request for the same anchor and text leaves the pill as it is instead of
    // rebuilding it.
    if (_pill && _anchor == anchor && shownText() == text) {
        return;
    }
    hide();
    const auto theme = VantrelTheme::of(anchor);
    VantrelTextStyle style = theme->textTheme.labelMedium;
    style.letterSpacing = 0;
    QWidget *window = anchor->window();
    auto *pill = new Pill(text, theme->font(style), window);
    const QRect anchorRect(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
    // Centred under the anchor. QRect::bottom() is the last row inside, hence the + 1: an anchor
    // at y 50 and 30 high has its bottom at 79, so the pill starts at 86.
    QPoint at(anchorRect.center().x() - pill->width() / 2, anchorRect.bottom() + 1 + kGap);
    const QRect area = window->rect().adjusted(4, 4, -4, -4);
    if (at.y() + pill->height() > area.bottom()) {
        at.setY(anchorRect.top() - kGap - pill->height()); // above when there is no room below
    }
    // The inner max keeps the upper bound from falling below the lower one when the pill is wider
    // than the area; it then starts at the left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - pill->width())));
    pill->move(at);
    pill->show();
    pill->raise();
    _pill = pill;
    _anchor = anchor;
}

bool VantrelTooltipHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !_window || !belongsToWindow(widget)) {
            break;
        }
        // The nearest widget that has a tooltip, as the platform tooltip would find it.
        for (QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            if (!w->toolTip().isEmpty()) {
                showFor(w, w->toolTip());
                return true;
            }
        }
        // No text up to the window: the request is still consumed, so that no platform tooltip
        // appears.
        hide();
        return true;
    }
    case QEvent::Leave:
        if (watched == _anchor) {
            hide();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // A Hide event counts only when it comes from the anchor, since widgets hide all the time,
        // the pill itself included; the other events count from whatever object they reach. None
        // is consumed, so a press still does its work.
        if (_pill && (watched == _anchor || event->type() != QEvent::Hide)) {
            hide();
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
