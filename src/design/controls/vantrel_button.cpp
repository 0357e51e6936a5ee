/*
 * Draws a push button entirely by itself, from its options, the busy and hover flags, and the
 * pressed, enabled and focus states that QAbstractButton keeps. Setters store a value and ask for
 * a repaint; paintEvent() then gets its colours from faceColor() and labelColor(). sizeHint() and
 * paintEvent() use the same font, padding, icon size and gap, so a change to one has to be made in
 * the other, or labels are cut short or sit off centre.
 */
#include "design/controls/vantrel_button.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

namespace T = VantrelControlTokens;

constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
constexpr int kMinWidth = 48;
constexpr int kSpinnerSize = 18;
constexpr int kSpinMs = 900;
constexpr double kFocusRing = 2;

QFont labelFont(const QWidget *context)
{
    const auto theme = VantrelTheme::of(context);
    VantrelTextStyle style = theme->textTheme.labelLarge;
    style.weight = 600;
    style.letterSpacing = 0;
    return theme->font(style);
}

bool filled(VantrelButton::Kind kind)
{
    return kind == VantrelButton::Kind::primary || kind == VantrelButton::Kind::destructive;
}

} // namespace

VantrelButton::VantrelButton(Options options, QWidget *parent) : QAbstractButton(parent), _options(std::move(options))
{
    setText(_options.text);
    setObjectName(_options.key);
    setAccessibleName(_options.text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // Without stretch, a layout keeps the button at least as wide as sizeHint(). With it, the
    // button may also shrink to minimumSizeHint(), and the label is then elided.
    setSizePolicy(_options.stretch ? QSizePolicy::Expanding : QSizePolicy::Minimum, QSizePolicy::Fixed);
    _spin.setStartValue(0.0);
    _spin.setEndValue(360.0);
    _spin.setDuration(kSpinMs);
    // Loops until stopped; 0 and 360 degrees draw the same arc, so the restart every 900 ms is not
    // seen.
    _spin.setLoopCount(-1);
    connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void VantrelButton::setLeading(bool leading)
{
    if (_options.leading == leading) {
        return;
    }
    _options.leading = leading;
    update();
}

// The size does not depend on the kind, so a repaint is enough.
void VantrelButton::setKind(Kind kind)
{
    if (kind != _options.kind) {
        _options.kind = kind;
        update();
    }
}

void VantrelButton::setIcon(std::optional<VantrelIcon> icon)
{
    _options.icon = icon;
    // An icon changes sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

void VantrelButton::setBusy(bool busy)
{
    if (busy == _busy) {
        return;
    }
    _busy = busy;
    // The enabled state is left alone, so the face keeps its normal colours behind the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents, busy);
    syncSpinner();
    update();
}

// Under reduced motion the animation stays stopped and paintEvent() draws a still arc. The setting
// is read when busy changes, not while the spinner turns.
void VantrelButton::syncSpinner()
{
    if (_busy && !VantrelMotion::isReduced(this)) {
        if (_spin.state() != QAbstractAnimation::Running) {
            _spin.start();
        }
    } else {
        _spin.stop();
    }
}

// A label 60 wide with an icon needs 60 + 18 + 8 = 86 plus the padding on both sides; an icon
// alone takes no gap. The busy state plays no part, so the button keeps its width when the spinner
// replaces the label.
QSize VantrelButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont(this));
    int width = metrics.horizontalAdvance(text()) + 2 * T::buttonPadding;
    if (_options.icon) {
        width += kIconSize + (text().isEmpty() ? 0 : kIconGap);
    }
    return {std::max(kMinWidth, width), _options.large ? T::largeButtonHeight : T::buttonHeight};
}

QSize VantrelButton::minimumSizeHint() const
{
    return {kMinWidth, sizeHint().height()};
}

// Disabled is tested first and overrides the rest, and pressed goes before hovered. For an enabled
// filled button that is not pressed, paintEvent() draws a gradient in place of this colour.
QColor VantrelButton::faceColor() const
{
    if (!isEnabled()) {
        return filled(_options.kind) ? argb(T::disabledFill) : QColor(Qt::transparent);
    }
    const bool pressed = isDown();
    switch (_options.kind) {
    case Kind::primary: return argb(pressed ? T::accentDeep : T::accent);
    case Kind::destructive: return argb(pressed ? T::errorDeep : T::error);
    case Kind::secondary: return argb(pressed ? T::mistBlue : (_hovered ? T::paleBlue : T::glassFill));
    case Kind::quiet:
        return pressed ? argb(withOpacity(T::accent, T::pressOverlay))
                       : (_hovered ? argb(withOpacity(T::accent, T::hoverOverlay)) : QColor(Qt::transparent));
    }
    return {};
}

QColor VantrelButton::labelColor() const
{
    if (!isEnabled()) {
        return argb(T::disabledInk);
    }
    return filled(_options.kind) ? QColor(Qt::white) : argb(T::accent);
}

void VantrelButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn 1 px inside the widget, which leaves room for the outline and the focus ring.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(box, T::buttonRadius, T::buttonRadius);

    const QColor face = faceColor();
    if (filled(_options.kind) && isEnabled() && !isDown()) {
        // The accent (or red) face lit from the top left, as the selected rail button is.
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        const bool red = _options.kind == Kind::destructive;
        gradient.setColorAt(0, argb(red ? 0xFFD04545 : (_hovered ? 0xFF5A9EDA : T::accentLight)));
        gradient.setColorAt(1, argb(red ? T::error : (_hovered ? T::accent : T::accentDeep)));
        painter.fillPath(shape, gradient);
    } else if (face.alpha() > 0) {
        painter.fillPath(shape, face);
    }
    if (_options.kind == Kind::secondary) {
        painter.setPen(QPen(isEnabled() ? argb(withOpacity(T::accent, 0.32)) : argb(T::glassBorder), 1));
        painter.drawPath(shape);
    } else if (filled(_options.kind) && isEnabled()) {
        painter.setPen(QPen(QColor(255, 255, 255, 64), 1));
        painter.drawPath(shape);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus && !isDown()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), T::buttonRadius + 1, T::buttonRadius + 1);
        painter.setPen(QPen(argb(withOpacity(T::accent, 0.55)), kFocusRing));
        painter.drawPath(ring);
    }

    const QColor ink = labelColor();
    if (_busy) {
        const QRectF spinner(box.center().x() - kSpinnerSize / 2.0, box.center().y() - kSpinnerSize / 2.0,
                             kSpinnerSize, kSpinnerSize);
        painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, anticlockwise when positive, so the negated
        // value turns the arc clockwise: at 90 degrees the start is -1440. The span of 270 * 16
        // draws three quarters of the circle.
        const int start = int(-_spin.currentValue().toDouble() * 16);
        painter.drawArc(spinner.adjusted(1.5, 1.5, -1.5, -1.5), start, 270 * 16);
        // Leaves before the icon and label, which the spinner replaces.
        return;
    }
    painter.setFont(labelFont(this));
    const QFontMetrics metrics = painter.fontMetrics();
    const int iconWidth = _options.icon ? kIconSize + (text().isEmpty() ? 0 : kIconGap) : 0;
    // Clamped at 0 because a button at its minimum width may have less room than the padding and
    // icon take.
    const int available = std::max(0, width() - 2 * T::buttonPadding - iconWidth);
    const QString label = metrics.elidedText(text(), Qt::ElideRight, available);
    const int contentWidth = iconWidth + metrics.horizontalAdvance(label);
    // Centres icon and label as one block, measured after eliding: in a width of 200, an icon part
    // of 26 and a label of 74 make 100, so the icon starts at 50 and the label at 76.
    double x = _options.leading ? double(T::buttonPadding) : (width() - contentWidth) / 2.0;
    if (_options.icon) {
        VantrelIcons::paint(painter, *_options.icon, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), ink);
        x += iconWidth;
    }
    painter.setPen(ink);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}

void VantrelButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void VantrelButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void VantrelButton::changeEvent(QEvent *event)
{
    // Follows the enabled state however it changes, including through a parent being disabled.
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    QAbstractButton::changeEvent(event);
}
