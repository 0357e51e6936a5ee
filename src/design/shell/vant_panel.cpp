/*
 * Draws a rounded card around one content widget, in a standalone or an embedded look chosen by
 * the nearest scope mark. Painting looks the mark up each time, whereas the shadow is a separate
 * widget, brought in line with the mark on construction, on a change of parent and on show.
 */
#include "design/shell/vant_panel.h"

#include "design/shell/cached_drop_shadow.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr double kRadius = 16;
constexpr QRgb kStandaloneTop = 0xFFFFFFFF;
constexpr QRgb kStandaloneBottom = 0xF5F8FCFF;
constexpr QRgb kStandaloneBorder = 0xFFE6EEF2;
constexpr QRgb kShadowColor = 0x1F375B64;
constexpr QPointF kShadowOffset{0, 12};
// By CachedDropShadow's rules, a blur of 40 takes 60 px of room on every side (40 * 1.5) and is
// made at every fourth pixel.
constexpr double kShadowBlur = 40;
constexpr double kEmbeddedFillOpacity = 0.42;
constexpr double kEmbeddedBorderOpacity = 0.34;

} // namespace

VantPanel::VantPanel(QWidget *content, QMargins padding, QWidget *parent) : QWidget(parent)
{
    // The layout must be in place before setContent(), which adds to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    setContent(content);
    updateShadow();
}

void VantPanel::setContent(QWidget *content)
{
    // Deleting a widget also takes it out of the layout. Null content leaves the panel empty.
    delete _content;
    _content = content;
    if (content != nullptr) {
        content->setAttribute(Qt::WA_TranslucentBackground);
        layout()->addWidget(content);
    }
}

bool VantPanel::isEmbedded() const
{
    return VantPanelScope::isEmbedded(this);
}

CachedDropShadow *VantPanel::shadow() const
{
    return _shadow.data();
}

VantPanel::~VantPanel()
{
    // The shadow is a child of the panel's parent, so it would not be deleted with the panel's own
    // children. If that parent deleted it first, the pointer is already null and this does
    // nothing.
    delete _shadow.data();
}

void VantPanel::updateShadow()
{
    const bool embedded = isEmbedded();
    if (embedded && _shadow) {
        // The QPointer clears itself, so a later change to standalone makes a new shadow.
        delete _shadow.data();
    } else if (!embedded && !_shadow) {
        // Painted behind the panel from a cached image: content that animates inside the panel
        // must not re-render its shadow on every frame.
        _shadow = new CachedDropShadow(this, {.color = argb(kShadowColor),
                                              .offset = kShadowOffset,
                                              .blurRadius = kShadowBlur,
                                              .cornerRadius = kRadius});
    }
}

void VantPanel::changeEvent(QEvent *event)
{
    // The new ancestors may carry a different mark.
    if (event->type() == QEvent::ParentChange) {
        updateShadow();
    }
    QWidget::changeEvent(event);
}

void VantPanel::showEvent(QShowEvent *event)
{
    // Setting a mark does not notify panels, so one set on an ancestor after construction is
    // picked up here.
    updateShadow();
    QWidget::showEvent(event);
}

void VantPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the 1 px border pen centred on the path fills the outermost pixels
    // instead of being half cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    if (isEmbedded()) {
        const VantrelColorScheme &scheme = VantrelTheme::of(this)->colorScheme;
        painter.fillPath(shape, argb(withOpacity(scheme.surfaceContainerLowest.value_or(scheme.surface),
                                                 kEmbeddedFillOpacity)));
        painter.setPen(QPen(argb(withOpacity(scheme.outlineVariant.value_or(scheme.onBackground),
                                             kEmbeddedBorderOpacity)), 1));
    } else {
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, argb(kStandaloneTop));
        fill.setColorAt(1, argb(kStandaloneBottom));
        painter.fillPath(shape, fill);
        painter.setPen(QPen(argb(kStandaloneBorder), 1));
    }
    painter.drawPath(shape);
}
