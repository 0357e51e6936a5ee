/*
 * Builds the finance cards from points given once at construction; nothing here updates them, so
 * new data means new widgets. The trend painter works out its geometry at each paint, while the
 * purpose bars get their values when the card is built. Both cards start from the same bordered
 * frame. The row takes over the two finished cards and switches its layout direction as its own
 * width crosses the threshold.
 */
#include "features/ops/presentation/ai_finance/finance_charts.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/presentation/views/ops_controls.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kChartHeight = 90;
constexpr double kDotRadius = 3;
constexpr double kLineWidth = 2.5;
constexpr int kGap = 12;
constexpr int kPurposeBarHeight = 5;
constexpr QRgb kTrack = 0xFFE3EAF1;

QLabel *text(const QString &value, const VantrelTextStyle &style, QWidget *parent)
{
    return opsText(value, style, parent, 1);
}

} // namespace

QWidget *financeCard(const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *card = new QFrame(parent);
    card->setObjectName(key);
    // The id selector limits the border to the card itself. A plain QFrame rule would also match
    // the labels inside, since QLabel derives from QFrame. The key therefore has to be usable as a
    // style sheet id.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                            .arg(key, opsCssColor(theme->colorScheme.surface),
                                 opsCssColor(theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    return card;
}

FinanceTrendPainter::FinanceTrendPainter(QList<FinancePoint> points, QColor color, QWidget *parent)
    : QWidget(parent), _points(std::move(points)), _color(color)
{
    setObjectName(QStringLiteral("finance-trend-chart"));
    setFixedHeight(kChartHeight);
}

void FinanceTrendPainter::paintEvent(QPaintEvent *)
{
    // Computed from the current size at each paint, so the curve follows the width without a
    // resize handler.
    const FinanceTrendGeometry geometry = financeTrendGeometry(_points, width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color);
    for (const auto &[x, y] : geometry.dots)
        painter.drawEllipse(QPointF(x, y), kDotRadius, kDotRadius);
    // drawPath fills with the current brush, so the brush used for the dots must be off or the
    // area under the line would be painted too.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(_color, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const auto &segment : geometry.segments) {
        // One point makes no line, and an empty segment has no first element to start the path
        // from. Three points give a start and two lineTo calls.
        if (segment.size() < 2)
            continue;
        QPainterPath path(QPointF(segment[0].first, segment[0].second));
        for (qsizetype i = 1; i < segment.size(); ++i)
            path.lineTo(segment[i].first, segment[i].second);
        painter.drawPath(path);
    }
}

QWidget *financeTrend(const QList<FinancePoint> &points, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *card = financeCard(QStringLiteral("finance-trend"), parent);
    auto *layout = card->layout();
    layout->addWidget(text(QStringLiteral("每日费用趋势（人民币估算）"), theme->textTheme.titleMedium, card));
    // Returning here also guards the first() and last() calls below, which need a non-empty list.
    // With a single day the same key stands at both ends of the axis.
    if (points.isEmpty()) {
        layout->addWidget(opsText(QStringLiteral("所选范围暂无调用记录。"), theme->textTheme.bodyMedium, card));
        return card;
    }
    layout->addWidget(new FinanceTrendPainter(points, QColor::fromRgba(theme->colorScheme.primary), card));
    auto *axis = new QWidget(card);
    auto *row = new QHBoxLayout(axis);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(text(points.first().key, theme->textTheme.bodySmall, axis));
    row->addStretch(1);
    QLabel *maximum = text(QStringLiteral("最高 ") + financeMoney(financeMaximumUpper(points)), theme->textTheme.bodySmall, axis);
    maximum->setObjectName(QStringLiteral("finance-trend-maximum"));
    row->addWidget(maximum);
    // This stretch and the one before the maximum share the free space equally, which keeps the
    // figure between the two days.
    row->addStretch(1);
    row->addWidget(text(points.last().key, theme->textTheme.bodySmall, axis));
    layout->addWidget(axis);
    return card;
}

// The match is exact and case-sensitive: "REPAIR" gives 修复, while "repair" or a code not listed
// gives 其他.
QString financePurposeName(const QString &code)
{
    if (code == u"GENERATION")
        return QStringLiteral("生成");
    if (code == u"EVALUATION")
        return QStringLiteral("评估");
    if (code == u"REPAIR")
        return QStringLiteral("修复");
    if (code == u"SYSTEM_PROBE")
        return QStringLiteral("系统探针");
    return QStringLiteral("其他");
}

QWidget *financePurposes(const QList<FinancePoint> &points, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *card = financeCard(QStringLiteral("finance-purposes"), parent);
    // financeCard gives its card a QVBoxLayout, which this cast relies on; addSpacing is not part
    // of the QLayout base class.
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    // The gaps differ, so they are added by hand: 12 before a purpose and 5 between its text and
    // its bar.
    layout->setSpacing(0);
    layout->addWidget(text(QStringLiteral("费用构成"), theme->textTheme.titleMedium, card));
    // Bars compare the upper bounds of the costs. With uppers of 8 and 2, both bars are measured
    // against 8.
    const double maximum = financeMaximumUpper(points);
    const QColor primary = QColor::fromRgba(theme->colorScheme.primary);
    for (const FinancePoint &point : points) {
        layout->addSpacing(kGap);
        auto *line = new QWidget(card);
        // Uses the raw code rather than the shown name, so two unknown codes that both read 其他
        // still have different object names.
        line->setObjectName(QStringLiteral("finance-purpose-") + point.key);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(text(financePurposeName(point.key), theme->textTheme.bodyMedium, line));
        row->addStretch(1);
        row->addWidget(text(financeCostText(point.cost), theme->textTheme.bodyMedium, line));
        layout->addWidget(line);
        layout->addSpacing(5);
        auto *bar = new VantrelProgressLine({primary, QColor::fromRgba(kTrack), true}, card);
        bar->setFixedHeight(kPurposeBarHeight);
        bar->setValue(financeShare(point.cost.upper, maximum));
        layout->addWidget(bar);
    }
    return card;
}

FinanceChartsRow::FinanceChartsRow(QWidget *trend, QWidget *purposes, QWidget *parent)
    : QWidget(parent), _layout(new QBoxLayout(QBoxLayout::TopToBottom, this)), _trend(trend), _purposes(purposes)
{
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(kGap);
    // Takes over both cards whatever parent they were built with; the dashboard first makes them
    // children of its top column.
    trend->setParent(this);
    purposes->setParent(this);
    // Side by side the widths follow the stretch factors alone.
    trend->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    purposes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _layout->addWidget(trend, 0);
    _layout->addWidget(purposes, 0);
}

// The layout's direction is the state itself, so no separate flag can drift from it.
bool FinanceChartsRow::sideBySide() const
{
    return _layout->direction() == QBoxLayout::LeftToRight;
}

void FinanceChartsRow::resizeEvent(QResizeEvent *event)
{
    // A width of 899 stacks the cards and 900 sets them side by side. At 900 the gap leaves 888,
    // which the factors 2 and 1 split into 592 and 296.
    const bool side = width() >= sideBySideFrom;
    // Acts only when the threshold is crossed, so ordinary resizing does not disturb the layout.
    if (side != sideBySide()) {
        _layout->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // Stacked, the factors go back to 0; otherwise spare height would be shared out 2 to 1 as
        // well.
        _layout->setStretchFactor(_trend, side ? 2 : 0);
        _layout->setStretchFactor(_purposes, side ? 1 : 0);
        // The row needs a different height in the other direction, so the parent layout has to ask
        // for its size hint again.
        updateGeometry();
    }
    QWidget::resizeEvent(event);
}
