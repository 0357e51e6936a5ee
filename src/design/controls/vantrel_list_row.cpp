/*
 * Builds a list entry out of plain widgets and handles its input, along with the small gradient
 * tile that can lead it. The constructor lines up leading part, text column and chevron in one
 * horizontal layout, and the setters later swap single parts in place. Mouse and keyboard both end
 * in activate(), which flips a switch standing as the trailing part before it emits clicked(). The
 * handlers keep the hover and press flags that paintEvent reads.
 */
#include "design/controls/vantrel_list_row.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_switch.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kPaddingX = 10;
constexpr int kPaddingY = 8;
constexpr int kGap = 12;
// Room for the 36 high icon tile and the padding above and below it: 8 + 36 + 8 = 52.
constexpr int kMinHeight = 52;
constexpr int kChevronSize = 20;
constexpr double kTileIconShare = 0.53;


} // namespace

VantrelIconTile::VantrelIconTile(VantrelIcon icon, int size, QWidget *parent) : QWidget(parent), _icon(icon)
{
    setFixedSize(size, size);
    // Mouse events pass through to the widget beneath, so a press on the tile counts as a press on
    // the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VantrelIconTile::setIcon(VantrelIcon icon)
{
    _icon = icon;
    update();
}

void VantrelIconTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the 1 wide outline, which is centred on the path, covers whole
    // pixels and is not cut at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    // The corner grows with the tile up to 16: a 36 tile gets 36 × 0.44 = 15.84, and from 37 on
    // the cap holds.
    const double radius = std::min(16.0, width() * 0.44);
    shape.addRoundedRect(box, radius, radius);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, argb(T::paleBlue));
    fill.setColorAt(1, argb(T::mistBlue));
    painter.fillPath(shape, fill);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 1));
    painter.drawPath(shape);
    const double icon = width() * kTileIconShare;
    VantrelIcons::paint(painter, _icon, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon),
                        argb(isEnabled() ? T::accent : T::disabledInk));
}

// The body reads _options, since the parameter has already been moved from. Both stretches must be
// in _texts before rebuildSubtitles() runs, because it inserts relative to the lower one.
VantrelListRow::VantrelListRow(Options options, QWidget *parent) : QWidget(parent), _options(std::move(options))
{
    setObjectName(_options.key);
    setMinimumHeight(kMinHeight);
    setAttribute(Qt::WA_Hover, _options.clickable);
    if (_options.clickable) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    setAccessibleName(_options.title);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
    _row->setSpacing(kGap);
    if (_options.icon) {
        setLeading(new VantrelIconTile(*_options.icon, 36, this));
    }
    _texts = new QVBoxLayout();
    _texts->setContentsMargins(0, 0, 0, 0);
    _texts->setSpacing(2);
    // Centred by a stretch above and below: an aligned layout gets only its size hint's height,
    // which clips a wrapped subtitle to its first line.
    _texts->addStretch(1);
    VantrelTextStyle titleStyle = VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600);
    _title = new VantrelText(_options.title, titleStyle, this, 1);
    _title->setObjectName(QStringLiteral("row-title"));
    _texts->addWidget(_title);
    _texts->addStretch(1);
    // The stretch of 1 gives the texts the width the other parts leave, which pushes the trailing
    // part and the chevron to the right edge.
    _row->addLayout(_texts, 1);
    rebuildSubtitles();
    if (_options.chevron) {
        _chevron = new VantrelIconLabel(VantrelIcon::chevronRight, T::mutedInk, kChevronSize, this);
        _row->addWidget(_chevron, 0, Qt::AlignVCenter);
    }
}

void VantrelListRow::rebuildSubtitles()
{
    for (VantrelText *line : std::as_const(_subtitleLines)) {
        // Hidden at once, because deleteLater() waits for the event loop and a visible label would
        // keep its place in the layout until then.
        line->hide();
        line->deleteLater();
    }
    _subtitleLines.clear();
    const auto theme = VantrelTheme::of(this);
    VantrelTextStyle style = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    for (const QString &subtitle : std::as_const(_options.subtitles)) {
        auto *line = new VantrelText(subtitle, style, this, _options.subtitleLines);
        line->setObjectName(QStringLiteral("row-subtitle"));
        // With stretch, title and stretch the count is 3, so the first subtitle goes in at 2; the
        // next finds a count of 4 and goes in at 3, which keeps their order.
        _texts->insertWidget(_texts->count() - 1, line); // before the lower stretch
        _subtitleLines.append(line);
    }
}

// The previous part is deleted at once, and null leaves the place empty. Index 0 puts the new part
// before the texts whenever it is set.
void VantrelListRow::setLeading(QWidget *part)
{
    delete _leading;
    _leading = part;
    if (part) {
        part->setParent(this);
        _row->insertWidget(0, part, 0, Qt::AlignVCenter);
    }
}

void VantrelListRow::setTrailing(QWidget *part)
{
    delete _trailing;
    _trailing = part;
    if (part) {
        part->setParent(this);
        // Inserting at the chevron's index moves the chevron one place to the right, so it stays
        // last; without one the part goes at the end.
        const int index = _chevron ? _row->indexOf(_chevron) : _row->count();
        _row->insertWidget(index, part, 0, Qt::AlignVCenter);
    }
}

void VantrelListRow::setTitle(const QString &title)
{
    _options.title = title;
    _title->setText(title);
    setAccessibleName(title);
}

void VantrelListRow::setSubtitles(const QStringList &subtitles)
{
    _options.subtitles = subtitles;
    rebuildSubtitles();
}

// Painted from the bottom up: prominent fill, hover or press tint, focus ring. Child widgets are
// drawn after this, so the tint lies under the text and icons.
void VantrelListRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, T::rowRadius, T::rowRadius);
    if (_options.prominent) {
        painter.fillPath(shape, argb(withOpacity(T::paleBlue, isEnabled() ? 0.85 : 0.5)));
        painter.setPen(QPen(argb(withOpacity(T::accent, 0.16)), 1));
        painter.drawPath(shape);
    }
    if (_options.clickable && isEnabled() && (_hovered || _pressed)) {
        painter.fillPath(shape, argb(withOpacity(T::accent, _pressed ? T::pressOverlay : T::hoverOverlay * 0.75)));
    }
    if (hasFocus()) {
        painter.setPen(QPen(argb(withOpacity(T::accent, 0.55)), 2));
        painter.drawPath(shape);
    }
}

// The switch is clicked first, so slots on clicked() already see its new state. A disabled switch
// keeps its state, yet clicked() is still emitted.
void VantrelListRow::activate()
{
    if (auto *toggle = qobject_cast<VantrelSwitch *>(_trailing); toggle && toggle->isEnabled()) {
        toggle->click();
    }
    emit clicked();
}

void VantrelListRow::mousePressEvent(QMouseEvent *event)
{
    if (_options.clickable && isEnabled() && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void VantrelListRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (_pressed && event->button() == Qt::LeftButton) {
        // Cleared before activate(), so the row no longer counts as pressed while slots on
        // clicked() run.
        _pressed = false;
        update();
        // Letting go outside the row ends the press without activating it.
        if (rect().contains(event->position().toPoint())) {
            activate();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void VantrelListRow::keyPressEvent(QKeyEvent *event)
{
    if (_options.clickable && isEnabled()
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        activate();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VantrelListRow::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void VantrelListRow::leaveEvent(QEvent *event)
{
    _hovered = false;
    _pressed = false;
    update();
    QWidget::leaveEvent(event);
}

// Qt also sends EnabledChange when an ancestor is enabled or disabled, so the row's colours follow
// its panel.
void VantrelListRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled entry reads as such: muted title, its reason still legible.
        _title->setColor(isEnabled() ? T::slate : T::disabledInk);
        if (_chevron) {
            _chevron->setColour(isEnabled() ? T::mutedInk : T::disabledInk);
        }
        if (_options.clickable) {
            setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
            // Drops a press under way: the release that follows finds the flag clear and activates
            // nothing.
            _pressed = false;
        }
    }
    QWidget::changeEvent(event);
}
