/*
 * Builds the card around a given content widget and paints its rounded background and border by
 * hand, while a graphics effect draws the shadow. The panel installs its own theme, derived from
 * the parent's, for what it contains.
 */
#include "design/auth/auth_account_panel.h"

#include "design/auth/warm_auth_panel_theme.h"
#include "design/theme/vantrel_colors.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr double kRadius = 24;
constexpr int kPadding = 28;
constexpr QRgb kBorder = 0xFFD6E6F3;
constexpr QRgb kShadow = 0x242C5A82;
constexpr double kShadowBlur = 36;
constexpr QPointF kShadowOffset{0, 14};

} // namespace

AuthAccountPanel::AuthAccountPanel(QWidget *content, QWidget *parent) : QWidget(parent), _content(content)
{
    setObjectName(QStringLiteral("auth-account-panel"));
    setMaximumWidth(maxWidth);
    VantrelTheme::install(this, std::make_shared<const VantrelTheme>(warmAuthPanelTheme(*VantrelTheme::of(parent))));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    // Without content the card keeps its padding and shadow, and content() answers null.
    if (content != nullptr) {
        layout->addWidget(content);
    }
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(argb(kShadow));
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(kShadowOffset);
    setGraphicsEffect(shadow);
}

void AuthAccountPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1 px pen is centred on its path. With the edge moved in to 0.5, the stroke covers 0 to 1
    // and stays inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, argb(surface));
    painter.setPen(QPen(argb(kBorder), 1));
    painter.drawPath(shape);
}
