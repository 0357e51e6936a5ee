/*
 * Draws an icon button entirely by hand, with its selection fade, hover and press tint, focus
 * ring, caption and busy ring. The setters store state and ask for a repaint, and paintEvent
 * derives the whole picture from that state. Selection is held twice: _selected switches at once,
 * while _progress runs between 0 and 1 and drives the colours and the icon's scale. A second,
 * endless animation supplies the busy ring's angle.
 */
#include "design/controls/vantrel_icon_button.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

namespace T = VantrelControlTokens;

constexpr double kRadius = 16;
constexpr QRgb kSelectedBorder = 0xFFB9DCF7; // light blue, drawn at 72 %
constexpr double kSelectedBorderOpacity = 0.72;
constexpr int kCaptionGap = 2;
constexpr QRgb kPictureFace = 0xC8141E28;      // the round face over a picture
constexpr QRgb kPictureFaceHover = 0xDC283C50;
constexpr QRgb kPictureFaceDisabled = 0x78141E28;
constexpr double kBusyRingSize = 18;
constexpr double kBusyRingStroke = 2;
constexpr int kBusyTurnMs = 900;

QFont captionFont(const QWidget *context, bool bold)
{
    const auto theme = VantrelTheme::of(context);
    VantrelTextStyle style = theme->textTheme.labelSmall;
    style.weight = bold ? 700 : 500;
    style.letterSpacing = 0;
    return theme->font(style);
}

} // namespace

VantrelIconButton::VantrelIconButton(Options options, QWidget *parent)
    : QAbstractButton(parent), _options(std::move(options))
{
    setObjectName(_options.key);
    setToolTip(_options.label);
    setAccessibleName(_options.label);
    setFixedSize(_options.size);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab but not focused by a click, so the focus ring does not appear after an
    // ordinary mouse press.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    _change.setStartValue(0.0);
    _change.setEndValue(1.0);
    _change.setEasingCurve(VantrelCurves::cubic(0.0, 0.0, 0.2, 1.0));
    connect(&_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _progress = value.toDouble();
        update();
    });
    _spin.setStartValue(0.0);
    _spin.setEndValue(360.0);
    _spin.setDuration(kBusyTurnMs);
    _spin.setLoopCount(-1);
    // The angle is not stored: paintEvent reads it from the animation, so a tick needs only a
    // repaint.
    connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void VantrelIconButton::setSelected(bool selected)
{
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("已选中") : QString());
    const int ms = VantrelMotion::duration(this, T::stateChangeMs);
    _change.stop();
    // With no duration, or while hidden, there is nothing to animate, so the end state is set
    // directly and the button first appears already settled.
    if (ms == 0 || !isVisible()) {
        _progress = selected ? 1 : 0;
        update();
        return;
    }
    // Starts from wherever the last fade stopped. Deselecting at 0.4 runs from 0.4 to 0 instead of
    // jumping to 1 first.
    _change.setStartValue(_progress);
    _change.setEndValue(selected ? 1.0 : 0.0);
    _change.setDuration(ms);
    _change.start();
}

void VantrelIconButton::setIconGlyph(VantrelIcon icon)
{
    if (icon != _options.icon) {
        _options.icon = icon;
        update();
    }
}

void VantrelIconButton::setCaption(const QString &caption)
{
    if (caption != _options.caption) {
        _options.caption = caption;
        update();
    }
}

void VantrelIconButton::setLabel(const QString &label)
{
    _options.label = label;
    setToolTip(label);
    setAccessibleName(label);
}

void VantrelIconButton::setGlyphHidden(bool hidden)
{
    _glyphHidden = hidden;
    update();
}

QColor VantrelIconButton::inkColor() const
{
    if (_options.tone == Tone::overPicture) {
        return isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 140);
    }
    const QColor off = argb(_options.tone == Tone::quiet ? T::greyBlue : T::slate);
    // Disabled wins over selection, so a selected button that is disabled shows the disabled ink
    // and not white.
    if (!isEnabled()) {
        return argb(T::disabledInk);
    }
    return lerpColor(off, QColor(Qt::white), _progress);
}

void VantrelIconButton::setBusy(bool busy)
{
    if (busy == _busy) {
        return;
    }
    _busy = busy;
    // Busy and enabled change together: a busy button takes no clicks, and ending busy enables it.
    setEnabled(!busy);
    // With reduced motion the ring is still drawn, but stands still.
    if (busy && !VantrelMotion::isReduced(this)) {
        _spin.start();
    } else {
        _spin.stop();
    }
    update();
}

void VantrelIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that a one-pixel outline falls on whole pixels and is not cut off at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    // This tone has a path of its own that ends early: round face, focus ring and icon. The
    // selection fill, caption and busy ring are drawn only further down.
    if (_options.tone == Tone::overPicture) {
        shape.addEllipse(box);
        const bool lit = isEnabled() && (isDown() || _hovered);
        painter.fillPath(shape, argb(!isEnabled() ? kPictureFaceDisabled : (lit ? kPictureFaceHover : kPictureFace)));
        if (hasFocus()) {
            painter.setPen(QPen(QColor(255, 255, 255, 160), 2));
            painter.drawPath(shape);
        }
        VantrelIcons::paint(painter, _options.icon,
                            QRectF((width() - _options.iconSize) / 2.0, (height() - _options.iconSize) / 2.0,
                                   _options.iconSize, _options.iconSize),
                            inkColor());
        return;
    }
    shape.addRoundedRect(box, kRadius, kRadius);

    if (_options.drawsSelection && _progress > 0) {
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, argb(withOpacity(T::accentLight, _progress)));
        fill.setColorAt(1, argb(withOpacity(T::accentDeep, _progress)));
        painter.fillPath(shape, fill);
        painter.setPen(QPen(argb(withOpacity(kSelectedBorder, kSelectedBorderOpacity * _progress)), 1));
        painter.drawPath(shape);
    }
    if (isEnabled() && (isDown() || _hovered)) {
        // Once the accent fill is more than half in, a dark tint would hardly show, so the overlay
        // turns white.
        const QRgb tint = _progress > 0.5 && _options.drawsSelection ? 0xFFFFFFFF : T::ink;
        painter.fillPath(shape, argb(withOpacity(tint, isDown() ? T::pressOverlay : T::hoverOverlay)));
    }
    if (hasFocus()) {
        painter.setPen(QPen(argb(withOpacity(T::accent, 0.55)), 2));
        painter.drawPath(shape);
    }

    const QColor ink = inkColor();
    // Grows with the fade: with a selected scale of 1.2, an icon of 24 is 26.4 at half progress.
    const double scale = 1.0 + (_options.selectedIconScale - 1.0) * _progress;
    const double iconSize = _options.iconSize * scale;
    double iconTop = (height() - iconSize) / 2.0;
    QFont font;
    int captionHeight = 0;
    if (!_options.caption.isEmpty()) {
        font = captionFont(this, _selected);
        captionHeight = QFontMetrics(font).height();
        // Icon, gap and caption are centred as one block using the unscaled icon, then the top
        // moves up by half the growth so the icon swells about its own centre. With height 56,
        // icon 24 and caption 14 the top is 8, and 6.8 once the icon has reached 26.4.
        iconTop = (height() - _options.iconSize - kCaptionGap - captionHeight) / 2.0 - (iconSize - _options.iconSize) / 2;
    }
    if (_busy) {
        const QRectF ring((width() - kBusyRingSize) / 2.0, (height() - kBusyRingSize) / 2.0, kBusyRingSize,
                          kBusyRingSize);
        painter.setPen(QPen(argb(T::ink), kBusyRingStroke, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const double inset = kBusyRingStroke / 2.0;
        // Qt counts arcs in sixteenths of a degree, anticlockwise, so the negative start turns the
        // ring clockwise. The span of 270 degrees leaves a quarter open, which makes the turning
        // visible.
        painter.drawArc(ring.adjusted(inset, inset, -inset, -inset), int(-_spin.currentValue().toDouble() * 16),
                        270 * 16);
    } else if (!_glyphHidden) {
        VantrelIcons::paint(painter, _options.icon, QRectF((width() - iconSize) / 2.0, iconTop, iconSize, iconSize), ink);
    }
    if (!_options.caption.isEmpty()) {
        painter.setFont(font);
        const QColor captionInk = lerpColor(argb(T::mutedInk), QColor(Qt::white), _progress);
        const QRectF line(0, iconTop + iconSize + kCaptionGap, width(), captionHeight);
        // One line that fades where it overflows rather than wrapping.
        const int advance = painter.fontMetrics().horizontalAdvance(_options.caption);
        if (advance <= width()) {
            painter.setPen(isEnabled() ? captionInk : ink);
            painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, _options.caption);
        } else {
            // Too long to fit, so the text starts at the left edge to keep its beginning readable.
            // In a width of 50 it is solid up to 40 and fades to nothing at 50.
            QLinearGradient fade(line.topLeft(), line.topRight());
            fade.setColorAt(0, captionInk);
            fade.setColorAt(0.8, captionInk);
            QColor clear = captionInk;
            clear.setAlpha(0);
            fade.setColorAt(1, clear);
            painter.setPen(QPen(QBrush(fade), 1));
            painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, _options.caption);
        }
    }
}

void VantrelIconButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void VantrelIconButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
