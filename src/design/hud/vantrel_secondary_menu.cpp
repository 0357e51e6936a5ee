/*
 * Opening a menu asks the items callback for fresh entries, builds a popup card with one row
 * widget per entry, sizes it, places it and fades it in. A chosen row's activated signal leads to
 * closeMenu, which lets go of the card, fades it out and hands the value to onSelected. _menu is
 * the shared state: it is set while a menu is open and blocks a second one. The width must be
 * fixed before the card is placed, since the position depends on the final size. Geometry is
 * worked out in static functions that take global rectangles.
 */
#include "design/hud/vantrel_secondary_menu.h"

#include "design/controls/vantrel_icon_button.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/window_translucency.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A 48 px row leaves 8 px above and below the 32 px tile, whose radius of 16 is half its side and
// so makes it a circle.
constexpr int kRowHeight = 48;
constexpr int kTileSize = 32;
constexpr double kTileRadius = 16;
constexpr int kRowIconSize = 18;
constexpr int kTileGap = 8;
constexpr int kRowSidePadding = 12;
// The colour constants are 0xAARRGGBB; kMenuBorder alone is partly transparent, its alpha 0xC4
// being 196 of 255, about 0.77.
constexpr QRgb kRowInk = 0xFF29445F;
constexpr QRgb kTileTop = 0xFFF4FBFF;
constexpr QRgb kTileMiddle = 0xFFC9E8FF;
constexpr QRgb kTileBottom = 0xFFB8DDF8;
constexpr double kDestructiveTileOpacity = 0.62;
constexpr int kDividerHeight = 16;
constexpr double kDisabledOpacity = 0.48;
constexpr int kBoundsMargin = 8;

constexpr double kMenuRadius = 24;
constexpr QRgb kMenuBorder = 0xC4C5DDEF;
constexpr QRgb kMenuBackground = 0xFFF8FCFF;
constexpr QRgb kMenuShadow = 0xFF2C72B1;
constexpr double kMenuShadowOpacity = 0.2;
constexpr int kMenuElevation = 6;
constexpr int kMenuVerticalPadding = 4;
constexpr int kButtonIconSize = 22;

// The popup window that holds the rows. As a Qt::Popup it closes itself on a press outside it, and
// that path does not go through closeMenu: there is no closing fade and onSelected is not called.
class MenuCard final : public QWidget {
public:
    explicit MenuCard(QWidget *parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // Closing deletes the card, which clears the button's QPointer _menu; without this a menu
        // dismissed by an outside press would block openMenu from then on.
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    // The rounded outline depends on the size, so it is applied again after each resize.
    void resizeEvent(QResizeEvent *) override { shapeRoundedWindow(*this, kMenuRadius); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The 1 px border is centred on the path, so an inset of half a pixel keeps its outer half
        // inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMenuRadius, kMenuRadius);
        if (!mask().isEmpty()) {
            // Shaped rather than blended: the edge's half-covered pixels would blend with black.
            painter.fillRect(rect(), argb(kMenuBackground));
        }
        painter.fillPath(shape, argb(kMenuBackground));
        painter.setPen(QPen(argb(kMenuBorder), 1));
        painter.drawPath(shape);
    }
};

} // namespace

VantrelSecondaryMenuRow::VantrelSecondaryMenuRow(VantrelSecondaryMenuItem item, QWidget *parent)
    : QWidget(parent)
    , _item(std::move(item))
{
    // A content row is disabled here, before setEnabled below, so it can't be chosen. Its height
    // is only a minimum and it may grow with the widget, while entries and dividers are fixed.
    if (_item.content) {
        _item.enabled = false;
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(kRowSidePadding, 8, kRowSidePadding, 8);
        layout->addWidget(_item.content());
        setMinimumHeight(kRowHeight);
    } else {
        setFixedHeight(_item.divider ? kDividerHeight : kRowHeight);
    }
    setObjectName(_item.key);
    setAccessibleName(_item.label);
    // paintEvent tests underMouse(), so the row needs a repaint when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover, !_item.divider);
    setEnabled(_item.enabled);
    if (_item.enabled) {
        setCursor(Qt::PointingHandCursor);
    }
}

QColor VantrelSecondaryMenuRow::destructiveTileColor(const VantrelTheme &theme)
{
    const VantrelColorScheme &s = theme.colorScheme;
    return argb(withOpacity(s.errorContainer.value_or(s.error), kDestructiveTileOpacity));
}

// Accepting the press keeps it from passing on to the card behind the row.
void VantrelSecondaryMenuRow::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

// The choice is made on release inside the row, so dragging off it before letting go cancels.
void VantrelSecondaryMenuRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (_item.enabled && !_item.divider && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit activated(_item.value);
    }
}

void VantrelSecondaryMenuRow::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_item.content) {
        return; // the content paints itself
    }
    if (_item.divider) {
        painter.fillRect(QRectF(kRowSidePadding, height() / 2.0, width() - 2 * kRowSidePadding, 1),
                         argb(withOpacity(kRowInk, 0.12)));
        return;
    }
    // The opacity is set before the tile, icon and label so that all three are muted together.
    if (!_item.enabled) {
        painter.setOpacity(kDisabledOpacity);
    }
    if (_item.enabled && underMouse()) {
        painter.fillRect(rect(), argb(withOpacity(kRowInk, 0.06)));
    }
    const QRectF tile(kRowSidePadding, (height() - kTileSize) / 2.0, kTileSize, kTileSize);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, kTileRadius, kTileRadius);
    QColor ink = argb(kRowInk);
    if (_item.destructive) {
        painter.fillPath(tileShape, destructiveTileColor(*theme));
        ink = argb(theme->colorScheme.error);
    } else {
        QLinearGradient fill(tile.topLeft(), tile.bottomRight());
        fill.setColorAt(0, argb(kTileTop));
        fill.setColorAt(0.55, argb(kTileMiddle));
        fill.setColorAt(1, argb(kTileBottom));
        painter.fillPath(tileShape, fill);
    }
    const QPointF c = tile.center();
    VantrelIcons::paint(painter, _item.icon,
                        QRectF(c.x() - kRowIconSize / 2.0, c.y() - kRowIconSize / 2.0, kRowIconSize, kRowIconSize), ink);
    VantrelTextStyle style = theme->textTheme.bodyMedium;
    style.weight = 600;
    style.letterSpacing = 0;
    painter.setFont(theme->font(style));
    painter.setPen(ink);
    // QRectF::right() is left plus width, so the tile ends at 12 + 32 = 44 and the label starts at
    // 52. In a row 228 wide it has 228 - 44 - 8 - 12 = 164 px before it is elided.
    const QRectF label(tile.right() + kTileGap, 0, width() - tile.right() - kTileGap - kRowSidePadding, height());
    // fontMetrics() must be read after setFont, or the text would be elided for another font.
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(_item.label, Qt::ElideRight, int(label.width())));
}

// The icon button is built from _options, because the options parameter has been moved from by
// then. This relies on _options being declared before _button.
VantrelSecondaryMenuButton::VantrelSecondaryMenuButton(Options options, QWidget *parent)
    : QWidget(parent)
    , _options(std::move(options))
    , _button(new VantrelIconButton({.icon = _options.icon,
                                     .label = _options.tooltip,
                                     .size = _options.size,
                                     .iconSize = kButtonIconSize,
                                     .caption = _options.caption,
                                     .drawsSelection = _options.drawsSelection}))
{
    setObjectName(_options.key);
    _button->setEnabled(_options.enabled);
    _feedback = new VantrelPressFeedback(_button, {.enabled = _options.enabled, .pressedScale = 0.98, .hoverScale = 1.025},
                                         this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_feedback);
    connect(_button, &QAbstractButton::clicked, this, &VantrelSecondaryMenuButton::openMenu);
}

// An empty screen rectangle means that no screen is known, and the window alone then bounds the
// menu.
QRect VantrelSecondaryMenuButton::menuBounds(const QRect &screen, const QRect &window)
{
    if (screen.isEmpty()) {
        return window;
    }
    const QRect shared = screen.intersected(window);
    return shared.isEmpty() ? screen : shared;
}

// Example: a 48 × 48 button at (700, 500), a 228 × 200 menu and bounds of 800 × 600 from the
// origin. Starting at x 700 the menu would pass 791, so it moves to 748 - 228 = 520. Starting at y
// 552 it would pass 591, so it goes above, to 500 - 4 - 200 = 296, again 4 px from the button.
QPoint VantrelSecondaryMenuButton::menuPosition(const QRect &button, QSize menuSize, const QRect &bounds)
{
    QPoint at(button.left() + menuOffset.x(), button.bottom() + 1 + menuOffset.y());
    if (bounds.isEmpty()) {
        return at;
    }
    // QRect::right() and bottom() are the last pixel inside, not the edge after it, hence the + 1
    // and - 1 in these sums.
    const int right = bounds.right() - kBoundsMargin;
    if (at.x() + menuSize.width() - 1 > right) {
        at.setX(button.right() + 1 - menuSize.width()); // ends at the button's right edge
    }
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow. A 260 px menu in bounds 200 px wide gets 8 for both and starts at the left
    // margin.
    at.setX(std::clamp(at.x(), bounds.left() + kBoundsMargin,
                       std::max(bounds.left() + kBoundsMargin, right + 1 - menuSize.width())));
    // When the menu fits neither below nor above, the top margin wins and it may overlap the
    // button.
    if (at.y() + menuSize.height() - 1 > bounds.bottom() - kBoundsMargin) {
        at.setY(std::max(bounds.top() + kBoundsMargin, button.top() - menuOffset.y() - menuSize.height()));
    }
    return at;
}

// A limit of 600 on a 1920 px screen gives 228 to 600, and a limit of 200 gives 200 to 200, as the
// minimum gives way. On a 360 px screen a limit of 400 becomes 328. A screen width of 0 leaves the
// limit as it is.
std::pair<int, int> VantrelSecondaryMenuButton::menuWidthRange(const std::optional<int> &limit, int screenWidth)
{
    if (!limit) {
        return {minMenuWidth, maxMenuWidth};
    }
    const int most = std::max(0, screenWidth > 0 ? std::min(*limit, screenWidth - 32) : *limit);
    return {std::min(minMenuWidth, most), most};
}

// Nothing here refits the face later, so the button should have its final size first. A null face
// changes nothing.
void VantrelSecondaryMenuButton::setFace(QWidget *face)
{
    if (!face) {
        return;
    }
    face->setParent(_button);
    // Clicks must pass through the face to the button under it, or the menu would not open.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->setGeometry(_button->rect());
    face->show();
    _button->setGlyphHidden(true);
}

void VantrelSecondaryMenuButton::setSelected(bool selected)
{
    _button->setSelected(selected);
}

void VantrelSecondaryMenuButton::setCaption(const QString &caption)
{
    _button->setCaption(caption);
}

// Both the inner button and this wrapper are fixed, so the layout has no slack to hand out.
void VantrelSecondaryMenuButton::setButtonSize(QSize size)
{
    _button->setFixedSize(size);
    setFixedSize(size);
}

QAbstractButton *VantrelSecondaryMenuButton::button() const
{
    return _button;
}

// openMenu tests _options.enabled itself, so the flag must change together with the button and its
// feedback.
void VantrelSecondaryMenuButton::setMenuEnabled(bool enabled)
{
    _options.enabled = enabled;
    _button->setEnabled(enabled);
    _feedback->setFeedbackEnabled(enabled);
}

void VantrelSecondaryMenuButton::openMenu()
{
    if (!_options.enabled || _menu || !_options.items) {
        return;
    }
    auto *card = new MenuCard(this);
    VantrelTheme::install(card, VantrelTheme::of(this));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, kMenuVerticalPadding, 0, kMenuVerticalPadding);
    layout->setSpacing(0);
    for (const VantrelSecondaryMenuItem &item : _options.items()) {
        auto *row = new VantrelSecondaryMenuRow(item, card);
        // The value always arrives as an engaged optional, so a row whose QVariant is invalid
        // still reaches onSelected.
        connect(row, &VantrelSecondaryMenuRow::activated, this, [this](const QVariant &value) { closeMenu(value); });
        layout->addWidget(row);
    }
    const QScreen *screen = this->screen();
    // Without a screen this is an empty rectangle of width 0, which menuBounds and menuWidthRange
    // both accept.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QWidget *top = window();
    // Its width follows the screen; its place, the window on it.
    const QRect area = menuBounds(available, QRect(top->mapToGlobal(QPoint(0, 0)), top->size()));
    const auto [minWidth, maxWidth] = menuWidthRange(_options.menuWidthLimit, available.width());
    card->setMinimumWidth(minWidth);
    card->setMaximumWidth(maxWidth);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(argb(withOpacity(kMenuShadow, kMenuShadowOpacity)));
    shadow->setBlurRadius(kMenuElevation * 2);
    shadow->setOffset(0, kMenuElevation / 2.0);
    card->setGraphicsEffect(shadow);
    // adjustSize() holds a window to part of the screen, so the resize then applies the full
    // height hint and the clamped width. The move comes last because it needs that size.
    card->adjustSize();
    card->resize(std::clamp(card->sizeHint().width(), minWidth, maxWidth), card->sizeHint().height());
    card->move(menuPosition(QRect(mapToGlobal(QPoint(0, 0)), size()), card->size(), area));
    _menu = card;

    const VantrelAnimationStyle style = VantrelMotion::hudMenuAnimationStyle(this);
    // The opacity is set before show(), so the card doesn't flash fully opaque ahead of its fade.
    card->setWindowOpacity(style.open.durationMs == 0 ? 1.0 : 0.0);
    card->show();
    if (style.open.durationMs > 0) {
        auto *fade = new QPropertyAnimation(card, "windowOpacity", card);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(style.open.durationMs);
        fade->setEasingCurve(style.open.curve);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Without a selection the card only closes.
void VantrelSecondaryMenuButton::closeMenu(const std::optional<QVariant> &selection)
{
    QPointer<QWidget> card = _menu;
    // Cleared before the fade, so menu() is null at once and a new menu can open while the old
    // card fades.
    _menu = nullptr;
    if (card) {
        const VantrelAnimationStyle style = VantrelMotion::hudMenuAnimationStyle(this);
        if (style.close.durationMs == 0) {
            card->close();
        } else {
            auto *fade = new QPropertyAnimation(card, "windowOpacity", card);
            // Starting from the current opacity avoids a jump when a row is chosen during the
            // opening fade, say at 0.4.
            fade->setStartValue(card->windowOpacity());
            fade->setEndValue(0.0);
            fade->setDuration(style.close.durationMs);
            fade->setEasingCurve(style.close.curve);
            connect(fade, &QPropertyAnimation::finished, card, &QWidget::close);
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    // The handler runs right away and does not wait for the fade to end.
    if (selection && _options.onSelected) {
        _options.onSelected(*selection);
    }
}
