/*
 * Maps the controller's state to an icon, a text and a tone, and shows them on a rounded, tinted
 * strip. apply() stores this content first; paintEvent then takes its colours from the tone, and
 * updateText cuts the text to the label's width, again after each resize. The label may hold a
 * shortened text, while the full one stays in the content and the tooltip.
 */
#include "design/developer_status/developer_status_banner.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kBannerRadius = 16;
constexpr int kBannerIconSize = 18;
constexpr QMargins kBannerPadding{12, 8, 12, 8};
constexpr int kBannerIconGap = 8;
constexpr double kFillOpacity = 0.5;
constexpr double kBorderOpacity = 0.35;
constexpr int kBannerMaxLines = 2;

} // namespace

DeveloperStatusBanner::DeveloperStatusBanner(QWidget *parent)
    : QWidget(parent)
    , _content(contentForState({}))
    , _icon(new QLabel(this))
    , _text(new QLabel(this))
{
    const auto theme = VantrelTheme::of(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kBannerPadding);
    row->setSpacing(kBannerIconGap);
    row->addWidget(_icon, 0, Qt::AlignTop);
    _text->setWordWrap(true);
    _text->setFont(theme->font(theme->textTheme.bodyMedium));
    // Caps the label at two lines: 40 pixels for a line spacing of 20.
    _text->setMaximumHeight(_text->fontMetrics().lineSpacing() * kBannerMaxLines);
    row->addWidget(_text, 1);
    _text->installEventFilter(this);
    // Fills the icon and the label from a default state, so the banner has content before its
    // owner first calls apply.
    apply({});
}

// Joins only the parts that exist, so a missing one leaves no stray separator: status "ok",
// service "core", no label and commit "abc" give "API ok · core · abc".
QString DeveloperStatusBanner::readyLabel(const DeveloperStatus &status)
{
    QStringList parts{QStringLiteral("API ") + status.status, status.service};
    if (status.debugLabel) {
        parts.append(*status.debugLabel);
    }
    if (status.release) {
        parts.append(status.release->apiCommit);
    }
    return parts.join(QStringLiteral(" · "));
}

DeveloperStatusBannerContent DeveloperStatusBanner::contentForState(const DeveloperStatusControllerState &state)
{
    // A state without a failure gives an empty message, so the branches below need no check of
    // their own.
    const QString failure = state.failure ? state.failure->message() : QString();
    switch (state.status) {
    case DeveloperStatusLoadStatus::loading:
        return {VantrelIcon::cloudSync, QStringLiteral("正在连接开发 API"), DeveloperStatusTone::ready};
    case DeveloperStatusLoadStatus::ready:
        return {VantrelIcon::cloudDone, state.developerStatus ? readyLabel(*state.developerStatus) : QString(),
                DeveloperStatusTone::ready};
    case DeveloperStatusLoadStatus::offline:
        return {VantrelIcon::cloudOff, QStringLiteral("API 离线 · ") + failure, DeveloperStatusTone::error};
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enumerators.
    case DeveloperStatusLoadStatus::error:
        break;
    }
    return {VantrelIcon::errorOutline, QStringLiteral("API 状态异常 · ") + failure, DeveloperStatusTone::error};
}

void DeveloperStatusBanner::apply(const DeveloperStatusControllerState &state)
{
    // Stored before anything else, as updateText and paintEvent read it.
    _content = contentForState(state);
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &s = theme->colorScheme;
    const QRgb ink = _content.tone == DeveloperStatusTone::ready ? s.secondary : s.error;
    _icon->setPixmap(VantrelIcons::icon(_content.icon, argb(ink), kBannerIconSize).pixmap(kBannerIconSize, kBannerIconSize));
    _text->setToolTip(_content.text);
    updateText();
    // The strip's fill and border depend on the tone, and setting the labels does not repaint
    // them.
    update();
}

void DeveloperStatusBanner::updateText()
{
    // Two lines at most: what does not fit into two widths of the label is cut with an ellipsis
    // (an approximation of the wrapped lines, slightly generous for long words).
    if (!_text->isVisible() || _text->width() <= 1) {
        _text->setText(_content.text);
        return;
    }
    // A label 300 wide gets the text elided to 600, which word wrap then spreads over the lines.
    _text->setText(_text->fontMetrics().elidedText(_content.text, Qt::ElideRight, _text->width() * kBannerMaxLines));
}

bool DeveloperStatusBanner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _text && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        updateText();
    }
    return QWidget::eventFilter(watched, event);
}

void DeveloperStatusBanner::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &s = theme->colorScheme;
    const bool ready = _content.tone == DeveloperStatusTone::ready;
    // Schemes may lack the container colours; the plain colour of the tone then serves as the
    // fill.
    const QRgb fill = ready ? s.secondaryContainer.value_or(s.secondary) : s.errorContainer.value_or(s.error);
    const QRgb border = ready ? s.secondary : s.error;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel of inset keeps the border, 1 wide and centred on the path, inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBannerRadius, kBannerRadius);
    painter.fillPath(shape, argb(withOpacity(fill, kFillOpacity)));
    painter.setPen(QPen(argb(withOpacity(border, kBorderOpacity)), 1));
    painter.drawPath(shape);
}
