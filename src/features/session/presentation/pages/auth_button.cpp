/*
 * Paints a push button entirely by itself, without the platform style. The theme is looked up
 * again for each size query and each paint, so no colours or sizes are kept in the button.
 * sizeHint() and paintEvent() share the icon and gap constants and must change together, or the
 * content no longer fits the space asked for.
 */
#include "features/session/presentation/pages/auth_button.h"

#include "design/theme/vantrel_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kHorizontalPadding = 20;
constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
constexpr int kSpinnerSize = 16;
constexpr double kSpinnerStroke = 2;
constexpr int kSpinnerSpanDegrees = 270;
// The two fallbacks apply when the theme has no style for the kind; the radius also when the style
// leaves it out.
constexpr double kFallbackRadius = 16;
constexpr QSize kFallbackMinimum{64, 48};
constexpr double kDisabledOverlayOpacity = 0.38;

// May be empty, so callers need a fallback for every value they take from it.
std::optional<VantrelButtonStyle> styleOf(const VantrelTheme &theme, AuthButtonKind kind)
{
    switch (kind) {
    case AuthButtonKind::filled:
        return theme.filledButton;
    case AuthButtonKind::outlined:
        return theme.outlinedButton;
    case AuthButtonKind::text:
        return theme.textButton;
    }
    return std::nullopt;
}

QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

AuthButton::AuthButton(AuthButtonKind kind, const QString &text, QWidget *parent)
    : QPushButton(text, parent), _kind(kind)
{
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIconSize, kIconSize));
    setAutoDefault(true); // Enter and Return press a focused button, as Space does
}

void AuthButton::setBusy(bool busy)
{
    // A repaint is requested only on a real change, so setting the same value repeatedly costs
    // nothing.
    if (_busy != busy) {
        _busy = busy;
        update();
    }
}

QSize AuthButton::sizeHint() const
{
    const auto theme = VantrelTheme::of(this);
    const auto style = styleOf(*theme, _kind);
    const QSize minimum = style ? style->minimumSize.toSize() : kFallbackMinimum;
    // A text 60 px wide asks for 60 + 40 = 100 px, and for 126 px with an icon or spinner (18 + 8
    // more). The theme's minimum still applies if it is larger.
    int width = fontMetrics().horizontalAdvance(text()) + 2 * kHorizontalPadding;
    if (!icon().isNull() || _busy) {
        width += kIconSize + kIconGap;
    }
    return QSize(std::max(width, minimum.width()), std::max(minimum.height(), fontMetrics().height() + 16));
}

QSize AuthButton::minimumSizeHint() const
{
    return sizeHint();
}

void AuthButton::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const auto style = styleOf(*theme, _kind);
    const VantrelColorScheme &scheme = theme->colorScheme;
    const bool enabled = isEnabled();

    QColor background = Qt::transparent;
    // Colours are settled in layers: defaults from the colour scheme first, then whatever the
    // button style provides for the enabled or disabled state.
    QColor foreground = argb(_kind == AuthButtonKind::filled ? scheme.onPrimary : scheme.primary);
    if (_kind == AuthButtonKind::filled) {
        background = argb(scheme.primary);
    }
    if (style) {
        if (enabled && style->background) {
            background = argb(*style->background);
        }
        if (!enabled && style->disabledBackground) {
            background = argb(*style->disabledBackground);
        } else if (!enabled && style->background) {
            background = argb(*style->background);
            // Without a disabled colour of its own, the normal one is faded. Multiplying keeps
            // existing transparency: an alpha of 0.5 becomes 0.19, and a fully transparent
            // background stays so.
            background.setAlphaF(background.alphaF() * kDisabledOverlayOpacity);
        }
        if (enabled && style->foreground) {
            foreground = argb(*style->foreground);
        }
        if (!enabled && style->disabledForeground) {
            foreground = argb(*style->disabledForeground);
        } else if (!enabled) {
            foreground.setAlphaF(foreground.alphaF() * kDisabledOverlayOpacity);
        }
    } else if (!enabled) {
        background.setAlphaF(background.alphaF() * kDisabledOverlayOpacity);
        foreground.setAlphaF(foreground.alphaF() * kDisabledOverlayOpacity);
    }
    const double radius = style && style->cornerRadius ? *style->cornerRadius : kFallbackRadius;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of a 1 px border in the middle of the edge pixels, so
    // the line stays sharp and is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, background);
    if (_kind == AuthButtonKind::outlined) {
        const QRgb border = style && style->border ? style->border->color : scheme.outline;
        painter.setPen(QPen(argb(border), style && style->border ? style->border->width : 1));
        painter.drawPath(shape);
    }
    // The tint lies over the background but under the text, as it is painted before them. Pressed
    // wins over focused, and a disabled button gets neither.
    if ((isDown() || hasFocus()) && enabled) {
        QColor overlay = foreground;
        overlay.setAlphaF(isDown() ? 0.12 : 0.08);
        painter.fillPath(shape, overlay);
    }

    const int textWidth = fontMetrics().horizontalAdvance(text());
    const bool showsIcon = _busy || !icon().isNull();
    const int contentWidth = textWidth + (showsIcon ? kIconSize + kIconGap : 0);
    // Icon and text are centred as one block: in a 200 px button with a 60 px text and an icon,
    // the block is 86 px wide, starts at 57, and the text at 83.
    int x = (width() - contentWidth) / 2;
    if (showsIcon) {
        const QRect iconBox(x, (height() - kIconSize) / 2, kIconSize, kIconSize);
        if (_busy) {
            const QRectF ring = QRectF(iconBox.center().x() - kSpinnerSize / 2.0 + 0.5,
                                       iconBox.center().y() - kSpinnerSize / 2.0 + 0.5, kSpinnerSize - 1,
                                       kSpinnerSize - 1);
            painter.setPen(QPen(foreground, kSpinnerStroke, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, from three o'clock and
            // counter-clockwise. This one starts at twelve o'clock, and the negative span runs it
            // clockwise to nine o'clock.
            painter.drawArc(ring, 90 * 16, -kSpinnerSpanDegrees * 16);
        } else {
            icon().paint(&painter, iconBox, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        }
        x += kIconSize + kIconGap;
    }
    // The pen must be set again, since the border or the spinner may have left its own on the
    // painter.
    painter.setPen(foreground);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
